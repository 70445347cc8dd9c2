// Records of a CTB slice file and the picture and layer codes they carry.
//
// File order: header (112), first preview record (32) + its code, second preview record (32) + its code,
// print parameters (60), slicer information (76), machine name (raw bytes), layer table (36 per layer),
// then per layer an 84-byte extended record (version 3 and above) followed by the layer's code. Every number
// is little-endian. There is no trailer.
//
// A record never owns a file: it points at its owner's stream (reader or writer) and (de)serialises at that
// stream's position. The owner must outlive every use of the record's stream operations.
#pragma once

#include "io/fileio.h"
#include "preview/preview.h"

#include <memory>
#include <string>
#include <vector>

// Format constants of the library's CTB support.
extern const unsigned int default_Magic;  // 0x12FD0086
// Kept for the library's interface; the front ends keep their scramble key per writer and never use it.
extern unsigned int encryptionKey;
extern float default_BedSizeX;
extern float default_BedSizeY;
extern float default_BedSizeZ;
extern unsigned int default_ResolutionX;
extern unsigned int default_ResolutionY;

namespace CTB {

constexpr unsigned short ThumbnailsCount = 2;
using kldlp::REPEATRGB15MASK;
using kldlp::RLE16EncodingLimit;

// Format version from which an extended record precedes each layer's code.
constexpr unsigned int ExtendedLayerVersion = 3;

// Values the format always carries in these fields.
constexpr unsigned int SlicerFlags = 0x2000000F;
constexpr unsigned int SlicerStamp = 27589120;  // 0x01A4FA00
constexpr unsigned int SlicerVersionWord = 0x01090000;

// Sizes beyond which a declared picture or layer is refused before anything is allocated.
constexpr unsigned long long MaxLayerPixels = 1ull << 28;
using kldlp::MaxPreviewPixels;

class HeaderSettings {
public:
    HeaderSettings() = default;
    explicit HeaderSettings(kldlp::FileRead &file) : m_Read(&file) {}

    void setFileWrite(kldlp::FileWrite &file) { m_Write = &file; }
    void setFileRead(kldlp::FileRead &file) { m_Read = &file; }
    // Writes the record as it holds it; returns the stream position after it (-1 without a stream).
    long long Serialization();
    void DeSerialization();
    void seekBegin();
    static unsigned int size() { return 112; }

    unsigned int m_Magic = 0x12FD0086;
    unsigned int m_Version = ExtendedLayerVersion;
    float m_BedSizeX = 0;
    float m_BedSizeY = 0;
    float m_BedSizeZ = 0;
    unsigned int m_Reserved1 = 0;
    unsigned int m_Reserved2 = 0;
    float m_TotalHeight = 0;
    float m_LayerHeight = 0.05f;
    float m_ExposureTime = 0;
    float m_BottomExposureTime = 0;
    float m_LightOffDelay = 0;
    unsigned int m_BottomLayerCount = 0;
    unsigned int m_ResolutionX = 0;
    unsigned int m_ResolutionY = 0;
    unsigned int m_Preview1Offset = 0;
    unsigned int m_LayerDefsOffset = 0;
    unsigned int m_LayerCount = 0;
    unsigned int m_Preview2Offset = 0;
    unsigned int m_PrintTime = 0;
    unsigned int m_HeaderMode = 1;
    unsigned int m_PrintParametersOffset = 0;
    unsigned int m_PrintParametersSize = 60;
    unsigned int m_AntiAliasLevel = 1;
    unsigned short m_LightPwm = 0;
    unsigned short m_BottomLightPwm = 0;
    unsigned int m_EncryptionKey = 0;  // 0: layer code stored plain
    unsigned int m_SlicerInfoOffset = 0;
    unsigned int m_SlicerInfoSize = 76;

private:
    kldlp::FileRead *m_Read = nullptr;
    kldlp::FileWrite *m_Write = nullptr;
};

// Pictures in B, G, R.
using PreView = kldlp::BasicPreView<kldlp::PixelOrder::BGR>;

class PrintParameters {
public:
    PrintParameters() = default;
    explicit PrintParameters(kldlp::FileRead &file) : m_Read(&file) {}

    void setFileWrite(kldlp::FileWrite &file) { m_Write = &file; }
    void setFileRead(kldlp::FileRead &file) { m_Read = &file; }
    long long Serialization();
    void DeSerialization();
    static unsigned int size() { return 60; }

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
    unsigned int m_Reserved[4] = {0, 0, 0, 0};

private:
    kldlp::FileRead *m_Read = nullptr;
    kldlp::FileWrite *m_Write = nullptr;
};

class SlicerInfo {
public:
    SlicerInfo() = default;
    explicit SlicerInfo(kldlp::FileRead &file) : m_Read(&file) {}

