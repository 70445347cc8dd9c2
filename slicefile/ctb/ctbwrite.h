// Writer of CTB slice files. The front end fills the records; encode works out every section offset, writes
// the file in one pass and rewrites the header with the final offsets. CTB has no checksum trailer.
#pragma once

#include "ctb/ctbrecords.h"
#include "io/fileio.h"

#include <memory>
#include <string>
#include <vector>

namespace CTB {

class CTBWrite : public kldlp::FileWrite {
public:
    enum Result {
        WriteOk = 0,
        WriteNoRecord = -1,  // a record is missing or does not describe what is to be written
        WriteFailed = -2,    // no open file, or a short write (full disk, I/O error)
    };

    CTBWrite();
    ~CTBWrite() override;
    CTBWrite(const CTBWrite &) = delete;
    CTBWrite &operator=(const CTBWrite &) = delete;

    // 0; -1 when check is set and an existing file at path is not a CTB file (it is then left as it was);
    // -3 cannot open.
    int openDlpFile(std::string path, bool check);
    int close();

    HeaderSettings *headerSettings() const { return m_Header.get(); }
    PrintParameters *printParameters() const { return m_PrintParameters.get(); }
    SlicerInfo *slicerInfo() const { return m_SlicerInfo.get(); }
    std::vector<std::unique_ptr<PreView>> &preViews() { return m_PreViews; }
    std::vector<std::unique_ptr<LayerDef>> &layerDef() { return m_LayerDefs; }
    std::vector<std::unique_ptr<LayerDefEx>> &layerDefEx() { return m_LayerDefExs; }

    int writeHeader();
    int writePreviews();
    int writePrintParameters();
    int writeSlicerInfo();
    int writeLayerDefs();
    int writeLayerDefExs();
    // Writes the whole file (left open); the first failure of any step. Nothing is written when the
    // records do not describe a whole file (fewer than two previews, a layer count that differs from the
    // layer list, missing extended records, offsets beyond 32 bits).
    int encode();

    static void LayerRleCryptBuffer(unsigned int key, unsigned int layerIndex, std::vector<unsigned char> &bytes);
    static std::vector<unsigned char> LayerRleCrypt(unsigned int key, unsigned int layerIndex,
                                                    std::vector<unsigned char> bytes);

private:
    int written(int result);
    int checkRecords() const;

    std::unique_ptr<HeaderSettings> m_Header;
    std::vector<std::unique_ptr<PreView>> m_PreViews;
    std::unique_ptr<PrintParameters> m_PrintParameters;
    std::unique_ptr<SlicerInfo> m_SlicerInfo;
    std::vector<std::unique_ptr<LayerDef>> m_LayerDefs;
    std::vector<std::unique_ptr<LayerDefEx>> m_LayerDefExs;
};

// Whether the file at path starts with the CTB magic.
bool isCtbFile(const std::string &path);

}  // namespace CTB
