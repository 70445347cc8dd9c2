/*
 * Builds a CTB print file in memory and writes it out at the end. writeHeader turns the job's
 * parameters and two preview pictures into the writer's header tables and draws the scramble key.
 * setLayerImage then encodes one picture at a time with that key, taking exposure, height and lift
 * values from those tables, so it has to come after writeHeader. finishFile encodes everything
 * collected in m_Writer to the file opened by openFile.
 */
#include "writers/dlpctb.h"

#include <cstdio>
#include <random>

namespace kldlp {

namespace {
// A fresh key per file, from the system's random source: never 0 (0 would mean unscrambled layers).
unsigned int newScrambleKey() {
    std::random_device source;
    std::uniform_int_distribution<unsigned int> draw(0, 0x7FFFFFFF);
    // The draw ends at 2147483647, so keys run from 255 to 2147483902, which fits an unsigned int
    // without wrapping round to 0.
    return draw(source) + 255;
}
}  // namespace

DLPCTB::DLPCTB() {
    m_DlpVersion = 2;
    m_SubVersionNum = 3;
    m_WriterType = WriterCTB;
}

DLPCTB::~DLPCTB() = default;

bool DLPCTB::openFile() {
    return m_Writer.openDlpFile(m_FilePath, false) == 0;
}

// Stops before changing the structure or the writer when the previews fail their check. The
// version, machine type and layer count are put into the structure first, because the header
// fields are then read back from it.
bool DLPCTB::writeHeader() {
    if (!previewsHoldTheirBytes()) {
        return false;
    }
    DlpFileStructure &structure = m_Param.fileStructure;
    structure.m_Version = static_cast<unsigned int>(m_DlpVersion);
    structure.m_SubVersionNum = static_cast<unsigned int>(m_SubVersionNum);
    structure.setMachineType(m_MachineType);
    structure.needData();
    structure.setLayerCount(m_LayerCount);
    const DlpV2Header &v2 = structure.m_V2Header;
    const DlpParameters &p = structure.m_Parameters;
    const float h = layerHeight();

    // A second header build replaces the first one's previews.
    m_Writer.preViews().clear();
    // Each preview is a PreView record followed by its image data, so the first image starts after
    // the header and one record. If that image takes 100 bytes, the second starts 100 bytes plus
    // one record size later.
    unsigned int imageOffset = CTB::HeaderSettings::size() + CTB::PreView::size();
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CTB::PreView> preview(new CTB::PreView);
        preview->m_ResolutionX = static_cast<unsigned int>(m_PreImages[i].width);
        preview->m_ResolutionY = static_cast<unsigned int>(m_PreImages[i].height);
        preview->m_ImageData = CTB::PreView::encodeImg(m_PreImages[i].bytes(),
                                                       static_cast<unsigned int>(m_PreImages[i].dataSize));
        preview->m_ImageLength = static_cast<unsigned int>(preview->m_ImageData.size());
        preview->m_ImageOffset = imageOffset;
        imageOffset += preview->m_ImageLength + CTB::PreView::size();
        m_Writer.preViews().push_back(std::move(preview));
    }

    // Layers are scrambled with m_Key as they arrive, while readers get the key from the header.
    // Rebuilding the header between layers would leave the earlier ones encoded with a key the
    // file no longer holds.
    m_Key = newScrambleKey();
    CTB::HeaderSettings &header = *m_Writer.headerSettings();
    m_HeaderSettings = &header;
    header.m_Magic = default_Magic;
    header.m_Version = v2.m_VersionCode;
    header.m_BedSizeX = static_cast<float>(m_Param.bedSizeX);
    header.m_BedSizeY = static_cast<float>(m_Param.bedSizeY);
    header.m_BedSizeZ = static_cast<float>(m_Param.bedSizeZ);
    header.m_Reserved1 = 0;
    header.m_Reserved2 = 0;
    header.m_TotalHeight = static_cast<float>(v2.m_LayerCount) * h;
    header.m_LayerHeight = h;
    // The normal exposure is divided by ten, so 25 becomes 2.5, while the bottom exposure below is
    // copied undivided.
    header.m_ExposureTime = static_cast<float>(p.m_ExposureTime / 10.0);
    header.m_BottomExposureTime = p.m_FirstExposureTime;
    header.m_LightOffDelay = p.m_LightOffDelay;
    header.m_BottomLayerCount = static_cast<unsigned int>(p.m_FirstLayerCount);
    header.m_ResolutionX = m_Param.resolutionX;
    header.m_ResolutionY = m_Param.resolutionY;
    header.m_Preview1Offset = CTB::HeaderSettings::size();
    header.m_LayerDefsOffset = 12781;  // replaced when the file is written
    header.m_LayerCount = v2.m_LayerCount;
    header.m_Preview2Offset = 0;
    header.m_PrintTime = m_Param.printTime;
    header.m_HeaderMode = 1;
    header.m_PrintParametersOffset = 0;
    header.m_PrintParametersSize = CTB::PrintParameters::size();
    header.m_AntiAliasLevel = 1;
    header.m_LightPwm = static_cast<unsigned short>(p.m_BrightnessPVM);
    header.m_BottomLightPwm = static_cast<unsigned short>(p.m_FirstBrightnessPVM);
    header.m_EncryptionKey = m_Key;
    header.m_SlicerInfoOffset = 0;
    header.m_SlicerInfoSize = CTB::SlicerInfo::size();

