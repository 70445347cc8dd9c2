// Reader of kldlpv4 print files. The reader is its own input stream; it creates every record it reads and
// owns it until it is destroyed, so pointers handed out stay valid for the reader's life.
//
// Every count, size and offset of the file is checked against the bytes really present before it is used:
// a crafted or truncated file is refused with one of the codes below and never makes the reader allocate
// more than the file holds.
#pragma once

#include "io/fileio.h"
#include "kldlpv4/kldlpv4records.h"

#include <memory>
#include <string>
#include <vector>

namespace KLDLPV4 {

class KLDLPV4Read : public kldlp::FileRead {
public:
    enum Result {
        ReadOk = 0,
        ReadNoHeader = -1,   // no file open, or no header read yet
        ReadBadOffset = -2,  // a section offset outside the file
        ReadTruncated = -3,  // a record or string runs past the end of the file
        ReadBadValue = -4,   // a count, size, address or resolution the file cannot hold
    };

    enum OpenResult {
        OpenOk = 0,
        OpenBadChecksum = -1,
        OpenFailed = -3,
        // Longer than MaxFileLength: an open failure as well, with a message of its own (callers know the
        // three codes above only).
        OpenTooLarge = OpenFailed,
    };
    // The format's offsets are unsigned 32-bit: nothing of a longer file past 4 GiB can be reached.
    static constexpr long long MaxFileLength = 1LL << 32;

    KLDLPV4Read();
    ~KLDLPV4Read() override;
    KLDLPV4Read(const KLDLPV4Read &) = delete;
    KLDLPV4Read &operator=(const KLDLPV4Read &) = delete;

    // One of OpenResult; a file longer than MaxFileLength is refused before its checksum is read.
    int openDlpFile(std::string path, bool check);
    // Tag and version word of a file through the checksum probe; 0 or -1.
    int getFileVersion(const char *path, std::string &versionName, int &subVersionNum);
    int closeDlpFile();

    // Every section in file order; the first failing section's result.
    int parseFile();
    int readHeader();
    int readPreviews();
    int readPrintParameters();
    int readSlicerInfo();
    int readLayerDefs();
    int readLayerDefExs();

    // Gray image of header->m_ResolutionX x m_ResolutionY bytes; empty when the layer cannot be decoded.
    std::vector<unsigned char> readLayerImage(const HeaderSettings *header, LayerDef *entry, int layerIndex,
                                              LayerDefEx *extended);
    // The layer converted to the sequence code (see LayerDef::decodeCtbImage); outLength -1 when refused.
    void readLayerImage(const HeaderSettings *header, LayerDef *entry, int layerIndex, unsigned char *out,
                        int &outLength, const unsigned char *mask, int maskRows, int maskColumns);
    // Raw layer: the extended record into extended and the layer's code into entry->m_Data.
    int readLayerImage(LayerDef *entry, LayerDefEx *extended);

    HeaderSettings *headerSettings() const { return m_Header; }
    std::vector<PreView *> preViews() const { return m_PreViews; }
    PrintParameters *printParameters() const { return m_PrintParameters; }
    SlicerInfo *slicerInfo() const { return m_SlicerInfo; }
    std::vector<LayerDef *> layerDef() const { return m_LayerDefs; }
    std::vector<LayerDefEx *> layerDefEx() const { return m_LayerDefExs; }

    static void vectorToChar(const std::vector<unsigned char> &bytes, char *out);

private:
    template <typename T>
    T *adopt(T *record) {
        m_Owned.emplace_back(record);
        return record;
    }
    // Moves to a section offset taken from the header; false when it lies outside the file.
    bool seekSection(unsigned int offset);

    HeaderSettings *m_Header = nullptr;
    std::vector<PreView *> m_PreViews;
    PrintParameters *m_PrintParameters = nullptr;
    SlicerInfo *m_SlicerInfo = nullptr;
    std::vector<LayerDef *> m_LayerDefs;
    std::vector<LayerDefEx *> m_LayerDefExs;
    std::vector<std::shared_ptr<void>> m_Owned;
};

}  // namespace KLDLPV4
