// Sequence code: one code byte per gray level and short repeat counts, rows taken as two halves so that no
// repeat crosses from one half into the next; meant to be fed straight to the exposure hardware.
#include "kldlpv4/kldlpv4records.h"
#include "kldlpv4/layercode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace KLDLPV4 {

namespace {
// Grays 1 to 254 map to 0x80 to 0xFC: 128 gives 64 * 124 / 127 = 62, so 0xBE. Only white's 0x00
// has bit 7 clear, and repeat counts run from 1 to 125, so no count can be taken for a gray code.
unsigned char grayCode(unsigned int g) {
    if (g == 255) {
        return 0x00;
    }
    if (g == 0) {
        return 0xFF;
    }
    return static_cast<unsigned char>(0x80 | (((g >> 1) * 124) / 127));
}
}  // namespace

// One row of 8 white pixels becomes FF 00 02 00 03: FF for pixel 0, 00 02 for pixels 1 to 3, and
// 00 03 for pixels 4 to 7, because half is 4 and pixel 4 starts a new segment.
void LayerDef::encodeSeqData(unsigned int width, unsigned int height, unsigned char *data,
                             unsigned int &length) {
    length = 0;
    const unsigned long long total = static_cast<unsigned long long>(width) * height;
    // A width below 2 would make half 0, and the modulo below would divide by zero.
    if (!data || width < 2 || total == 0) {
        return;
    }
    const unsigned long long half = width / 2;
    unsigned long long w = 0;
    unsigned int repeat = 0;
    unsigned char previous = 0;
    // The write position never passes the read position: each pixel is read before its bytes are written.
    for (unsigned long long p = 0; p < total; ++p) {
        const unsigned char g = data[p];
        if (p == 0) {
            data[w++] = g <= 128 ? 0x80 : 0xFF;
        } else if (p == 1) {
            data[w++] = grayCode(g);
            previous = g;
        } else if (p % half == 0) {
            if (repeat > 0) {
                data[w++] = static_cast<unsigned char>(repeat);
                repeat = 0;
            }
            data[w++] = grayCode(g);
            previous = g;
        } else if (repeat == 125) {
            // The next pixel gets its own code even if its gray is the same. Two bytes fit here
            // because the 125 repeated pixels wrote none.
            data[w++] = 125;
            data[w++] = grayCode(g);
            previous = g;
            repeat = 0;
        } else if (g == previous) {
            ++repeat;
        } else {
            if (repeat > 0) {
                data[w++] = static_cast<unsigned char>(repeat);
                repeat = 0;
            }
            data[w++] = grayCode(g);
            previous = g;
        }
    }
    if (repeat > 0) {
        data[w++] = static_cast<unsigned char>(repeat);
    }
    length = static_cast<unsigned int>(w);
}

// Copies the block as stored, without descrambling it. For 100 x 50 pixels the code may take 5000
// bytes, so the block at most 5044.
int LayerDef::decodeSeqData(kldlp::FileRead &file, char *out, unsigned int width, unsigned int height) const {
    if (!out || m_DataSize < m_LayerDefExSize) {
        return -1;
    }
    // The code after the extended record is what must fit one byte per pixel.
    const unsigned long long codeLength = m_DataSize - m_LayerDefExSize;
    if (codeLength > static_cast<unsigned long long>(width) * height || m_DataSize > 0x7FFFFFFFu) {
        return -1;
    }
    if (!file.isOpenFile() || !dataInFile(file.fileLength()) || file.seek(m_DataAddress, SEEK_SET) < 0) {
        return -1;
    }
    if (file.readRawDataEx(out, m_DataSize) != static_cast<long long>(m_DataSize)) {
        return -1;
    }
    return static_cast<int>(m_DataSize);
}

