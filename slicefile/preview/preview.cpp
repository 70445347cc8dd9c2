// The preview record and its code (16-bit colour runs), shared by the kldlpv4 and CTB formats.
#include "preview/preview.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace kldlp {

namespace {

// Packs red into bits 11 to 15, green into 5 to 10 and blue into 0 to 4: (255, 128, 8) gives
// 0xFC01. Bit 5 is green's lowest bit, which appendRun replaces with the repeat flag.
unsigned short colourWord(unsigned char r, unsigned char g, unsigned char b) {
    return static_cast<unsigned short>((b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11));
}

// Low byte first, the order in which decodePreview puts the word together.
void pushWord(std::vector<unsigned char> &out, unsigned short word) {
    out.push_back(static_cast<unsigned char>(word & 0xFF));
    out.push_back(static_cast<unsigned char>(word >> 8));
}

// One or two pixels become plain words, longer runs a flagged word plus a two-byte count. The
// count is stored less one in 12 bits, so count must not exceed 4096. For 300 pixels repeat is 299
// (0x12B), written as 0x2B, 0x31; the decoder masks off the 0x30.
void appendRun(std::vector<unsigned char> &out, unsigned int count, unsigned short colour) {
    if (count == 0) {
        return;
    }
    if (count <= 2) {
        // A flag left set here would make the decoder take the next word for a count.
        unsigned short word = colour & ~REPEATRGB15MASK;
        for (unsigned int i = 0; i < count; ++i) {
            pushWord(out, word);
        }
        return;
    }
    pushWord(out, colour | REPEATRGB15MASK);
    unsigned int repeat = count - 1;
    out.push_back(static_cast<unsigned char>(repeat & 0xFF));
    out.push_back(static_cast<unsigned char>(((repeat >> 8) & 0x0F) | 0x30));
}

}  // namespace

std::vector<unsigned char> encodePreview(const unsigned char *pixels, unsigned int pixelCount,
                                         PixelOrder order) {
    std::vector<unsigned char> out;
    if (!pixels) {
        return out;
    }
    // Index of the byte that goes to the top five bits; 2 - top is then the opposite end of the
    // pixel, and green stays in the middle.
    const int top = order == PixelOrder::RGB ? 0 : 2;
    // Starting with colour 0 and count 0 needs no special first pixel: a black one extends the
    // run, another colour flushes a run of zero pixels, which writes nothing.
    unsigned short previous = 0;
    unsigned int count = 0;
    for (unsigned int i = 0; i < pixelCount; ++i) {
        const unsigned char *px = pixels + 3 * static_cast<size_t>(i);
        unsigned short word = colourWord(px[top], px[1], px[2 - top]);
        if (word != previous) {
            appendRun(out, count, previous);
            previous = word;
            count = 1;
        } else if (++count == RLE16EncodingLimit) {
            // A full run is flushed but its colour is kept, so the next equal pixel counts from 1
            // again. 5000 equal pixels become runs of 4095 and 905.
            appendRun(out, count, previous);
            count = 0;
        }
    }
    appendRun(out, count, previous);
    return out;
}

std::vector<unsigned char> decodePreview(const unsigned char *code, unsigned int length, unsigned int width,
                                         unsigned int height, PixelOrder order) {
    // Multiplied in 64 bits, so that large dimensions cannot wrap to a small product and pass the
    // limit.
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    if (pixels > MaxPreviewPixels) {
        return {};
    }
    std::vector<unsigned char> image(static_cast<size_t>(pixels) * 3, 0);
    if (!code) {
        return image;
    }
    const int top = order == PixelOrder::RGB ? 0 : 2;
    size_t out = 0;
    unsigned int in = 0;
    // Stops at whichever ends first, the code or the picture; a single leftover byte is ignored.
    while (in + 2 <= length && out < image.size()) {
        const unsigned short word = static_cast<unsigned short>(code[in] | (code[in + 1] << 8));
        unsigned int run = 1;
        if (word & REPEATRGB15MASK) {
            // A flagged word whose count is cut off is dropped and not drawn as one pixel.
            if (in + 4 > length) {
                break;
            }
            run = 1 + (code[in + 2] | ((code[in + 3] & 0x0F) << 8));
            in += 4;
        } else {
            in += 2;
        }
        unsigned char px[3];
        // The five kept bits return to the top of the byte and the low three become 0. 0xFC01
        // gives (248, 128, 8); the mask also removes the repeat flag from green.
        px[top] = static_cast<unsigned char>((word >> 8) & 0xF8);
        px[1] = static_cast<unsigned char>((word >> 3) & 0xF8);
        px[2 - top] = static_cast<unsigned char>((word << 3) & 0xF8);
        // A run longer than the rest of the picture is cut. The image size is a multiple of three,
        // so a whole pixel fits whenever out is below it.
        for (unsigned int i = 0; i < run && out < image.size(); ++i) {
            image[out++] = px[0];
            image[out++] = px[1];
            image[out++] = px[2];
        }
    }
    return image;
}

