// CTB front end: turns the slicer's settings, previews and gray layer images into a CTB file.
#pragma once

#include "ctb/ctbwrite.h"
#include "writers/dlpwriter.h"

namespace kldlp {

class DLPCTB : public DLPWriter {
public:
    DLPCTB();
    ~DLPCTB() override;

    void start() override;
    void setPreImage(std::vector<KLdlpImage> &images) override;
    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void success() override;
    void failed() override;
    void cleanUp();

    // This file's layer scramble key (0 until the header is built); never shared with another writer.
    unsigned int scrambleKey() const { return m_Key; }

    KLdlpImage m_PreImages[3];
    CTB::HeaderSettings *m_HeaderSettings = nullptr;
    CTB::CTBWrite m_Writer;

private:
    void buildHeader();

    unsigned int m_Key = 0;
};

}  // namespace kldlp
