/*
 * Turns an 8-bit gray picture into vertical runs of one gray value and converts single runs to and
 * from their 6-byte packed form. The three image entry points share scanColumns, which walks the
 * picture column by column and appends to the caller's list, so existing runs stay in it. Packing
 * cuts values to their fields without reporting it, so whiteDataAddressable has to be asked
 * beforehand if a run may lie out of range.
 */
#include "kldlp/whitedata.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kldlp {

namespace {

// Truncated to an unsigned integer and cut to the field; negatives, NaN and infinities give 0.
uint32_t fieldValue(float value, uint32_t mask) {
    // The fmod keeps the cast within 32 bits, since converting a larger double to uint32_t is
    // undefined. With the 13-bit mask, 8195.7 becomes 8195 and then 3.
    const double v = value;
    if (!(v > 0) || !std::isfinite(v)) {
        return 0;
    }
    return static_cast<uint32_t>(std::fmod(std::trunc(v), 4294967296.0)) & mask;
}

// NaN fails the first comparison, so it never fits.
bool fitsField(float value, int max) {
    return value >= 0 && value <= static_cast<float>(max) && std::trunc(value) == value;
}

using CloseRun = void (*)(WhiteData &, std::vector<WhiteData> &, Vec2 &, Vec2 &, int, int);

// One pass, column by column; rows counted from the first row taken.
void scanColumns(const unsigned char *data, int width, int height, bool bottomUp,
                 std::vector<WhiteData> &result, CloseRun closeRun) {
    if (!data || width <= 0 || height <= 0) {
        return;
    }
    for (int x = 0; x < width; ++x) {
        WhiteData run;
        Vec2 startPoint(static_cast<float>(x), -1);
        Vec2 endPoint(static_cast<float>(x), -1);
        bool open = false;
        for (int y = 0; y < height; ++y) {
            const int imageRow = bottomUp ? height - 1 - y : y;
            // Rows lie exactly width bytes apart, with no padding; the index is computed in size_t
            // so that large pictures do not overflow int.
            const int v =
                data[static_cast<size_t>(imageRow) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            // A dark pixel does not close the run. The gap is noticed at the next lit pixel: with
            // 200 at rows 2 and 3 and 90 at row 5, row 5 exceeds 3 + 1, so 2 to 3 is closed and a
            // new run opens at 5.
            if (v <= kWhiteDataDarkLimit) {
                continue;
            }
            if (!open) {
                startPoint.y = endPoint.y = static_cast<float>(y);
                run.m_Gray = v;
                open = true;
            } else if (v != run.m_Gray || static_cast<float>(y) > endPoint.y + 1) {
                closeRun(run, result, startPoint, endPoint, y, v);
            } else {
                endPoint.y = static_cast<float>(y);
            }
        }
        // The last run of a column has no later lit pixel to close it.
        if (open) {
            run.m_StartPoint = startPoint;
            run.m_EndPoint = endPoint;
            result.push_back(run);
        }
    }
}

}  // namespace

// Rows 2 to 3 in column 5 with gray 200 pack to 0x001000C005C8, stored as 00 10 00 C0 05 C8.
void whiteData2Bits(const WhiteData &whiteData, unsigned char *bits) {
    const uint64_t s = fieldValue(whiteData.m_StartPoint.y, 0x1FFF);
    const uint64_t e = fieldValue(whiteData.m_EndPoint.y, 0x1FFF);
    const uint64_t x = fieldValue(whiteData.m_StartPoint.x, 0x3FFF);
    const uint64_t g = static_cast<uint64_t>(whiteData.m_Gray) & 0xFF;
    const uint64_t packed = s << 35 | e << 22 | x << 8 | g;
    for (int i = 0; i < kWhiteDataSize; ++i) {
        bits[i] = static_cast<unsigned char>(packed >> (8 * (kWhiteDataSize - 1 - i)));
    }
}

void bits2WhiteData(const unsigned char *bits, WhiteData &whiteData) {
    uint64_t packed = 0;
    for (int i = 0; i < kWhiteDataSize; ++i) {
        packed = packed << 8 | bits[i];
    }
    // One column is stored, so both end points get it.
    const float x = static_cast<float>((packed >> 8) & 0x3FFF);
    whiteData.m_StartPoint = Vec2(x, static_cast<float>((packed >> 35) & 0x1FFF));
    whiteData.m_EndPoint = Vec2(x, static_cast<float>((packed >> 22) & 0x1FFF));
    whiteData.m_Gray = static_cast<int>(packed & 0xFF);
}

bool whiteDataAddressable(const WhiteData &whiteData) {
    return fitsField(whiteData.m_StartPoint.y, kWhiteDataMaxRow) &&
           fitsField(whiteData.m_EndPoint.y, kWhiteDataMaxRow) &&
           fitsField(whiteData.m_StartPoint.x, kWhiteDataMaxColumn);
}

void add2Result(WhiteData &whiteData, std::vector<WhiteData> &result, Vec2 &startPoint, Vec2 &endPoint,
                int row, int gray) {
    whiteData.m_StartPoint = startPoint;
    whiteData.m_EndPoint = endPoint;
    // The finished run must be copied into the list before its points and gray are overwritten for
    // the next one.
    result.push_back(whiteData);
    startPoint.y = endPoint.y = static_cast<float>(row);
    whiteData.m_Gray = gray;
}

void add2Result_1(WhiteData &whiteData, std::vector<WhiteData> &result, Vec2 &startPoint, Vec2 &endPoint,
                  int row, int gray) {
    add2Result(whiteData, result, startPoint, endPoint, row, gray);
}

int grayDataVecWhiteData(const unsigned char *data, int width, int height, std::vector<WhiteData> &result) {
    scanColumns(data, width, height, false, result, add2Result);
    return 0;
}

int dlpImageGray2VecWhiteData(const DlpImage &image, std::vector<WhiteData> &result) {
    if (image.pixelType() != DlpImage::PIXEL_GRAY8) {
        std::printf("image must be gray\n");
        return -1;
    }
    return grayDataVecWhiteData(image.bits(), image.width(), image.height(), result);
}

int imageGray2VecWhiteData(const unsigned char *data, int width, int height, std::vector<WhiteData> &result,
                           bool bottomUp) {
    const size_t before = result.size();
    scanColumns(data, width, height, bottomUp, result, add2Result_1);
    return static_cast<int>(result.size() - before);
}

}  // namespace kldlp
