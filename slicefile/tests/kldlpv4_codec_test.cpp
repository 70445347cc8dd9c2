/*
 * Tests three codecs and a scrambler: the run code of preview images, the run code of layers in a
 * file, and the sequence code that layers are converted to. Fixed examples pin the bytes first,
 * then generated images go through encoder and decoder, and refused inputs are spread among the
 * later tests. Layer code is read from a file, so LayerBlock writes it to a temporary one and
 * convert runs the conversion on it. Sequence code is checked by expanding it to one code per
 * pixel and comparing that with codes computed here from the grays.
 */
#include "kldlpv4/kldlpv4records.h"
#include "kldlpv4/kldlpv4write.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace KLDLPV4;

namespace {

Bytes repeat(size_t count, Bytes unit) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A layer block in a file of its own: 44 bytes of extended record, then the code. The entry points at it.
class LayerBlock {
public:
    // The size in the entry covers the extended record as well as the code. An extendedSize below
    // 44 makes a block too short to hold its record.
    explicit LayerBlock(const Bytes &code, unsigned extendedSize = 44) {
        Bytes block(extendedSize, 0);
        block.insert(block.end(), code.begin(), code.end());
        writeBytes(m_path, block);
        entry.m_DataAddress = 0;
        entry.m_DataSize = static_cast<unsigned>(block.size());
        file.open(m_path, 32);
    }
    // Members are initialized in the order they are declared, so the folder must stay above the
    // path that is built from it.
    TempFolder m_dir;
    std::string m_path = m_dir.file("layer.bin");
    LayerDef entry;
    kldlp::FileRead file;
};

// The output has room for exactly one byte per pixel, the most the code may take. An empty mask is
// passed as a null pointer, which means no mask.
Bytes convert(const Bytes &code, unsigned width, unsigned height, const Bytes &mask = {}, int maskRows = 0,
              int maskColumns = 0, int *lengthOut = nullptr) {
    LayerBlock block(code);
    Bytes out(static_cast<size_t>(width) * height, 0xEE);
    // Starts at -2 so that a length that was never set can be told from the -1 of a refusal. Both
    // give an empty result.
    int length = -2;
    block.entry.decodeCtbImage(block.file, width, height, 0, 0, out.data(), length,
                               mask.empty() ? nullptr : mask.data(), maskRows, maskColumns);
    if (lengthOut) {
        *lengthOut = length;
    }
    return length < 0 ? Bytes() : Bytes(out.begin(), out.begin() + length);
}

// The worked examples of the codecs, byte for byte.
TEST(CodecExamples, EncodeAndDecodeByteForByte) {
    enum Codec { PreviewEncode, PreviewDecode, LayerEncode, LayerDecode, SeqEncode, SeqConvert };
    struct Example {
        const char *name;
        Codec codec;
        unsigned width, height;
        // For SeqConvert this holds the layer code that is converted, not pixels.
        Bytes pixels;  // gray bytes, or R G B for previews
        Bytes code;
    };
    const Bytes white = {255, 255, 255};
    const Bytes red = {255, 0, 0};
    // clang-format off
    const std::vector<Example> examples = {
        {"preview: 3 equal pixels", PreviewEncode, 3, 1, repeat(3, white), {0xFF, 0xFF, 0x02, 0x30}},
        {"preview: 2 equal pixels", PreviewEncode, 2, 1, repeat(2, white), {0xDF, 0xFF, 0xDF, 0xFF}},
        {"preview: 4096 pixels", PreviewEncode, 4096, 1, repeat(4096, red), {0x20, 0xF8, 0xFE, 0x3F, 0x00, 0xF8}},
        {"preview: black first pixel joins the start", PreviewEncode, 2, 1, concat({{0, 0, 0}, white}),
         {0x00, 0x00, 0xDF, 0xFF}},
        {"preview: decode white run", PreviewDecode, 3, 1, repeat(3, {0xF8, 0xF8, 0xF8}), {0xFF, 0xFF, 0x02, 0x30}},
        {"preview: decode flagged blue", PreviewDecode, 3, 1, repeat(3, {0, 0, 8}), {0x21, 0x00, 0x02, 0x00}},
        {"preview: code ends inside a word", PreviewDecode, 2, 1, concat({{0xF8, 0xF8, 0xF8}, {0, 0, 0}}),
         {0xDF, 0xFF, 0x21}},
        {"layer: 200 lit", LayerEncode, 200, 1, Bytes(200, 255), {0xFF, 0x80, 0xC8}},
        {"layer: 1 lit", LayerEncode, 1, 1, {255}, {0x7F}},
        {"layer: 10 dark", LayerEncode, 10, 1, Bytes(10, 0), {0x80, 0x0A}},
        {"layer: 3-byte count", LayerEncode, 0x4000, 1, Bytes(0x4000, 255), {0xFF, 0xC0, 0x40, 0x00}},
        {"layer: decode 10 dark", LayerDecode, 10, 1, Bytes(10, 0), {0x80, 0x0A}},
        {"layer: count byte F5 means 1", LayerDecode, 1, 1, {3}, {0x81, 0xF5}},
        {"layer: code shorter than image", LayerDecode, 3, 1, {255, 0, 0}, {0x7F}},
        {"layer: code longer than image", LayerDecode, 10, 1, Bytes(10, 255), {0xFF, 0x80, 0xC8}},
        {"layer: 4-byte count", LayerDecode, 4, 1, Bytes(4, 5), {0x82, 0xE0, 0x00, 0x00, 0x04}},
        {"seq: 4x1", SeqEncode, 4, 1, {0, 255, 255, 255}, {0x80, 0x00, 0x00, 0x01}},
        {"seq: 400x1", SeqEncode, 400, 1, concat({Bytes(130, 200), Bytes(270, 0)}),
         {0xFF, 0xE1, 0x7D, 0xE1, 0x02, 0xFF, 0x45, 0xFF, 0x7D, 0xFF, 0x49}},
        {"seq: gray codes", SeqEncode, 10, 1, {0, 1, 2, 128, 200, 254, 254, 254, 254, 254},
         {0x80, 0x80, 0x80, 0xBE, 0xE1, 0xFC, 0x04}},
        {"seq: pending repeat", SeqEncode, 12, 1, concat({Bytes(6, 0), Bytes(6, 50)}), {0x80, 0xFF, 0x04, 0x98, 0x05}},
        {"seq: convert 1000 lit", SeqConvert, 1000, 1, {0xFF, 0x83, 0xE8},
         {0xFF, 0x00, 0x7D, 0x00, 0x7D, 0x00, 0x7D, 0x00, 0x78, 0x00, 0x7D, 0x00, 0x7D, 0x00, 0x7D, 0x00, 0x79}},
        {"seq: convert 300 lit", SeqConvert, 300, 1, {0xFF, 0x81, 0x2C},
         {0xFF, 0x00, 0x7D, 0x00, 0x16, 0x00, 0x7D, 0x00, 0x17}},
    };
    // clang-format on
    for (const Example &e : examples) {
        SCOPED_TRACE(e.name);
        switch (e.codec) {
            case PreviewEncode:
                // Each pixel is a 16-bit word, low byte first, and bit 0x20 says that a count word
                // follows. Three white pixels give 0xFFFF and 0x3002, the count being the pixels
                // less one. Two equal pixels are written twice without the flag, as 0xFFDF. A run
                // ends at 4095 pixels, so 4096 red ones need 0xF820, 0x3FFE and a single 0xF800.
                EXPECT_EQ(hex(PreView::encodeImg(e.pixels.data(), static_cast<unsigned>(e.pixels.size()))),
                          hex(e.code));
                break;
            case PreviewDecode: {
                PreView preview;
                preview.m_ResolutionX = e.width;
                preview.m_ResolutionY = e.height;
                // The count words 0x3002 and 0x0002 both mean three pixels, so the top four bits
                // don't matter when decoding. A lone last byte is dropped, and pixels without code
                // stay 0.
                EXPECT_EQ(hex(preview.decodeImg(e.code.data(), static_cast<unsigned>(e.code.size()))),
                          hex(e.pixels));
                break;
            }
            case LayerEncode:
                // The low seven bits are the gray without its lowest bit, and 0x80 says that a
                // count follows. The leading bits of the count give its length: 10 is 0x0A, 200 is
                // 0x80 0xC8, and 0x4000 is 0xC0 0x40 0x00.
                EXPECT_EQ(hex(LayerDef::encodeCtbImage(e.pixels.data(),
                                                       static_cast<unsigned>(e.pixels.size()), 0, 0)),
                          hex(e.code));
                break;
            case LayerDecode: {
                LayerBlock block(e.code);
                // The image size decides, not the code: a run that goes past the end is cut, and
                // pixels the code doesn't reach are 0. Gray bits 1 decode to 3, because every
                // nonzero value gets its lowest bit set.
                EXPECT_EQ(hex(block.entry.decodeCtbImage(block.file, e.width, e.height, 0, 0)),
                          hex(e.pixels));
                break;
            }
            case SeqEncode: {
                Bytes data = e.pixels;
                unsigned length = 0;
                // The code replaces the pixels in the same buffer. For 0, 255, 255, 255 in a width
                // of 4, the first pixel gives 0x80 and the second 0x00; the third starts the
                // second half and is written again as 0x00, and 0x01 repeats it once.
                LayerDef::encodeSeqData(e.width, e.height, data.data(), length);
                EXPECT_EQ(hex(Bytes(data.begin(), data.begin() + length)), hex(e.code));
                break;
            }
            case SeqConvert:
                // Repeats hold at most 125 pixels and stop at the half row. For 300 lit pixels the
                // first half is 1 + 1 + 125 + 1 + 22 = 150 and the second 1 + 125 + 1 + 23 = 150.
                EXPECT_EQ(hex(convert(e.pixels, e.width, e.height)), hex(e.code));
                break;
        }
    }
}

TEST(CodecExamples, ZeroMaskDarkensEveryPixelAndLiftsTheCellLimit) {
    // One cell of value 0: the lit run becomes gray 0 throughout, coded as 0xFF with full repeats.
    EXPECT_EQ(hex(convert({0xFF, 0x81, 0x2C}, 300, 1, {0}, 1, 1)), "80 FF 7D FF 16 FF 7D FF 17");
}

TEST(Scrambler, KeyZeroIsPlainAndTwiceRestores) {
    const Bytes gray = patternImage(40, 5, 1);
    const std::vector<unsigned char> plain = LayerDef::encodeCtbImage(gray.data(), 200, 0, 3);
    EXPECT_EQ(KLDLPV4Write::LayerRleCrypt(0, 3, plain), plain);

    const std::vector<unsigned char> layer1 = KLDLPV4Write::LayerRleCrypt(0x1234, 1, plain);
    const std::vector<unsigned char> layer2 = KLDLPV4Write::LayerRleCrypt(0x1234, 2, plain);
    EXPECT_NE(layer1, plain);
    EXPECT_NE(layer1, layer2);
    // Scrambling is its own inverse for the same key and layer index, so one function serves both
    // directions.
    EXPECT_EQ(KLDLPV4Write::LayerRleCrypt(0x1234, 1, layer1), plain);
    EXPECT_EQ(LayerDef::encodeCtbImage(gray.data(), 200, 0x1234, 1), layer1);

    // Decoding descrambles with the layer's own index.
    LayerBlock block(layer1);
    // The decoder takes the layer index before the key, while encodeCtbImage and LayerRleCrypt
    // take the key first. Both are numbers, so a swap would compile.
    const std::vector<unsigned char> image = block.entry.decodeCtbImage(block.file, 40, 5, 1, 0x1234);
    for (size_t i = 0; i < gray.size(); ++i) {
        ASSERT_EQ(image[i], quantizeGray(gray[i])) << i;
    }
    // A wrong index isn't reported as an error; it just yields another image.
    EXPECT_NE(block.entry.decodeCtbImage(block.file, 40, 5, 2, 0x1234), image);
}

TEST(LayerCode, RoundTripOverEveryCountForm) {
    // Runs of 1, 2, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF and 0x200000 pixels, alternating grays.
    Bytes gray;
    // Each pair is the last count of one form and the first of the next: 0x7F is the largest in
    // one byte, 0x3FFF in two and 0x1FFFFF in three.
    const unsigned runs[] = {1, 2, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 3};
    uint8_t value = 0;
    for (unsigned run : runs) {
        gray.insert(gray.end(), run, value);
        // The sum wraps at 256, but neighboring runs always differ by 77 modulo 256, so they stay
        // apart when the lowest bit of the gray is lost.
        value = static_cast<uint8_t>(value + 77);
    }
    std::vector<unsigned char> code =
        LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, 0);
    // The nine runs take about 26 bytes, so this limit would catch a run that is split into many
    // pieces.
    EXPECT_LT(code.size(), 40u);
    LayerBlock block(code);
    std::vector<unsigned char> image =
        block.entry.decodeCtbImage(block.file, static_cast<unsigned>(gray.size()), 1, 0, 0);
    ASSERT_EQ(image.size(), gray.size());
    for (size_t i = 0; i < gray.size(); ++i) {
        ASSERT_EQ(image[i], quantizeGray(gray[i])) << i;
    }
}

