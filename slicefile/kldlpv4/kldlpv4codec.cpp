// Layer code (7-bit gray runs) of kldlpv4 files and its scrambler.
#include "kldlpv4/kldlpv4records.h"
#include "kldlpv4/layercode.h"
#include "kldlpv4/scrambler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace KLDLPV4 {

// XORs the bytes with a key stream, so the same call with the same key and layer index both
// scrambles and restores. The stream depends on the position counted from the first byte, so a
// layer's code has to be passed from its beginning and not in separate pieces. Key 0 leaves the
// bytes as they are.
void scrambler::apply(unsigned int key, unsigned int layerIndex, unsigned char *bytes, size_t count) {
    if (key == 0) {
        return;
    }
    const uint32_t step = KeyMultiplier * key - KeyOffset;
    // Arithmetic wraps modulo 2^32. The layer index enters the starting state, so reading with
    // another index than the one used for writing gives different bytes.
    uint32_t state = step * (LayerMultiplier * layerIndex - LayerOffset);
    for (size_t i = 0; i < count; ++i) {
        // Four bytes are taken from each state, lowest first, before it advances by step.
        bytes[i] ^= static_cast<unsigned char>(state >> (8 * (i % 4)));
        if (i % 4 == 3) {
            state += step;
        }
    }
}

// -------------------------------------------------------------------------------------------- layer code

namespace {
// Longest run one count can hold; longer runs are split.
constexpr unsigned int kMaxRun = 0x0FFFFFFF;
}  // namespace

// Appends one run. A single pixel is one byte with the top bit clear; a longer run is the value
// with the top bit set, followed by its length. The value is changed in place, so the caller has
// to set it again before comparing with it.
void LayerDef::addRep(unsigned int &count, unsigned char &value, std::vector<unsigned char> &out) {
    if (count == 0) {
        return;
    }
    if (count == 1) {
        out.push_back(value & 0x7F);
        return;
    }
    value |= 0x80;
    out.push_back(value);
    // The leading bits of the first length byte tell how many bytes follow: 0 none, 10 one, 110
    // two, 1110 three. A run of 300 is 0x12C and becomes 81 2C. The longest form holds 28 bits,
    // which is why runs are split at kMaxRun.
    const unsigned int n = count;
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x4000) {
        out.push_back(static_cast<unsigned char>(0x80 | (n >> 8)));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
    } else if (n < 0x200000) {
        out.push_back(static_cast<unsigned char>(0xC0 | (n >> 16)));
        out.push_back(static_cast<unsigned char>((n >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
    } else {
        out.push_back(static_cast<unsigned char>(0xE0 | ((n >> 24) & 0x0F)));
        out.push_back(static_cast<unsigned char>((n >> 16) & 0xFF));
        out.push_back(static_cast<unsigned char>((n >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
    }
}

std::vector<unsigned char> LayerDef::encodeCtbImage(const unsigned char *gray, unsigned int pixelCount,
                                                    unsigned int key, unsigned int layerIndex) {
    std::vector<unsigned char> code;
    if (!gray) {
        return code;
    }
    // With count 0, the starting value emits nothing if the first pixel differs from it, and
    // simply starts counting if the first pixel equals it.
    unsigned char previous = 0x7F;
    unsigned int count = 0;
    for (unsigned int i = 0; i < pixelCount; ++i) {
        // The lowest gray bit is lost: 200 and 201 both become 100.
        unsigned char value = gray[i] >> 1;
        if (value != previous) {
            addRep(count, previous, code);
            previous = value;
            count = 1;
        } else if (++count == kMaxRun) {
            // The full run is written and counting restarts at 0, so a further equal pixel begins
            // a new run of the same value.
            addRep(count, previous, code);
            previous = value;
            count = 0;
        }
    }
    // Writes the run still open at the end. Scrambling comes last because it works on finished
    // code bytes from offset 0.
    addRep(count, previous, code);
    scrambler::apply(key, layerIndex, code.data(), code.size());
    return code;
}

// Paints the part of the span that lies inside the image. Gray 0 is not painted, since the decoder
// starts from a zeroed image, but position advances all the same.
void LayerDef::FillSpan(std::vector<unsigned char> &image, int &position, int count, unsigned char gray,
                        unsigned char) {
    if (count <= 0) {
        return;
    }
    if (gray != 0 && position >= 0 && static_cast<size_t>(position) < image.size()) {
        size_t n = std::min(static_cast<size_t>(count), image.size() - static_cast<size_t>(position));
        std::memset(image.data() + position, gray, n);
    }
    position += count;
}

// The data block starts with the extended record, so its size must cover at least that; this keeps
// the code length in readCode from going negative. The sum is formed in 64 bits so that it cannot
// wrap.
bool LayerDef::dataInFile(long long fileLength) const {
    return m_DataSize >= m_LayerDefExSize &&
           static_cast<long long>(m_DataAddress) + static_cast<long long>(m_DataSize) <= fileLength;
}

bool LayerDef::readCode(kldlp::FileRead &file, unsigned int layerIndex, unsigned int key,
                        std::vector<unsigned char> &code) const {
    code.clear();
    if (!file.isOpenFile() || !dataInFile(file.fileLength())) {
        return false;
    }
    const long long length = static_cast<long long>(m_DataSize) - m_LayerDefExSize;
    if (file.seek(static_cast<long long>(m_DataAddress) + m_LayerDefExSize, SEEK_SET) < 0) {
        return false;
    }
    try {
        code.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc &) {
        return false;
    }
    // A short read keeps the bytes that arrived and still succeeds; they unscramble correctly
    // because the key stream starts at the first byte.
    long long got = file.readRawDataEx(reinterpret_cast<char *>(code.data()), length);
    code.resize(static_cast<size_t>(got));
    scrambler::apply(key, layerIndex, code.data(), code.size());
    return true;
}

// Returns an empty vector when the picture is too large or its code cannot be read. Pixels that
// the code does not reach stay 0.
std::vector<unsigned char> LayerDef::decodeCtbImage(kldlp::FileRead &file, unsigned int width,
                                                    unsigned int height, unsigned int layerIndex,
                                                    unsigned int key) const {
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    if (pixels >= MaxLayerPixels) {
        return {};
    }
    std::vector<unsigned char> code;
    if (!readCode(file, layerIndex, key, code)) {
        return {};
    }
    std::vector<unsigned char> image(static_cast<size_t>(pixels), 0);
    int position = 0;
    const int total = static_cast<int>(pixels);
    layercode::walkLayerCode(code.data(), code.size(), [&](unsigned int n, unsigned char gray) {
        // Runs beyond the image are dropped.
        int count = static_cast<int>(std::min<unsigned int>(n, static_cast<unsigned int>(total - position)));
        FillSpan(image, position, count, gray, 0);
        return position < total;
    });
    return image;
}

}  // namespace KLDLPV4
