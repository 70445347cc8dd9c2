/*
 * Opens a kldlpv4 file and reads its sections into record objects, then fetches layer pictures on
 * request. The header comes first: its offsets, layer count and resolution steer the later
 * sections, which refuse to run without it. Reading moves the one shared file position, so
 * sections seek to their own offset, and the error flag is cleared before records are read so that
 * an earlier failure is not counted again. Layer pictures can be had decoded, or as code bytes
 * just as stored.
 */
#include "kldlpv4/kldlpv4read.h"

#include "checksum/checksum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KLDLPV4 {

KLDLPV4Read::KLDLPV4Read() {
    // Multi-byte fields are read low byte first.
    setFileByteOrder(kldlp::BYTEORDER_LITTLE);
}

KLDLPV4Read::~KLDLPV4Read() {
    close();
}

// Closes a file that is already open before looking at the new one, so a failed call does not
// leave the old file open. The checksum is verified by path, before the reader opens the file
// itself.
int KLDLPV4Read::openDlpFile(std::string path, bool check) {
    if (isOpenFile()) {
        close();
    }
    // Before the checksum, which would read all of it.
    const long long length = kldlp::CheckSum::instance()->getFileSize(path.c_str());
    // A file of exactly MaxFileLength is still accepted.
    if (length > MaxFileLength) {
        std::printf("error: %s is %lld bytes, larger than 4 GiB: its 32-bit offsets cannot reach its end\n",
                    path.c_str(), length);
        return OpenTooLarge;
    }
    if (check) {
        int result = kldlp::CheckSum::instance()->checkFileSum(path.c_str());
        if (result != 0) {
            std::printf("error:open dlp file:%s, checksum failed, ret:%d\n", path.c_str(), result);
            return OpenBadChecksum;
        }
    }
    if (open(path, 32) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        return OpenFailed;
    }
    return OpenOk;
}

// Works from the path alone and does not touch the file this reader has open. The detailed error
// code is printed, while the caller just gets -1.
int KLDLPV4Read::getFileVersion(const char *path, std::string &versionName, int &subVersionNum) {
    kldlp::EnumCheckSumType kind = kldlp::CHECKSUM_NONE;
    int result = kldlp::CheckSum::instance()->getFileVersionInfo(path, versionName, subVersionNum, kind);
    if (result != 0) {
        std::printf("getFileVersion failed, ret:%d\n", result);
        return -1;
    }
    return 0;
}

int KLDLPV4Read::closeDlpFile() {
    if (isOpenFile()) {
        close();
    }
    return 0;
}

// Runs the section readers in order of dependency and stops at the first failure, returning its
// code; records stored by earlier sections remain. Call it on a freshly opened file, because
// readHeader does not seek but reads from the current position.
int KLDLPV4Read::parseFile() {
    if (!isOpenFile()) {
        std::printf("error: file is not open\n");
        return -1;
    }
    // The header must come first, and readLayerDefs before readLayerDefExs, which takes its
    // addresses from the layer table.
    int (KLDLPV4Read::*const sections[])() = {
        &KLDLPV4Read::readHeader,     &KLDLPV4Read::readPreviews,  &KLDLPV4Read::readPrintParameters,
        &KLDLPV4Read::readSlicerInfo, &KLDLPV4Read::readLayerDefs, &KLDLPV4Read::readLayerDefExs};
    for (auto section : sections) {
        int result = (this->*section)();
        if (result != ReadOk) {
            std::printf("error: kldlpv4 section read failed, ret:%d\n", result);
            return result;
        }
    }
    return ReadOk;
}

bool KLDLPV4Read::seekSection(unsigned int offset) {
    return seek(offset, SEEK_SET) >= 0;
}

