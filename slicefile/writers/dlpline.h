// Line-format front end: each layer is a triangle mesh or a set of paths, written as it comes.
#pragma once

#include "kldlp/kldlpwrite.h"
#include "writers/dlpwriter.h"

#include <vector>

namespace kldlp {

class DLPLine : public DLPWriter {
public:
    DLPLine();
    ~DLPLine() override;

    // Line files carry no images: nothing happens.
    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void setLayerMesh(const trimesh::TriMesh &mesh, double area) override;
    void setLayerPath(int layerIndex, const std::vector<std::vector<Vec3i>> &paths, double area) override;
    void cleanUp() override;

protected:
    bool openFile() override;
    bool writeHeader() override;
    bool fileOpen() const override { return m_Writer.isOpen(); }
    size_t layersGiven() override { return m_LayerAreas.size(); }
    bool finishFile() override;
    const char *formatName() const override { return "line"; }

private:
    // Whether a layer record may be written now; notes the failure when not.
    bool canWriteLayer();

    KldlpWrite m_Writer;
    std::vector<unsigned int> m_LayerAreas;
};

}  // namespace kldlp
