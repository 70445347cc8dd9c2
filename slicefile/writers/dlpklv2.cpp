#include "writers/dlpklv2.h"

#include "kldlp/whitedata.h"

#include <cstdio>

namespace kldlp {

DLPKLV2::DLPKLV2() {
    m_DlpVersion = 2;
    m_SubVersionNum = 3;
    m_WriterType = WriterKLV2;
}

DLPKLV2::~DLPKLV2() = default;

void DLPKLV2::start() {
    // A front end may be started again after success() or failed().
    m_Result = ResultOk;
    m_HeadWritten = false;
    m_CreatedPath.clear();
    if (m_Writer.openDlpFile(m_FilePath) == 0) {
        createdFile(m_FilePath);
        if (m_LayerCount > 0 && m_LayerCount <= MaxLayerCount) {
            m_LayerAreas.reserve(static_cast<size_t>(m_LayerCount));
        }
    } else {
        fail(ResultNotStarted);
    }
}

void DLPKLV2::setPreImage(std::vector<KLdlpImage> &images) {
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
    structure.m_Version = static_cast<unsigned int>(m_DlpVersion);
    structure.m_SubVersionNum = static_cast<unsigned int>(m_SubVersionNum);
    structure.setMachineType(m_MachineType);
    // The file's previews are the structure's own pictures (zero unless the caller filled them).
    structure.needData();
    structure.setLayerCount(m_LayerCount);
    if (KldlpBackUse *backUse = structure.getKldlpBackUse()) {
        const bool valid = m_ModelBox.valid;
        backUse->setSliceModelX(valid ? m_ModelBox.max[0] - m_ModelBox.min[0] : 0.0f);
        backUse->setSliceModelY(valid ? m_ModelBox.max[1] - m_ModelBox.min[1] : 0.0f);
        backUse->setSliceModelZ(valid ? m_ModelBox.max[2] - m_ModelBox.min[2] : 0.0f);
    }
    if (m_Writer.writeDlpStructure(structure) < 0) {
        fail(ResultWriteFailed);
        return;
    }
    m_HeadWritten = true;
}

void DLPKLV2::setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double) {
    if (!m_HeadWritten) {
        std::printf("error: layer %d before the header\n", layerIndex);
        fail(ResultNoHeader);
        return;
    }
    if (!image.bytes() || image.width < 0 || image.height < 0 ||
        static_cast<long long>(image.width) * image.height > image.dataSize) {
        std::printf("error: layer %d holds fewer bytes than it says\n", layerIndex);
        fail(ResultBadImage);
        return;
    }
    const unsigned int a = areaThousandths(area);
    m_LayerAreas.push_back(a);
    m_Queue.push_back(Queued{layerIndex, image, a, {}});
    if (m_Queue.size() >= static_cast<size_t>(static_cast<unsigned int>(batchSize))) {
        processThread();
    }
}

void DLPKLV2::processThread() {
    for (Queued &queued : m_Queue) {
        imageGray2VecWhiteData(queued.image.bytes(), queued.image.width, queued.image.height, queued.runs, m_BottomUp);
    }
    for (Queued &queued : m_Queue) {
        if (m_Writer.writeLayerWhiteData(queued.runs, &queued.area) < 0) {
            std::printf("error: layer %d not written\n", queued.layerIndex);
            fail(ResultWriteFailed);
        }
    }
    m_Queue.clear();
}

void DLPKLV2::success() {
    if (m_Result == ResultOk && !m_Writer.isOpen()) {
        fail(ResultNotStarted);
    }
    if (m_Result == ResultOk && !m_HeadWritten) {
        fail(ResultNoHeader);
    }
    if (m_Result == ResultOk) {
        processThread();
    }
    if (m_Result == ResultOk && m_LayerAreas.size() != static_cast<size_t>(m_LayerCount)) {
        std::printf("error: %zu layers given, %d announced\n", m_LayerAreas.size(), m_LayerCount);
        fail(ResultBadLayerCount);
    }
    if (m_Result == ResultOk && m_Writer.writeLayerAreasDealyer(m_LayerAreas) < 0) {
        fail(ResultWriteFailed);
    }
    // The tail closes the file and appends the checksum trailer.
    if (m_Result == ResultOk && m_Writer.writeTail(DLP_VERSION_2) != 0) {
        fail(ResultWriteFailed);
    }
    cleanUp();
    if (m_Result != ResultOk) {
        std::printf("error: kldlp file %s not written (%d)\n", m_FilePath.c_str(), m_Result);
        removeCreatedFile();
    }
}

void DLPKLV2::failed() {
    cleanUp();
    removeCreatedFile();
}

void DLPKLV2::cleanUp() {
    m_Writer.close();
    m_LayerAreas.clear();
    m_Queue.clear();
}

}  // namespace kldlp
