// Reader of kldlp files (versions 1, 2, 3 and the line format): a whole version 2 file in one call, or block
// by block for callers that walk a file themselves. Every count read from the file is checked against the
// bytes left before anything is allocated or read.
#pragma once

#include "io/fileio.h"
#include "kldlp/kldlpstructure.h"
#include "kldlp/trimesh.h"

#include <memory>
#include <string>
#include <vector>

namespace kldlp {

class KldlpRead {
public:
    KldlpRead();
    ~KldlpRead();
    KldlpRead(const KldlpRead &) = delete;
    KldlpRead &operator=(const KldlpRead &) = delete;

    // 0; -1 checksum test failed (file not opened); -3 cannot open.
    int openDlpFile(const std::string &path, bool check);
    // 0, or -1 when nothing was open.
    int close();
    bool isOpen() const { return m_File.isOpenFile(); }
    // Tag text and version word from the head of a file on disk; the open file is not touched.
    int getFileVersion(const char *path, std::string &tag, int &version);

    int readTag(std::string &tag);
    // Tag, header, parameters (with the area table) and slice basic parameters; the file stays positioned
    // after them.
    int readDlpStructure(bool previews);
    int readDlpV1Header(DlpV1Header &header, bool previews);
    int readDlpV2Header(DlpV2Header &header, bool previews);
    int readDlpLineV2Header(DlpV2LineHeader &header, bool previews);
    int readDlpV3Header(DlpV3Header &header, bool previews);
    // With a list, one area is read into each element it already has, then the split tag.
    int readDlpParameters(DlpParameters &parameters, std::vector<unsigned int> *areas = nullptr);
    int readDlpSliceBasicParameters(DlpSliceBasicParameters &parameters);
    int readDlpImageParam(DlpImageParam &parameters);
    // One layer record each; the area slot (versions 2 and line) receives the record's area.
    int readLayerWhiteData(std::vector<WhiteData> &whiteDatas, unsigned int *area = nullptr);
    // Returns the vertex count; faces are appended for every three vertices.
    int readLayerMesh(trimesh::TriMesh &mesh, unsigned int *area, bool withZ);
    // Returns the path count.
    int readLayerPath(std::vector<std::vector<Vec3i>> &paths, unsigned int *area, bool withZ);
    bool readSplitTagAndCheck();

    // Structure and every white-data layer of a file; closes it afterwards.
    int readDlpFile(const std::string &path, bool headerOnly, bool previews);
    // Clears the list and reads the next white-data record.
    int getWhiteDatas(std::vector<WhiteData> &whiteDatas, unsigned int *area = nullptr);

    // Header data of a version 2 or line file; the three buffers receive 26,912, 168,200 and 168,200 bytes.
    // False for versions 1 and 3, and when the previews were not read.
    bool getHeaderParaV2(std::string &tag, unsigned short &versionCode, std::string &machineType,
                         unsigned short &layerCount, unsigned short &resolutionX, unsigned short &resolutionY,
                         unsigned char *preview116, unsigned char *preview290A, unsigned char *preview290B);
    // The parameter block's texts and numbers and the area table; every area is added to areaSum. 1, or -1
    // when no structure has been read.
    int getStructDataPara(std::string &platformX, std::string &platformY, std::string &thickness,
                          unsigned short &exposureTime, unsigned short &lightOffDelay,
                          unsigned short &firstExposureTime, unsigned short &firstLayerCount,
                          unsigned short &firstLiftDistance, unsigned short &firstLiftSpeed,
                          unsigned short &liftingDistance, unsigned short &liftingSpeed,
                          unsigned short &retractSpeed, unsigned short &firstBrightnessPVM,
                          unsigned short &brightnessPVM, std::vector<unsigned int> &areas,
                          unsigned long long &areaSum);
    void sendResolution(unsigned short &x, unsigned short &y) const;
    unsigned int getLayerCount() const { return m_LayerCount; }
    float getTotalValum() const { return m_TotalValum; }

    DlpFileStructure *getDlpFileStructure() { return m_Structure.get(); }
    // The caller owns the structure afterwards and deletes it.
    DlpFileStructure *takeDlpFileStructure() { return m_Structure.release(); }
    void swapLayerAreas(std::vector<unsigned int> &areas) { m_LayerAreas.swap(areas); }
    void swapWhiteDatas(std::vector<std::vector<WhiteData>> &whiteDatas) { m_WhiteDatas.swap(whiteDatas); }

private:
    // True when count items of itemSize bytes fit in what is left of the file.
    bool fitsInFile(unsigned long long count, unsigned long long itemSize) const;
    int readPreview(DlpImage &preview);
    int readV2LikeHeader(DlpV2Header &header, bool previews);
    int checkLayerCount(unsigned short layerCount);

    std::unique_ptr<DlpFileStructure> m_Structure;
    FileRead m_File;
    std::vector<unsigned int> m_LayerAreas;
    std::vector<std::vector<WhiteData>> m_WhiteDatas;
    unsigned int m_ResolutionX = 0;
    unsigned int m_ResolutionY = 0;
    unsigned int m_LayerCount = 0;
    float m_TotalValum = 0;
    // Layer thickness of the last parameter block read, for the volume sum.
    double m_Thickness = 0;
    std::string m_Tag;
};

}  // namespace kldlp
