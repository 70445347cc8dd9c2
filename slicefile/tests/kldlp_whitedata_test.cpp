// Span codec of kldlp layers: the scan of gray images into vertical runs and the 6-byte packing.
#include "kldlp/whitedata.h"
#include "slicefile_testing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kldlp;

namespace {

struct Span {
    int x, first, last, gray;
    bool operator==(const Span &o) const {
        return x == o.x && first == o.first && last == o.last && gray == o.gray;
    }
};

std::ostream &operator<<(std::ostream &out, const Span &r) {
    return out << "{x " << r.x << " rows " << r.first << ".." << r.last << " gray " << r.gray << "}";
}

// Both ends of a run must share one column, and Span keeps only that one. The casts to int drop
// fractions, so this is meant for runs whose coordinates are whole. The check is an EXPECT since
// ASSERT can't be used in a function that returns a value.
std::vector<Span> plain(const std::vector<WhiteData> &runs) {
    std::vector<Span> out;
    for (const WhiteData &w : runs) {
        EXPECT_EQ(w.m_StartPoint.x, w.m_EndPoint.x);
        out.push_back({int(w.m_StartPoint.x), int(w.m_StartPoint.y), int(w.m_EndPoint.y), w.m_Gray});
    }
    return out;
}

// Coordinates stay floats so that cases can hand the packer fractions, negatives and rows out of
// range.
WhiteData run(float x, float first, float last, int gray) {
    WhiteData w;
    w.m_StartPoint = Vec2(x, first);
    w.m_EndPoint = Vec2(x, last);
    w.m_Gray = gray;
    return w;
}

}  // namespace

TEST(KldlpWhiteData, ScanOfOneColumn) {
    struct Case {
        const char *name;
        Bytes column;
        std::vector<Span> runs;
    };
    // First and last row are both inclusive, so a single lit pixel has first == last. In {16, 15,
    // 16, 16} the 15 counts as dark and belongs to no run, which leaves rows 0..0 and 2..3.
    const std::vector<Case> cases = {
        {"all dark", {0, 15, 3, 15}, {}},
        {"fully lit", {255, 255, 255, 255}, {{0, 0, 3, 255}}},
        {"gap of dark splits", {255, 0, 255}, {{0, 0, 0, 255}, {0, 2, 2, 255}}},
        {"gray change splits", {255, 255, 200, 200}, {{0, 0, 1, 255}, {0, 2, 3, 200}}},
        {"16 is lit, 15 dark", {16, 15, 16, 16}, {{0, 0, 0, 16}, {0, 2, 3, 16}}},
        {"starts and ends dark", {0, 90, 90, 90, 7}, {{0, 1, 3, 90}}},
        {"every row another gray", {30, 31, 32}, {{0, 0, 0, 30}, {0, 1, 1, 31}, {0, 2, 2, 32}}},
    };
    for (const Case &c : cases) {
        std::vector<WhiteData> runs;
        // With a width of 1 the buffer is the column itself. The result is 0 on success, even when
        // no run was found.
        EXPECT_EQ(grayDataVecWhiteData(c.column.data(), 1, static_cast<int>(c.column.size()), runs), 0);
        EXPECT_EQ(plain(runs), c.runs) << c.name;
    }
}

TEST(KldlpWhiteData, ColumnsLeftToRightAndRowOrder) {
    // 3 x 3, rows top to bottom.
    const Bytes image = {200, 0, 40, 200, 0, 40, 0, 255, 41};
    std::vector<WhiteData> runs = {run(9, 9, 9, 9)};  // the scanners append, never clear
    grayDataVecWhiteData(image.data(), 3, 3, runs);
    EXPECT_EQ(plain(runs), (std::vector<Span>{
                               {9, 9, 9, 9}, {0, 0, 1, 200}, {1, 2, 2, 255}, {2, 0, 1, 40}, {2, 2, 2, 41}}));

    std::vector<WhiteData> bottomUp;
    // This scanner returns the number of runs, not 0 for success. Bottom up, row r becomes 2 - r:
    // column 0 is lit in rows 0..1 and comes out as 1..2, and in column 2 the 41 of the last row
    // now precedes the 40.
    EXPECT_EQ(imageGray2VecWhiteData(image.data(), 3, 3, bottomUp, true), 4);
    EXPECT_EQ(plain(bottomUp),
              (std::vector<Span>{{0, 1, 2, 200}, {1, 0, 0, 255}, {2, 0, 0, 41}, {2, 1, 2, 40}}));
    std::vector<WhiteData> topDown;
    EXPECT_EQ(imageGray2VecWhiteData(image.data(), 3, 3, topDown, false), 4);
    EXPECT_EQ(plain(topDown), plain(std::vector<WhiteData>(runs.begin() + 1, runs.end())));
}

