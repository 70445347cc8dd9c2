// White data: the lit pixels of an 8-bit gray layer image as vertical runs of one gray value, each packed
// into 6 bytes (first row 13 bits, last row 13 bits, column 14 bits, gray 8 bits, big-endian).
#pragma once

#include "io/dlpimage.h"
#include "kldlp/kldlpstructure.h"

#include <vector>

namespace kldlp {

constexpr int kWhiteDataSize = 6;
// Largest row and column the packed fields can address; the writer refuses runs beyond them.
constexpr int kWhiteDataMaxRow = (1 << 13) - 1;
constexpr int kWhiteDataMaxColumn = (1 << 14) - 1;
// Pixels above this value are lit.
constexpr int kWhiteDataDarkLimit = 15;

// Packs a run. Rows and column are truncated to unsigned integers (negatives give 0) and cut to their
// field widths; endPoint.x is not stored.
void whiteData2Bits(const WhiteData &whiteData, unsigned char *bits);
void bits2WhiteData(const unsigned char *bits, WhiteData &whiteData);
// True when the run's rows and column are whole numbers that its packed fields hold unchanged.
bool whiteDataAddressable(const WhiteData &whiteData);

// Appends the runs of a width x height gray image, column by column; returns 0.
int grayDataVecWhiteData(const unsigned char *data, int width, int height, std::vector<WhiteData> &result);
// The same over a gray DlpImage; -1 (list unchanged) for any other pixel type.
int dlpImageGray2VecWhiteData(const DlpImage &image, std::vector<WhiteData> &result);
// The same scan, rows taken bottom-up when asked (row 0 is then the image's last row); returns the number
// of runs appended. The writer front ends pass their picture's width, height and pixel bytes.
int imageGray2VecWhiteData(const unsigned char *data, int width, int height, std::vector<WhiteData> &result,
                           bool bottomUp);
// Closes the open run (whiteData's gray between startPoint and endPoint) into result and opens the next
// one at row with the given gray.
void add2Result(WhiteData &whiteData, std::vector<WhiteData> &result, Vec2 &startPoint, Vec2 &endPoint,
                int row, int gray);
void add2Result_1(WhiteData &whiteData, std::vector<WhiteData> &result, Vec2 &startPoint, Vec2 &endPoint,
                  int row, int gray);

}  // namespace kldlp
