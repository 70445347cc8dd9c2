/*
 * Turns a slicer's parameter record, gray pictures and layer data into calls on the kldlp writer,
 * and hands a line file's blocks from the reader to the caller. A successful open creates
 * m_Structure; the setters fill it and raise bits in m_ReadyFlags, and writeDlpStructure sends it
 * out once the four bits are there. Layer areas come later, so the writer leaves room for a table,
 * the wrappers collect the areas in m_LayerAreas, and writeTail fills the table before the closing
 * tag. Version 2 layers wait for writeTail or go out as they come; m_Mode keeps the two apart.
 */
#include "kldlp/kldlpwrapper.h"

#include "kldlp/whitedata.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace kldlp {

namespace {

// printf's "%f" of the value whatever the process locale: 0.05 gives 0.050000.
std::string fixedSix(float value) {
    std::ostringstream out;
    // A global locale with a decimal comma would otherwise reach the stream and turn 0.05 into
    // 0,050000.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(6) << static_cast<double>(value);
    return out.str();
}

// Steps shared by both parameter records: header numbers, backup-use block and parameter block.
template <typename Param>
void applyParam(DlpFileStructure &s, const Param &p) {
    s.setVersionCode(static_cast<unsigned short>(p.versionCode));
    s.setMachineType(p.machineType);
    s.setLayerCount(p.layerCount);
    s.setResolution(p.resolutionX, p.resolutionY);
    if (KldlpBackUse *backUse = s.getKldlpBackUse()) {
        backUse->setMachineHeight(p.machineHeight);
        backUse->setEnableXYCompensate(p.enableXYCompensate != 0);
        backUse->setAutoAllSupport(p.autoAllSupport != 0);
        backUse->setSupportPad(p.supportPad != 0);
        backUse->settSupportDensity(p.supportDensity);
    }
    DlpParameters &d = s.m_Parameters;
    d.m_PlatformX = fixedSix(p.platformX);
    d.m_PlatformY = fixedSix(p.platformY);
    d.m_Thickness = fixedSix(p.thickness);
    // From here down the fields are 16-bit, so callers must keep the values within -32768 to
    // 32767; the cast does not clamp.
    d.m_ExposureTime = static_cast<short>(p.exposure_time);
    d.m_LightOffDelay = static_cast<short>(p.light_off_delay);
    d.m_FirstExposureTime = static_cast<short>(p.first_exposure_time);
    d.m_FirstLayerCount = static_cast<short>(p.first_layer_count);
    d.m_FirstLiftDistance = static_cast<short>(p.first_lift_distance);
    d.m_FirstLiftSpeed = static_cast<short>(p.first_lift_speed);
    d.m_LiftingDistance = static_cast<short>(p.lifting_distance);
    d.m_LiftingSpeed = static_cast<short>(p.lifting_speed);
    d.m_RetractSpeed = static_cast<short>(p.retract_speed);
    d.m_FirstBrightnessPVM = static_cast<short>(p.firstBrightnessPVM);
    d.m_BrightnessPVM = static_cast<short>(p.brightnessPVM);
}

// 8-bit gray to the two-byte preview pixel, low byte first: 0 -> 00 00, 128 -> 80 90, 255 -> FF FF.
void grayToPixels(const unsigned char *gray, DlpImage &preview) {
    unsigned char *out = preview.bits();
    const int pixels = preview.width() * preview.height();
    for (int i = 0; i < pixels; ++i) {
        const uint32_t g = gray[i];
        // Places the gray at three bit offsets, then ORs the result with itself moved up a byte
        // and keeps the low 16 bits. For gray 1, v is 0x0821 and p is 0x2921, stored as 21 29.
        const uint32_t v = (g << 11) | (g << 5) | g;
        const uint32_t p = ((v << 8) | v) & 0xFFFF;
        out[2 * i] = static_cast<unsigned char>(p & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(p >> 8);
    }
}

}  // namespace

// Rounds before the range test and returns a negative result as its two's complement bits: 1234567
// gives 1235, while -1500 becomes -1.5, rounds to -2 and comes back as 4294967294.
unsigned int wrapperLayerArea(double area) {
    const double thousandths = std::round(area / 1000.0);
    // Outside the 32-bit range (or NaN) there is no meaningful area; keep the slot defined.
    if (!(thousandths >= -2147483648.0 && thousandths <= 4294967295.0)) {
        return 0;
    }
    // Converting a negative double straight to unsigned is undefined in C++, so it goes through
    // int; values above the int range need the other branch for the same reason.
    return thousandths < 0 ? static_cast<unsigned int>(static_cast<int>(thousandths))
                           : static_cast<unsigned int>(thousandths);
}

// -------------------------------------------------------------------------------------------- V2 wrapper

KldlpV2Wrapper::KldlpV2Wrapper() = default;
KldlpV2Wrapper::~KldlpV2Wrapper() = default;

// Resets the state before trying the file, so a reused wrapper carries no layers, bits or counts
// over. m_Structure stays null when the open fails, and the setters and write methods take that as
// no open file.
int KldlpV2Wrapper::open(const std::string &path) {
    m_ReadyFlags = 0;
    m_Structure.reset();
    m_WhiteDatas.clear();
    m_LayerAreas.clear();
    m_Mode = LayerMode::None;
    m_StructureWritten = false;
    m_LayersWritten = 0;
    const int ret = m_Writer.openDlpFile(path);
    if (ret >= 0) {
        m_Structure = std::make_unique<DlpFileStructure>();
        m_Structure->m_Version = DLP_VERSION_2;
        m_Structure->needData();
        m_ReadyFlags = 0;
    }
    return ret;
}

int KldlpV2Wrapper::setGrayPreview116X116(const unsigned char *gray) {
    if (!m_Structure || !gray || !m_Structure->m_V2Header.m_Preview116.needData()) {
        return -1;
    }
    grayToPixels(gray, m_Structure->m_V2Header.m_Preview116);
    m_ReadyFlags |= Preview116Ready;
    return 0;
}

int KldlpV2Wrapper::setGrayPreview290X290(const unsigned char *gray, int index) {
    if (!m_Structure || !gray || (index != 0 && index != 1)) {
        return -1;
    }
    DlpImage &preview =
        index == 0 ? m_Structure->m_V2Header.m_Preview290A : m_Structure->m_V2Header.m_Preview290B;
    if (!preview.needData()) {
        return -1;
    }
    grayToPixels(gray, preview);
    m_ReadyFlags |= index == 0 ? Preview290AReady : Preview290BReady;
    return 0;
}

// Must come before setLayerImage: the resize at the end makes the slots which that method checks
// its layer index against. A second call with a smaller layer count drops the runs past the new
// end.
int KldlpV2Wrapper::setDlpV2Param(const DlpV2ParamWrapper &param) {
    if (!m_Structure) {
        return -1;
    }
    applyParam(*m_Structure, param);
    // The writer takes the version 2 code from here; without it every file would carry code 0.
    m_Structure->m_SubVersionNum = static_cast<unsigned int>(param.versionCode) & 0xFFFF;
    m_ReadyFlags |= ParamReady;
    m_WhiteDatas.resize(static_cast<size_t>(m_Structure->layerCount()));
    return 0;
}

// Returns 0 for a usable picture, so both callers pass a nonzero result on unchanged. A null
// picture is accepted when width or height is 0, as no pixel is read then. The structure test here
// also covers wrieLayerImage's later use of m_Structure.
int KldlpV2Wrapper::checkPicture(const unsigned char *gray, int width, int height) const {
    if (!m_Structure || width < 0 || height < 0 || (!gray && width > 0 && height > 0)) {
        return -1;
    }
    // Columns and rows count from 0, so a width of kWhiteDataMaxColumn + 1 still ends at the
    // highest column a run can hold.
    if (width > kWhiteDataMaxColumn + 1 || height > kWhiteDataMaxRow + 1) {
        std::printf("error: layer image %d x %d larger than layer runs can address\n", width, height);
        return KldlpWrite::WriteNotAddressable;
    }
    return 0;
}

// Layers may come in any order, before or after writeDlpStructure, since nothing is written until
// writeTail. A repeated layer replaces its earlier runs and area.
int KldlpV2Wrapper::setLayerImage(int layer, const unsigned char *gray, int width, int height, double area) {
    if (int ret = checkPicture(gray, width, height)) {
        return ret;
    }
    if (layer < 0 || static_cast<size_t>(layer) >= m_WhiteDatas.size()) {
        std::printf("error: layer %d outside the layer count %zu\n", layer, m_WhiteDatas.size());
        return -1;
    }
    if (m_Mode == LayerMode::Streamed) {
        std::printf("error: layers are already written one by one\n");
        return -1;
    }
    std::vector<WhiteData> runs;
    grayDataVecWhiteData(gray, width, height, runs);
    m_WhiteDatas[static_cast<size_t>(layer)].swap(runs);
    // Grows the list only as far as needed, with 0 in the gaps: if layer 4 comes first, the size
    // becomes 5 and entries 0 to 3 hold 0.
    if (m_LayerAreas.size() < static_cast<size_t>(layer) + 1) {
        m_LayerAreas.resize(static_cast<size_t>(layer) + 1, 0);
    }
    m_LayerAreas[static_cast<size_t>(layer)] = wrapperLayerArea(area);
    m_Mode = LayerMode::Buffered;
    return 0;
}

int KldlpV2Wrapper::wrieLayerImage(const unsigned char *gray, int width, int height, double area) {
    if (int ret = checkPicture(gray, width, height)) {
        return ret;
    }
    if (!m_StructureWritten || m_Mode == LayerMode::Buffered) {
        std::printf("error: a layer written at once needs the structure written and no buffered layers\n");
        return -1;
    }
    if (m_LayersWritten >= m_Structure->layerCount()) {
        std::printf("error: more layers than the layer count %d\n", m_Structure->layerCount());
        return -1;
    }
    std::vector<WhiteData> runs;
    grayDataVecWhiteData(gray, width, height, runs);
    const unsigned int a = wrapperLayerArea(area);
    const int ret = m_Writer.writeLayerWhiteData(runs, &a);
    if (ret < 0) {
        return ret;
    }
    // Done only after a successful write, which keeps the areas, the count and the records in the
    // file in step.
    m_LayerAreas.push_back(a);
    m_Mode = LayerMode::Streamed;
    ++m_LayersWritten;
    return 0;
}

bool KldlpV2Wrapper::writeDlpStructure() {
    if (!m_Structure || m_ReadyFlags != AllReady || m_StructureWritten) {
        return false;
    }
    // The null area list makes the writer reserve the table and remember its place, because the
    // areas may not be known yet.
    if (m_Writer.writeDlpStructure(*m_Structure, nullptr) < 0) {
        return false;
    }
    m_StructureWritten = true;
    return true;
}

// The order is fixed: layer records, then the area table in its reserved place, then the closing
// tag and trailer, which also close the file. An error in one step returns at once, so no trailer
// follows a failed step.
int KldlpV2Wrapper::writeTail() {
    if (!m_Structure || !m_StructureWritten) {
        std::printf("error: no dlp structure written\n");
        return -1;
    }
    const int layers = m_Structure->layerCount();
    if (m_Mode == LayerMode::Streamed) {
        if (m_LayersWritten != layers) {
            std::printf("error: %d of %d layers written\n", m_LayersWritten, layers);
            return -1;
        }
    } else {
        // LayerMode::None comes here too, so a file for which no image was set gets one empty
        // record per layer.
        if (m_WhiteDatas.size() != static_cast<size_t>(layers)) {
            std::printf("error: %zu of %d layers buffered\n", m_WhiteDatas.size(), layers);
            return -1;
        }
        // Layers never given an image go out empty with area 0.
        m_LayerAreas.resize(m_WhiteDatas.size(), 0);
        for (size_t i = 0; i < m_WhiteDatas.size(); ++i) {
            const int ret = m_Writer.writeLayerWhiteData(m_WhiteDatas[i], &m_LayerAreas[i]);
            if (ret < 0) {
                return ret;
            }
        }
        m_LayersWritten = layers;
    }
    const int ret = m_Writer.writeLayerAreasDealyer(m_LayerAreas);
    if (ret < 0) {
        return ret;
    }
    return m_Writer.writeTail(DLP_VERSION_2);
}

// Drops the layer data but leaves the file open and the ready bits, mode and counters as they
// were; only open resets those.
void KldlpV2Wrapper::clear() {
    m_WhiteDatas.clear();
    m_LayerAreas.clear();
    if (m_Structure) {
        m_Structure->release();
    }
}

void KldlpV2Wrapper::close() {
    m_Writer.close();
    m_Structure.reset();
}

// ------------------------------------------------------------------------------------------ line writer

KlLineV2WriteWrapper::KlLineV2WriteWrapper() = default;
KlLineV2WriteWrapper::~KlLineV2WriteWrapper() = default;

// m_ImageParam is not reset, yet old values can't reach the new file: writing waits for
// ParamReady, and setDlpLineV2Param assigns the four fields that are written.
int KlLineV2WriteWrapper::open(const std::string &path) {
    m_ReadyFlags = 0;
    m_Structure.reset();
    m_LayerAreas.clear();
    m_StructureWritten = false;
    m_LayersWritten = 0;
    const int ret = m_Writer.openDlpFile(path);
    if (ret >= 0) {
        m_Structure = std::make_unique<DlpFileStructure>();
        m_Structure->m_Version = DLP_VERSION_LINE;
        m_Structure->needData();
        m_ReadyFlags = 0;
    }
    return ret;
}

// The pixels are already in two-byte form, so there is no gray conversion. The copy length is
// fixed, and the caller's buffer must hold all kPreview116Bytes.
int KlLineV2WriteWrapper::setGrayPreview116X116(const unsigned char *pixels) {
    if (!m_Structure) {
        return -1;
    }
    DlpImage &preview = m_Structure->m_LineHeader.m_Preview116;
    if (pixels && preview.needData()) {
        std::memcpy(preview.bits(), pixels, kPreview116Bytes);
    }
    m_ReadyFlags |= Preview116Ready;
    return 0;
}

int KlLineV2WriteWrapper::setGrayPreview290X290(const unsigned char *pixels, int index) {
    if (!m_Structure || (index != 0 && index != 1)) {
        return -1;
    }
    DlpImage &preview =
        index == 0 ? m_Structure->m_LineHeader.m_Preview290A : m_Structure->m_LineHeader.m_Preview290B;
    if (pixels && preview.needData()) {
        std::memcpy(preview.bits(), pixels, kPreview290Bytes);
    }
    m_ReadyFlags |= index == 0 ? Preview290AReady : Preview290BReady;
    return 0;
}

// The four image values go to m_ImageParam, which is not part of the structure; writeDlpStructure
// writes them as a block of their own.
int KlLineV2WriteWrapper::setDlpLineV2Param(const DlpLineV2ParamWrapper &param) {
    if (!m_Structure) {
        return -1;
    }
    applyParam(*m_Structure, param);
    m_Structure->getKldlpBackUse()->setBlurPixel(param.blurPixel);
    m_ReadyFlags |= ParamReady;
    m_ImageParam.m_ZThrough = static_cast<short>(param.zThrough);
    m_ImageParam.m_EnableAliasing = static_cast<short>(param.enableAliasing);
    m_ImageParam.m_MinGray = static_cast<short>(param.minGray);
    m_ImageParam.m_MaxGray = static_cast<short>(param.maxGray);
    return 0;
}

// The index is checked for range but does not choose the place: the record and its area take the
// next position. Calls for layers 2, 0, 1 are stored in that order, so callers must count up from
// 0.
int KlLineV2WriteWrapper::setLayerPath(int layer, const std::vector<std::vector<Vec3i>> &paths, double area) {
    if (!m_Structure || !m_StructureWritten) {
        std::printf("error: no dlp structure written\n");
        return -1;
    }
    const int layers = m_Structure->layerCount();
    if (layer < 0 || layer >= layers || m_LayersWritten >= layers) {
        std::printf("error: layer %d (call %d) outside the layer count %d\n", layer, m_LayersWritten + 1,
                    layers);
        return -1;
    }
    const unsigned int a = wrapperLayerArea(area);
    const int ret = m_Writer.writeLayerPath(paths, &a, false);
    if (ret < 0) {
        return ret;
    }
    m_LayerAreas.push_back(a);
    ++m_LayersWritten;
    return 0;
}

bool KlLineV2WriteWrapper::writeDlpStructure() {
    if (!m_Structure || m_ReadyFlags != AllReady || m_StructureWritten) {
        return false;
    }
    // The image parameters follow directly after the reserved area table, and the short-circuit
    // keeps them from being written after a failed structure.
    if (m_Writer.writeDlpStructure(*m_Structure, nullptr) < 0 ||
        m_Writer.writeDlpImageParam(m_ImageParam) < 0) {
        return false;
    }
    m_StructureWritten = true;
    return true;
}

int KlLineV2WriteWrapper::writeTail() {
    if (!m_Structure || !m_StructureWritten) {
        std::printf("error: no dlp structure written\n");
        return -1;
    }
    // Missing line layers are not filled with empty records: with 99 of 100 written, neither table
    // nor closing tag goes out.
    if (m_LayersWritten != m_Structure->layerCount()) {
        std::printf("error: %d of %d layers written\n", m_LayersWritten, m_Structure->layerCount());
        return -1;
    }
    const int ret = m_Writer.writeLayerAreasDealyer(m_LayerAreas);
    if (ret < 0) {
        return ret;
    }
    return m_Writer.writeTail(DLP_VERSION_LINE);
}

void KlLineV2WriteWrapper::clear() {
    m_LayerAreas.clear();
    if (m_Structure) {
        m_Structure->release();
    }
}

void KlLineV2WriteWrapper::close() {
    m_Writer.close();
    m_Structure.reset();
}

// ------------------------------------------------------------------------------------------ line reader

int KlLineV2ReadWrapper::open(const std::string &path, bool check) {
    return m_Reader.openDlpFile(path, check);
}

void KlLineV2ReadWrapper::close() {
    m_Reader.close();
}

// The tag has to be read first, because the header starts right after it in the file.
int KlLineV2ReadWrapper::readHeader(DlpV2LineHeader &header, bool previews) {
    std::string tag;
    int ret = m_Reader.readTag(tag);
    if (ret < 0) {
        std::printf("error: read tag error\n");
        return ret;
    }
    ret = m_Reader.readDlpLineV2Header(header, previews);
    if (ret < 0) {
        std::printf("error: readHeader error\n");
    }
    return ret;
}

// A reader error becomes -1 with its code only printed, while readHeader and readDlpImageParam
// return the code itself.
int KlLineV2ReadWrapper::readDlpParam(DlpParameters &parameters, std::vector<unsigned int> &areas) {
    const int ret = m_Reader.readDlpParameters(parameters, &areas);
    if (ret < 0) {
        std::printf("error: readDlpParam error:%d\n", ret);
        return -1;
    }
    return 0;
}

// KlLineV2WriteWrapper writes no such block; in its files readDlpImageParam comes straight after
// readDlpParam, and a call here would consume the wrong bytes.
int KlLineV2ReadWrapper::readDlpSliceBasicParam(DlpSliceBasicParameters &parameters) {
    const int ret = m_Reader.readDlpSliceBasicParameters(parameters);
    if (ret < 0) {
        std::printf("error: readDlpSliceBasicParam error:%d\n", ret);
        return -1;
    }
    return 0;
}

int KlLineV2ReadWrapper::readDlpImageParam(DlpImageParam &parameters) {
    const int ret = m_Reader.readDlpImageParam(parameters);
    if (ret < 0) {
        std::printf("error: readDlpImageParam error\n");
    }
    return ret;
}

// False has to match the writer's choice, since a path record does not say whether its points have
// a z.
int KlLineV2ReadWrapper::readLayerPath(std::vector<std::vector<Vec3i>> &paths, unsigned int &area) {
    return m_Reader.readLayerPath(paths, &area, false);
}

int KlLineV2ReadWrapper::readLayerMesh(trimesh::TriMesh &mesh, unsigned int *area) {
    return m_Reader.readLayerMesh(mesh, area, false);
}

}  // namespace kldlp
