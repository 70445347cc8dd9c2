// Writer of kldlp files (versions 1, 2, 3 and the line format). A caller holding the whole file hands over
// the structure, areas and runs and calls writeDlpFile; a caller producing layers one at a time writes the
// structure with a reserved area table, one record per layer, then fills the table and writes the tail.
#pragma once

#include "io/fileio.h"
#include "kldlp/kldlpstructure.h"
#include "kldlp/trimesh.h"

#include <memory>
#include <string>
#include <vector>

namespace kldlp {

class KldlpWrite {
public:
    enum Result {
        WriteOk = 0,
        WriteAreaTableFull = -3,    // more areas than the reserved table holds, or no table reserved
        WriteFailed = -11,          // a short write: full disk or I/O error; no trailer is appended
        WriteNotAddressable = -12,  // a run beyond the 13-bit rows or 14-bit columns of its packed form
        WriteTailFailed = -20,
    };

    KldlpWrite();
    ~KldlpWrite();
    KldlpWrite(const KldlpWrite &) = delete;
    KldlpWrite &operator=(const KldlpWrite &) = delete;

    // 0, or -1 when the file cannot be created.
    int openDlpFile(const std::string &path);
    int close();
    bool isOpen() const { return m_File.isOpenFile(); }

    // Exchanges the held structure with the caller's; the writer deletes what it holds at the end.
    void swapDlpFileStructure(DlpFileStructure *&structure);
    void swapLayerAreas(std::vector<unsigned int> &areas) { m_LayerAreas.swap(areas); }
    void swapWhiteDatas(std::vector<std::vector<WhiteData>> &whiteDatas) { m_WhiteDatas.swap(whiteDatas); }

    // Whole file from the held structure, areas and one run list per layer.
    int writeDlpFile(const std::string &path);
    int judgeDlpFileStructure(const DlpFileStructure &structure);
    int internel_judgeDlpFileStructure();

    // Tag, header, parameter block with its area table (written from the list, or reserved when there is
    // none) and the slice basic parameters. For version 2 the header's version code is set from
    // m_SubVersionNum first.
    int writeDlpStructure(DlpFileStructure &structure, const std::vector<unsigned int> *areas = nullptr);
    int writeDlpV1Header(const DlpV1Header &header);
    int writeDlpV2Header(const DlpV2Header &header);
    int writeDlpLineV2Header(const DlpV2LineHeader &header);
    int writeDlpV3Header(const DlpV3Header &header);
    int writeDlpParameters(const DlpParameters &parameters, const std::vector<unsigned int> *areas,
                           int layerCount);
    int writeDlpSliceBasicParameters(const DlpSliceBasicParameters &parameters);
    int writeDlpImageParam(const DlpImageParam &parameters);
    // Layer records; the area is written when given (versions 2 and line).
    int writeLayerWhiteData(const std::vector<WhiteData> &whiteDatas, const unsigned int *area = nullptr);
    // Returns the vertex count; faces are not stored.
    int writeLayerTrimesh(const trimesh::TriMesh &mesh, const unsigned int *area, bool withZ);
    // Returns the total number of points.
    int writeLayerPath(const std::vector<std::vector<Vec3i>> &paths, const unsigned int *area, bool withZ);
    int skipLayerAreas(int layerCount);
    // Fills the reserved table; entries it does not get stay zero.
    int writeLayerAreasDealyer(const std::vector<unsigned int> &areas);
    unsigned int filePosition() const;
    int writeSplitTag();
    // Closing tag, close, then the checksum trailer of the file's kind.
    int writeTail(int version);

    // Entries of the reserved area table; 0 when none is reserved.
    int reservedAreaCount() const { return m_AreaTablePosition ? m_ReservedAreas : 0; }

private:
    int writePreview(const DlpImage &preview);
    int writeV2LikeHeader(const DlpV2Header &header);
    int written(int result);

    std::unique_ptr<DlpFileStructure> m_Structure;
    FileWrite m_File;
    std::vector<unsigned int> m_LayerAreas;
    std::vector<std::vector<WhiteData>> m_WhiteDatas;
    unsigned int m_AreaTablePosition = 0;
    int m_ReservedAreas = 0;
};

}  // namespace kldlp
