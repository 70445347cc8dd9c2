/*
 * Gathers the header, two encoded previews, the print parameters and the encoded layers in objects
 * held by m_Writer, and has encode write them in finishFile. writeHeader must come first, because
 * setLayerImage takes the exposure times, layer height, version and key from what it filled in.
 * Each layer is encoded as soon as it arrives, so the batch size plays no part, and the number of
 * LayerDef entries is the layer count that success() checks.
 */
#include "writers/dlpklv4.h"

#include <cstdio>
#include <cstring>

namespace kldlp {

// The versions are also put into the parameter structure here because writeHeader does not copy
// them over. A caller that replaces m_Param.fileStructure therefore replaces them too.
DLPKLV4::DLPKLV4() {
    m_DlpVersion = 2;
    m_SubVersionNum = 3;
    m_WriterType = WriterKLV4;
    m_Param.fileStructure.m_Version = 2;
    m_Param.fileStructure.m_SubVersionNum = 3;
}

DLPKLV4::~DLPKLV4() = default;

bool DLPKLV4::openFile() {
    return m_Writer.openDlpFile(m_FilePath, false) == 0;
}

// Fills the writer's objects only. The previews are checked before anything is changed, since
// encodeImg is given their raw bytes and dataSize further down.
bool DLPKLV4::writeHeader() {
    if (!previewsHoldTheirBytes()) {
        return false;
    }
    DlpFileStructure &structure = m_Param.fileStructure;
    structure.setMachineType(m_Param.machineModel);
    structure.needData();
    structure.setLayerCount(m_LayerCount);
    // The header fields below are read back from the structure, so this has to follow
    // setLayerCount, which supplies the layer count.
    const DlpV2Header &v2 = structure.m_V2Header;
    const DlpParameters &p = structure.m_Parameters;
    const float h = layerHeight();

    // The pointer is kept as a member because setLayerImage reads the header again for every
    // layer.
    m_HeaderSettings = m_Writer.headerSettings();
    KLDLPV4::HeaderSettings &header = *m_HeaderSettings;
    header.m_Tag = KLDLPV4::v4Tag;
    // Both stored lengths are one more than the number of characters: a name of 5 characters gives
    // 6.
    header.m_TagLength = static_cast<unsigned int>(header.m_Tag.size() + 1);
    header.m_Version = v2.m_VersionCode;
    header.m_MachineName = m_Param.machineModel;
    header.m_MachineNameLength = static_cast<unsigned int>(header.m_MachineName.size() + 1);
    // Only the low 16 bits of each resolution survive the cast; setLayerImage masks with 0xFFFF to
    // work with the same size.
    header.m_ResolutionX = static_cast<unsigned short>(m_Param.resolutionX);
    header.m_ResolutionY = static_cast<unsigned short>(m_Param.resolutionY);
    header.m_BedSizeX = static_cast<float>(m_Param.bedSizeX);
    header.m_BedSizeY = static_cast<float>(m_Param.bedSizeY);
    header.m_BedSizeZ = static_cast<float>(m_Param.bedSizeZ);
    // The total is layers times thickness: 200 layers of 0.05 give 10.
    header.m_TotalHeight = static_cast<float>(v2.m_LayerCount) * h;
    header.m_LayerHeight = h;
    header.m_BottomLayerCount = static_cast<unsigned int>(p.m_FirstLayerCount);
    header.m_Preview1Offset = 0;
    header.m_LayerDefsOffset = 0;
    header.m_Preview2Offset = 0;
    header.m_PrintParametersOffset = 0;
    header.m_SlicerInfoOffset = 0;
    header.m_LayerCount = v2.m_LayerCount;
    header.m_PrintTime = m_Param.printTime;
    header.m_Reserved1 = 0;
    header.m_Reserved2 = 0;
    header.m_PrintParametersSize = KLDLPV4::PrintParameters::size();
    header.m_LightPwm = static_cast<unsigned short>(p.m_BrightnessPVM);
    header.m_BottomLightPwm = static_cast<unsigned short>(p.m_FirstBrightnessPVM);
    // kldlpv4 layers are never scrambled.
    header.m_EncryptionKey = 0;
    header.m_SlicerInfoSize = KLDLPV4::SlicerInfo::size();
    if (m_ModelBox.valid) {
        header.m_ModelSizeX = m_ModelBox.max[0] - m_ModelBox.min[0];
        header.m_ModelSizeY = m_ModelBox.max[1] - m_ModelBox.min[1];
        header.m_ModelSizeZ = m_ModelBox.max[2] - m_ModelBox.min[2];
    } else {
        header.m_ModelSizeX = header.m_ModelSizeY = header.m_ModelSizeZ = 0;
    }

    // A second header build replaces the first one's previews.
    m_Writer.preViews().clear();
    // An image offset points at the code itself, behind its own PreView record. If the header took
    // 100 bytes, a record 32 and the first code 500, the first image would be at 132 and the
    // second at 132 + 500 + 32 = 664. The loop must therefore encode each picture before it can
    // place the next.
    unsigned int imageOffset = header.size() + KLDLPV4::PreView::size();
    for (int i = 0; i < 2; ++i) {
        auto preview = std::make_shared<KLDLPV4::PreView>();
        preview->m_ResolutionX = static_cast<unsigned int>(m_PreImages[i].width);
        preview->m_ResolutionY = static_cast<unsigned int>(m_PreImages[i].height);
        std::vector<unsigned char> code = KLDLPV4::PreView::encodeImg(
            m_PreImages[i].bytes(), static_cast<unsigned int>(m_PreImages[i].dataSize));
        preview->m_ImageLength = static_cast<unsigned int>(code.size());
        preview->m_ImageOffset = imageOffset;
        preview->m_ImageData = std::move(code);
        imageOffset += preview->m_ImageLength + KLDLPV4::PreView::size();
        m_Writer.preViews().push_back(preview);
    }

    KLDLPV4::PrintParameters &pp = *m_Writer.printParameters();
    pp.m_BottomLiftHeight = p.m_FirstLiftDistance;
    // The lift and retract speeds are stored as 60 times the parameter block's value, so 3 becomes
    // 180.
    pp.m_BottomLiftSpeed = static_cast<float>(60 * p.m_FirstLiftSpeed);
    pp.m_LiftHeight = p.m_LiftingDistance;
    pp.m_LiftSpeed = static_cast<float>(60 * p.m_LiftingSpeed);
    pp.m_RetractSpeed = static_cast<float>(60 * p.m_RetractSpeed);
    pp.m_VolumeMl = m_Param.volume;
    pp.m_WeightG = m_Param.weight;
    pp.m_Cost = m_Param.weight * 30 / 1000;
    pp.m_BottomLightOffDelay = p.m_LightOffDelay;
    pp.m_LightOffDelay = p.m_LightOffDelay;
    pp.m_BottomLayerCount = static_cast<unsigned int>(p.m_FirstLayerCount);
    // The normal exposure time is kept in tenths in the parameter block, so 25 becomes 2.5, while
    // the bottom exposure time is copied unscaled. The slicer info below repeats both values and
    // has to agree with these.
    pp.m_ExposureTime = static_cast<float>(p.m_ExposureTime / 10.0);
    pp.m_BottomExposureTime = p.m_FirstExposureTime;
    pp.m_CushionHeight = m_Param.cushionHeight;
    pp.m_CushionSpeed = static_cast<float>(m_Param.cushionSpeed);
    pp.m_CushionDelay = static_cast<float>(m_Param.cushionDelay);
    pp.m_PrintParamTail = m_Param.printParamTail;

    KLDLPV4::SlicerInfo &si = *m_Writer.slicerInfo();
    // Starting from a fresh object keeps values of an earlier header build from lingering in
    // fields not set here.
    si = KLDLPV4::SlicerInfo();
    si.m_ReservedWord4 = 0;
    si.m_BottomExposureTime = p.m_FirstExposureTime;
    si.m_ExposureTime = static_cast<float>(p.m_ExposureTime / 10.0);
    return true;
}

void DLPKLV4::setLayerImage(int layerIndex, KLdlpImage &image, double area, int, double areaFigure) {
    if (!layerFollowsHeader(layerIndex) || !pictureHoldsItsBytes(layerIndex, image, false)) {
        return;
    }
    // Layer 0 arriving again starts the list over. Without this the new layers would be added to
    // the old ones and the count check in success() would fail.
    if (!m_Writer.layerDef().empty() && layerIndex == 0) {
        m_Writer.layerDef().clear();
        m_Writer.layerDefEx().clear();
    }
    const KLDLPV4::HeaderSettings &header = *m_HeaderSettings;
    const KLDLPV4::PrintParameters &pp = *m_Writer.printParameters();
    auto entry = std::make_shared<KLDLPV4::LayerDef>();
    // With 3 bottom layers, indexes 0, 1 and 2 get the bottom exposure time and index 3 is the
    // first with the normal one.
    entry->m_ExposureTime =
        header.m_BottomLayerCount > static_cast<unsigned int>(layerIndex) ? pp.m_BottomExposureTime : pp.m_ExposureTime;
    entry->m_LightOffDelay = pp.m_LightOffDelay;
    // The position is the layer's upper face: at 0.05 thickness, layer 0 lies at 0.05 and layer 9
    // at 0.5.
    entry->m_PositionZ = static_cast<float>(layerIndex + 1) * header.m_LayerHeight;
    entry->m_DataAddress = 0;
    entry->m_LayerDataType = m_Param.layerDataType;
    entry->m_AreaFigure = areaThousandths(areaFigure);
    entry->m_LayerArea = areaThousandths(area);
    if (m_Param.layerDataType == 2) {
        const unsigned int width = m_Param.resolutionX & 0xFFFF;
        const unsigned int height = m_Param.resolutionY & 0xFFFF;
        // The sequence code is made in place over a copy of exactly one image.
        if (static_cast<unsigned long long>(width) * height > static_cast<unsigned long long>(image.dataSize)) {
            std::printf("error: layer %d is smaller than %ux%u\n", layerIndex, width, height);
            fail(ResultBadImage);
            return;
        }
        // The copy is needed because the encoder overwrites its buffer and the picture's bytes may
        // be shared with other KLdlpImage copies. Bytes beyond width x height are left out, and
        // the buffer is then cut to the length the encoder reports.
        std::vector<unsigned char> code(image.bytes(), image.bytes() + static_cast<size_t>(width) * height);
        unsigned int length = 0;
        KLDLPV4::LayerDef::encodeSeqData(width, height, code.data(), length);
        code.resize(length);
        entry->m_Data = std::move(code);
    } else {
        entry->m_Data = KLDLPV4::LayerDef::encodeCtbImage(image.bytes(), static_cast<unsigned int>(image.dataSize),
                                                          header.m_EncryptionKey, static_cast<unsigned int>(layerIndex));
    }
    entry->m_DataSize = static_cast<unsigned int>(entry->m_Data.size()) + KLDLPV4::LayerDefEx::size();
    m_Writer.layerDef().push_back(entry);

    // When the version calls for them, extended records are added one per layer, so both lists
    // keep the same order and length; that is why layer 0 clears both.
    if (header.m_Version > 2) {
        auto extended = std::make_shared<KLDLPV4::LayerDefEx>();
        extended->m_LiftHeight = pp.m_LiftHeight;
        extended->m_LiftSpeed = pp.m_LiftSpeed;
        extended->m_RetractSpeed = pp.m_RetractSpeed;
        extended->m_LightPwm = static_cast<float>(header.m_LightPwm);
        m_Writer.layerDefEx().push_back(extended);
    }
}

// Paths are ignored, since layers of this format come from images alone.
void DLPKLV4::setLayerPath(int, const std::vector<std::vector<Vec3i>> &, double) {}

// Replaces the area that setLayerImage stored, so it takes effect only after that layer's image
// was accepted; an index with no entry yet is ignored.
void DLPKLV4::setLayerTotalArea(int layerIndex, double area) {
    if (layerIndex >= 0 && static_cast<size_t>(layerIndex) < m_Writer.layerDef().size()) {
        m_Writer.layerDef()[static_cast<size_t>(layerIndex)]->m_LayerArea = areaThousandths(area);
    }
}

bool DLPKLV4::finishFile() {
    // encode closes the file and appends the checksum trailer.
    return m_Writer.encode(std::string()) == KLDLPV4::KLDLPV4Write::WriteOk;
}

void DLPKLV4::cleanUp() {
    m_Writer.close();
}

}  // namespace kldlp
