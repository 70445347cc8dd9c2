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

    void start() override;
    void setPreImage(std::vector<KLdlpImage> &images) override;
    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void success() override;
    void failed() override;
    // Encodes and writes the queued layers on the caller's thread.
    void processThread();
    void cleanUp();

    // Row order handed to the white-data scan.
    bool m_BottomUp = false;

private:
    struct Queued {
        int layerIndex;
        KLdlpImage image;  // shares the caller's bytes
        unsigned int area;
        std::vector<WhiteData> runs;
    };

    KldlpWrite m_Writer;
    KLdlpImage m_PreImages[3];
    std::vector<unsigned int> m_LayerAreas;
    std::vector<Queued> m_Queue;
    bool m_HeadWritten = false;
};

}  // namespace kldlp
