/*
 * Turns filled-in records into a CTB file through the FileWrite stream it inherits from. encode
 * drives the other steps: checkRecords refuses an incomplete set before a byte is written, then
 * each step hands its record this stream and lets it serialise at the current position. The steps
 * themselves do not seek, so they must run in file order, and the offsets, summed from sizes, must
 * match what is written. Stream errors are turned into a result code by written.
 */
#include "ctb/ctbwrite.h"

#include "kldlpv4/scrambler.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

namespace CTB {

bool isCtbFile(const std::string &path) {
    kldlp::FileRead file;
    if (file.open(path, 0) != 0 || file.fileLength() < 4) {
        return false;
    }
    return file.readLittleEndianUint32() == default_Magic;
}

namespace {
// A path names an existing file system entry.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

CTBWrite::CTBWrite()
    : m_Header(new HeaderSettings), m_PrintParameters(new PrintParameters), m_SlicerInfo(new SlicerInfo) {
    // The stream starts in host order; this makes the writes that follow the file's byte order
    // little-endian on any machine.
    setFileByteOrder(kldlp::BYTEORDER_LITTLE);
}

CTBWrite::~CTBWrite() {
    close();
}

int CTBWrite::openDlpFile(std::string path, bool check) {
    // Closing first puts the buffered bytes of a file this writer still holds on disk before
    // isCtbFile may read the same path.
    close();
    // CTB files carry no checksum: the check protects an existing file that is not a CTB file.
    if (check && exists(path) && !isCtbFile(path)) {
        std::printf("error:open dlp file:%s, checksum failed, ret:%d\n", path.c_str(), -4);
        return -1;
    }
    // open empties an existing file, so the check has to come before it.
    if (open(path, 0) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        return -3;
    }
    return 0;
}

// Returns 0 with no file open, where FileWrite::close would return -1.
int CTBWrite::close() {
    return isOpenFile() ? FileWrite::close() : 0;
}

// Folds the stream's error state into a step's result: an earlier failure passes through
// unchanged, while WriteOk becomes WriteFailed after a short write, so one test covers a whole
// step.
int CTBWrite::written(int result) {
    if (result == WriteOk && (!isOpenFile() || writeError())) {
        return WriteFailed;
    }
    return result;
}

int CTBWrite::writeHeader() {
    if (!m_Header) {
        return WriteNoRecord;
    }
    m_Header->setFileWrite(*this);
    m_Header->Serialization();
    return written(WriteOk);
}

// Sets the pictures' absolute positions before writing their records: the first code starts at 112
// + 32 = 144; if it has 1000 bytes, the second starts at 112 + 64 + 1000 = 1176.
int CTBWrite::writePreviews() {
    if (!m_PreViews.empty()) {
        m_PreViews[0]->m_ImageOffset = HeaderSettings::size() + PreView::size();
    }
    if (m_PreViews.size() > 1) {
        m_PreViews[1]->m_ImageOffset = HeaderSettings::size() + 2 * PreView::size() + m_PreViews[0]->m_ImageLength;
    }
    // The layout has room for two: further previews are not written.
    for (size_t i = 0; i < m_PreViews.size() && i < ThumbnailsCount; ++i) {
        m_PreViews[i]->Serialization(*this);
    }
    return written(WriteOk);
}

int CTBWrite::writePrintParameters() {
    if (!m_PrintParameters) {
        return WriteNoRecord;
    }
    m_PrintParameters->setFileWrite(*this);
    m_PrintParameters->Serialization();
    return written(WriteOk);
}

int CTBWrite::writeSlicerInfo() {
    if (!m_SlicerInfo) {
        return WriteNoRecord;
    }
    m_SlicerInfo->setFileWrite(*this);
    m_SlicerInfo->Serialization();
    return written(WriteOk);
}

// Tests what later steps use unchecked: encode indexes the first two previews, and writeLayerDefs
// dereferences each layer entry and adds up addresses in 32 bits.
int CTBWrite::checkRecords() const {
    if (!m_Header || !m_PrintParameters || !m_SlicerInfo) {
        return WriteNoRecord;
    }
    if (m_PreViews.size() < ThumbnailsCount) {
        std::printf("error: %zu previews, a CTB file needs %u\n", m_PreViews.size(), ThumbnailsCount);
        return WriteNoRecord;
    }
    for (const auto &preview : m_PreViews) {
        if (!preview || preview->m_ImageData.size() < preview->m_ImageLength) {
            std::printf("error: preview without its picture\n");
            return WriteNoRecord;
        }
    }
    // The table's addresses are only right when the count matches the entries that follow.
    if (m_Header->m_LayerCount != m_LayerDefs.size()) {
        std::printf("error: layer count %u does not match %zu layer entries\n", m_Header->m_LayerCount,
                    m_LayerDefs.size());
        return WriteNoRecord;
    }
    const bool withExtended = m_Header->m_Version >= ExtendedLayerVersion;
    if (withExtended && m_LayerDefExs.size() < m_LayerDefs.size()) {
        std::printf("error: %zu extended layer records for %zu layers\n", m_LayerDefExs.size(), m_LayerDefs.size());
        return WriteNoRecord;
    }
    uint64_t end = uint64_t(HeaderSettings::size()) + 2 * PreView::size() + m_PreViews[0]->m_ImageLength +
                   m_PreViews[1]->m_ImageLength + PrintParameters::size() + SlicerInfo::size() +
                   m_SlicerInfo->m_MachineNameSize + uint64_t(LayerDef::size()) * m_LayerDefs.size();
    for (size_t i = 0; i < m_LayerDefs.size(); ++i) {
        const auto &entry = m_LayerDefs[i];
        if (!entry || entry->data().size() < entry->m_DataSize || (withExtended && !m_LayerDefExs[i])) {
            std::printf("error: layer %zu has no data to write\n", i);
            return WriteNoRecord;
        }
        end += entry->m_DataSize + (withExtended ? LayerDefEx::size() : 0);
    }
    if (end > UINT32_MAX) {
        std::printf("error: layer data does not fit 32-bit file offsets\n");
        return WriteNoRecord;
    }
    return WriteOk;
}

int CTBWrite::writeLayerDefs() {
    if (!m_Header) {
        return WriteNoRecord;
    }
    const bool withExtended = m_Header->m_Version >= ExtendedLayerVersion;
    if (m_Header->m_LayerCount != m_LayerDefs.size() || (withExtended && m_LayerDefExs.size() < m_LayerDefs.size())) {
        return WriteNoRecord;
    }
    // Codes start right after the table. With the table at 1822 and two layers, running begins at
    // 1822 + 72 = 1894; from version 3 on the first code lies at 1894 + 84 = 1978, past its
    // extended record.
    uint32_t running = m_Header->m_LayerDefsOffset + LayerDef::size() * m_Header->m_LayerCount;
    for (const auto &entry : m_LayerDefs) {
        entry->m_DataAddress = withExtended ? running + LayerDefEx::size() : running;
        running = entry->m_DataAddress + entry->m_DataSize;
        entry->setFileWrite(*this);
        entry->Serialization();
    }
    // This pass must keep the order and sizes from which the addresses were added up; an extra
    // byte in between would shift the codes off their table addresses.
    for (size_t i = 0; i < m_LayerDefs.size(); ++i) {
        const auto &entry = m_LayerDefs[i];
        if (withExtended) {
            LayerDefEx &extended = *m_LayerDefExs[i];
            // The extended record carries an entry of its own; only its address is refreshed here,
            // the other fields stay as the caller set them.
            extended.m_LayerDef.m_DataAddress = entry->m_DataAddress;
            extended.setFileWrite(*this);
            extended.Serialization();
        }
        writeRawDataEx(reinterpret_cast<const char *>(entry->data().data()), entry->m_DataSize);
    }
    return written(WriteOk);
}

// Writes the records back to back with the addresses they already hold, unlike writeLayerDefs,
// which puts each one in front of its code.
int CTBWrite::writeLayerDefExs() {
    for (const auto &extended : m_LayerDefExs) {
        extended->setFileWrite(*this);
        extended->Serialization();
    }
    return written(WriteOk);
}

int CTBWrite::encode() {
    if (!isOpenFile()) {
        std::printf("error: no CTB file open\n");
        return WriteFailed;
    }
    int result = checkRecords();
    if (result != WriteOk) {
        return result;
    }
    int first = WriteOk;
    auto step = [&first](int r) {
        if (first == WriteOk && r != WriteOk) {
            first = r;
        }
    };
    step(writeHeader());
    step(writePreviews());
    step(writePrintParameters());

    HeaderSettings &h = *m_Header;
    // Set before writeSlicerInfo and writeLayerDefs, which depend on them. With codes of 1000 and
    // 500 bytes and a 10-byte name: second preview 1144, print parameters 1676, slicer information
    // 1736, name 1812, layer table 1822.
    h.m_Preview1Offset = HeaderSettings::size();
    h.m_Preview2Offset = HeaderSettings::size() + m_PreViews[0]->m_ImageLength + PreView::size();
    h.m_PrintParametersOffset = h.m_Preview2Offset + PreView::size() + m_PreViews[1]->m_ImageLength;
    h.m_SlicerInfoOffset = h.m_PrintParametersOffset + PrintParameters::size();
    m_SlicerInfo->m_MachineNameOffset = h.m_SlicerInfoOffset + SlicerInfo::size();
    h.m_LayerDefsOffset = h.m_SlicerInfoOffset + SlicerInfo::size() + m_SlicerInfo->m_MachineNameSize;

    step(writeSlicerInfo());
    step(writeLayerDefs());
    h.setFileWrite(*this);
    // The first header only held the place of its 112 bytes, as the offsets were not yet known.
    // After the rewrite the stream stands behind the header, not at the end of the file.
    h.seekBegin();
    step(writeHeader());
    // A failed flush sets the write error, so the last call to written still reports it.
    flush();
    return written(first);
}

void CTBWrite::LayerRleCryptBuffer(unsigned int key, unsigned int layerIndex, std::vector<unsigned char> &bytes) {
    KLDLPV4::scrambler::apply(key, layerIndex, bytes.data(), bytes.size());
}

// Takes the bytes by value, so the caller's own vector stays as it was unless it is moved in.
std::vector<unsigned char> CTBWrite::LayerRleCrypt(unsigned int key, unsigned int layerIndex,
                                                   std::vector<unsigned char> bytes) {
    LayerRleCryptBuffer(key, layerIndex, bytes);
    return bytes;
}

}  // namespace CTB
