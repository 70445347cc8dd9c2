// kldlp version 2 front end: gray layer images become white-data records, written in batches.
#pragma once

#include "kldlp/kldlpwrite.h"
#include "writers/dlpwriter.h"

#include <vector>

namespace kldlp {

class DLPKLV2 : public DLPWriter {
public:
    DLPKLV2();
    ~DLPKLV2() override;

    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    // Encodes and writes the queued layers on the caller's thread.
    void processThread();
    void cleanUp() override;

    // Row order handed to the white-data scan.
    bool m_BottomUp = false;

protected:
    bool openFile() override;
    bool writeHeader() override;
    bool fileOpen() const override { return m_Writer.isOpen(); }
    size_t layersGiven() override { return m_LayerAreas.size(); }
    bool finishFile() override;
    void flushLayers() override { processThread(); }
    const char *formatName() const override { return "kldlp"; }

private:
    struct Queued {
        int layerIndex;
        KLdlpImage image;  // shares the caller's bytes
        unsigned int area;
        std::vector<WhiteData> runs;
    };

    KldlpWrite m_Writer;
    std::vector<unsigned int> m_LayerAreas;
    std::vector<Queued> m_Queue;
};

}  // namespace kldlp
