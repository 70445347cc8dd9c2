// kldlpv4 front end: turns the slicer's settings, previews and gray layer images into a kldlpv4 print file.
#pragma once

#include "kldlpv4/kldlpv4write.h"
#include "writers/dlpwriter.h"

#include <memory>

namespace kldlp {

class DLPKLV4 : public DLPWriter {
public:
    DLPKLV4();
    ~DLPKLV4() override;

    void start() override;
    void setPreImage(std::vector<KLdlpImage> &images) override;
    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void setLayerPath(int layerIndex, const std::vector<std::vector<Vec3i>> &paths, double area) override;
    void setLayerTotalArea(int layerIndex, double area) override;
    void success() override;
    void failed() override;
    void cleanUp();

    KLdlpImage m_PreImages[3];
    std::shared_ptr<KLDLPV4::HeaderSettings> m_HeaderSettings;
    KLDLPV4::KLDLPV4Write m_Writer;

private:
    void buildHeader();
};

}  // namespace kldlp
