// CTB records: their byte layout and the preview and layer codes.
#include "ctb/ctbrecords.h"

#include "kldlpv4/kldlpv4records.h"
#include "kldlpv4/layercode.h"
#include "kldlpv4/scrambler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

const unsigned int default_Magic = 0x12FD0086;
// These are process-wide variables outside namespace CTB, so a value set here is not tied to one
// file or record.
unsigned int encryptionKey = 0;
float default_BedSizeX = 0;
float default_BedSizeY = 0;
float default_BedSizeZ = 0;
unsigned int default_ResolutionX = 0;
unsigned int default_ResolutionY = 0;

namespace CTB {

namespace {

// Every number of the format is little-endian; floats go through their bit pattern so that the result does
// not depend on the stream's own byte-order setting.
void putU32(kldlp::FileWrite &w, unsigned int v) {
    w.writeLittleEndianUint32(v);
}
void putU16(kldlp::FileWrite &w, unsigned short v) {
    w.writeLittleEndianUint16(v);
}
// The bits are copied, not converted: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
void putF32(kldlp::FileWrite &w, float v) {
    unsigned int bits;
    std::memcpy(&bits, &v, sizeof bits);
    w.writeLittleEndianUint32(bits);
}
unsigned int getU32(kldlp::FileRead &r) {
    return r.readLittleEndianUint32();
}
unsigned short getU16(kldlp::FileRead &r) {
    return r.readLittleEndianUint16();
}
// Reverse of putF32; memcpy moves the bits without breaking the aliasing rules that a pointer cast
// would.
float getF32(kldlp::FileRead &r) {
    unsigned int bits = r.readLittleEndianUint32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// What each Serialization returns: the offset just past the record, where the next section can
// start.
long long positionAfter(kldlp::FileWrite *w) {
    return w->currentPosition();
}

// Reads count bytes at offset into out when they lie inside the file; the stream returns to where it was.
bool readBlock(kldlp::FileRead &r, unsigned int offset, unsigned int count, std::vector<unsigned char> &out) {
    // Kept because callers are in the middle of a sequential read, such as the layer table, and go
    // on from here afterwards.
    const long long back = r.currentPosition();
    const long long length = r.fileLength();
    out.clear();
    // Checked before anything is allocated, with the sum in 64 bits so that a large offset cannot
    // wrap around. A refused block leaves out empty and marks the stream as failed.
    if (length < 0 || static_cast<long long>(offset) + count > length || r.seek(offset, SEEK_SET) < 0) {
        r.markReadError();
        return false;
    }
    try {
        // A count that fits a very large file can still be more than memory allows; that becomes
        // an ordinary read failure instead of an exception.
        out.resize(count);
    } catch (const std::bad_alloc &) {
        r.markReadError();
        return false;
    }
    long long got = r.readRawDataEx(reinterpret_cast<char *>(out.data()), count);
    // After a short read only the bytes that arrived are kept, and the result is false.
    out.resize(static_cast<size_t>(std::max(0LL, got)));
    if (back >= 0) {
        r.seek(back, SEEK_SET);
    }
    return got == count;
}

}  // namespace

// ------------------------------------------------------------------------------------------------ header

long long HeaderSettings::Serialization() {
    // The order of these calls is the file layout and must stay the same as in DeSerialization. 27
    // four-byte fields and 2 two-byte fields make 112 bytes.
    if (!m_Write) {
        return -1;
    }
    kldlp::FileWrite &w = *m_Write;
    putU32(w, m_Magic);
    putU32(w, m_Version);
    putF32(w, m_BedSizeX);
    putF32(w, m_BedSizeY);
    putF32(w, m_BedSizeZ);
    putU32(w, m_Reserved1);
    putU32(w, m_Reserved2);
    putF32(w, m_TotalHeight);
    putF32(w, m_LayerHeight);
    putF32(w, m_ExposureTime);
    putF32(w, m_BottomExposureTime);
    putF32(w, m_LightOffDelay);
    putU32(w, m_BottomLayerCount);
    putU32(w, m_ResolutionX);
    putU32(w, m_ResolutionY);
    putU32(w, m_Preview1Offset);
    putU32(w, m_LayerDefsOffset);
    putU32(w, m_LayerCount);
    putU32(w, m_Preview2Offset);
    putU32(w, m_PrintTime);
    putU32(w, m_HeaderMode);
    putU32(w, m_PrintParametersOffset);
    putU32(w, m_PrintParametersSize);
    putU32(w, m_AntiAliasLevel);
    // The two 16-bit values share bytes 96 to 99, which puts the key at offset 100. Widening one
    // of them would shift everything after it.
    putU16(w, m_LightPwm);
    putU16(w, m_BottomLightPwm);
    putU32(w, m_EncryptionKey);
    putU32(w, m_SlicerInfoOffset);
    putU32(w, m_SlicerInfoSize);
    return positionAfter(m_Write);
}

// Takes the fields as they come and does not judge the magic or any offset. CTBRead::readHeader
// makes sure beforehand that a whole header remains, and CTBRead checks offsets when it uses them.
void HeaderSettings::DeSerialization() {
    if (!m_Read) {
        return;
    }
    kldlp::FileRead &r = *m_Read;
    m_Magic = getU32(r);
    m_Version = getU32(r);
    m_BedSizeX = getF32(r);
    m_BedSizeY = getF32(r);
    m_BedSizeZ = getF32(r);
    m_Reserved1 = getU32(r);
    m_Reserved2 = getU32(r);
    m_TotalHeight = getF32(r);
    m_LayerHeight = getF32(r);
    m_ExposureTime = getF32(r);
    m_BottomExposureTime = getF32(r);
    m_LightOffDelay = getF32(r);
    m_BottomLayerCount = getU32(r);
    m_ResolutionX = getU32(r);
    m_ResolutionY = getU32(r);
    m_Preview1Offset = getU32(r);
    m_LayerDefsOffset = getU32(r);
    m_LayerCount = getU32(r);
    m_Preview2Offset = getU32(r);
    m_PrintTime = getU32(r);
    m_HeaderMode = getU32(r);
    m_PrintParametersOffset = getU32(r);
    m_PrintParametersSize = getU32(r);
    m_AntiAliasLevel = getU32(r);
    m_LightPwm = getU16(r);
    m_BottomLightPwm = getU16(r);
    m_EncryptionKey = getU32(r);
    m_SlicerInfoOffset = getU32(r);
    m_SlicerInfoSize = getU32(r);
}

// Puts the stream back at byte 0, so that a following Serialization overwrites the header in
// place, for instance once the section offsets are known. Does nothing without an open file.
void HeaderSettings::seekBegin() {
    if (m_Write && m_Write->isOpenFile()) {
        m_Write->seek(0, SEEK_SET, false);
    }
}

// ------------------------------------------------------------------------------------- print parameters

long long PrintParameters::Serialization() {
    // m_LightOffDelay and m_BottomLayerCount also exist in the header. Nothing here keeps the two
    // copies equal, so whoever fills the records sets both.
    if (!m_Write) {
        return -1;
    }
    kldlp::FileWrite &w = *m_Write;
    putF32(w, m_BottomLiftHeight);
    putF32(w, m_BottomLiftSpeed);
    putF32(w, m_LiftHeight);
    putF32(w, m_LiftSpeed);
    putF32(w, m_RetractSpeed);
    putF32(w, m_VolumeMl);
    putF32(w, m_WeightG);
    putF32(w, m_Cost);
    putF32(w, m_BottomLightOffDelay);
    putF32(w, m_LightOffDelay);
    putU32(w, m_BottomLayerCount);
    for (unsigned int v : m_Reserved) {
        putU32(w, v);
    }
    return positionAfter(m_Write);
}

// Mirrors Serialization field by field, the reserved words included, so a record that is read and
// written again keeps them.
void PrintParameters::DeSerialization() {
    if (!m_Read) {
        return;
    }
    kldlp::FileRead &r = *m_Read;
    m_BottomLiftHeight = getF32(r);
    m_BottomLiftSpeed = getF32(r);
    m_LiftHeight = getF32(r);
    m_LiftSpeed = getF32(r);
    m_RetractSpeed = getF32(r);
    m_VolumeMl = getF32(r);
    m_WeightG = getF32(r);
    m_Cost = getF32(r);
    m_BottomLightOffDelay = getF32(r);
    m_LightOffDelay = getF32(r);
    m_BottomLayerCount = getU32(r);
    for (unsigned int &v : m_Reserved) {
        v = getU32(r);
    }
}

// ------------------------------------------------------------------------------------------ slicer info

long long SlicerInfo::Serialization() {
    if (!m_Write) {
        return -1;
    }
    kldlp::FileWrite &w = *m_Write;
    for (float v : m_SlicerValues) {
        putF32(w, v);
    }
    putU32(w, m_MachineNameOffset);
    putU32(w, m_MachineNameSize);
    // The two constants replace whatever the members held, so values read from another file are
    // not carried over into a written one.
    m_SlicerFlags = SlicerFlags;
    putU32(w, m_SlicerFlags);
    m_SlicerStamp = SlicerStamp;
    putU32(w, m_SlicerStamp);
    putU32(w, m_AntiAliasFlag);
    putU32(w, m_VersionWord);
    for (float v : m_ReservedFloats) {
        putF32(w, v);
    }
    for (unsigned int v : m_ReservedWords) {
        putU32(w, v);
    }
    // The name follows the record; its stated size decides how many bytes it takes.
    std::string name = m_MachineName;
    // Pads with zero bytes or cuts: "ABC" with size 5 becomes "ABC" and two zeros, with size 2 it
    // becomes "AB". The name is written right here, so m_MachineNameOffset must already hold the
    // position just after the fixed record for a reader to find it.
    name.resize(m_MachineNameSize, '\0');
    w.writeRawDataEx(name.data(), static_cast<long long>(name.size()));
    return positionAfter(m_Write);
}

void SlicerInfo::DeSerialization() {
    if (!m_Read) {
        return;
    }
    kldlp::FileRead &r = *m_Read;
    for (float &v : m_SlicerValues) {
        v = getF32(r);
    }
    m_MachineNameOffset = getU32(r);
    m_MachineNameSize = getU32(r);
    m_SlicerFlags = getU32(r);
    m_SlicerStamp = getU32(r);
    m_AntiAliasFlag = getU32(r);
    m_VersionWord = getU32(r);
    for (float &v : m_ReservedFloats) {
        v = getF32(r);
    }
    for (unsigned int &v : m_ReservedWords) {
        v = getU32(r);
    }
    m_MachineName.clear();
    std::vector<unsigned char> name;
    // Position after the fixed record, the place to return to when there is no name or it cannot
    // be read.
    const long long end = r.currentPosition();
    // The name is found by its stored offset, not by its place after the record. If it does not
    // fit the file, m_MachineName stays empty while the other fields are kept.
    if (m_MachineNameSize > 0 && readBlock(r, m_MachineNameOffset, m_MachineNameSize, name)) {
        m_MachineName.assign(name.begin(), name.end());
        // The name ends the section: leave the stream after it, as a sequential read would.
        r.seek(static_cast<long long>(m_MachineNameOffset) + m_MachineNameSize, SEEK_SET);
    } else if (end >= 0) {
        r.seek(end, SEEK_SET);
    }
}

// -------------------------------------------------------------------------------------------- layer table

long long LayerDef::Serialization() {
    // Writes only the table entry. The code itself is not written here, so m_DataAddress, an
    // offset from the start of the file, and m_DataSize must be set beforehand.
    if (!m_Write) {
        return -1;
    }
    kldlp::FileWrite &w = *m_Write;
    putF32(w, m_PositionZ);
    putF32(w, m_ExposureTime);
    putF32(w, m_LightOffDelay);
    putU32(w, m_DataAddress);
    putU32(w, m_DataSize);
    putU32(w, m_Reserved1);
    putU32(w, m_LayerDefExSize);
    for (unsigned int v : m_Reserved2) {
        putU32(w, v);
    }
    return positionAfter(m_Write);
}

// Without withData, m_Data is left as it was. With it, the code is loaded still scrambled, and the
// stream comes back to the end of this entry.
void LayerDef::DeSerialization(bool withData) {
    if (!m_Read) {
        return;
    }
    kldlp::FileRead &r = *m_Read;
    m_PositionZ = getF32(r);
    m_ExposureTime = getF32(r);
    m_LightOffDelay = getF32(r);
    m_DataAddress = getU32(r);
    m_DataSize = getU32(r);
    m_Reserved1 = getU32(r);
    m_LayerDefExSize = getU32(r);
    for (unsigned int &v : m_Reserved2) {
        v = getU32(r);
    }
    if (withData) {
        // A fresh buffer sized to this entry: an earlier buffer may be shared with another entry or be of
        // another layer's size.
        auto code = std::make_shared<std::vector<unsigned char>>();
        if (readBlock(r, m_DataAddress, m_DataSize, *code)) {
            m_Data = std::move(code);
        } else {
            // Drops the earlier buffer, so data() gives an empty vector and not the code of a
            // layer read before.
            m_Data.reset();
        }
    }
}

// The static vector gives the reference something to point at when there is no code. A returned
// reference holds only until m_Data is replaced, for example by setData.
const std::vector<unsigned char> &LayerDef::data() const {
    static const std::vector<unsigned char> empty;
    return m_Data ? *m_Data : empty;
}

// Makes a new buffer instead of changing the old one, so entries that share the old one keep their
// code. m_DataSize is not updated and has to be set separately.
void LayerDef::setData(std::vector<unsigned char> code) {
    m_Data = std::make_shared<std::vector<unsigned char>>(std::move(code));
}

// Shares the encoder of KLDLPV4, so a change there also changes CTB output. The key and layerIndex
// must be the ones later given to decodeCtbImage.
std::vector<unsigned char> LayerDef::encodeCtbImage(const unsigned char *gray, unsigned int length,
                                                    unsigned int key, unsigned int layerIndex) {
    return KLDLPV4::LayerDef::encodeCtbImage(gray, length, key, layerIndex);
}

void LayerDef::addRep(unsigned int &count, unsigned char &value, std::vector<unsigned char> &out) {
    KLDLPV4::LayerDef::addRep(count, value, out);
}

void LayerDef::FillSpan(std::vector<unsigned char> &image, int &position, int count, unsigned char value,
                        unsigned char threshold) {
    if (count <= 0) {
        return;
    }
    // Runs below the threshold are not drawn, and a run past the end is cut: at position 8 of a
    // 10-byte image, a count of 5 writes 2 bytes.
    if (value >= threshold && position >= 0 && static_cast<size_t>(position) < image.size()) {
        const size_t n = std::min(static_cast<size_t>(count), image.size() - static_cast<size_t>(position));
        std::memset(image.data() + position, value, n);
    }
    // Moves on by the full count even when nothing or only a part was drawn, so that the next run
    // starts at its proper pixel.
    position += count;
}

// Works from the file, not from m_Data, so the stream must be open. A missing stream, too many
// pixels or an unreadable code gives an empty image.
std::vector<unsigned char> LayerDef::decodeCtbImage(unsigned int width, unsigned int height,
                                                    unsigned int layerIndex, unsigned int key) {
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0. The int positions below rely on
    // MaxLayerPixels lying within the range of int.
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    if (!m_Read || pixels >= MaxLayerPixels) {
        return {};
    }
    std::vector<unsigned char> code;
    if (!readBlock(*m_Read, m_DataAddress, m_DataSize, code)) {
        return {};
    }
    // Descrambles the local copy in place. This has to come before the walk, which needs the plain
    // run codes.
    KLDLPV4::scrambler::apply(key, layerIndex, code.data(), code.size());
    // Starts out black, so runs of value 0 need no writing, and pixels that a short code never
    // reaches stay 0.
    std::vector<unsigned char> image(static_cast<size_t>(pixels), 0);
    const int total = static_cast<int>(pixels);
    int position = 0;
    KLDLPV4::layercode::walkLayerCode(code.data(), code.size(), [&](unsigned int n, unsigned char gray) {
        // Cut while still unsigned, so a huge run cannot turn into a negative int. With 100 pixels
        // and position 90, a run of 50 counts as 10; position reaches 100 and the return value
        // tells the walker that no pixels remain.
        const int count = static_cast<int>(std::min<unsigned int>(n, static_cast<unsigned int>(total - position)));
        FillSpan(image, position, count, gray, 1);
        return position < total;
    });
    return image;
}

// ------------------------------------------------------------------------------------ extended layer record

long long LayerDefEx::Serialization() {
    if (!m_Write) {
        return -1;
    }
    // The nested entry has its own stream pointer and would write nothing without this. The whole
    // record belongs directly before the layer's code, because CTBRead finds it by going back
    // size() bytes from the data address.
    m_LayerDef.setFileWrite(*m_Write);
    m_LayerDef.Serialization();
    kldlp::FileWrite &w = *m_Write;
    putU32(w, m_TotalSize);
    putF32(w, m_LiftHeight);
    putF32(w, m_LiftSpeed);
    for (float v : m_ReservedFloats1) {
        putF32(w, v);
    }
    putF32(w, m_RetractSpeed);
    for (float v : m_ReservedFloats2) {
        putF32(w, v);
    }
    // A float here, unlike the 16-bit m_LightPwm of the header.
    putF32(w, m_LightPwm);
    return positionAfter(m_Write);
}

void LayerDefEx::DeSerialization() {
    if (!m_Read) {
        return;
    }
    m_LayerDef.setFileRead(*m_Read);
    // Passes false to read only the fields of the nested entry; the code follows this record and
    // is loaded separately.
    m_LayerDef.DeSerialization(false);
    kldlp::FileRead &r = *m_Read;
    m_TotalSize = getU32(r);
    m_LiftHeight = getF32(r);
    m_LiftSpeed = getF32(r);
    for (float &v : m_ReservedFloats1) {
        v = getF32(r);
    }
    m_RetractSpeed = getF32(r);
    for (float &v : m_ReservedFloats2) {
        v = getF32(r);
    }
    m_LightPwm = getF32(r);
}

}  // namespace CTB
