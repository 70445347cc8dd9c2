/*
 * Makes the sample slice files that tests read back, plus helpers to read, print and patch raw
 * bytes. Two builders, one per format, fill a writer with headers, previews and layers drawn from
 * repeatable patterns, and the writer then encodes the file. A third builder takes a finished
 * sample and moves its last layer blocks to far offsets, leaving holes, with a trailer CRC that
 * still matches. Builders report failure by throwing std::runtime_error.
 */
#include "slicefile_testing.h"

#include "checksum/checksum.h"
#include "kldlpv4/kldlpv4read.h"
#include "kldlpv4/kldlpv4write.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

void writeBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that cannot be opened gives an empty buffer, not an exception.
Bytes readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(const Bytes &bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The space goes before each byte except the first, so {0, 255} becomes "00 FF" with none
        // at the end. The buffer just holds a space, two digits and the terminator.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

// The same size and seed give the same image, so a test can rebuild the expected pixels instead of
// storing them.
Bytes patternImage(unsigned width, unsigned height, unsigned seed) {
    Bytes image(static_cast<size_t>(width) * height, 0);
    // The noise generator below would stay at 0 forever if it started there, hence the large
    // non-zero base for small seeds.
    uint32_t state = 2463534242u + seed * 7919u;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            uint8_t g = 0;
            // Diagonal stripes repeat every 16 pixels: 0-4 white, 5-7 gradient, 8 noise and 9-15
            // black. The seed shifts them, so consecutive layers differ.
            unsigned band = (x + y + seed) % 16;
            if (band < 5) {
                g = 255;  // long lit runs
            } else if (band < 8) {
                g = static_cast<uint8_t>(x * 37 + y * 11 + seed);  // edges and gradients
            } else if (band == 8) {
                // A xorshift step. The state advances only on noise pixels, so changing the loop
                // order or the bands changes the noise after that point.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                g = static_cast<uint8_t>(state);  // noise
            }
            image[static_cast<size_t>(y) * width + x] = g;
        }
    }
    return image;
}

Bytes patternPreview(unsigned width, unsigned height, unsigned seed) {
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (unsigned p = 0; p < width * height; ++p) {
        // Groups of five pixels alternate: 0-4 share one colour, 5-9 vary, 10-14 are flat again.
        // This gives an encoder both runs and single pixels, and the seed changes only the varying
        // groups.
        bool flat = (p / 5) % 2 == 0;
        rgb[3 * p] = flat ? 200 : static_cast<uint8_t>(p * 13 + seed);
        rgb[3 * p + 1] = flat ? 100 : static_cast<uint8_t>(p * 7);
        rgb[3 * p + 2] = flat ? 50 : static_cast<uint8_t>(p * 3 + seed);
    }
    return rgb;
}

void writeSample(const std::string &path, const SampleOptions &options) {
    using namespace KLDLPV4;
    KLDLPV4Write writer;
    if (writer.openDlpFile(path, false) != 0) {
        throw std::runtime_error("cannot open " + path);
    }
    auto header = writer.headerSettings();
    header->m_Tag = v4Tag;
    header->m_MachineName = options.machineName;
    header->m_ResolutionX = static_cast<unsigned short>(options.width);
    header->m_ResolutionY = static_cast<unsigned short>(options.height);
    header->m_BedSizeX = 120.5f;
    header->m_BedSizeY = 68.25f;
    header->m_BedSizeZ = 150.0f;
    header->m_LayerHeight = 0.05f;
    header->m_TotalHeight = 0.05f * static_cast<float>(options.layers);
    header->m_BottomLayerCount = 1;
    header->m_LayerCount = options.layers;
    header->m_PrintTime = 3600;
    header->m_LightPwm = 255;
    header->m_BottomLightPwm = 200;
    header->m_EncryptionKey = options.key;

    for (unsigned i = 0; i < 2; ++i) {
        auto preview = std::make_shared<PreView>();
        preview->m_ResolutionX = options.previewWidth;
        preview->m_ResolutionY = options.previewHeight;
        // The preview's number is its seed, so the two previews differ and a swap can be noticed.
        Bytes rgb = patternPreview(options.previewWidth, options.previewHeight, i);
        std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
        preview->m_ImageLength = static_cast<unsigned>(code.size());
        preview->m_ImageData = code;
        writer.preViews().push_back(preview);
    }
    auto params = writer.printParameters();
    params->m_BottomLiftHeight = 6;
    params->m_BottomLiftSpeed = 60;
    params->m_LiftHeight = 5;
    params->m_LiftSpeed = 120;
    params->m_RetractSpeed = 150;
    params->m_BottomLayerCount = 1;
    params->m_ExposureTime = 2.5f;
    params->m_BottomExposureTime = 30;
    // The exposure times are stored here as well as in the print parameters; change both together.
    writer.slicerInfo()->m_ExposureTime = 2.5f;
    writer.slicerInfo()->m_BottomExposureTime = 30;

    for (unsigned i = 0; i < options.layers; ++i) {
        Bytes gray = patternImage(options.width, options.height, i);
        auto entry = std::make_shared<LayerDef>();
        // The encoding takes the layer index as well as the key, so i has to be the place at which
        // the entry is added below.
        entry->m_Data =
            LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), options.key, i);
        // The size here includes the extended record in addition to the encoded pixels, unlike in
        // fillCtbSample, where it covers the pixels alone.
        entry->m_DataSize = static_cast<unsigned>(entry->m_Data.size()) + LayerDefEx::size();
        entry->m_PositionZ = 0.05f * static_cast<float>(i + 1);
        // Layer 0 is the one bottom layer declared in the header, so it gets the 30 s bottom
        // exposure.
        entry->m_ExposureTime = i == 0 ? 30.0f : 2.5f;
        entry->m_LayerArea = 100 + i;
        entry->m_AreaFigure = 7 * i;
        writer.layerDef().push_back(entry);
        auto extended = std::make_shared<LayerDefEx>();
        extended->m_LiftHeight = 5;
        extended->m_LiftSpeed = 120;
        extended->m_RetractSpeed = 150;
        extended->m_LightPwm = 255;
        // Each layer adds one entry to both lists, so the same index finds the entry and its
        // extended record.
        writer.layerDefEx().push_back(extended);
    }
    if (writer.encode("") != 0) {
        throw std::runtime_error("cannot encode " + path);
    }
}

