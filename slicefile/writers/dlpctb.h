// CTB front end: turns the slicer's settings, previews and gray layer images into a CTB file.
#pragma once

#include "ctb/ctbwrite.h"
#include "writers/dlpwriter.h"

namespace kldlp {

class DLPCTB : public DLPWriter {
public:
    DLPCTB();
    ~DLPCTB() override;

    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void cleanUp() override;

    // This file's layer scramble key (0 until the header is built); never shared with another writer.
    unsigned int scrambleKey() const { return m_Key; }

    CTB::HeaderSettings *m_HeaderSettings = nullptr;
    CTB::CTBWrite m_Writer;

protected:
    bool openFile() override;
    bool writeHeader() override;
    bool fileOpen() const override { return m_Writer.isOpenFile(); }
    size_t layersGiven() override { return m_Writer.layerDef().size(); }
    bool finishFile() override;
    const char *formatName() const override { return "CTB"; }

private:
    unsigned int m_Key = 0;
};

}  // namespace kldlp