    CTB::PrintParameters &pp = *m_Writer.printParameters();
    pp.m_BottomLiftHeight = p.m_FirstLiftDistance;
    // Speeds are multiplied by 60 to go from mm/s to mm/min: 2 becomes 120. Distances are copied
    // as they are.
    pp.m_BottomLiftSpeed = static_cast<float>(60 * p.m_FirstLiftSpeed);
    pp.m_LiftHeight = p.m_LiftingDistance;
    pp.m_LiftSpeed = static_cast<float>(60 * p.m_LiftingSpeed);
    pp.m_RetractSpeed = static_cast<float>(60 * p.m_RetractSpeed);
    pp.m_VolumeMl = m_Param.volume;
    pp.m_WeightG = m_Param.weight;
    pp.m_Cost = 0;
    pp.m_BottomLightOffDelay = p.m_LightOffDelay;
    pp.m_LightOffDelay = p.m_LightOffDelay;
    pp.m_BottomLayerCount = static_cast<unsigned int>(p.m_FirstLayerCount);
    for (unsigned int &v : pp.m_Reserved) {
        v = 0;
    }

    CTB::SlicerInfo &si = *m_Writer.slicerInfo();
    for (float &v : si.m_SlicerValues) {
        v = 0;
    }
    si.m_MachineNameOffset = 0;
    si.m_AntiAliasFlag = static_cast<unsigned int>(static_cast<int>(structure.m_SliceBasicParameters.m_EnableAntiAliasing));
    si.m_VersionWord = CTB::SlicerVersionWord;
    si.m_MachineName = v2.m_MachineType;
    si.m_MachineNameSize = static_cast<unsigned int>(si.m_MachineName.size());
    return true;
}

// A layer refused by either check adds no entry to the tables. The unnamed arguments are ignored;
// height and exposure come from the header instead.
void DLPCTB::setLayerImage(int layerIndex, KLdlpImage &image, double, int, double) {
    if (!layerFollowsHeader(layerIndex) || !pictureHoldsItsBytes(layerIndex, image, false)) {
        return;
    }
    if (!m_Writer.layerDef().empty() && layerIndex == 0) {
        // The slicer starts a new pass over the layers.
        m_Writer.layerDef().clear();
        // Both tables are emptied together so that entries at the same position keep describing
        // the same layer.
        m_Writer.layerDefEx().clear();
    }
    const CTB::HeaderSettings &header = *m_HeaderSettings;
    std::unique_ptr<CTB::LayerDef> entry(new CTB::LayerDef);
    // Indexes start at 0, so a bottom layer count of 3 gives layers 0, 1 and 2 the bottom exposure
    // and layer 3 the normal one.
    entry->m_ExposureTime = header.m_BottomLayerCount > static_cast<unsigned int>(layerIndex)
                                ? header.m_BottomExposureTime
                                : header.m_ExposureTime;
    entry->m_LightOffDelay = header.m_LightOffDelay;
    // The position is the top of the layer: at a height of 0.05, layer 0 lies at 0.05 and layer 19
    // at 1.0.
    entry->m_PositionZ = static_cast<float>(layerIndex + 1) * header.m_LayerHeight;
    entry->m_LayerDefExSize = CTB::LayerDefEx::size();
    // The layer index goes into the encoding along with the key, so data encoded for one index
    // can't simply be reused for another.
    entry->setData(CTB::LayerDef::encodeCtbImage(image.bytes(), static_cast<unsigned int>(image.dataSize), m_Key,
                                                 static_cast<unsigned int>(layerIndex)));
    entry->m_DataSize = static_cast<unsigned int>(entry->data().size());

    if (header.m_Version > 2) {
        const CTB::PrintParameters &pp = *m_Writer.printParameters();
        std::unique_ptr<CTB::LayerDefEx> extended(new CTB::LayerDefEx);
        // Copied only once the data and its size are set, and before entry is moved into the table
        // below, after which it is null.
        extended->m_LayerDef = *entry;
        extended->m_TotalSize = CTB::LayerDefEx::size() + entry->m_DataSize;
        extended->m_LiftHeight = pp.m_LiftHeight;
        extended->m_LiftSpeed = pp.m_LiftSpeed;
        // Already in mm/min, like the lift speed beside it.
        extended->m_RetractSpeed = pp.m_RetractSpeed;
        extended->m_LightPwm = static_cast<float>(header.m_LightPwm);
        m_Writer.layerDefEx().push_back(std::move(extended));
    }
    m_Writer.layerDef().push_back(std::move(entry));
}

// The && means close is called here only after a successful encode; otherwise closing is left to
// cleanUp.
bool DLPCTB::finishFile() {
    return m_Writer.encode() == CTB::CTBWrite::WriteOk && m_Writer.close() == 0;
}

void DLPCTB::cleanUp() {
    m_Writer.close();
}

}  // namespace kldlp
