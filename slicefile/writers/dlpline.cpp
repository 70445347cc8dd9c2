#include "writers/dlpline.h"

#include <cstdio>

namespace kldlp {

DLPLine::DLPLine() {
    m_DlpVersion = DLP_VERSION_LINE;
    m_WriterType = WriterLine;
}

DLPLine::~DLPLine() = default;

void DLPLine::start() {
    m_Result = ResultOk;
    m_HeadWritten = false;
    m_CreatedPath.clear();
    if (m_Writer.openDlpFile(m_FilePath) == 0) {
        createdFile(m_FilePath);
        m_LayerAreas.clear();
    } else {
        fail(ResultNotStarted);
    }
}

void DLPLine::setPreImage(std::vector<KLdlpImage> &images) {
    if (!takePictures(images, m_PreImages)) {
        return;
    }
    if (!checkLayerCount()) {
        return;
    }
    if (!m_Writer.isOpen()) {
        fail(ResultNotStarted);
        return;
    }
    DlpFileStructure &structure = m_Param.fileStructure;
    structure.m_Version = DLP_VERSION_LINE;
    structure.m_LineHeader.m_VersionCode = 2;
    structure.setMachineType(m_MachineType);
    structure.needData();
    structure.setLayerCount(m_LayerCount);
    if (m_Writer.writeDlpStructure(structure) < 0) {
        fail(ResultWriteFailed);
        return;
    }
    DlpImageParam imageParam;
    imageParam.m_ZThrough = static_cast<short>(m_Param.zThrough);
    imageParam.m_EnableAliasing = static_cast<short>(m_Param.enableAliasing);
    imageParam.m_MinGray = static_cast<short>(m_Param.minGray);
    imageParam.m_MaxGray = static_cast<short>(m_Param.maxGray);
    if (m_Writer.writeDlpImageParam(imageParam) < 0) {
        fail(ResultWriteFailed);
        return;
    }
    m_HeadWritten = true;
}

void DLPLine::setLayerImage(int, KLdlpImage &, double, int, double) {}

bool DLPLine::canWriteLayer() {
    if (!m_HeadWritten || !m_Writer.isOpen()) {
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
    m_LayerAreas.push_back(a);
    if (m_Writer.writeLayerTrimesh(mesh, &a, false) < 0) {
        fail(ResultWriteFailed);
    }
}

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

void DLPLine::success() {
    if (m_Result == ResultOk && !m_Writer.isOpen()) {
        fail(ResultNotStarted);
    }
    if (m_Result == ResultOk && !m_HeadWritten) {
        fail(ResultNoHeader);
    }
    if (m_Result == ResultOk && m_LayerAreas.size() != static_cast<size_t>(m_LayerCount)) {
        std::printf("error: %zu layers given, %d announced\n", m_LayerAreas.size(), m_LayerCount);
        fail(ResultBadLayerCount);
    }
    if (m_Result == ResultOk && m_Writer.writeLayerAreasDealyer(m_LayerAreas) < 0) {
        fail(ResultWriteFailed);
    }
    if (m_Result == ResultOk && m_Writer.writeTail(DLP_VERSION_LINE) != 0) {
        fail(ResultWriteFailed);
    }
    cleanUp();
    if (m_Result != ResultOk) {
        std::printf("error: line file %s not written (%d)\n", m_FilePath.c_str(), m_Result);
        removeCreatedFile();
    }
}

void DLPLine::failed() {
    cleanUp();
    removeCreatedFile();
}

void DLPLine::cleanUp() {
    m_Writer.close();
    m_LayerAreas.clear();
}

}  // namespace kldlp
