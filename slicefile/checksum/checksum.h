// The 4-byte trailer that closes every slice file of the library: none, a one-byte XOR sum or a CRC, chosen
// by the file's tag and version word. One process-wide object holds the CRC table.
#pragma once

#include <string>

namespace kldlp {

enum EnumCheckSumType { CHECKSUM_NONE = 0, CHECKSUM_XOR = 1, CHECKSUM_CRC32 = 2 };

class CheckSum {
public:
    static CheckSum *instance();

    // 0, or -1 null path, -2 cannot open, -3 too short, -4 unknown tag.
    int getFileVersionInfo(const char *path, std::string &versionName, int &subVersionNum,
                           EnumCheckSumType &kind);

    // Dispatch by the file's kind; -1 when the probe fails.
    int checkFileSum(const char *path);
    int getFileSum(const char *path);
    int appendFileSum(const char *path);

    int checkFileSumXor(const char *path);
    int checkFileSumCrc32(const char *path);
    int getFileSumXor(const char *path);
    int getFileSumCrc32(const char *path);
    int appendFileSumXor(const char *path);
    int appendFileSumCrc32(const char *path);

    void makeCrc32Table();
    // Starts from the given value, no final inversion: over "abc" from 0 this gives 0xCA6598D0.
    unsigned int makeCrc(unsigned int crc, const unsigned char *data, unsigned int length) const;

    // Length of the file, -1 null path, -2 cannot open.
    long long getFileSize(const char *path);

    CheckSum(const CheckSum &) = delete;
    CheckSum &operator=(const CheckSum &) = delete;

private:
    CheckSum();

    enum class Op { Check, Get, Append };
    int run(const char *path, EnumCheckSumType kind, Op op);

    unsigned int m_Crc32Table[256];
};

}  // namespace kldlp
