// The preview record both print formats carry, and its picture code.
//
// A record is 32 bytes (width, height, where its code lies, the code's length, four reserved words, every
// number little-endian) followed by the code: 16-bit colour words, a word with the repeat flag followed by a
// run count. The formats differ only in which byte of a three-byte pixel goes to the word's top five bits;
// each format names its order as the parameter of BasicPreView (KLDLPV4::PreView, CTB::PreView).
#pragma once

#include "io/fileio.h"

#include <vector>

namespace kldlp {

// Preview colour word: RGB 5-6-5 whose lowest green bit flags a repeat count behind the word.
constexpr unsigned short REPEATRGB15MASK = 0x20;
constexpr unsigned int RLE16EncodingLimit = 0xFFF;
// Previews are small pictures; larger declared sizes are refused before anything is allocated.
constexpr unsigned long long MaxPreviewPixels = 4096ull * 4096ull;

// Which byte of a three-byte preview pixel goes to the colour word's top five bits: the first (RGB) or the
// last (BGR).
enum class PixelOrder { RGB, BGR };
// Preview code of pixelCount three-byte pixels.
std::vector<unsigned char> encodePreview(const unsigned char *pixels, unsigned int pixelCount,
                                         PixelOrder order);
// width x height x 3 bytes from length bytes of preview code (what the code does not reach stays 0); empty
// when the size exceeds MaxPreviewPixels.
std::vector<unsigned char> decodePreview(const unsigned char *code, unsigned int length, unsigned int width,
                                         unsigned int height, PixelOrder order);

// PictureOrder is the channel order of the pictures encodeImg takes and decodeImg gives back.
template <PixelOrder PictureOrder>
class BasicPreView {
public:
    // Writes the record and m_ImageLength bytes of m_ImageData, never more than it holds; returns the code
    // bytes written.
    long long Serialization(FileWrite &file) const;
    // Reads the record and its code. A code longer than the rest of the file is not read: the stream's read
    // error is set and m_ImageData stays empty.
    void DeSerialization(FileRead &file);
    static unsigned int size() { return 32; }

    // Preview code of byteCount / 3 pixels in PictureOrder.
    static std::vector<unsigned char> encodeImg(const unsigned char *pixels, unsigned int byteCount);
    static std::vector<unsigned char> Encode(const unsigned char *pixels, unsigned int byteCount);
    // Code of the record's own m_ImageData (m_ImageLength bytes of B, G, R pixels); m_ImageLength becomes the
    // code's length.
    std::vector<unsigned char> Encode();
    // Appends count pixels of one colour word to out.
    static void RleRGB15(std::vector<unsigned char> &out, unsigned int &count, unsigned short &colour);
    // m_ResolutionX x m_ResolutionY x 3 bytes in PictureOrder; empty when larger than MaxPreviewPixels.
    std::vector<unsigned char> decodeImg(const unsigned char *code, unsigned int length) const;

    unsigned int m_ResolutionX = 0;
    unsigned int m_ResolutionY = 0;
    unsigned int m_ImageOffset = 0;
    unsigned int m_ImageLength = 0;
    unsigned int m_Reserved[4] = {0, 0, 0, 0};
    std::vector<unsigned char> m_ImageData;  // the code (or, before Encode(), the B, G, R picture)
    // Where the last DeSerialization began and ended in its stream.
    long long m_BeginPos = 0;
    long long m_EndPos = 0;
};

extern template class BasicPreView<PixelOrder::RGB>;
extern template class BasicPreView<PixelOrder::BGR>;

}  // namespace kldlp