TEST(KldlpWhiteData, DlpImageMustBeGray) {
    DlpImage color(2, 2, DlpImage::PIXEL_COLOR16);
    color.needData();
    std::vector<WhiteData> runs = {run(1, 1, 1, 1)};
    // The refusal must leave the list as it was, so the run put in beforehand is still the only
    // one.
    EXPECT_EQ(dlpImageGray2VecWhiteData(color, runs), -1);
    EXPECT_EQ(runs.size(), 1u);

    DlpImage gray(2, 2);
    gray.needData();
    // Byte 3 of a 2 x 2 gray image is column 1, row 1, the last pixel scanned, so its run is the
    // last in the list.
    gray.bits()[3] = 99;
    EXPECT_EQ(dlpImageGray2VecWhiteData(gray, runs), 0);
    EXPECT_EQ(plain(runs).back(), (Span{1, 1, 1, 99}));
}

TEST(KldlpWhiteData, PackedBytes) {
    struct Case {
        const char *name;
        WhiteData in;
        Bytes bytes;
        Span back;
    };
    // The 48 bits hold, from the top: first row in 13, last row in 13, column in 14, gray in 8. In
    // "small", first row 1 ends in byte 1 as 0x08, last row 2 leaves its low two bits at the top
    // of byte 3 as 0x80, then come column 3 and gray 4. Larger values lose their high bits, as
    // gray 0x1A5 becomes 0xA5.
    const std::vector<Case> cases = {
        {"small", run(3, 1, 2, 4), {0x00, 0x08, 0x00, 0x80, 0x03, 0x04}, {3, 1, 2, 4}},
        {"every field full",
         run(16383, 8191, 8191, 255),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {16383, 8191, 8191, 255}},
        {"field borders",
         run(0x2A5, 0x1001, 0x0C03, 0x1A5),
         {0x80, 0x0B, 0x00, 0xC2, 0xA5, 0xA5},
         {0x2A5, 0x1001, 0x0C03, 0xA5}},
        {"row 8192 wraps to 0", run(0, 8192, 8192, 1), {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"column 16384 wraps to 0", run(16384, 0, 0, 1), {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"negatives become 0, fractions truncate",
         run(-5.5f, -1, 2.9f, 7),
         {0, 0, 0, 0x80, 0, 7},
         {0, 0, 2, 7}},
    };
    for (const Case &c : cases) {
        unsigned char bytes[6] = {};
        whiteData2Bits(c.in, bytes);
        EXPECT_EQ(hex(Bytes(bytes, bytes + 6)), hex(c.bytes)) << c.name;
        WhiteData back;
        bits2WhiteData(bytes, back);
        EXPECT_EQ(plain({back}), std::vector<Span>{c.back}) << c.name;
    }
}

TEST(KldlpWhiteData, PackingRoundTripsAddressableRuns) {
    for (int s : {0, 1, 255, 4096, 8191}) {
        for (int x : {0, 1, 1000, 16383}) {
            // For s above 4095 the last row lies before the first, for example 8191 and 0. The
            // packing keeps both as given and doesn't order them.
            WhiteData in =
                run(static_cast<float>(x), static_cast<float>(s), static_cast<float>(8191 - s), s & 0xFF);
            in.m_EndPoint.x = 77;  // not stored
            ASSERT_TRUE(whiteDataAddressable(in));
            unsigned char bytes[6];
            whiteData2Bits(in, bytes);
            WhiteData back;
            bits2WhiteData(bytes, back);
            EXPECT_EQ(plain({back}), (std::vector<Span>{{x, s, 8191 - s, s & 0xFF}}));
        }
    }
    // Column 16383 and row 8191 are the last that fit, and negative or fractional coordinates
    // would not survive packing either.
    EXPECT_FALSE(whiteDataAddressable(run(16384, 0, 0, 1)));
    EXPECT_FALSE(whiteDataAddressable(run(0, 0, 8192, 1)));
    EXPECT_FALSE(whiteDataAddressable(run(-1, 0, 0, 1)));
    EXPECT_FALSE(whiteDataAddressable(run(0, 0.5f, 1, 1)));
}