TEST(PreviewCode, RoundTripKeepsFiveSixFiveBits) {
    const unsigned w = 37, h = 11;
    Bytes rgb = patternPreview(w, h, 5);
    std::vector<unsigned char> code = PreView::encodeImg(rgb.data(), static_cast<unsigned>(rgb.size()));
    PreView preview;
    preview.m_ResolutionX = w;
    preview.m_ResolutionY = h;
    std::vector<unsigned char> back = preview.decodeImg(code.data(), static_cast<unsigned>(code.size()));
    ASSERT_EQ(back.size(), rgb.size());
    for (size_t p = 0; p < w * h; ++p) {
        ASSERT_EQ(back[3 * p], rgb[3 * p] & 0xF8) << p;
        ASSERT_EQ(back[3 * p + 1], rgb[3 * p + 1] & 0xF8) << p;  // green's lowest kept bit is the flag
        ASSERT_EQ(back[3 * p + 2], rgb[3 * p + 2] & 0xF8) << p;
    }

    // The record form takes B, G, R and reports the code's length.
    Bytes bgr(rgb.size());
    for (size_t p = 0; p < w * h; ++p) {
        bgr[3 * p] = rgb[3 * p + 2];
        bgr[3 * p + 1] = rgb[3 * p + 1];
        bgr[3 * p + 2] = rgb[3 * p];
    }
    preview.m_ImageLength = static_cast<unsigned>(bgr.size());
    preview.m_ImageData = bgr;
    // m_ImageLength goes in as the number of pixel bytes and comes out as the length of the code.
    EXPECT_EQ(preview.Encode(), code);
    EXPECT_EQ(preview.m_ImageLength, code.size());

    PreView huge;
    // 100000 x 100000 pixels are more than 32 bits can count, so the size has to be refused before
    // a buffer is made from it.
    huge.m_ResolutionX = 100000;
    huge.m_ResolutionY = 100000;
    EXPECT_TRUE(huge.decodeImg(code.data(), static_cast<unsigned>(code.size())).empty());
}

