// In-memory records of the kldlp family (versions 1, 2, 3 and the line format) shared by the reader, the
// writer and the wrappers.
//
// File outline: tag, variant header with previews, parameter block (versions 2 and line: then the layer-area
// table and a split tag), slice basic parameters (version 2 with version code above 2), image parameters
// (line files), one record per layer, the tag again and the checksum trailer. Every number is big-endian.
#pragma once

#include "io/dlpimage.h"
#include "io/fileio.h"

#include <string>

namespace kldlp {

// Closes every preview, the area table, the slice basic parameters, the image parameters and each layer.
constexpr unsigned short SPLIT_TAG = 0x0D0A;

// Versions as held in DlpFileStructure::m_Version.
enum DlpVersion {
    DLP_VERSION_NONE = 0,
    DLP_VERSION_1 = 1,
    DLP_VERSION_2 = 2,
    DLP_VERSION_3 = 3,
    DLP_VERSION_LINE = 12
};

struct Vec2 {
    Vec2() = default;
    Vec2(float x_, float y_) : x(x_), y(y_) {}
    void setX(float v) { x = v; }
    void setY(float v) { y = v; }
    bool operator==(const Vec2 &o) const { return x == o.x && y == o.y; }

    float x = 0;
    float y = 0;
};

struct Vec3i {
    Vec3i() = default;
    Vec3i(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
    bool operator==(const Vec3i &o) const { return x == o.x && y == o.y && z == o.z; }

    int x = 0;
    int y = 0;
    int z = 0;
};

// One vertical run of lit pixels of one gray value: column startPoint.x, rows startPoint.y to endPoint.y.
struct WhiteData {
    WhiteData() = default;
    bool operator==(const WhiteData &o) const {
        return m_StartPoint == o.m_StartPoint && m_EndPoint == o.m_EndPoint && m_Gray == o.m_Gray;
    }

    Vec2 m_StartPoint;
    Vec2 m_EndPoint;
    int m_Gray = 0;
};

// The 64-byte backup-use block of version 2 and line headers.
class KldlpBackUse {
public:
    static constexpr int kBlockSize = 64;
    static constexpr int kReservedSize = 30;

    KldlpBackUse() = default;
    int read(FileRead &file);
    int write(FileWrite &file) const;
    static int size() { return kBlockSize; }

    void setDataType(int type, int subType);
    float getMachineHeight() const { return static_cast<float>(m_MachineHeight) / 1000.0f; }
    void setMachineHeight(float height);
    float getExposeTimeKlLine() const { return m_ExposeTimeKlLine; }
    void setExposeTimeKlLine(float time);
    float getTotalVolume() const { return m_TotalVolume; }
    void setTotalVolume(float v) { m_TotalVolume = v; }
    float getSliceModelX() const { return m_SliceModelX; }
    float getSliceModelY() const { return m_SliceModelY; }
    float getSliceModelZ() const { return m_SliceModelZ; }
    void setSliceModelX(float v) { m_SliceModelX = v; }
    void setSliceModelY(float v) { m_SliceModelY = v; }
    void setSliceModelZ(float v) { m_SliceModelZ = v; }
    bool isEnableXYCompensate() const { return m_OptionBits & kXYCompensateBit; }
    void setEnableXYCompensate(bool on) { setBit(kXYCompensateBit, on); }
    bool isSupportPad() const { return m_OptionBits & kSupportPadBit; }
    void setSupportPad(bool on) { setBit(kSupportPadBit, on); }
    bool isAutoAllSupport() const { return m_OptionBits & kAutoAllSupportBit; }
    void setAutoAllSupport(bool on) { setBit(kAutoAllSupportBit, on); }
    float getSupportDensity() const { return m_SupportDensity; }
    void settSupportDensity(float density) { m_SupportDensity = density; }
    int getBlurPixel() const { return m_BlurPixel; }
    void setBlurPixel(int pixels) { m_BlurPixel = pixels; }

    // Kept in memory only, never written.
    unsigned int m_DataType = 3;
    unsigned int m_DataSubType = 2;
    // The file block, in file order.
    unsigned int m_MachineHeight = 0;  // thousandths
    int m_OptionBits = 0;
    float m_SupportDensity = 0;
    int m_BlurPixel = 0;
    unsigned short m_ExposeTimeKlLine = 0;
    float m_TotalVolume = 0;
    float m_SliceModelX = 0;
    float m_SliceModelY = 0;
    float m_SliceModelZ = 0;
    unsigned char m_Reserved[kReservedSize] = {};

private:
    static constexpr int kXYCompensateBit = 1 << 0;
    static constexpr int kSupportPadBit = 1 << 4;
    static constexpr int kAutoAllSupportBit = 1 << 8;
    void setBit(int bit, bool on) { m_OptionBits = on ? (m_OptionBits | bit) : (m_OptionBits & ~bit); }
};

class DlpV1Header {
public:
    static const char tag[];  // "KLQM3D"

    void needData();
    void release();
    static int thumbImageSize();
    void show() const;

