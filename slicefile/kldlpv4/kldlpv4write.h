// Writer of kldlpv4 print files. A front end fills the records; encode works out every section position,
// writes the file in one pass, rewrites the header with the final positions and closes the file with its
// CRC trailer.
#pragma once

#include "io/fileio.h"
#include "kldlpv4/kldlpv4records.h"

#include <memory>
#include <string>
#include <vector>

namespace KLDLPV4 {

class KLDLPV4Write : public kldlp::FileWrite {
public:
    enum Result {
        WriteOk = 0,
        WriteNoRecord = -1,  // a record is missing or does not describe what is to be written
        WriteFailed = -2,    // a short write: full disk or I/O error
        WriteTailFailed = -20,
    };

    KLDLPV4Write();
    ~KLDLPV4Write() override;
    KLDLPV4Write(const KLDLPV4Write &) = delete;
    KLDLPV4Write &operator=(const KLDLPV4Write &) = delete;

    // 0, -1 checksum failed (when check; the file is left as it was), -3 cannot open.
    int openDlpFile(std::string path, bool check);
    int changeDlpFile(std::string path, bool check);
    // The close result, 0 when nothing is open.
    int close();

    std::shared_ptr<HeaderSettings> headerSettings() const { return m_Header; }
    std::shared_ptr<PrintParameters> printParameters() const { return m_PrintParameters; }
    std::shared_ptr<SlicerInfo> slicerInfo() const { return m_SlicerInfo; }
    std::vector<std::shared_ptr<PreView>> &preViews() { return m_PreViews; }
    std::vector<std::shared_ptr<LayerDef>> &layerDef() { return m_LayerDefs; }
    std::vector<std::shared_ptr<LayerDefEx>> &layerDefEx() { return m_LayerDefExs; }

    int writeHeader();
    int writePreviews();
    int writePrintParameters();
    int writeSlicerInfo();
    int writeLayerDefs();
    int writeLayerDefExs();
    int writeTail();
    // Writes the whole file and closes it; the first failure of any step. After a failure no trailer is
    // appended, so a broken file never passes the checksum.
    int encode(std::string unused);

    // Scrambles or descrambles in place; key 0 leaves the bytes as they are.
    static void LayerRleCryptBuffer(unsigned int key, unsigned int layerIndex,
                                    std::vector<unsigned char> &bytes);
    static std::vector<unsigned char> LayerRleCrypt(unsigned int key, unsigned int layerIndex,
                                                    std::vector<unsigned char> bytes);

private:
    int written(int result);

    std::shared_ptr<HeaderSettings> m_Header;
    std::vector<std::shared_ptr<PreView>> m_PreViews;
    std::shared_ptr<PrintParameters> m_PrintParameters;
    std::shared_ptr<SlicerInfo> m_SlicerInfo;
    std::vector<std::shared_ptr<LayerDef>> m_LayerDefs;
    std::vector<std::shared_ptr<LayerDefEx>> m_LayerDefExs;
};

}  // namespace KLDLPV4