// Expands a sequence code back to one code byte per pixel (the first pixel keeps its first-byte code).
Bytes expandSeq(const Bytes &code) {
    Bytes codes;
    for (size_t i = 0; i < code.size(); ++i) {
        uint8_t b = code[i];
        // Only 1 to 125 are repeats, as 0x00 is the code of a fully lit pixel. The first byte is
        // never read as a repeat, so back() always has an element. For example 80 00 00 01 expands
        // to 80 00 00 00.
        if (i > 0 && b >= 1 && b <= 125) {
            codes.insert(codes.end(), b, codes.back());
        } else {
            codes.push_back(b);
        }
    }
    return codes;
}

// Fully lit and fully dark have codes of their own. Other grays fall into 0x80..0xFC, clear of the
// repeat counts: 200 gives 100 * 124 / 127 = 97 and so 0xE1.
uint8_t grayCode(uint8_t g) {
    return g == 255 ? 0x00 : g == 0 ? 0xFF : static_cast<uint8_t>(0x80 | ((g >> 1) * 124 / 127));
}

// Every pixel comes back with its own gray code, no repeat crosses a half, and the code fits the image.
void expectSeqDescribes(const Bytes &code, const Bytes &grays, unsigned width) {
    ASSERT_LE(code.size(), grays.size());
    Bytes codes = expandSeq(code);
    ASSERT_EQ(codes.size(), grays.size());
    // The first pixel tells only dark from bright, and its 0xFF means bright, whereas in later
    // bytes 0xFF is gray 0.
    EXPECT_EQ(codes[0], grays[0] <= 128 ? 0x80 : 0xFF);
    for (size_t p = 1; p < grays.size(); ++p) {
        ASSERT_EQ(codes[p], grayCode(grays[p])) << "pixel " << p;
    }
    // Walk the code again: a repeat must stay within the half of the pixel it repeats.
    const size_t half = width / 2;
    // p counts the pixels covered so far, so p - 1 is the pixel being repeated. With an odd width
    // the halves are width / 2 pixels counted on across row ends: a width of 7 gives groups of 3.
    size_t p = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (i > 0 && code[i] >= 1 && code[i] <= 125) {
            ASSERT_EQ((p - 1) / half, (p - 1 + code[i]) / half) << "repeat at byte " << i;
            p += code[i];
        } else {
            ++p;
        }
    }
}

