// Records of a kldlpv4 print file and the picture and layer codes they carry.
//
// File order: header, two previews (32-byte record + preview code each), print parameters (68), slicer
// information (76), layer table (40 per layer), per layer a 44-byte extended record followed by the layer's
// code, a repeat of all extended records, and a 4-byte CRC trailer. Tag, version word and string counts are
// big-endian; every other number is little-endian.
#pragma once

#include "io/fileio.h"
#include "preview/preview.h"

#include <string>
#include <vector>

namespace KLDLPV4 {

constexpr unsigned short ThumbnailsCount = 2;
extern const char v4Tag[];  // "KLQM3DV2"

// A layer image has fewer pixels than this (the longest run the layer code can count); resolutions that
// reach it are refused, so a header cannot make a decoder allocate more.
constexpr unsigned long long MaxLayerPixels = 1ull << 28;

using kldlp::decodePreview;
using kldlp::encodePreview;
using kldlp::MaxPreviewPixels;
using kldlp::PixelOrder;
using kldlp::REPEATRGB15MASK;
using kldlp::RLE16EncodingLimit;
// Pictures in R, G, B.
using PreView = kldlp::BasicPreView<PixelOrder::RGB>;

class HeaderSettings {
public:
    HeaderSettings() = default;
    // Writes version 4 and string counts that match the strings.
    void Serialization(kldlp::FileWrite &file);
    void DeSerialization(kldlp::FileRead &file);
    unsigned int size() const { return m_TagLength + m_MachineNameLength + 102; }

    unsigned int m_TagLength = 0;
    std::string m_Tag;
    unsigned short m_Version = 0;
    unsigned int m_MachineNameLength = 0;
    std::string m_MachineName;
    unsigned short m_ResolutionX = 0;
    unsigned short m_ResolutionY = 0;
    float m_BedSizeX = 0;
    float m_BedSizeY = 0;
    float m_BedSizeZ = 0;
    float m_TotalHeight = 0;
    float m_LayerHeight = 0;
    unsigned int m_BottomLayerCount = 0;
    unsigned int m_Preview1Offset = 0;
    unsigned int m_LayerDefsOffset = 0;
    unsigned int m_LayerCount = 0;
    unsigned int m_Preview2Offset = 0;
    unsigned int m_PrintTime = 0;
    unsigned int m_Reserved1 = 0;
    unsigned int m_PrintParametersOffset = 0;
    unsigned int m_PrintParametersSize = 0;
    unsigned int m_Reserved2 = 0;
    unsigned short m_LightPwm = 0;
    unsigned short m_BottomLightPwm = 0;
    unsigned int m_EncryptionKey = 0;  // 0: layers not scrambled
    unsigned int m_SlicerInfoOffset = 0;
    unsigned int m_SlicerInfoSize = 0;
    float m_ModelSizeX = 0;
    float m_ModelSizeY = 0;
    float m_ModelSizeZ = 0;
};

class PrintParameters {
public:
    void Serialization(kldlp::FileWrite &file);
    void DeSerialization(kldlp::FileRead &file);
    static unsigned int size() { return 68; }

    float m_BottomLiftHeight = 0;
    float m_BottomLiftSpeed = 0;
    float m_LiftHeight = 0;
    float m_LiftSpeed = 0;
    float m_RetractSpeed = 0;
    float m_VolumeMl = 0;
    float m_WeightG = 0;
    float m_Cost = 0;
    float m_BottomLightOffDelay = 0;
    float m_LightOffDelay = 0;
    unsigned int m_BottomLayerCount = 0;
    float m_ExposureTime = 0;
    float m_BottomExposureTime = 0;
    float m_CushionHeight = 0;
    float m_CushionSpeed = 0;
    float m_CushionDelay = 0;
    unsigned int m_PrintParamTail = 0;
    long long m_BeginPos = 0;
    long long m_EndPos = 0;
};

class SlicerInfo {
public:
    static constexpr unsigned int SlicerStamp = 0x01A4FA00;

    // Stores SlicerStamp in m_SlicerStamp before writing.
    void Serialization(kldlp::FileWrite &file);
    void DeSerialization(kldlp::FileRead &file);
    static unsigned int size() { return 76; }

