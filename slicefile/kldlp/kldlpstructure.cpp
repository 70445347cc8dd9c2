/*
 * Implements the in-memory header records of the kldlp formats, the file transfer of the 64-byte
 * backup-use block, and console dumps of the values. DlpFileStructure holds one header of each
 * kind, and m_Version selects the one its accessors, needData() and show() work on, so the version
 * must be set before they are called. Versions 2 and line share a single path through v2Like().
 * When no header matches, setters change nothing and numeric getters give 0. Parameter texts stay
 * as text and are turned into numbers only on request.
 */
#include "kldlp/kldlpstructure.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace kldlp {

// This tag is also the beginning of the version 2 and version 3 tags, so versions can be told
// apart only by comparing the whole text, not a prefix.
const char DlpV1Header::tag[] = "KLQM3D";
const char DlpV2Header::tag[] = "KLQM3DV2";
// Hides the tag inherited from DlpV2Header. The choice follows the static type: code that names
// DlpV2Header::tag gets the version 2 text even for a line header.
const char DlpV2LineHeader::tag[] = "KLLINEV2";
const char DlpV3Header::tag[] = "KLQM3D3";

namespace {

// Bytes taken by the 16-bit SPLIT_TAG that closes each preview.
constexpr int kSplitTagSize = 2;

int previewBytes(int width, int height) {
    return width * height * DlpImage::PIXEL_COLOR16;
}

// The text's decimal value whatever the process locale; 0 unless the whole text (blanks aside) is a number.
float parseDecimal(const std::string &text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    // Extraction skips leading blanks. Empty text or text that starts with no number fails here
    // and gives 0.
    if (!(in >> value)) {
        return 0;
    }
    in >> std::ws;
    // Beyond float range counts as no number (the conversion would be undefined).
    if (!in.eof() || !(std::fabs(value) <= std::numeric_limits<float>::max())) {
        // Trailing text ends up here: "0.05mm" stops at the first m, so the end is not reached and
        // the result is 0, while "0.05 " passes. The negated comparison also rejects NaN, and 1e39
        // is refused as too large for a float.
        return 0;
    }
    return static_cast<float>(value);
}

}  // namespace

// ------------------------------------------------------------------------------------------ KldlpBackUse

int KldlpBackUse::read(FileRead &file) {
    // The order and widths are the file layout and must match write(). The numbers take
    // 4+4+4+4+2+4+4+4+4 = 34 bytes, and the 30 reserved bytes bring the block to kBlockSize, 64.
    // The return value is 0 in every case and carries no read status.
    m_MachineHeight = file.readBigEndianUint32();
    m_OptionBits = file.readBigEndianInt32();
    m_SupportDensity = file.readFloat();
    m_BlurPixel = file.readBigEndianInt32();
    m_ExposeTimeKlLine = file.readBigEndianUint16();
    m_TotalVolume = file.readFloat();
    m_SliceModelX = file.readFloat();
    m_SliceModelY = file.readFloat();
    m_SliceModelZ = file.readFloat();
    file.readRawData(reinterpret_cast<char *>(m_Reserved), kReservedSize);
    return 0;
}

int KldlpBackUse::write(FileWrite &file) const {
    file.writeBigEndianUint32(m_MachineHeight);
    file.writeBigEndianInt32(m_OptionBits);
    file.writeFloat(m_SupportDensity);
    file.writeBigEndianInt32(m_BlurPixel);
    file.writeBigEndianUint16(m_ExposeTimeKlLine);
    file.writeFloat(m_TotalVolume);
    file.writeFloat(m_SliceModelX);
    file.writeFloat(m_SliceModelY);
    file.writeFloat(m_SliceModelZ);
    // The reserved bytes go back exactly as read() stored them, so content in them survives a read
    // and write cycle.
    file.writeRawData(reinterpret_cast<const char *>(m_Reserved), kReservedSize);
    return 0;
}

// Sets the two fields that read() and write() leave out; setBackUse() also keeps the target's own
// pair.
void KldlpBackUse::setDataType(int type, int subType) {
    m_DataType = static_cast<unsigned int>(type);
    m_DataSubType = static_cast<unsigned int>(subType);
}

namespace {
// Truncation to an unsigned integer without undefined conversions: negatives and NaN give 0, values past
// 32 bits keep their low bits.
unsigned int truncateToUnsigned(double value) {
    if (!(value > 0) || !std::isfinite(value)) {
        // Positive infinity gives 0 here too, since it has no remainder to keep.
        return 0;
    }
    // The remainder lies between 0 and 4294967295, which makes the cast well defined. For example
    // 4294967297.5 is cut to 4294967297 and gives 1.
    return static_cast<unsigned int>(std::fmod(std::trunc(value), 4294967296.0));
}
}  // namespace