int KLDLPV4Read::readHeader() {
    if (!isOpenFile()) {
        return ReadNoHeader;
    }
    clearReadError();
    HeaderSettings *header = adopt(new HeaderSettings);
    header->DeSerialization(*this);
    // A later section must not trust a header that could not be read.
    m_Header = nullptr;
    if (readError()) {
        return ReadTruncated;
    }
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit.
    // decodeCtbImage applies the same limit.
    const unsigned long long pixels =
        static_cast<unsigned long long>(header->m_ResolutionX) * header->m_ResolutionY;
    if (pixels >= MaxLayerPixels) {
        return ReadBadValue;
    }
    m_Header = header;
    return ReadOk;
}

int KLDLPV4Read::readPreviews() {
    if (!m_Header || !isOpenFile()) {
        return ReadNoHeader;
    }
    if (!seekSection(m_Header->m_Preview1Offset)) {
        return ReadBadOffset;
    }
    clearReadError();
    // There is one seek for the whole loop, so each further preview is read from where the
    // previous one ended. Previews stored before a failure stay in the list.
    for (unsigned short i = 0; i < ThumbnailsCount; ++i) {
        if (remainingBytes() < PreView::size()) {
            return ReadTruncated;
        }
        PreView *preview = adopt(new PreView);
        preview->DeSerialization(*this);
        if (readError()) {
            return ReadTruncated;
        }
        if (static_cast<unsigned long long>(preview->m_ResolutionX) * preview->m_ResolutionY >
            MaxPreviewPixels) {
            return ReadBadValue;
        }
        m_PreViews.push_back(preview);
    }
    return ReadOk;
}

int KLDLPV4Read::readPrintParameters() {
    if (!m_Header || !isOpenFile()) {
        return ReadNoHeader;
    }
    if (!seekSection(m_Header->m_PrintParametersOffset)) {
        return ReadBadOffset;
    }
    if (remainingBytes() < PrintParameters::size()) {
        return ReadTruncated;
    }
    clearReadError();
    PrintParameters *parameters = adopt(new PrintParameters);
    parameters->DeSerialization(*this);
    if (readError()) {
        return ReadTruncated;
    }
    // Set after a complete read, so a failure leaves the member as it was.
    m_PrintParameters = parameters;
    return ReadOk;
}

int KLDLPV4Read::readSlicerInfo() {
    if (!m_Header || !isOpenFile()) {
        return ReadNoHeader;
    }
    if (!seekSection(m_Header->m_SlicerInfoOffset)) {
        return ReadBadOffset;
    }
    if (remainingBytes() < SlicerInfo::size()) {
        return ReadTruncated;
    }
    clearReadError();
    SlicerInfo *info = adopt(new SlicerInfo);
    info->DeSerialization(*this);
    if (readError()) {
        return ReadTruncated;
    }
    m_SlicerInfo = info;
    return ReadOk;
}

int KLDLPV4Read::readLayerDefs() {
    if (!m_Header || !isOpenFile()) {
        return ReadNoHeader;
    }
    if (!seekSection(m_Header->m_LayerDefsOffset)) {
        return ReadBadOffset;
    }
    // Held in 64 bits so that the product with the entry size below does not wrap.
    const unsigned long long count = m_Header->m_LayerCount;
    // The table must be in the file before a single entry is made.
    if (count * LayerDef::size() > static_cast<unsigned long long>(remainingBytes())) {
        return ReadBadValue;
    }
    clearReadError();
    // Entries are collected here and appended to m_LayerDefs once the whole table is good, so a
    // failure adds none of them.
    std::vector<LayerDef *> entries;
    entries.reserve(static_cast<size_t>(count));
    const long long length = fileLength();
    for (unsigned long long i = 0; i < count; ++i) {
        LayerDef *entry = adopt(new LayerDef);
        // dataInFile compares the data size with this value, so it has to be set before that
        // check.
        entry->m_LayerDefExSize = LayerDefEx::size();
        entry->DeSerialization(*this);
        if (readError()) {
            return ReadTruncated;
        }
        if (!entry->dataInFile(length)) {
            return ReadBadValue;
        }
        entries.push_back(entry);
    }
    m_LayerDefs.insert(m_LayerDefs.end(), entries.begin(), entries.end());
    return ReadOk;
}

