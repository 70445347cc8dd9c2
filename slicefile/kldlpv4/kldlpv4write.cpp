/*
 * Serializes the records a front end has filled into one print file: header, previews, print
 * parameters, slicer info, layer table, layer blocks and extended layer records. The section
 * writers append at the current stream position and share the record members, so their call order
 * is the file layout. encode drives them: it writes the header once to take up its space, computes
 * the offsets, then returns to the start and writes the header again before writeTail closes the
 * file and adds the checksum. Missing records and short writes come back as Result codes.
 */
#include "kldlpv4/kldlpv4write.h"

#include "checksum/checksum.h"
#include "kldlpv4/scrambler.h"

#include <cstdint>
#include <cstdio>

namespace KLDLPV4 {

// The three single records exist from the start, so the accessors hand out objects ready to be
// filled. The preview and layer lists start empty.
KLDLPV4Write::KLDLPV4Write()
    : m_Header(std::make_shared<HeaderSettings>()),
      m_PrintParameters(std::make_shared<PrintParameters>()),
      m_SlicerInfo(std::make_shared<SlicerInfo>()) {
    setFileByteOrder(kldlp::BYTEORDER_LITTLE);
}

KLDLPV4Write::~KLDLPV4Write() {
    // Releases a file that encode did not get to close; no trailer is added on this path.
    close();
}

int KLDLPV4Write::openDlpFile(std::string path, bool check) {
    // A file that was already open is closed even if the new one is then refused. The checksum
    // runs before open, so a file that fails it is not opened here.
    close();
    if (check) {
        int result = kldlp::CheckSum::instance()->checkFileSum(path.c_str());
        if (result != 0) {
            std::printf("error:open dlp file:%s, checksum failed, ret:%d\n", path.c_str(), result);
            return -1;
        }
    }
    if (open(path, 0) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        return -3;
    }
    return 0;
}

int KLDLPV4Write::changeDlpFile(std::string path, bool check) {
    return openDlpFile(std::move(path), check);
}

int KLDLPV4Write::close() {
    // Returning 0 without an open file lets encode, openDlpFile and the destructor call this
    // without tracking the state themselves.
    return isOpenFile() ? FileWrite::close() : 0;
}

// WriteFailed when a write since the last check came back short.
int KLDLPV4Write::written(int result) {
    if (result == WriteOk && writeError()) {
        return WriteFailed;
    }
    return result;
}

int KLDLPV4Write::writeHeader() {
    if (!m_Header) {
        return WriteNoRecord;
    }
    m_Header->Serialization(*this);
    return written(WriteOk);
}

int KLDLPV4Write::writePreviews() {
    const unsigned int headerSize = m_Header ? m_Header->size() : 0;
    // The whole list is checked before the first record goes out. m_ImageData may hold more than
    // m_ImageLength but not less, because the offsets of the sections behind it count on that many
    // bytes.
    for (const auto &preview : m_PreViews) {
        if (!preview || preview->m_ImageData.size() < preview->m_ImageLength) {
            return WriteNoRecord;
        }
    }
    if (!m_PreViews.empty()) {
        // An image offset points at the code, past the 32-byte record. With a header of H bytes
        // and a first code of 1000 bytes, the first code lies at H+32, the second record at H+1032
        // and its code at H+1064.
        m_PreViews[0]->m_ImageOffset = headerSize + 32;
    }
    if (m_PreViews.size() > 1) {
        m_PreViews[1]->m_ImageOffset = headerSize + 64 + m_PreViews[0]->m_ImageLength;
    }
    for (const auto &preview : m_PreViews) {
        preview->Serialization(*this);
    }
    return written(WriteOk);
}

int KLDLPV4Write::writePrintParameters() {
    if (!m_PrintParameters) {
        return WriteNoRecord;
    }
    m_PrintParameters->Serialization(*this);
    return written(WriteOk);
}

int KLDLPV4Write::writeSlicerInfo() {
    if (!m_SlicerInfo) {
        return WriteNoRecord;
    }
    m_SlicerInfo->Serialization(*this);
    return written(WriteOk);
}

// Writes the table of LayerDef entries, then the data blocks in the same order. m_LayerDefsOffset
// must already be final and match the current write position, because the block addresses are
// computed from it and not taken from the stream.
int KLDLPV4Write::writeLayerDefs() {
    if (!m_Header) {
        return WriteNoRecord;
    }
    // Every entry must describe its block before anything is written: the table's addresses are only right
    // when the count and each size match what follows.
    if (m_Header->m_LayerCount != m_LayerDefs.size()) {
        std::printf("error: layer count %u does not match %zu layer entries\n", m_Header->m_LayerCount,
                    m_LayerDefs.size());
        return WriteNoRecord;
    }
    const bool withExtended = m_Header->m_Version > 2;
    if (withExtended && m_LayerDefExs.size() < m_LayerDefs.size()) {
        std::printf("error: %zu extended layer records for %zu layers\n", m_LayerDefExs.size(),
                    m_LayerDefs.size());
        return WriteNoRecord;
    }
    // Summed in 64 bits so that a total beyond 32 bits can be seen; past the check below, the
    // 32-bit running sum cannot wrap.
    uint64_t position = static_cast<uint64_t>(m_Header->m_LayerDefsOffset) +
                        static_cast<uint64_t>(LayerDef::size()) * m_LayerDefs.size();
    for (size_t i = 0; i < m_LayerDefs.size(); ++i) {
        const auto &entry = m_LayerDefs[i];
        // m_DataSize counts the LayerDefEx record plus the layer's code. Its lower bound is tested
        // first, since the unsigned subtraction in the next test would wrap for a smaller size.
        if (!entry || entry->m_DataSize < LayerDefEx::size() ||
            entry->m_Data.size() < entry->m_DataSize - LayerDefEx::size() ||
            (withExtended && !m_LayerDefExs[i])) {
            std::printf("error: layer %zu has no data block to write\n", i);
            return WriteNoRecord;
        }
        position += entry->m_DataSize;
    }
    if (position > UINT32_MAX) {
        std::printf("error: layer data does not fit 32-bit file offsets\n");
        return WriteNoRecord;
    }

    uint32_t running =
        m_Header->m_LayerDefsOffset + LayerDef::size() * static_cast<uint32_t>(m_LayerDefs.size());
    // With blocks of 500 and 300 bytes, the second address is 500 past the first. Addresses are
    // set here, just before their entry is serialized.
    for (const auto &entry : m_LayerDefs) {
        entry->m_DataAddress = running;
        running += entry->m_DataSize;
        entry->Serialization(*this);
    }
    for (size_t i = 0; i < m_LayerDefs.size(); ++i) {
        if (withExtended) {
            m_LayerDefExs[i]->Serialization(*this);
        }
        const auto &entry = m_LayerDefs[i];
        writeRawDataEx(reinterpret_cast<const char *>(entry->m_Data.data()),
                       entry->m_DataSize - LayerDefEx::size());
    }
    return written(WriteOk);
}

// Checks while writing, unlike writePreviews: records ahead of a null one are already in the file
// when it fails.
int KLDLPV4Write::writeLayerDefExs() {
    for (const auto &extended : m_LayerDefExs) {
        if (!extended) {
            return WriteNoRecord;
        }
        extended->Serialization(*this);
    }
    return written(WriteOk);
}

int KLDLPV4Write::writeTail() {
    if (!isOpenFile()) {
        std::printf("Error: no dlp file open\n");
    } else {
        // encode leaves the position just behind the rewritten header, not at the end of the data.
        seek(0, SEEK_END, false);
        flush();
        // A close that fails (data that never reached the disk) must not be sealed with a trailer.
        if (FileWrite::close() != 0 || writeError()) {
            std::printf("error: write dlp file %s failed\n", fileName().c_str());
            return WriteFailed;
        }
    }
    // The sum is appended by file name, not through this stream, so the file has to be flushed and
    // closed first.
    int result = kldlp::CheckSum::instance()->appendFileSum(fileName().c_str());
    if (result != 0) {
        std::printf("error: write dlp file checksum, ret:%d\n", result);
        return WriteTailFailed;
    }
    return WriteOk;
}

int KLDLPV4Write::encode(std::string /*unused*/) {
    int first = WriteOk;
    // Keeps the first failure but stops nothing: the later writers still run, and the result
    // decides at the end between trailer and plain close.
    auto step = [&first](int result) {
        if (first == WriteOk && result != WriteOk) {
            first = result;
        }
    };
    step(writeHeader());
    step(writePreviews());
    step(writePrintParameters());

    // The offsets follow the writing order. They must be set before writeLayerDefs, which derives
    // block addresses from m_LayerDefsOffset, and before the second writeHeader.
    if (m_Header) {
        HeaderSettings &h = *m_Header;
        const unsigned int headerSize = h.size();
        h.m_Preview1Offset = headerSize;
        h.m_Preview2Offset = headerSize + (m_PreViews.empty() ? 0 : m_PreViews[0]->m_ImageLength) + 32;
        // With preview codes of 1000 and 400 bytes behind a header of H bytes, the second preview
        // starts at H+1032 and the print parameters at H+1464.
        h.m_PrintParametersOffset =
            h.m_Preview2Offset + 32 + (m_PreViews.size() < 2 ? 0 : m_PreViews[1]->m_ImageLength);
        h.m_SlicerInfoOffset = h.m_PrintParametersOffset + PrintParameters::size();
        h.m_LayerDefsOffset = h.m_SlicerInfoOffset + SlicerInfo::size();
    }

    step(writeSlicerInfo());
    step(writeLayerDefs());
    step(writeLayerDefExs());
    if (isOpenFile()) {
        // The second header overwrites the first in place, which relies on both having the same
        // length.
        seek(0, SEEK_SET, false);
    }
    step(writeHeader());
    if (first == WriteOk) {
        step(writeTail());
    } else {
        close();
    }
    return first;
}

void KLDLPV4Write::LayerRleCryptBuffer(unsigned int key, unsigned int layerIndex,
                                       std::vector<unsigned char> &bytes) {
    scrambler::apply(key, layerIndex, bytes.data(), bytes.size());
}

// Takes the bytes by value, so the caller's vector keeps its content unless it is moved in.
std::vector<unsigned char> KLDLPV4Write::LayerRleCrypt(unsigned int key, unsigned int layerIndex,
                                                       std::vector<unsigned char> bytes) {
    LayerRleCryptBuffer(key, layerIndex, bytes);
    return bytes;
}

}  // namespace KLDLPV4