void KldlpBackUse::setMachineHeight(float height) {
    // Single-precision product: 0.7 gives 700 thousandths, not the 699 of its double value.
    m_MachineHeight = truncateToUnsigned(static_cast<float>(height * 1000.0f));
}

void KldlpBackUse::setExposeTimeKlLine(float time) {
    // Stored in whole units without the factor 1000 used for the height: 2.9 becomes 2. Only the
    // low 16 bits are kept, so 65537 becomes 1, and a negative time becomes 0.
    m_ExposeTimeKlLine = static_cast<unsigned short>(truncateToUnsigned(time) & 0xFFFF);
}

// ---------------------------------------------------------------------------------------------- headers

void DlpV1Header::needData() {
    m_Preview116.needData();
    m_Preview290.needData();
}

void DlpV1Header::release() {
    m_Preview116.release();
    m_Preview290.release();
}

int DlpV1Header::thumbImageSize() {
    // 26,912 + 168,200 bytes of pixels and two split tags of 2 bytes: 195,116.
    return previewBytes(116, 116) + previewBytes(290, 290) + 2 * kSplitTagSize;
}

void DlpV1Header::show() const {
    std::printf("layerCount = %u\n", m_LayerCount);
    std::printf("resolution_x = %u\n", m_ResolutionX);
    std::printf("resolution_y = %u\n", m_ResolutionY);
}

void DlpV2Header::needData() {
    m_Preview116.needData();
    m_Preview290A.needData();
    m_Preview290B.needData();
}

void DlpV2Header::release() {
    m_Preview116.release();
    m_Preview290A.release();
    m_Preview290B.release();
}

int DlpV2Header::thumbImageSize() {
    // One small and two large previews, each with its split tag: 26,912 + 336,400 + 6 = 363,318
    // bytes. Line headers inherit this size.
    return previewBytes(116, 116) + 2 * previewBytes(290, 290) + 3 * kSplitTagSize;
}

void DlpV2Header::show() const {
    std::printf("versionCode = %u\n", m_VersionCode);
    std::printf("machine_type = %s\n", m_MachineType.c_str());
    std::printf("layerCount = %u\n", m_LayerCount);
    std::printf("resolution_x = %u\n", m_ResolutionX);
    std::printf("resolution_y = %u\n", m_ResolutionY);
    // Printed through the getter, which divides the stored thousandths by 1000: a stored 200000
    // shows as 200.000000.
    std::printf("machineHeight = %f\n", double(m_BackUse.getMachineHeight()));
    // The raw bit field in decimal: XY compensation (1) together with support pad (16) shows as
    // 17.
    std::printf("optionBits = %d\n", m_BackUse.m_OptionBits);
    std::printf("supportDensity = %f\n", double(m_BackUse.m_SupportDensity));
    std::printf("blurPixel = %d\n", m_BackUse.m_BlurPixel);
    std::printf("exposeTimeKlLine = %u\n", m_BackUse.m_ExposeTimeKlLine);
    std::printf("totalVolume = %f\n", double(m_BackUse.m_TotalVolume));
    std::printf("sliceModelX = %f\n", double(m_BackUse.m_SliceModelX));
    std::printf("sliceModelY = %f\n", double(m_BackUse.m_SliceModelY));
    std::printf("sliceModelZ = %f\n", double(m_BackUse.m_SliceModelZ));
}

void DlpV3Header::needData() {
    m_Preview116.needData();
    m_Preview212A.needData();
    m_Preview212B.needData();
}

void DlpV3Header::release() {
    m_Preview116.release();
    m_Preview212A.release();
    m_Preview212B.release();
}

int DlpV3Header::thumbImageSize() {
    // The larger previews are 212 by 182 here, 77,168 bytes each: 26,912 + 154,336 + 6 = 181,254.
    return previewBytes(116, 116) + 2 * previewBytes(212, 182) + 3 * kSplitTagSize;
}

void DlpV3Header::show() const {
    std::printf("z_begin = %u\n", m_ZBegin);
    std::printf("z_end = %u\n", m_ZEnd);
    std::printf("layerCount = %u\n", m_LayerCount);
    std::printf("resolution_x = %u\n", m_ResolutionX);
    std::printf("resolution_y = %u\n", m_ResolutionY);
}

// ------------------------------------------------------------------------------------------- parameters

float DlpParameters::parsePlatformX() const {
    return parseDecimal(m_PlatformX);
}

float DlpParameters::parsePlatformY() const {
    return parseDecimal(m_PlatformY);
}

float DlpParameters::parseThickness() const {
    // A result of 0 can mean a real zero or unreadable text, so a caller that divides by it has to
    // test it first. The text is parsed again on each call, so a changed m_Thickness takes effect
    // at once.
    return parseDecimal(m_Thickness);
}

