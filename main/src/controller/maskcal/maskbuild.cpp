/*
 * Turns a coarse measured grid into a full-size mask file, and the mask in use into the byte image
 * for the panel. On the first path rebuildFromGrid loads the stored grid and interpolate widens
 * every measured row, then blends neighbouring rows into a MaskFileWriter that is published after
 * the last one. On the second, panelImage takes the current mask, falls back to another grid if
 * that one does not divide the panel, and has encodePanelImage code it. The methods keep no state
 * between calls.
 */
#include "maskcal/maskbuild.h"

#include <QDebug>

#include <cstring>

#include "config/klparsefilemanager.h"
#include "maskfile/gridfile.h"
#include "config/logcategories.h"

namespace {

// The gaps of one direction: every gap gets step values, rem of them one more, spread by spacing.
struct Gaps {
    int step;
    int rem;
    int spacing;
    // measured must be at least 2, since measured - 1 is the divisor, and target not below it.
    // Stretching 3 values to 8 gives step 5 / 2 = 2, rem 1 and spacing (8 - 1) / 2 = 3.
    Gaps(int measured, int target)
        : step((target - measured) / (measured - 1)),
          rem((target - measured) % (measured - 1)),
          spacing((target - rem) / (rem + 1)) {}
    // Values inserted after the current measured value; counter and pos follow the line.
    int next(int &counter, int pos) const {
        // counter starts at 1 and numbers the extra value still to be placed, due once pos reaches
        // spacing * counter. Going from 3 to 8, the gap at pos 0 gets 2 values and the one at pos
        // 3 gets 3, so the last measured value lands on index 7.
        if (counter <= rem && spacing * counter <= pos) {
            ++counter;
            return step + 1;
        }
        return step;
    }
};

// Multiplying before dividing keeps small differences. The division truncates toward zero, so
// results lean toward a: halfway from 10 to 13 is 11, from 13 to 10 it is 12.
unsigned char between(unsigned char a, unsigned char b, int k, int parts) {
    return static_cast<unsigned char>(a + (k * (static_cast<int>(b) - static_cast<int>(a))) / parts);
}

unsigned char valueByte(unsigned char v) {
    // 255 has a code of its own; the other values keep the top bit set. 0 becomes 0x80, 128
    // becomes 0xBE and 254 becomes 0xFC, while 100 and 101 share a byte because the low bit is
    // dropped.
    if (v == 255) {
        return 0x00;
    }
    return static_cast<unsigned char>(0x80 | ((v >> 1) * 124 / 127));
}

}  // namespace

int MaskBuilder::rebuildFromGrid(int outRows, int outCols) {
    StoredGrid grid;
    if (const int read = readGridFile(grid); read < 0) {
        return read;
    }
    qCDebug(lcMaskCal) << "rowCount colCount==" << grid.rows << grid.cols << outRows << outCols;
    const int ret = interpolate(grid.cells.data(), outRows, outCols, grid.rows, grid.cols);
    qCDebug(lcMaskCal) << "generateCalData  out" << ret;
    // The -2 and -3 of interpolate are folded into -4, because -3 from this method already means a
    // file without a grid.
    return ret < 0 ? -4 : 0;
}