void LayerDef::decodeCtbImage(kldlp::FileRead &file, unsigned int width, unsigned int height,
                              unsigned int layerIndex, unsigned int key, unsigned char *out, int &outLength,
                              const unsigned char *mask, int maskRows, int maskColumns) const {
    outLength = -1;
    const unsigned long long total = static_cast<unsigned long long>(width) * height;
    if (!out || width < 2 || total >= MaxLayerPixels) {
        return;
    }
    const bool maskSet = mask && maskRows > 0 && maskColumns > 0;
    // More columns than pixels would make cellWidth 0, which is a divisor below.
    if (maskSet && static_cast<unsigned int>(maskColumns) > width) {
        return;
    }
    std::vector<unsigned char> code;
    if (!readCode(file, layerIndex, key, code)) {
        return;
    }

    const unsigned long long W = width;
    const unsigned long long H = height;
    const unsigned long long half = W / 2;
    unsigned long long p = 0;
    size_t o = 0;

    layercode::walkLayerCode(code.data(), code.size(), [&](unsigned int runLength, unsigned char g) {
        // Clips the run to the pixels still missing, so an overlong code cannot write past the
        // image.
        unsigned long long n = std::min<unsigned long long>(runLength, total - p);
        if (n == 0) {
            return p < total;
        }
        const bool runMasked = maskSet && g != 0;
        const unsigned long long cellWidth =
            runMasked ? W / static_cast<unsigned long long>(maskColumns) : half;
        auto grayAt = [&](unsigned long long pixel) -> unsigned char {
            if (!runMasked) {
                return g;
            }
            // With W = 96 and 8 mask columns, pixel column 30 falls in mask column 2. A mask value
            // of 128 turns gray 200 into 100.
            unsigned long long my = ((pixel / W) * static_cast<unsigned long long>(maskRows)) / H;
            unsigned long long mx = ((pixel % W) * static_cast<unsigned long long>(maskColumns)) / W;
            float scaled = static_cast<float>(mask[my * static_cast<unsigned long long>(maskColumns) + mx]) *
                           static_cast<float>(g) / 255.0f;
            return static_cast<unsigned char>(std::lroundf(scaled));
        };

        if (p == 0) {
            out[o++] = grayAt(0) <= 128 ? 0x80 : 0xFF;
            p = 1;
            --n;
        }
        while (n > 0) {
            const unsigned long long c = p;
            const unsigned char gp = grayAt(c);
            out[o++] = grayCode(gp);
            p = c + 1;
            --n;

            unsigned long long limit = 125;
            if (gp != 0 && cellWidth >= 1 && cellWidth <= 125) {
                limit = cellWidth - 1;
            }
            unsigned long long repeat;
            if (n <= limit) {
                if (n == 0) {
                    break;
                }
                // A remainder that crosses the half is not split; its pixels are coded singly
                // until the rest fits. With half 8, c = 5 and n = 5, pixels 5 to 8 get single
                // codes, then a repeat of 2 follows.
                if (c / half != (c + n) / half) {
                    continue;
                }
                repeat = n;
            } else if (c / half == (c + limit) / half) {
                repeat = limit;
            } else {
                // Fills up to the boundary; a result equal to half means p already stands on it.
                repeat = half - (p % half);
                if (repeat == half) {
                    continue;
                }
            }
            if (runMasked && gp != 0) {
                // Halving may stop short of the cell's edge, and the next turn codes the rest.
                // With cellWidth 12 and c = 5, a repeat of 11 drops to 5.
                while (repeat > 0 && (c % W) / cellWidth != ((c + repeat) % W) / cellWidth) {
                    repeat /= 2;
                }
            }
            // A repeat of 0 would add a byte without a pixel; at most one byte per pixel keeps out in bounds.
            if (repeat == 0) {
                continue;
            }
            out[o++] = static_cast<unsigned char>(repeat & 0x7F);
            p += repeat;
            n -= repeat;
        }
        return p < total;
    });
    // Counts only the pixels the code reached, since a short code is not padded; the total below
    // 2^28 keeps the cast in range.
    outLength = static_cast<int>(o);
}

}  // namespace KLDLPV4