void DlpParameters::show() const {
    // The three texts are shown as stored, not as parsed, so one that parses to 0 can still be
    // seen.
    std::printf("platformX = %s\n", m_PlatformX.c_str());
    std::printf("platformY = %s\n", m_PlatformY.c_str());
    std::printf("thickness = %s\n", m_Thickness.c_str());
    std::printf("exposure_time = %d\n", m_ExposureTime);
    std::printf("light_off_delay = %d\n", m_LightOffDelay);
    std::printf("first_exposure_time = %d\n", m_FirstExposureTime);
    std::printf("first_layer_count = %d\n", m_FirstLayerCount);
    std::printf("first_lift_distance = %d\n", m_FirstLiftDistance);
    std::printf("first_lift_speed = %d\n", m_FirstLiftSpeed);
    std::printf("lifting_distance = %d\n", m_LiftingDistance);
    std::printf("lifting_speed = %d\n", m_LiftingSpeed);
    std::printf("retract_speed = %d\n", m_RetractSpeed);
    std::printf("firstBrightnessPVM = %d\n", m_FirstBrightnessPVM);
    std::printf("brightnessPVM = %d\n", m_BrightnessPVM);
}

void DlpSliceBasicParameters::show() const {
    std::printf("sliceSoftVersion:\t%s\n", m_SliceSoftVersion.c_str());
    std::printf("consumables:\t%s\n", m_Consumables.c_str());
    // The signed char switches are promoted to int, so %d prints their number and not a character.
    std::printf("enableBOffset:\t%d\n", m_EnableBOffset);
    std::printf("bOffsetThickness:\t%d\n", m_BOffsetThickness);
    std::printf("bOffsetFocalLength:\t%d\n", m_BOffsetFocalLength);
    std::printf("enableXYCompensation:\t%d\n", m_EnableXYCompensation);
    std::printf("XYCompensation:\t%d\n", m_XYCompensation);
    std::printf("enableZCompensation:\t%d\n", m_EnableZCompensation);
    std::printf("ZCompensation:\t%d\n", m_ZCompensation);
    std::printf("enableAntiAliasing:\t%d\n", m_EnableAntiAliasing);
    std::printf("antiAliasingMixGray:\t%u\n", m_AntiAliasingMixGray);
    std::printf("antiAliasingMaxGray:\t%u\n", m_AntiAliasingMaxGray);
    std::printf("enableImageBlur:\t%d\n", m_EnableImageBlur);
    std::printf("imageBlurPixelNum:\t%u\n", m_ImageBlurPixelNum);
}

void DlpImageParam::show() const {
    // DlpFileStructure has no member of this type, so its show() does not include these values.
    std::printf("zThrough = %d\n", m_ZThrough);
    std::printf("enableAliasing = %d\n", m_EnableAliasing);
    std::printf("minGray = %d\n", m_MinGray);
    std::printf("maxGray = %d\n", m_MaxGray);
}

// ------------------------------------------------------------------------------------- DlpFileStructure

DlpV2Header *DlpFileStructure::v2Like() {
    // The line header is returned as its DlpV2Header base, which lets one code path serve both
    // formats. The pointer refers to a member of this object, so it must not outlive it. It is
    // null for versions 1, 3 and none, and callers have to test for that.
    return m_Version == DLP_VERSION_2 ? &m_V2Header : m_Version == DLP_VERSION_LINE ? &m_LineHeader : nullptr;
}

const DlpV2Header *DlpFileStructure::v2Like() const {
    return m_Version == DLP_VERSION_2 ? &m_V2Header : m_Version == DLP_VERSION_LINE ? &m_LineHeader : nullptr;
}

void DlpFileStructure::needData() {
    // Passes the request only to the header of the current version; with an unknown version
    // nothing happens.
    switch (m_Version) {
        case DLP_VERSION_1:
            m_V1Header.needData();
            break;
        case DLP_VERSION_2:
            m_V2Header.needData();
            break;
        case DLP_VERSION_3:
            m_V3Header.needData();
            break;
        case DLP_VERSION_LINE:
            m_LineHeader.needData();
            break;
        default:
            break;
    }
}

void DlpFileStructure::release() {
    // Releases all four headers whatever m_Version says, so previews requested before a version
    // change are covered too.
    m_V1Header.release();
    m_V2Header.release();
    m_V3Header.release();
    m_LineHeader.release();
}

int DlpFileStructure::layerCount() const {
    switch (m_Version) {
        case DLP_VERSION_1:
            return m_V1Header.m_LayerCount;
        case DLP_VERSION_3:
            return m_V3Header.m_LayerCount;
        default:
            // Reached for version 2, line and unknown versions; the last give 0.
            return v2Like() ? v2Like()->m_LayerCount : 0;
    }
}