    unsigned short m_LayerCount = 0;
    unsigned short m_ResolutionX = 0;
    unsigned short m_ResolutionY = 0;
    DlpImage m_Preview116{116, 116, DlpImage::PIXEL_COLOR16};
    DlpImage m_Preview290{290, 290, DlpImage::PIXEL_COLOR16};
};

class DlpV2Header {
public:
    static const char tag[];  // "KLQM3DV2"

    void needData();
    void release();
    static int thumbImageSize();
    void show() const;

    unsigned short m_VersionCode = 3;
    std::string m_MachineType;
    unsigned short m_LayerCount = 0;
    unsigned short m_ResolutionX = 0;
    unsigned short m_ResolutionY = 0;
    KldlpBackUse m_BackUse;
    DlpImage m_Preview116{116, 116, DlpImage::PIXEL_COLOR16};
    DlpImage m_Preview290A{290, 290, DlpImage::PIXEL_COLOR16};
    DlpImage m_Preview290B{290, 290, DlpImage::PIXEL_COLOR16};
};

// Same members as the version 2 header; its own tag and version code 2.
class DlpV2LineHeader : public DlpV2Header {
public:
    static const char tag[];  // "KLLINEV2"

    DlpV2LineHeader() { m_VersionCode = 2; }
};

class DlpV3Header {
public:
    static const char tag[];  // "KLQM3D3"

    void needData();
    void release();
    static int thumbImageSize();
    void show() const;

    DlpImage m_Preview116{116, 116, DlpImage::PIXEL_COLOR16};
    DlpImage m_Preview212A{212, 182, DlpImage::PIXEL_COLOR16};
    DlpImage m_Preview212B{212, 182, DlpImage::PIXEL_COLOR16};
    unsigned short m_ZBegin = 0;
    unsigned short m_ZEnd = 0;
    unsigned short m_LayerCount = 0;
    unsigned short m_ResolutionX = 0;
    unsigned short m_ResolutionY = 0;
};

class DlpParameters {
public:
    // Decimal value of the text, 0 when it is no number.
    float parsePlatformX() const;
    float parsePlatformY() const;
    float parseThickness() const;
    void show() const;

    std::string m_PlatformX;
    std::string m_PlatformY;
    std::string m_Thickness;
    short m_ExposureTime = 0;
    short m_LightOffDelay = 0;
    short m_FirstExposureTime = 0;
    short m_FirstLayerCount = 0;
    short m_FirstLiftDistance = 0;
    short m_FirstLiftSpeed = 0;
    short m_LiftingDistance = 0;
    short m_LiftingSpeed = 0;
    short m_RetractSpeed = 0;
    short m_FirstBrightnessPVM = 255;
    short m_BrightnessPVM = 255;
};

class DlpSliceBasicParameters {
public:
    void show() const;

    std::string m_SliceSoftVersion;
    std::string m_Consumables;
    signed char m_EnableBOffset = 0;
    int m_BOffsetThickness = 0;
    int m_BOffsetFocalLength = 0;
    signed char m_EnableXYCompensation = 0;
    short m_XYCompensation = 0;
    signed char m_EnableZCompensation = 0;
    short m_ZCompensation = 0;
    signed char m_EnableAntiAliasing = 0;
    unsigned char m_AntiAliasingMixGray = 0;
    unsigned char m_AntiAliasingMaxGray = 0;
    signed char m_EnableImageBlur = 0;
    unsigned char m_ImageBlurPixelNum = 0;
};

class DlpImageParam {
public:
    void show() const;

    short m_ZThrough = 0;
    short m_EnableAliasing = 0;
    short m_MinGray = 0;
    short m_MaxGray = 0;
};

// A whole file's header data. All four headers are always present; m_Version names the live one.
class DlpFileStructure {
public:
    DlpFileStructure() = default;

    void needData();
    void release();
    int layerCount() const;
    void setLayerCount(int count);
    void setResolution(int x, int y);
    int getResolutionX() const;
    int getResulutionY() const;
    void setVersionCode(unsigned short code);
    unsigned short getVersionCode() const;
    void setMachineType(std::string type);
    bool isAvailable() const;
    bool setBackUse(const KldlpBackUse &backUse);
    KldlpBackUse *getKldlpBackUse();
    const KldlpBackUse *getKldlpBackUse() const;
    void show() const;

    DlpV1Header m_V1Header;
    DlpV2Header m_V2Header;
    DlpV3Header m_V3Header;
    DlpV2LineHeader m_LineHeader;
    unsigned int m_Version = DLP_VERSION_NONE;
    // Its low 16 bits become the version 2 header's version code when a version 2 file is written.
    unsigned int m_SubVersionNum = 0;
    DlpParameters m_Parameters;
    DlpSliceBasicParameters m_SliceBasicParameters;

private:
    // The version 2 or line header when one of them is live.
    DlpV2Header *v2Like();
    const DlpV2Header *v2Like() const;
};

}  // namespace kldlp