    float m_SlicerValues[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned int m_ReservedWord1 = 0;
    unsigned int m_SlicerStamp = 0;
    unsigned int m_ReservedWord2 = 0;
    unsigned int m_ReservedWord3 = 0;
    unsigned int m_ReservedCount1 = 0;  // stored as a float
    unsigned int m_ReservedWord4 = 0xFFFFFFFF;
    float m_BottomExposureTime = -1.0f;
    float m_ExposureTime = -1.0f;
    unsigned int m_ReservedCount2 = 0;  // stored as a float
    unsigned int m_ReservedWord5 = 0;
    unsigned int m_ReservedWord6 = 0;
    unsigned int m_ReservedWord7 = 0;
    long long m_BeginPos = 0;
    long long m_EndPos = 0;
};

class LayerDef {
public:
    void Serialization(kldlp::FileWrite &file);
    void DeSerialization(kldlp::FileRead &file);
    static unsigned int size() { return 40; }

    // Layer code of a gray image, scrambled with (key, layerIndex) when key is not 0.
    static std::vector<unsigned char> encodeCtbImage(const unsigned char *gray, unsigned int pixelCount,
                                                     unsigned int key, unsigned int layerIndex);
    // Appends one run of count pixels; sets bit 7 of value when a count follows.
    static void addRep(unsigned int &count, unsigned char &value, std::vector<unsigned char> &out);
    // Gray image of width x height bytes decoded from this layer's code in the file. Empty when the entry
    // does not describe bytes that are in the file, or the size is not below MaxLayerPixels.
    std::vector<unsigned char> decodeCtbImage(kldlp::FileRead &file, unsigned int width, unsigned int height,
                                              unsigned int layerIndex, unsigned int key) const;
    // Writes gray into count pixels from position (nothing for gray 0) and advances; stops at the image end.
    static void FillSpan(std::vector<unsigned char> &image, int &position, int count, unsigned char gray,
                         unsigned char unused);

    // Sequence code, in place: data holds width x height gray bytes and receives their code; length gets
    // the code's byte count (0 for a width below 2).
    static void encodeSeqData(unsigned int width, unsigned int height, unsigned char *data,
                              unsigned int &length);
    // Reads this layer's whole data block (extended record + sequence code) into out, which must hold
    // width x height + 44 bytes. -1 when the code is longer than width x height or the block is not in the
    // file; otherwise the block's length.
    int decodeSeqData(kldlp::FileRead &file, char *out, unsigned int width, unsigned int height) const;
    // Converts this layer's layer code into the sequence code in out (width x height bytes), optionally
    // scaling each pixel by a gray mask of maskRows x maskColumns. outLength gets the bytes written, or -1
    // when refused (a width below 2, a mask wider than the image, a block not in the file).
    void decodeCtbImage(kldlp::FileRead &file, unsigned int width, unsigned int height,
                        unsigned int layerIndex, unsigned int key, unsigned char *out, int &outLength,
                        const unsigned char *mask, int maskRows, int maskColumns) const;

    // Whether m_DataAddress / m_DataSize describe a block of at least the extended record that lies inside
    // a file of the given length.
    bool dataInFile(long long fileLength) const;
    // The layer's code (after the extended record), descrambled; false when the block is not in the file.
    bool readCode(kldlp::FileRead &file, unsigned int layerIndex, unsigned int key,
                  std::vector<unsigned char> &code) const;

    float m_PositionZ = 0;
    float m_ExposureTime = 0;
    float m_LightOffDelay = 0;
    unsigned int m_DataAddress = 0;
    unsigned int m_DataSize = 0;
    unsigned int m_LayerDataType = 0;  // 2: sequence code, else layer code
    unsigned int m_AreaFigure = 0;
    unsigned int m_LayerArea = 0;
    unsigned int m_ReservedWord1 = 0;
    unsigned int m_ReservedWord2 = 0;
    std::vector<unsigned char> m_Data;  // the layer's code, for the writer and the raw layer read
    long long m_BeginPos = 0;
    long long m_EndPos = 0;
    unsigned int m_LayerDefExSize = 44;
};

class LayerDefEx {
public:
    void Serialization(kldlp::FileWrite &file);
    void DeSerialization(kldlp::FileRead &file);
    static unsigned int size() { return 44; }

    float m_LiftHeight = 0;
    float m_LiftSpeed = 0;
    float m_ReservedFloat1 = 0;
    float m_ReservedFloat2 = 0;
    float m_RetractSpeed = 0;
    float m_ReservedFloats[5] = {0, 0, 0, 0, 0};
    float m_LightPwm = 0;
    long long m_BeginPos = 0;
    long long m_EndPos = 0;
};

}  // namespace KLDLPV4
