/*
 * Reads a CTB file section by section through one stream. The order is openDlpFile, then parseFile
 * while the stream still stands at the start, then the section calls in any order, since each of
 * them seeks to its own place. Most positions come from the kept header, so without it the
 * parameter, slicer and layer table calls return default or empty results. Seeks go through bounds
 * checks against the file length first.
 */
#include "ctb/ctbread.h"

#include "ctb/ctbwrite.h"

#include <cstdio>

namespace CTB {

CTBRead::CTBRead() {
    setFileByteOrder(kldlp::BYTEORDER_LITTLE);
}

CTBRead::~CTBRead() = default;

int CTBRead::openDlpFile(std::string path, bool check) {
    // Lets one reader open several files in turn. Closing drops neither m_Header nor
    // m_LayerDefExs, so parseFile has to follow each open before sections are read.
    closeDlpFile();
    // CTB carries no checksum trailer; what can be checked is that the file is a CTB file at all.
    if (check && !isCtbFile(path)) {
        std::printf("error:open dlp file:%s, checksum failed, ret:%d\n", path.c_str(), -4);
        return -1;
    }
    if (open(path, 0) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        return -3;
    }
    return 0;
}

int CTBRead::closeDlpFile() {
    return isOpenFile() ? close() : 0;
}

bool CTBRead::parseFile(bool) {
    if (!isOpenFile()) {
        return false;
    }
    return readHeader() == 0;
}

int CTBRead::readHeader() {
    if (!isOpenFile() || remainingBytes() < HeaderSettings::size()) {
        return -1;
    }
    // Replaces the former header, so a pointer taken earlier from headerSettings() is no longer
    // valid.
    m_Header.reset(new HeaderSettings(*this));
    m_Header->DeSerialization();
    return 0;
}

bool CTBRead::seekTo(unsigned int offset, unsigned int recordSize) {
    // The sum is made in 64 bits: offset 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and
    // pass.
    if (!isOpenFile() || static_cast<long long>(offset) + recordSize > fileLength()) {
        return false;
    }
    return seek(offset, SEEK_SET) >= 0;
}

std::vector<std::shared_ptr<PreView>> CTBRead::preViews() {
    std::vector<std::shared_ptr<PreView>> previews;
    if (!seekTo(HeaderSettings::size(), PreView::size())) {
        return previews;
    }
    // There is no seek between previews: each DeSerialization has to leave the stream at the next
    // record.
    for (int i = 0; i < ThumbnailsCount; ++i) {
        if (remainingBytes() < PreView::size()) {
            break;
        }
        auto preview = std::make_shared<PreView>();
        preview->DeSerialization(*this);
        previews.push_back(std::move(preview));
    }
    return previews;
}

PrintParameters CTBRead::printParameters() {
    PrintParameters parameters(*this);
    // Without a header or with an offset outside the file, the record goes back as constructed.
    if (m_Header && seekTo(m_Header->m_PrintParametersOffset, PrintParameters::size())) {
        parameters.DeSerialization();
    }
    return parameters;
}

SlicerInfo CTBRead::slicerInfo() {
    SlicerInfo info(*this);
    if (m_Header && seekTo(m_Header->m_SlicerInfoOffset, SlicerInfo::size())) {
        info.DeSerialization();
    }
    return info;
}

long long CTBRead::tableEntries() const {
    if (!m_Header || !isOpenFile()) {
        return -1;
    }
    // Widened before multiplying, as 70000 x 70000 = 4900000000 does not fit 32 bits.
    const unsigned long long entries =
        static_cast<unsigned long long>(m_Header->m_AntiAliasLevel) * m_Header->m_LayerCount;
    const unsigned long long end = m_Header->m_LayerDefsOffset + entries * LayerDef::size();
    if (end > static_cast<unsigned long long>(fileLength())) {
        std::printf("error: layer table of %llu entries does not fit the file\n", entries);
        return -1;
    }
    return static_cast<long long>(entries);
}

std::vector<std::shared_ptr<LayerDef>> CTBRead::layerDef(bool withData) {
    std::vector<std::shared_ptr<LayerDef>> entries;
    const long long count = tableEntries();
    if (count < 0 || seek(m_Header->m_LayerDefsOffset, SEEK_SET) < 0) {
        return entries;
    }
    entries.reserve(static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i) {
        auto entry = std::make_shared<LayerDef>(*this);
        // With data, the entry jumps to its code and back, so the next entry is still read from
        // the table.
        entry->DeSerialization(withData);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::shared_ptr<LayerDefEx>> CTBRead::layerDefEx() {
    for (const auto &entry : layerDef(false)) {
        // The extended record ends where the code begins: code at 1000 puts it at 916. The first
        // test keeps a smaller address from wrapping below zero. Skipped entries make the list
        // shorter than the table, so indexes need not match.
        if (entry->m_DataAddress < LayerDefEx::size() ||
            !seekTo(entry->m_DataAddress - LayerDefEx::size(), LayerDefEx::size())) {
            std::printf("error: extended layer record outside the file\n");
            continue;
        }
        auto extended = std::make_shared<LayerDefEx>(*this);
        extended->DeSerialization();
        m_LayerDefExs.push_back(std::move(extended));
    }
    return m_LayerDefExs;
}

long long CTBRead::readLayerImage(LayerDef &entry, LayerDefEx &extended) {
    if (entry.m_DataAddress >= LayerDefEx::size() &&
        seekTo(entry.m_DataAddress - LayerDefEx::size(), LayerDefEx::size())) {
        extended.setFileRead(*this);
        extended.DeSerialization();
    }
    entry.setFileRead(*this);
    auto code = std::make_shared<std::vector<unsigned char>>();
    // The buffer is sized only after this check, so a damaged size cannot ask for more than the
    // file holds.
    if (!seekTo(entry.m_DataAddress, entry.m_DataSize)) {
        entry.m_Data.reset();
        return 0;
    }
    code->resize(entry.m_DataSize);
    const long long got = readRawDataEx(reinterpret_cast<char *>(code->data()), entry.m_DataSize);
    code->resize(static_cast<size_t>(got < 0 ? 0 : got));
    entry.m_Data = std::move(code);
    return got;
}

std::vector<unsigned char> CTBRead::readLayerImage(const HeaderSettings &header, LayerDef &entry, int layerIndex,
                                                   const LayerDefEx &) {
    // Decoding reads the code from the file again through this stream and does not use
    // entry.m_Data.
    entry.setFileRead(*this);
    return entry.decodeCtbImage(header.m_ResolutionX, header.m_ResolutionY, static_cast<unsigned int>(layerIndex),
                                header.m_EncryptionKey);
}

}  // namespace CTB
