/*
 * Writes a print file whose layers are meshes or paths, each sent to m_Writer at once with no
 * queue. writeHeader writes the structure and then the image parameters, and canWriteLayer holds
 * back layers until that has succeeded. Each accepted layer adds its area to m_LayerAreas, which
 * gives the count checked in success() and the area list that finishFile writes before the tail.
 */
#include "writers/dlpline.h"

#include <cstdio>

namespace kldlp {

DLPLine::DLPLine() {
    m_DlpVersion = DLP_VERSION_LINE;
    m_WriterType = WriterLine;
}

DLPLine::~DLPLine() = default;

bool DLPLine::openFile() {
    // The areas double as the layer count, so a new job has to begin with none.
    m_LayerAreas.clear();
    return m_Writer.openDlpFile(m_FilePath) == 0;
}

bool DLPLine::writeHeader() {
    if (!m_Writer.isOpen()) {
        fail(ResultNotStarted);
        return false;
    }
    DlpFileStructure &structure = m_Param.fileStructure;
    structure.m_Version = DLP_VERSION_LINE;
    structure.m_LineHeader.m_VersionCode = 2;
    structure.setMachineType(m_MachineType);
    structure.needData();
    structure.setLayerCount(m_LayerCount);
    if (m_Writer.writeDlpStructure(structure) < 0) {
        fail(ResultWriteFailed);
        return false;
    }
    DlpImageParam imageParam;
    imageParam.m_ZThrough = static_cast<short>(m_Param.zThrough);
    imageParam.m_EnableAliasing = static_cast<short>(m_Param.enableAliasing);
    imageParam.m_MinGray = static_cast<short>(m_Param.minGray);
    imageParam.m_MaxGray = static_cast<short>(m_Param.maxGray);
    if (m_Writer.writeDlpImageParam(imageParam) < 0) {
        fail(ResultWriteFailed);
        return false;
    }
    return true;
}

void DLPLine::setLayerImage(int, KLdlpImage &, double, int, double) {}

bool DLPLine::canWriteLayer() {
    if (!m_HeaderWritten || !m_Writer.isOpen()) {
        std::printf("error: line layer before the header\n");
        fail(ResultNoHeader);
        return false;
    }
    return true;
}

void DLPLine::setLayerMesh(const trimesh::TriMesh &mesh, double area) {
    if (!canWriteLayer()) {
        return;
    }
    const unsigned int a = areaThousandths(area);
    // The area is noted before the write, so a layer whose write fails still counts; the job then
    // ends with the write failure rather than a count mismatch.
    m_LayerAreas.push_back(a);
    if (m_Writer.writeLayerTrimesh(mesh, &a, false) < 0) {
        fail(ResultWriteFailed);
    }
}

// The index is not used: layers land in the file in the order of the calls, whether meshes or
// paths.
void DLPLine::setLayerPath(int, const std::vector<std::vector<Vec3i>> &paths, double area) {
    if (!canWriteLayer()) {
        return;
    }
    const unsigned int a = areaThousandths(area);
    m_LayerAreas.push_back(a);
    if (m_Writer.writeLayerPath(paths, &a, false) < 0) {
        fail(ResultWriteFailed);
    }
}

bool DLPLine::finishFile() {
    return m_Writer.writeLayerAreasDealyer(m_LayerAreas) >= 0 && m_Writer.writeTail(DLP_VERSION_LINE) == 0;
}

void DLPLine::cleanUp() {
    m_Writer.close();
    m_LayerAreas.clear();
}

}  // namespace kldlp
