/*
 * Queues gray layer images, turns each batch into white-data runs and writes these as layer
 * records through m_Writer. The base class drives it: openFile, then writeHeader, then
 * setLayerImage per layer, and at the end a flush and finishFile. m_LayerAreas grows with each
 * accepted layer, so it serves both as the layer count that success() checks and as the area list
 * handed to the writer before the tail.
 */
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

bool DLPKLV2::openFile() {
    if (m_Writer.openDlpFile(m_FilePath) != 0) {
        return false;
    }
    // A count outside the file's range is refused only later, in setPreImage; until then it must
    // not reach reserve, where a negative value would become huge.
    if (m_LayerCount > 0 && m_LayerCount <= MaxLayerCount) {
        m_LayerAreas.reserve(static_cast<size_t>(m_LayerCount));
    }
    return true;
}

bool DLPKLV2::writeHeader() {
    if (!m_Writer.isOpen()) {
        fail(ResultNotStarted);
        return false;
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
        return false;
    }
    return true;
}

void DLPKLV2::setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize, double) {
    if (!layerFollowsHeader(layerIndex) || !pictureHoldsItsBytes(layerIndex, image, true)) {
        return;
    }
    const unsigned int a = areaThousandths(area);
    m_LayerAreas.push_back(a);
    m_Queue.push_back(Queued{layerIndex, image, a, {}});
    // A batchSize of 0 or 1 writes each layer at once, and 4 writes on every fourth. A negative
    // one converts to a huge unsigned number, so the layers wait for the flush in success().
    if (m_Queue.size() >= static_cast<size_t>(static_cast<unsigned int>(batchSize))) {
        processThread();
    }
}

void DLPKLV2::processThread() {
    for (Queued &queued : m_Queue) {
        imageGray2VecWhiteData(queued.image.bytes(), queued.image.width, queued.image.height, queued.runs, m_BottomUp);
    }
    // Records go out in queue order, which is the order of the setLayerImage calls.
    for (Queued &queued : m_Queue) {
        if (m_Writer.writeLayerWhiteData(queued.runs, &queued.area) < 0) {
            std::printf("error: layer %d not written\n", queued.layerIndex);
            fail(ResultWriteFailed);
        }
    }
    m_Queue.clear();
}

bool DLPKLV2::finishFile() {
    // The tail closes the file and appends the checksum trailer.
    return m_Writer.writeLayerAreasDealyer(m_LayerAreas) >= 0 && m_Writer.writeTail(DLP_VERSION_2) == 0;
}

void DLPKLV2::cleanUp() {
    m_Writer.close();
    m_LayerAreas.clear();
    m_Queue.clear();
}

}  // namespace kldlp