void DlpFileStructure::setLayerCount(int count) {
    // The count is held in 16 bits, so 65535 is the largest that survives; 65536 is stored as 0
    // and 70000 as 4464.
    const auto value = static_cast<unsigned short>(count);
    switch (m_Version) {
        case DLP_VERSION_1:
            m_V1Header.m_LayerCount = value;
            break;
        case DLP_VERSION_3:
            m_V3Header.m_LayerCount = value;
            break;
        default:
            if (DlpV2Header *h = v2Like()) {
                h->m_LayerCount = value;
            }
            break;
    }
}

void DlpFileStructure::setResolution(int x, int y) {
    // Both sizes are cut to 16 bits in the same way as the layer count.
    const auto rx = static_cast<unsigned short>(x);
    const auto ry = static_cast<unsigned short>(y);
    switch (m_Version) {
        case DLP_VERSION_1:
            m_V1Header.m_ResolutionX = rx;
            m_V1Header.m_ResolutionY = ry;
            break;
        case DLP_VERSION_3:
            m_V3Header.m_ResolutionX = rx;
            m_V3Header.m_ResolutionY = ry;
            break;
        default:
            if (DlpV2Header *h = v2Like()) {
                h->m_ResolutionX = rx;
                h->m_ResolutionY = ry;
            }
            break;
    }
}

int DlpFileStructure::getResolutionX() const {
    switch (m_Version) {
        case DLP_VERSION_1:
            return m_V1Header.m_ResolutionX;
        case DLP_VERSION_3:
            return m_V3Header.m_ResolutionX;
        default:
            return v2Like() ? v2Like()->m_ResolutionX : 0;
    }
}

int DlpFileStructure::getResulutionY() const {
    switch (m_Version) {
        case DLP_VERSION_1:
            return m_V1Header.m_ResolutionY;
        case DLP_VERSION_3:
            return m_V3Header.m_ResolutionY;
        default:
            return v2Like() ? v2Like()->m_ResolutionY : 0;
    }
}

void DlpFileStructure::setVersionCode(unsigned short code) {
    // Versions 1 and 3 have no version code, so the call is ignored for them and getVersionCode()
    // gives 0.
    if (DlpV2Header *h = v2Like()) {
        h->m_VersionCode = code;
    }
}

unsigned short DlpFileStructure::getVersionCode() const {
    const DlpV2Header *h = v2Like();
    return h ? h->m_VersionCode : 0;
}

void DlpFileStructure::setMachineType(std::string type) {
    if (DlpV2Header *h = v2Like()) {
        // The parameter is this function's own copy, so moving from it leaves the caller's string
        // alone.
        h->m_MachineType = std::move(type);
    }
}

bool DlpFileStructure::isAvailable() const {
    // Tests each known value because the numbers have a gap: 4 to 11 are not versions, and the
    // line format is 12.
    return m_Version == DLP_VERSION_1 || m_Version == DLP_VERSION_2 || m_Version == DLP_VERSION_3 ||
           m_Version == DLP_VERSION_LINE;
}

bool DlpFileStructure::setBackUse(const KldlpBackUse &backUse) {
    KldlpBackUse *target = getKldlpBackUse();
    if (!target) {
        return false;
    }
    // The assignment below copies the whole block, including the two memory-only type fields. They
    // are saved first and put back afterwards, so a target at 3 and 2 stays so whatever backUse
    // holds.
    const unsigned int type = target->m_DataType;
    const unsigned int subType = target->m_DataSubType;
    *target = backUse;
    target->m_DataType = type;
    target->m_DataSubType = subType;
    return true;
}

KldlpBackUse *DlpFileStructure::getKldlpBackUse() {
    // Callers may change the block through this pointer; it edits the live header directly.
    DlpV2Header *h = v2Like();
    return h ? &h->m_BackUse : nullptr;
}

const KldlpBackUse *DlpFileStructure::getKldlpBackUse() const {
    const DlpV2Header *h = v2Like();
    return h ? &h->m_BackUse : nullptr;
}

void DlpFileStructure::show() const {
    switch (m_Version) {
        case DLP_VERSION_1:
            m_V1Header.show();
            break;
        case DLP_VERSION_2:
            m_V2Header.show();
            break;
        case DLP_VERSION_3:
            m_V3Header.show();
            break;
        case DLP_VERSION_LINE:
            m_LineHeader.show();
            break;
        default:
            break;
    }
    // The parameters belong to no single version, so they are printed even when no header was.
    m_Parameters.show();
}

}  // namespace kldlp