    void setFileWrite(kldlp::FileWrite &file) { m_Write = &file; }
    void setFileRead(kldlp::FileRead &file) { m_Read = &file; }
    // Stores SlicerFlags and SlicerStamp, writes the 76 bytes and the machine name.
    long long Serialization();
    // Reads the 76 bytes, then m_MachineNameSize bytes of name from m_MachineNameOffset (a name that is not
    // inside the file is not read and sets the stream's read error).
    void DeSerialization();
    static unsigned int size() { return 76; }

    float m_SlicerValues[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned int m_MachineNameOffset = 0;
    unsigned int m_MachineNameSize = 0;
    unsigned int m_SlicerFlags = SlicerFlags;
    unsigned int m_SlicerStamp = SlicerStamp;
    unsigned int m_AntiAliasFlag = 0;
    unsigned int m_VersionWord = SlicerVersionWord;
    float m_ReservedFloats[2] = {0, 0};
    unsigned int m_ReservedWords[4] = {0, 0, 0, 0};
    std::string m_MachineName;

private:
    kldlp::FileRead *m_Read = nullptr;
    kldlp::FileWrite *m_Write = nullptr;
};

class LayerDef {
public:
    LayerDef() = default;
    explicit LayerDef(kldlp::FileRead &file) : m_Read(&file) {}
    // Copies the numbers, shares the source's code buffer and takes its streams.
    LayerDef(const LayerDef &) = default;
    LayerDef &operator=(const LayerDef &) = default;

    void setFileWrite(kldlp::FileWrite &file) { m_Write = &file; }
    void setFileRead(kldlp::FileRead &file) { m_Read = &file; }
    long long Serialization();
    // Reads the 36 bytes; withData also loads the layer's code into a buffer of its own of exactly
    // m_DataSize bytes (never into a buffer shared with another entry) and returns to the end of the entry.
    // A code that is not inside the file is not loaded (m_Data is reset, the read error is set).
    void DeSerialization(bool withData = false);
    static unsigned int size() { return 36; }

    // Layer code of length gray pixels, scrambled with (key, layerIndex) when key is not 0.
    static std::vector<unsigned char> encodeCtbImage(const unsigned char *gray, unsigned int length,
                                                     unsigned int key, unsigned int layerIndex);
    static void addRep(unsigned int &count, unsigned char &value, std::vector<unsigned char> &out);
    // width x height gray bytes decoded from this entry's code in its read stream. Empty when there is no
    // stream, the code is not inside the file, or the size is not below MaxLayerPixels.
    std::vector<unsigned char> decodeCtbImage(unsigned int width, unsigned int height, unsigned int layerIndex,
                                              unsigned int key);
    // Writes value into count pixels from position when value reaches threshold; always advances.
    static void FillSpan(std::vector<unsigned char> &image, int &position, int count, unsigned char value,
                         unsigned char threshold);

    // The code held in m_Data, or an empty buffer.
    const std::vector<unsigned char> &data() const;
    void setData(std::vector<unsigned char> code);

    float m_PositionZ = 0;
    float m_ExposureTime = 0;
    float m_LightOffDelay = 0;
    unsigned int m_DataAddress = 0;
    unsigned int m_DataSize = 0;
    unsigned int m_Reserved1 = 0;
    unsigned int m_LayerDefExSize = 84;
    unsigned int m_Reserved2[2] = {0, 0};
    std::shared_ptr<std::vector<unsigned char>> m_Data;

private:
    friend class LayerDefEx;
    kldlp::FileRead *m_Read = nullptr;
    kldlp::FileWrite *m_Write = nullptr;
};

class LayerDefEx {
public:
    LayerDefEx() = default;
    explicit LayerDefEx(kldlp::FileRead &file) : m_Read(&file) {}

    void setFileWrite(kldlp::FileWrite &file) { m_Write = &file; }
    void setFileRead(kldlp::FileRead &file) { m_Read = &file; }
    long long Serialization();
    void DeSerialization();
    static unsigned int size() { return 84; }

    LayerDef m_LayerDef;
    unsigned int m_TotalSize = 0;
    float m_LiftHeight = 0;
    float m_LiftSpeed = 0;
    float m_ReservedFloats1[2] = {0, 0};
    float m_RetractSpeed = 0;
    float m_ReservedFloats2[5] = {0, 0, 0, 0, 0};
    float m_LightPwm = 0;

private:
    kldlp::FileRead *m_Read = nullptr;
    kldlp::FileWrite *m_Write = nullptr;
};

}  // namespace CTB
