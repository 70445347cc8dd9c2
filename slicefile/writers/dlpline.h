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

    void start() override;
    void setPreImage(std::vector<KLdlpImage> &images) override;
    // Line files carry no images: nothing happens.
    void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double areaFigure) override;
    void setLayerMesh(const trimesh::TriMesh &mesh, double area) override;
    void setLayerPath(int layerIndex, const std::vector<std::vector<Vec3i>> &paths, double area) override;
    void success() override;
    void failed() override;
    void cleanUp();

private:
    // Whether a layer record may be written now; notes the failure when not.
    bool canWriteLayer();

    KldlpWrite m_Writer;
    KLdlpImage m_PreImages[3];
    std::vector<unsigned int> m_LayerAreas;
    bool m_HeadWritten = false;
};

}  // namespace kldlp