namespace {
// Writes bytes at a 64-bit offset whatever the build's off_t: the file is made the same way on every build.
void writeAt(int fd, const void *bytes, size_t count, uint64_t offset) {
    // A short write counts as a failure too. Writing past the current end leaves a gap that reads
    // back as zeros.
    if (::pwrite64(fd, bytes, count, static_cast<off64_t>(offset)) != static_cast<ssize_t>(count)) {
        throw std::runtime_error("cannot write at " + std::to_string(offset));
    }
}
}  // namespace

// The offsets belong to the last layers, in order: with 3 layers and 2 offsets, layers 1 and 2
// move and layer 0 stays. A length of 0 ends the file right after the last block and the trailer;
// any other value is the full file size, trailer included.
void writeSpreadSample(const std::string &path, const SampleOptions &options,
                       const std::vector<uint64_t> &lastBlocksAt, uint64_t length) {
    writeSample(path, options);
    Bytes head = readBytes(path);
    head.resize(head.size() - 4);  // the trailer is made anew below
    std::vector<std::pair<uint64_t, Bytes>> blocks;
    {
        // The reader lives only in this scope. The block data is copied out, so nothing of the
        // reader is needed once the file is truncated and rewritten.
        KLDLPV4::KLDLPV4Read reader;
        if (reader.openDlpFile(path, false) != 0 || reader.parseFile() != KLDLPV4::KLDLPV4Read::ReadOk ||
            lastBlocksAt.size() > reader.layerDef().size()) {
            throw std::runtime_error("cannot spread " + path);
        }
        const std::vector<KLDLPV4::LayerDef *> layers = reader.layerDef();
        // Cannot go below zero, because more offsets than layers were refused above.
        const size_t first = layers.size() - lastBlocksAt.size();
        for (size_t i = 0; i < lastBlocksAt.size(); ++i) {
            const KLDLPV4::LayerDef &entry = *layers[first + i];
            const auto begin = head.begin() + static_cast<std::ptrdiff_t>(entry.m_DataAddress);
            // The full 64-bit offset is kept for writing, while the entry patched below holds its
            // low 32 bits: 0x100001000 is recorded as 0x1000. The old copy of the data stays in
            // head, but the entry no longer points to it.
            blocks.emplace_back(lastBlocksAt[i], Bytes(begin, begin + entry.m_DataSize));
            // The entry's data address: the fourth field of its record.
            patchU32(head, static_cast<size_t>(entry.m_BeginPos) + 12, static_cast<uint32_t>(lastBlocksAt[i]));
        }
    }
    // The CRC of the trailer without reading the holes back: the library's CRC (start 0, no final inversion)
    // of zeros is 0, and zlib's combination shifts the CRC before a piece by the piece's length.
    const kldlp::CheckSum *sum = kldlp::CheckSum::instance();
    // Marks how far into the file crc reaches; it moves forward with each hole and block.
    uint64_t end = head.size();
    uLong crc = sum->makeCrc(0, head.data(), static_cast<unsigned>(head.size()));
    for (const auto &block : blocks) {
        // Offsets must ascend, and a block may start exactly at end. A smaller offset would make
        // the unsigned subtraction below wrap to a huge hole.
        if (block.first < end) {
            throw std::runtime_error("blocks overlap in " + path);
        }
        // First the hole, then the block: with end at 1000 and a block at 5000, the CRC is shifted
        // over 4000 zeros before the block's own CRC is joined.
        crc = crc32_combine64(crc, 0, static_cast<z_off64_t>(block.first - end));
        crc = crc32_combine64(crc, sum->makeCrc(0, block.second.data(), static_cast<unsigned>(block.second.size())),
                              static_cast<z_off64_t>(block.second.size()));
        end = block.first + block.second.size();
    }
    if (length != 0) {
        // The trailer needs 4 bytes of its own: with end at 9000, the smallest length accepted is
        // 9004.
        if (length < end + 4) {
            throw std::runtime_error("length too small for " + path);
        }
        // Covers the zeros up to the trailer: for length 10000 and end 9000 these are 996 bytes,
        // and the trailer goes to 9996.
        crc = crc32_combine64(crc, 0, static_cast<z_off64_t>(length - 4 - end));
        end = length - 4;
    }
    // The trailer is stored with its high byte first, the reverse of the order patchU32 uses.
    const unsigned char trailer[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                      static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};

    // Truncating drops the old contents, so the ranges not written below are real holes of zeros,
    // as the CRC assumes. The file already exists from writeSample, so no create flag is needed.
    const int fd = ::open64(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    try {
        writeAt(fd, head.data(), head.size(), 0);
        for (const auto &block : blocks) {
            writeAt(fd, block.second.data(), block.second.size(), block.first);
        }
        // This write reaches furthest, so it also fixes the file size at end + 4.
        writeAt(fd, trailer, sizeof trailer, end);
    } catch (...) {
        ::close(fd);
        // Passes the error on after the descriptor is closed, since nothing else would close it.
        throw;
    }
    ::close(fd);
}

// Only fills the writer in memory; opening, encoding and closing are left to the caller, who can
// still change fields before encoding.
void fillCtbSample(CTB::CTBWrite &writer, const CtbSample &s) {
    using namespace CTB;
    HeaderSettings &h = *writer.headerSettings();
    h.m_Version = s.version;
    h.m_ResolutionX = s.width;
    h.m_ResolutionY = s.height;
    h.m_LayerCount = s.layers;
    h.m_EncryptionKey = s.key;
    h.m_BottomLayerCount = 1;
    h.m_ExposureTime = 2.5f;
    h.m_BottomExposureTime = 30;
    h.m_PrintTime = 4321;
    h.m_LightPwm = 200;
    h.m_BottomLightPwm = 180;
    for (unsigned i = 0; i < 2; ++i) {
        std::unique_ptr<PreView> preview(new PreView);
        preview->m_ResolutionX = 6;
        preview->m_ResolutionY = 4;
        // A given length replaces the encoded preview with that many equal bytes, 0x11 for the
        // first and 0x22 for the second, while the resolution stays 6 x 4. Previews without a
        // given length get a real encoded pattern.
        if (i < s.previewCodeLengths.size()) {
            preview->m_ImageData.assign(s.previewCodeLengths[i], static_cast<unsigned char>(0x11 * (i + 1)));
        } else {
            Bytes rgb = patternPreview(6, 4, i);
            preview->m_ImageData = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
        }
        preview->m_ImageLength = static_cast<unsigned>(preview->m_ImageData.size());
        writer.preViews().push_back(std::move(preview));
    }
    PrintParameters &p = *writer.printParameters();
    p.m_LiftHeight = 5;
    p.m_LiftSpeed = 180;
    p.m_RetractSpeed = 150;
    p.m_VolumeMl = 12.5f;
    p.m_Cost = 1.25f;
    SlicerInfo &si = *writer.slicerInfo();
    si.m_MachineName = s.machineName;
    si.m_MachineNameSize = static_cast<unsigned>(s.machineName.size());
    for (unsigned i = 0; i < s.layers; ++i) {
        Bytes gray = patternImage(s.width, s.height, i);
        std::unique_ptr<LayerDef> entry(new LayerDef);
        entry->m_PositionZ = 0.05f * static_cast<float>(i + 1);
        entry->m_ExposureTime = i == 0 ? 30.0f : 2.5f;
        entry->setData(LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), s.key, i));
        entry->m_DataSize = static_cast<unsigned>(entry->data().size());
        std::unique_ptr<LayerDefEx> extended(new LayerDefEx);
        // Copies the entry, so this must come after its fields are set, and before the move below,
        // which leaves entry empty.
        extended->m_LayerDef = *entry;
        extended->m_TotalSize = 84 + entry->m_DataSize;
        extended->m_LiftHeight = 5;
        extended->m_RetractSpeed = 150;
        extended->m_LightPwm = 200;
        writer.layerDef().push_back(std::move(entry));
        writer.layerDefEx().push_back(std::move(extended));
    }
}

void writeCtbSample(const std::string &path, const CtbSample &sample) {
    CTB::CTBWrite writer;
    if (writer.openDlpFile(path, false) != 0) {
        throw std::runtime_error("cannot open " + path);
    }
    fillCtbSample(writer, sample);
    // A failed close counts as a failed write too; it is not tried when encode has already failed.
    if (writer.encode() != 0 || writer.close() != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Overwrites four bytes in place, low byte first: 0x01020304 becomes 04 03 02 01. The buffer never
// grows; at() throws when the position is past the end.
void patchU32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Same byte order and bounds check as patchU32, for two bytes.
void patchU16(Bytes &bytes, size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

uint32_t readU32(const Bytes &bytes, size_t at) {
    // The inverse of patchU32. Each byte is widened to uint32_t before shifting, because a byte of
    // 0x80 or more moved up 24 bits would not fit a signed int.
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}