TEST(SequenceCode, EncoderAndConverterDescribeTheImage) {
    struct Shape {
        unsigned width, height;
    };
    for (Shape s : {Shape{2, 3}, Shape{3, 4}, Shape{7, 5}, Shape{64, 9}, Shape{301, 7}, Shape{1000, 2}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Bytes gray = patternImage(s.width, s.height, s.width);
        Bytes quantized(gray.size());
        for (size_t i = 0; i < gray.size(); ++i) {
            quantized[i] = quantizeGray(gray[i]);
        }

        // A copy, because encodeSeqData overwrites its input and quantized is still needed for the
        // comparison.
        Bytes data = quantized;
        unsigned length = 0;
        LayerDef::encodeSeqData(s.width, s.height, data.data(), length);
        expectSeqDescribes(Bytes(data.begin(), data.begin() + length), quantized, s.width);

        std::vector<unsigned char> code =
            LayerDef::encodeCtbImage(gray.data(), static_cast<unsigned>(gray.size()), 0, 0);
        expectSeqDescribes(convert(code, s.width, s.height), quantized, s.width);

        // With a mask of 3 x 2 cells, each pixel's gray is scaled by its cell (cells of whole pixels).
        if (s.width % 2 == 0) {
            const Bytes mask = {255, 128, 0, 200, 64, 10};
            Bytes masked(quantized.size());
            for (size_t p = 0; p < masked.size(); ++p) {
                // Integer division picks the cell. In 64 x 9, column 40 of row 4 falls into mask
                // row 1 and column 1, value 200. In 1000 x 2 there are more mask rows than image
                // rows, and the third one goes unused.
                size_t my = (p / s.width) * 3 / s.height;
                size_t mx = (p % s.width) * 2 / s.width;
                // The product is rounded to the nearest gray, not cut, and the converter has to
                // agree on that to get the same codes.
                masked[p] = static_cast<uint8_t>(std::lround(mask[my * 2 + mx] * quantized[p] / 255.0f));
            }
            expectSeqDescribes(convert(code, s.width, s.height, mask, 3, 2), masked, s.width);
        }
    }
}

TEST(SequenceCode, RefusedInputs) {
    const Bytes code = {0xFF, 0x80, 0xC8};
    int length = 0;
    // The code would fill 1 x 200 exactly, so only the width can be the reason. Half of a width of
    // 1 is 0 pixels, which leaves no half row to work in.
    EXPECT_TRUE(convert(code, 1, 200, {}, 0, 0, &length).empty());
    EXPECT_EQ(length, -1);  // width below 2
    EXPECT_TRUE(convert(code, 4, 50, Bytes(5 * 5, 255), 5, 5, &length).empty());
    EXPECT_EQ(length, -1);  // mask wider than the image
    convert(code, 4, 50, Bytes(4, 255), 1, 4, &length);
    EXPECT_EQ(length, 200);  // a mask as wide as the image is fine: one pixel per cell

    Bytes data = {1, 2, 3};
    unsigned seqLength = 99;
    // A refusal sets the length to 0, replacing the 99, and leaves the pixels untouched.
    LayerDef::encodeSeqData(1, 3, data.data(), seqLength);
    EXPECT_EQ(seqLength, 0u);
    EXPECT_EQ(data, (Bytes{1, 2, 3}));
}

TEST(SequenceCode, RawReadChecksTheCodeNotTheBlock) {
    const unsigned w = 4, h = 3;
    // A code of exactly width x height bytes fits; one byte more does not.
    for (unsigned codeLength : {w * h, w * h + 1}) {
        SCOPED_TRACE(codeLength);
        Bytes code(codeLength, 0x42);
        LayerBlock block(code);
        // Room for the extended record and the code, plus 8 guard bytes that show a write past the
        // end.
        Bytes out(w * h + 44 + 8, 0xEE);
        int result = block.entry.decodeSeqData(block.file, reinterpret_cast<char *>(out.data()), w, h);
        if (codeLength == w * h) {
            // The whole block is copied, record included, so the result is 44 + 12 = 56 and the
            // code starts at byte 44.
            EXPECT_EQ(result, static_cast<int>(44 + w * h));
            EXPECT_EQ(out[44], 0x42);
            EXPECT_EQ(out[44 + w * h], 0xEE);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(out, Bytes(w * h + 44 + 8, 0xEE));
        }
    }
    // A block smaller than its extended record is refused, not wrapped around.
    LayerBlock small({}, 10);
    Bytes out(64, 0xEE);
    // In unsigned arithmetic 10 - 44 gives 4294967262, so the size has to be compared before the
    // record is subtracted.
    EXPECT_EQ(small.entry.decodeSeqData(small.file, reinterpret_cast<char *>(out.data()), w, h), -1);
    EXPECT_TRUE(small.entry.decodeCtbImage(small.file, w, h, 0, 0).empty());
    int length = 0;
    // This form reports the refusal through length, the one that returns a vector by leaving it
    // empty.
    small.entry.decodeCtbImage(small.file, w, h, 0, 0, out.data(), length, nullptr, 0, 0);
    EXPECT_EQ(length, -1);
}

TEST(LayerCode, BlocksOutsideTheFileAndHugeImagesAreRefused) {
    LayerBlock block({0x7F});
    block.entry.m_DataAddress = 10;  // runs past the end of the file
    EXPECT_TRUE(block.entry.decodeCtbImage(block.file, 1, 1, 0, 0).empty());
    block.entry.m_DataAddress = 0;
    block.entry.m_DataSize = 0xFFFFFFFFu;
    EXPECT_TRUE(block.entry.decodeCtbImage(block.file, 1, 1, 0, 0).empty());
    // 44 + 1 is the true size of the block, so the next refusal can only come from the image size:
    // 65535 x 65535 is 4294836225 pixels.
    block.entry.m_DataSize = 45;
    EXPECT_TRUE(block.entry.decodeCtbImage(block.file, 65535, 65535, 0, 0).empty());
    // The same block still decodes at a sensible size, which shows that the entry itself was good.
    EXPECT_EQ(block.entry.decodeCtbImage(block.file, 2, 1, 0, 0), (std::vector<unsigned char>{255, 0}));
}

}  // namespace