// ------------------------------------------------------------------------------------------------ record

template <PixelOrder PictureOrder>
long long BasicPreView<PictureOrder>::Serialization(FileWrite &file) const {
    file.writeLittleEndianUint32(m_ResolutionX);
    file.writeLittleEndianUint32(m_ResolutionY);
    file.writeLittleEndianUint32(m_ImageOffset);
    file.writeLittleEndianUint32(m_ImageLength);
    for (unsigned int word : m_Reserved) {
        file.writeLittleEndianUint32(word);
    }
    // Never more than the record really holds: the writers refuse such a record before they get here.
    const long long count = std::min<long long>(m_ImageLength, static_cast<long long>(m_ImageData.size()));
    if (count < m_ImageLength) {
        std::printf("error: preview holds %zu of %u picture bytes\n", m_ImageData.size(), m_ImageLength);
    }
    return file.writeRawDataEx(reinterpret_cast<const char *>(m_ImageData.data()), count);
}

template <PixelOrder PictureOrder>
void BasicPreView<PictureOrder>::DeSerialization(FileRead &file) {
    // The code is read from right behind the record; m_ImageOffset is stored but not used to seek.
    m_BeginPos = file.currentPosition();
    m_ResolutionX = file.readLittleEndianUint32();
    m_ResolutionY = file.readLittleEndianUint32();
    m_ImageOffset = file.readLittleEndianUint32();
    m_ImageLength = file.readLittleEndianUint32();
    for (unsigned int &word : m_Reserved) {
        word = file.readLittleEndianUint32();
    }
    // Drops the old picture and its storage first, so a failed read cannot leave earlier data
    // behind.
    std::vector<unsigned char>().swap(m_ImageData);
    // Compared with the rest of the file before allocating, so a damaged length does not ask for
    // gigabytes.
    if (m_ImageLength > 0 && static_cast<long long>(m_ImageLength) > file.remainingBytes()) {
        file.markReadError();
    } else if (m_ImageLength > 0) {
        try {
            m_ImageData.resize(m_ImageLength);
            const long long got =
                file.readRawDataEx(reinterpret_cast<char *>(m_ImageData.data()), m_ImageLength);
            // Trims to what arrived, with a negative result counting as 0. m_ImageLength keeps the
            // declared value and can then exceed the data held.
            m_ImageData.resize(static_cast<size_t>(std::max(0LL, got)));
        } catch (const std::bad_alloc &) {
            file.markReadError();
        }
    }
    m_EndPos = file.currentPosition();
}

template <PixelOrder PictureOrder>
void BasicPreView<PictureOrder>::RleRGB15(std::vector<unsigned char> &out, unsigned int &count,
                                          unsigned short &colour) {
    // count and colour are passed on by value and come back unchanged, although they are taken by
    // reference.
    appendRun(out, count, colour);
}

template <PixelOrder PictureOrder>
std::vector<unsigned char> BasicPreView<PictureOrder>::encodeImg(const unsigned char *pixels,
                                                                 unsigned int byteCount) {
    // One or two bytes left over after the last whole pixel are ignored.
    return encodePreview(pixels, byteCount / 3, PictureOrder);
}

template <PixelOrder PictureOrder>
std::vector<unsigned char> BasicPreView<PictureOrder>::Encode(const unsigned char *pixels,
                                                              unsigned int byteCount) {
    return encodeImg(pixels, byteCount);
}

template <PixelOrder PictureOrder>
std::vector<unsigned char> BasicPreView<PictureOrder>::Encode() {
    const unsigned int bytes =
        std::min<unsigned int>(m_ImageLength, static_cast<unsigned int>(m_ImageData.size()));
    // The order is fixed to BGR here, whatever PictureOrder is. m_ImageData still holds the
    // picture afterwards, so the caller must store the returned code there before Serialization.
    std::vector<unsigned char> code = encodePreview(m_ImageData.data(), bytes / 3, PixelOrder::BGR);
    m_ImageLength = static_cast<unsigned int>(code.size());
    return code;
}

template <PixelOrder PictureOrder>
std::vector<unsigned char> BasicPreView<PictureOrder>::decodeImg(const unsigned char *code,
                                                                 unsigned int length) const {
    // Decodes the code passed in, not m_ImageData; the record supplies just the dimensions.
    return decodePreview(code, length, m_ResolutionX, m_ResolutionY, PictureOrder);
}

// The member bodies live in this source, so these instantiations provide what the extern
// declarations in the header promise to other sources.
template class BasicPreView<PixelOrder::RGB>;
template class BasicPreView<PixelOrder::BGR>;

}  // namespace kldlp
