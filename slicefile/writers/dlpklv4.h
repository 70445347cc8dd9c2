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

    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void setLayerPath(int layerIndex, const std::vector<std::vector<Vec3i>> &paths, double area) override;
    void setLayerTotalArea(int layerIndex, double area) override;
    void cleanUp() override;

    std::shared_ptr<KLDLPV4::HeaderSettings> m_HeaderSettings;
    KLDLPV4::KLDLPV4Write m_Writer;

protected:
    bool openFile() override;
    bool writeHeader() override;
    bool fileOpen() const override { return m_Writer.isOpenFile(); }
    size_t layersGiven() override { return m_Writer.layerDef().size(); }
    bool finishFile() override;
    const char *formatName() const override { return "kldlpv4"; }
};

}  // namespace kldlp