int MaskBuilder::interpolate(const unsigned char *in, int outRows, int outCols, int inRows, int inCols) {
    // The gaps need two measured values in each direction and room for them in the target.
    if (in == nullptr || inRows < 2 || inCols < 2 || outRows < inRows || outCols < inCols) {
        qCWarning(lcMaskCal) << "dealDataMultiple_2 refused" << outRows << outCols << inRows << inCols;
        return -2;
    }
    // A mask the loader would throw away for the white default must not replace a usable one, nor let the
    // run report a mask it did not get.
    if (!MaskFile::maskFitsPanel(outRows, outCols)) {
        qCWarning(lcMaskCal) << "dealDataMultiple_2 refused: the panel is not divisible by" << outRows << outCols;
        return -3;
    }
    const Gaps across(inCols, outCols);
    const Gaps down(inRows, outRows);
    qCDebug(lcMaskCal) << "curRowCount:" << inRows << "curColCount:" << inCols << "oth para:" << across.step << across.rem
             << across.spacing << down.step << down.rem << down.spacing;

    // Holds the measured rows at full output width. Blending downwards needs two finished
    // neighbours, so all rows are widened before the first is written.
    std::vector<std::vector<unsigned char>> wide(static_cast<size_t>(inRows),
                                                 std::vector<unsigned char>(static_cast<size_t>(outCols), 255));
    for (int r = 0; r < inRows; ++r) {
        const unsigned char *v = in + static_cast<size_t>(r) * inCols;
        std::vector<unsigned char> &out = wide[static_cast<size_t>(r)];
        int g = 1;
        int p = 0;
        for (int n = 0; n < inCols; ++n) {
            out[static_cast<size_t>(p)] = v[n];
            if (n == inCols - 1) {
                break;
            }
            const int L = across.next(g, p);
            for (int k = 1; k <= L; ++k) {
                out[static_cast<size_t>(p + k)] = between(v[n], v[n + 1], k, L + 1);
            }
            p += L + 1;
        }
    }

    MaskFileWriter file(outRows, outCols);
    int h = 1;
    int q = 0;
    std::vector<unsigned char> row(static_cast<size_t>(outCols));
    for (int r = 0; r < inRows; ++r) {
        file.appendRow(wide[static_cast<size_t>(r)].data());
        if (r == inRows - 1) {
            break;
        }
        const int L = down.next(h, q);
        for (int k = 1; k <= L; ++k) {
            for (int x = 0; x < outCols; ++x) {
                row[static_cast<size_t>(x)] =
                    between(wide[static_cast<size_t>(r)][static_cast<size_t>(x)],
                            wide[static_cast<size_t>(r + 1)][static_cast<size_t>(x)], k, L + 1);
            }
            file.appendRow(row.data());
        }
        q += L + 1;
    }
    // The measured rows and the blended ones between them now add up to outRows, so what is
    // published is complete.
    file.publish();
    return 0;
}

int MaskBuilder::interpolateByFactors(const unsigned char *in, int rowFactor, int colFactor, int inRows,
                                      int inCols) {
    if (in == nullptr || inRows < 1 || inCols < 1 || rowFactor < 1 || colFactor < 1) {
        return -2;
    }
    qCDebug(lcMaskCal) << "dealDataMultiple  --1-";
    // Equals (inRows - 1) * rowFactor + 1: 3 rows with factor 4 give 3 + 2 * 3 = 9. A single row
    // has no gap and stays single.
    const int outRows = inRows + (inRows - 1) * (rowFactor - 1);
    const int outCols = inCols + (inCols - 1) * (colFactor - 1);
    std::vector<std::vector<unsigned char>> wide(static_cast<size_t>(inRows));
    for (int r = 0; r < inRows; ++r) {
        const unsigned char *v = in + static_cast<size_t>(r) * inCols;
        for (int n = 0; n < inCols; ++n) {
            wide[static_cast<size_t>(r)].push_back(v[n]);
            for (int k = 1; n + 1 < inCols && k < colFactor; ++k) {
                wide[static_cast<size_t>(r)].push_back(between(v[n], v[n + 1], k, colFactor));
            }
        }
    }
    MaskFileWriter file(outRows, outCols);
    std::vector<unsigned char> row(static_cast<size_t>(outCols));
    for (int r = 0; r < inRows; ++r) {
        file.appendRow(wide[static_cast<size_t>(r)].data());
        for (int k = 1; r + 1 < inRows && k < rowFactor; ++k) {
            for (int x = 0; x < outCols; ++x) {
                row[static_cast<size_t>(x)] = between(wide[static_cast<size_t>(r)][static_cast<size_t>(x)],
                                                      wide[static_cast<size_t>(r + 1)][static_cast<size_t>(x)], k,
                                                      rowFactor);
            }
            file.appendRow(row.data());
        }
    }
    file.publish();
    return 0;
}

