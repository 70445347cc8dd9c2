/*
 * Moves the fixed records of the format between memory and a byte stream, one field after another
 * from the stream's current position. Each Serialization and its DeSerialization must list the
 * same fields in the same order and widths, since nothing in the stream marks where a field
 * starts. Neither seeks or checks ranges: the caller places the stream and judges the offsets,
 * counts and sizes, which pass through as they stand. Records other than the header also note the
 * stream position before and after a read. The sizes the classes report are kept by hand, so a new
 * field must change them too.
 */
#include "kldlpv4/kldlpv4records.h"

#include <new>

namespace KLDLPV4 {

// The included header declares this array extern, which gives it external linkage; a const at
// namespace scope would otherwise be local to this source file.
const char v4Tag[] = "KLQM3DV2";

// --------------------------------------------------------------------------------------- HeaderSettings

void HeaderSettings::Serialization(kldlp::FileWrite &file) {
    // Set in the object as well, so a header read with another version goes out as 4 and holds 4
    // afterwards.
    m_Version = 4;
    // Each length is one more than the characters: an 8-character tag gives 9. size() adds both
    // lengths to 102, so with a 10-character machine name it returns 9 + 11 + 102 = 122. After a
    // string is changed, size() keeps the old value until the lengths are set again, which matters
    // when offsets are worked out before writing.
    m_TagLength = static_cast<unsigned int>(m_Tag.size() + 1);
    m_MachineNameLength = static_cast<unsigned int>(m_MachineName.size() + 1);
    file.writeStdString(m_Tag);
    file.writeBigEndianUint16(m_Version);
    file.writeStdString(m_MachineName);
    file.writeLittleEndianUint16(m_ResolutionX);
    file.writeLittleEndianUint16(m_ResolutionY);
    file.writeFloat(m_BedSizeX);
    file.writeFloat(m_BedSizeY);
    file.writeFloat(m_BedSizeZ);
    file.writeFloat(m_TotalHeight);
    file.writeFloat(m_LayerHeight);
    file.writeLittleEndianUint32(m_BottomLayerCount);
    file.writeLittleEndianUint32(m_Preview1Offset);
    file.writeLittleEndianUint32(m_LayerDefsOffset);
    file.writeLittleEndianUint32(m_LayerCount);
    file.writeLittleEndianUint32(m_Preview2Offset);
    file.writeLittleEndianUint32(m_PrintTime);
    file.writeLittleEndianUint32(m_Reserved1);
    file.writeLittleEndianUint32(m_PrintParametersOffset);
    file.writeLittleEndianUint32(m_PrintParametersSize);
    file.writeLittleEndianUint32(m_Reserved2);
    file.writeLittleEndianUint16(m_LightPwm);
    file.writeLittleEndianUint16(m_BottomLightPwm);
    file.writeLittleEndianUint32(m_EncryptionKey);
    file.writeLittleEndianUint32(m_SlicerInfoOffset);
    file.writeLittleEndianUint32(m_SlicerInfoSize);
    file.writeFloat(m_ModelSizeX);
    file.writeFloat(m_ModelSizeY);
    file.writeFloat(m_ModelSizeZ);
}

// Keeps the version found in the file, unlike Serialization, so the caller can see which one was
// read.
void HeaderSettings::DeSerialization(kldlp::FileRead &file) {
    m_Tag = file.readStdString();
    // Derived from the string actually read, so size() agrees with the strings held here.
    m_TagLength = static_cast<unsigned int>(m_Tag.size() + 1);
    m_Version = file.readBigEndianUint16();
    m_MachineName = file.readStdString();
    m_MachineNameLength = static_cast<unsigned int>(m_MachineName.size() + 1);
    m_ResolutionX = file.readLittleEndianUint16();
    m_ResolutionY = file.readLittleEndianUint16();
    m_BedSizeX = file.readFloat();
    m_BedSizeY = file.readFloat();
    m_BedSizeZ = file.readFloat();
    m_TotalHeight = file.readFloat();
    m_LayerHeight = file.readFloat();
    m_BottomLayerCount = file.readLittleEndianUint32();
    m_Preview1Offset = file.readLittleEndianUint32();
    m_LayerDefsOffset = file.readLittleEndianUint32();
    m_LayerCount = file.readLittleEndianUint32();
    m_Preview2Offset = file.readLittleEndianUint32();
    m_PrintTime = file.readLittleEndianUint32();
    m_Reserved1 = file.readLittleEndianUint32();
    m_PrintParametersOffset = file.readLittleEndianUint32();
    m_PrintParametersSize = file.readLittleEndianUint32();
    m_Reserved2 = file.readLittleEndianUint32();
    m_LightPwm = file.readLittleEndianUint16();
    m_BottomLightPwm = file.readLittleEndianUint16();
    m_EncryptionKey = file.readLittleEndianUint32();
    m_SlicerInfoOffset = file.readLittleEndianUint32();
    m_SlicerInfoSize = file.readLittleEndianUint32();
    m_ModelSizeX = file.readFloat();
    m_ModelSizeY = file.readFloat();
    m_ModelSizeZ = file.readFloat();
}

// -------------------------------------------------------------------------------------- PrintParameters

void PrintParameters::Serialization(kldlp::FileWrite &file) {
    // Seventeen fields of four bytes make the 68 that size() returns; m_BeginPos and m_EndPos are
    // not part of the stored record.
    file.writeFloat(m_BottomLiftHeight);
    file.writeFloat(m_BottomLiftSpeed);
    file.writeFloat(m_LiftHeight);
    file.writeFloat(m_LiftSpeed);
    file.writeFloat(m_RetractSpeed);
    file.writeFloat(m_VolumeMl);
    file.writeFloat(m_WeightG);
    file.writeFloat(m_Cost);
    file.writeFloat(m_BottomLightOffDelay);
    file.writeFloat(m_LightOffDelay);
    file.writeLittleEndianUint32(m_BottomLayerCount);
    file.writeFloat(m_ExposureTime);
    file.writeFloat(m_BottomExposureTime);
    file.writeFloat(m_CushionHeight);
    file.writeFloat(m_CushionSpeed);
    file.writeFloat(m_CushionDelay);
    file.writeLittleEndianUint32(m_PrintParamTail);
}

void PrintParameters::DeSerialization(kldlp::FileRead &file) {
    m_BeginPos = file.currentPosition();
    m_BottomLiftHeight = file.readFloat();
    m_BottomLiftSpeed = file.readFloat();
    m_LiftHeight = file.readFloat();
    m_LiftSpeed = file.readFloat();
    m_RetractSpeed = file.readFloat();
    m_VolumeMl = file.readFloat();
    m_WeightG = file.readFloat();
    m_Cost = file.readFloat();
    m_BottomLightOffDelay = file.readFloat();
    m_LightOffDelay = file.readFloat();
    m_BottomLayerCount = file.readLittleEndianUint32();
    m_ExposureTime = file.readFloat();
    m_BottomExposureTime = file.readFloat();
    m_CushionHeight = file.readFloat();
    m_CushionSpeed = file.readFloat();
    m_CushionDelay = file.readFloat();
    m_PrintParamTail = file.readLittleEndianUint32();
    m_EndPos = file.currentPosition();
}

// ------------------------------------------------------------------------------------------- SlicerInfo

void SlicerInfo::Serialization(kldlp::FileWrite &file) {
    // Replaces a stamp that was read from a file; DeSerialization keeps whatever stamp it finds.
    m_SlicerStamp = SlicerStamp;
    for (float value : m_SlicerValues) {
        file.writeFloat(value);
    }
    file.writeLittleEndianUint32(m_ReservedWord1);
    file.writeLittleEndianUint32(m_SlicerStamp);
    file.writeLittleEndianUint32(m_ReservedWord2);
    file.writeLittleEndianUint32(m_ReservedWord3);
    // Held as integers but stored as floats, so a count above 2^24 may be rounded: 16777217 goes
    // out as 16777216. The second count follows the first here, although the class declares it
    // after the exposure times.
    file.writeFloat(static_cast<float>(m_ReservedCount1));
    file.writeFloat(static_cast<float>(m_ReservedCount2));
    file.writeLittleEndianUint32(m_ReservedWord4);
    file.writeFloat(m_BottomExposureTime);
    file.writeFloat(m_ExposureTime);
    file.writeLittleEndianUint32(m_ReservedWord5);
    file.writeLittleEndianUint32(m_ReservedWord6);
    file.writeLittleEndianUint32(m_ReservedWord7);
}

namespace {
// Float to unsigned count without undefined behaviour for values a crafted file may hold.
unsigned int countFromFloat(float value) {
    // The negated test also catches NaN, which fails every comparison; value <= 0 would let it
    // through to the cast.
    if (!(value > 0.0f)) {
        return 0;
    }
    // The literal rounds up to 4294967296 as a float, so the largest value that passes is
    // 4294967040, which fits. Without this bound the cast of 1e10 or infinity would be undefined.
    if (value >= 4294967295.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<unsigned int>(value);
}
}  // namespace

void SlicerInfo::DeSerialization(kldlp::FileRead &file) {
    m_BeginPos = file.currentPosition();
    for (float &value : m_SlicerValues) {
        value = file.readFloat();
    }
    m_ReservedWord1 = file.readLittleEndianUint32();
    m_SlicerStamp = file.readLittleEndianUint32();
    m_ReservedWord2 = file.readLittleEndianUint32();
    m_ReservedWord3 = file.readLittleEndianUint32();
    m_ReservedCount1 = countFromFloat(file.readFloat());
    m_ReservedCount2 = countFromFloat(file.readFloat());
    m_ReservedWord4 = file.readLittleEndianUint32();
    m_BottomExposureTime = file.readFloat();
    m_ExposureTime = file.readFloat();
    m_ReservedWord5 = file.readLittleEndianUint32();
    m_ReservedWord6 = file.readLittleEndianUint32();
    m_ReservedWord7 = file.readLittleEndianUint32();
    m_EndPos = file.currentPosition();
}

// --------------------------------------------------------------------------------------------- LayerDef

void LayerDef::Serialization(kldlp::FileWrite &file) {
    // Only the address and size of the layer's code go out here, not m_Data. Both must be set
    // before this call, and the size has to include the extended record that stands in front of
    // the code.
    file.writeFloat(m_PositionZ);
    file.writeFloat(m_ExposureTime);
    file.writeFloat(m_LightOffDelay);
    file.writeLittleEndianUint32(m_DataAddress);
    file.writeLittleEndianUint32(m_DataSize);
    file.writeLittleEndianUint32(m_LayerDataType);
    file.writeLittleEndianUint32(m_AreaFigure);
    file.writeLittleEndianUint32(m_LayerArea);
    file.writeLittleEndianUint32(m_ReservedWord1);
    file.writeLittleEndianUint32(m_ReservedWord2);
}

// Leaves m_Data as it was; the code itself is fetched separately through m_DataAddress and
// m_DataSize.
void LayerDef::DeSerialization(kldlp::FileRead &file) {
    m_BeginPos = file.currentPosition();
    m_PositionZ = file.readFloat();
    m_ExposureTime = file.readFloat();
    m_LightOffDelay = file.readFloat();
    m_DataAddress = file.readLittleEndianUint32();
    m_DataSize = file.readLittleEndianUint32();
    m_LayerDataType = file.readLittleEndianUint32();
    m_AreaFigure = file.readLittleEndianUint32();
    m_LayerArea = file.readLittleEndianUint32();
    m_ReservedWord1 = file.readLittleEndianUint32();
    m_ReservedWord2 = file.readLittleEndianUint32();
    m_EndPos = file.currentPosition();
}

// ------------------------------------------------------------------------------------------- LayerDefEx

void LayerDefEx::Serialization(kldlp::FileWrite &file) {
    file.writeFloat(m_LiftHeight);
    file.writeFloat(m_LiftSpeed);
    file.writeFloat(m_ReservedFloat1);
    file.writeFloat(m_ReservedFloat2);
    file.writeFloat(m_RetractSpeed);
    // These five bring the record to eleven floats, 44 bytes. LayerDef::m_LayerDefExSize holds the
    // same number and must change with it, because decodeSeqData subtracts it to get the length of
    // the code.
    for (float value : m_ReservedFloats) {
        file.writeFloat(value);
    }
    file.writeFloat(m_LightPwm);
}

void LayerDefEx::DeSerialization(kldlp::FileRead &file) {
    m_BeginPos = file.currentPosition();
    m_LiftHeight = file.readFloat();
    m_LiftSpeed = file.readFloat();
    m_ReservedFloat1 = file.readFloat();
    m_ReservedFloat2 = file.readFloat();
    m_RetractSpeed = file.readFloat();
    // The reserved values are kept rather than skipped, so Serialization can write them back.
    for (float &value : m_ReservedFloats) {
        value = file.readFloat();
    }
    m_LightPwm = file.readFloat();
    m_EndPos = file.currentPosition();
}

}  // namespace KLDLPV4