// Reads the extended record at the start of each layer's data block, seeking from block to block.
// Unlike readLayerDefs, it stores records as it goes, so those read before a failure are kept.
int KLDLPV4Read::readLayerDefExs() {
    if (!m_Header || !isOpenFile()) {
        return ReadNoHeader;
    }
    // Without a layer table the count is 0 and the call succeeds with nothing read.
    const size_t count = std::min<size_t>(m_Header->m_LayerCount, m_LayerDefs.size());
    const long long length = fileLength();
    for (size_t i = 0; i < count; ++i) {
        const LayerDef *entry = m_LayerDefs[i];
        if (static_cast<long long>(entry->m_DataAddress) + LayerDefEx::size() > length) {
            return ReadBadOffset;
        }
        if (!seekSection(entry->m_DataAddress)) {
            return ReadBadOffset;
        }
        clearReadError();
        LayerDefEx *extended = adopt(new LayerDefEx);
        extended->DeSerialization(*this);
        if (readError()) {
            return ReadTruncated;
        }
        m_LayerDefExs.push_back(extended);
    }
    return ReadOk;
}

// Decodes one layer into gray pixels; an empty result means failure. layerIndex has to be the
// index the layer was written with, as it takes part in unscrambling.
std::vector<unsigned char> KLDLPV4Read::readLayerImage(const HeaderSettings *header, LayerDef *entry,
                                                       int layerIndex, LayerDefEx * /*extended*/) {
    if (!header || !entry || !isOpenFile()) {
        return {};
    }
    return entry->decodeCtbImage(*this, header->m_ResolutionX, header->m_ResolutionY,
                                 static_cast<unsigned int>(layerIndex), header->m_EncryptionKey);
}

void KLDLPV4Read::readLayerImage(const HeaderSettings *header, LayerDef *entry, int layerIndex,
                                 unsigned char *out, int &outLength, const unsigned char *mask, int maskRows,
                                 int maskColumns) {
    // Set first, so the early return below already reports failure.
    outLength = -1;
    if (!header || !entry || !isOpenFile()) {
        return;
    }
    entry->decodeCtbImage(*this, header->m_ResolutionX, header->m_ResolutionY,
                          static_cast<unsigned int>(layerIndex), header->m_EncryptionKey, out, outLength,
                          mask, maskRows, maskColumns);
}

// Reads the extended record again and puts the code bytes into m_Data without unscrambling or
// decoding them. Once the arguments are accepted, any error return leaves m_Data empty.
int KLDLPV4Read::readLayerImage(LayerDef *entry, LayerDefEx *extended) {
    if (!entry || !extended || !isOpenFile()) {
        return ReadNoHeader;
    }
    entry->m_Data.clear();
    if (!entry->dataInFile(fileLength())) {
        return ReadBadValue;
    }
    if (!seekSection(entry->m_DataAddress)) {
        return ReadBadOffset;
    }
    clearReadError();
    extended->DeSerialization(*this);
    // Not negative, because dataInFile has checked the size. There is no second seek: the code is
    // read from where the extended record ended.
    const long long length = static_cast<long long>(entry->m_DataSize) - entry->m_LayerDefExSize;
    entry->m_Data.resize(static_cast<size_t>(length));
    if (length > 0) {
        readRawDataEx(reinterpret_cast<char *>(entry->m_Data.data()), length);
    }
    // One check covers both the record and the code, as the flag was cleared before the first of
    // them.
    if (readError()) {
        entry->m_Data.clear();
        return ReadTruncated;
    }
    return ReadOk;
}

void KLDLPV4Read::vectorToChar(const std::vector<unsigned char> &bytes, char *out) {
    // The caller provides room for all the bytes, and no terminator is added. Empty input is
    // skipped because data() may then be null, which memcpy does not allow even for zero bytes.
    if (out && !bytes.empty()) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

}  // namespace KLDLPV4