// Codes each mask row once as a line and repeats it for the lr panel rows it covers. cw and lr are
// rounded down, so the grid has to divide the panel exactly, which panelImage checks beforehand.
// Too few cells give an empty image.
std::vector<unsigned char> MaskBuilder::encodePanelImage(const MengMask &mask, int width, int height) {
    std::vector<unsigned char> image;
    const int R = mask.rows;
    const int C = mask.cols;
    // half is a divisor below; a panel narrower than two pixels has no image.
    if (width < 2 || height < 1 || R < 1 || C < 1 || mask.cells.size() < static_cast<size_t>(R) * C) {
        return image;
    }
    const int half = width / 2;
    const int cw = width / C;
    const int lr = height / R;
    std::vector<unsigned char> line;
    for (int i = 0; i < R; ++i) {
        line.clear();
        int p = 0;
        for (int j = 0; j < C; ++j) {
            const unsigned char v = mask.cells[static_cast<size_t>(i) * C + j];
            int rem = cw;
            while (rem > 0) {
                // The first pixel of the image is reduced to one of two codes, split at 128, and
                // has no run byte.
                if (i == 0 && p == 0) {
                    line.push_back(v <= 128 ? 0x80 : 0x00);
                    ++p;
                    --rem;
                    continue;
                }
                line.push_back(valueByte(v));
                const int q = p;
                ++p;
                --rem;
                const int run = rem < 125 ? rem : 125;
                // The run byte counts further pixels of the same value and must not cross the
                // middle of the line; if it would, the pixel goes out alone and the next one tries
                // again. For width 8 and one cell, a row after the first gives four lone values,
                // then the value with run 3 from pixel 4. A run of 0 is written too.
                if (q / half == (q + run) / half) {
                    line.push_back(static_cast<unsigned char>(run));
                    p += run;
                    rem -= run;
                }
            }
        }
        for (int copy = 0; copy < lr; ++copy) {
            const size_t at = image.size();
            image.insert(image.end(), line.begin(), line.end());
            // Repeats of the first line begin with the ordinary value byte instead of the two-way
            // code. It replaces one byte with one, so the line length stays the same.
            if (i == 0 && copy > 0 && !line.empty()) {
                image[at] = valueByte(mask.cells[0]);
            }
        }
    }
    image.push_back(0x80);
    return image;
}

unsigned char *MaskBuilder::panelImage(int &length) {
    std::shared_ptr<const MengMask> mask = MaskFile::currentMask();
    const int H = KLParseFileManager::getInstance()->getIntValueFromTorveMachine("OriginalResolutionY");
    const int W = KLParseFileManager::getInstance()->getIntValueFromTorveMachine("OriginalResolutionX");
    qCDebug(lcDisplay) << "static uchar* MengCalibrate::getClearDataBuf(int&)" << "rowCount:" << mask->rows
             << "colCount:" << mask->cols << "height:" << H << "width:" << W;
    length = 0;
    if (W < 2 || H < 1) {
        qCWarning(lcDisplay) << "static uchar* MengCalibrate::getClearDataBuf(int&)" << "no panel size, no image";
        return nullptr;
    }
    // The image pairs mask columns with the width and rows with the height; a grid that does not divide the
    // panel that way would leave pixels without a value, so the panel is left uncorrected instead.
    const auto covers = [W, H](const MengMask &m) {
        return W / m.cols > 0 && H / m.rows > 0 && W % m.cols == 0 && H % m.rows == 0;
    };
    MengMask chosen = *mask;
    if (!covers(chosen)) {
        qCWarning(lcDisplay) << "static uchar* MengCalibrate::getClearDataBuf(int&)" << "mask grid does not cover the panel";
        chosen = MengMask();
        // A single cell of 255 divides any panel size, so it is the last resort when the default
        // grid does not fit either.
        if (!covers(chosen)) {
            chosen.rows = 1;
            chosen.cols = 1;
            chosen.cells.assign(1, 255);
        }
    }
    const std::vector<unsigned char> image = encodePanelImage(chosen, W, H);
    length = static_cast<int>(image.size());
    qCDebug(lcDisplay) << "static uchar* MengCalibrate::getClearDataBuf(int&)" << " vecData.size() : " << length;
    // Empty when the mask holds fewer cells than rows * cols; an accepted mask yields at least the
    // closing 0x80.
    if (length < 1) {
        return nullptr;
    }
    auto *out = new unsigned char[image.size()];
    std::memcpy(out, image.data(), image.size());
    return out;
}
