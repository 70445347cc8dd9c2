#include "display/exposureimage.h"

#include <algorithm>
#include <cstring>

#include "kldlpv4/layercode.h"

namespace {

// One frame-buffer pixel: bytes 0, 1, 2 as given, byte 3 = 255, in memory order.
inline uint32_t pixel(unsigned char b0, unsigned char b1, unsigned char b2) {
    const unsigned char bytes[4] = {b0, b1, b2, 255};
    uint32_t p;
    std::memcpy(&p, bytes, 4);
    return p;
}

inline void store(unsigned char *at, uint32_t p) {
    std::memcpy(at, &p, 4);
}

}  // namespace

const std::array<std::array<unsigned char, 256>, 256> &maskFactorTable() {
    static const auto table = [] {
        std::array<std::array<unsigned char, 256>, 256> t{};
        for (int m = 0; m < 256; ++m) {
            for (int v = 0; v < 256; ++v) {
                t[m][v] = static_cast<unsigned char>(m * v / 255);
            }
        }
        return t;
    }();
    return table;
}

void ExposureImageBuilder::setPanel(int panelX, int panelY, std::shared_ptr<const MengMask> mask) {
    if (panelX == m_panelX && panelY == m_panelY && mask == m_mask) {
        return;
    }
    m_panelX = panelX;
    m_panelY = panelY;
    m_mask = std::move(mask);
    m_width = std::max(panelX / 3, 0);
    m_height = std::max(panelY, 0);
    // The same cells as the conversion: rows across the width (mirrored), columns down the height, cells
    // of at least one pixel, a pixel past the grid in the last cell.
    const bool useMask = m_mask && m_mask->rows > 2 && !m_mask->cells.empty();
    const int rows = useMask ? m_mask->rows : 1;
    m_bands = useMask ? m_mask->cols : 1;
    const int cellW = m_width / rows > 0 ? m_width / rows : 1;
    m_bandHeight = m_height / m_bands > 0 ? m_height / m_bands : 1;
    const size_t w = static_cast<size_t>(m_width);
    m_litLines.assign(w * static_cast<size_t>(m_bands), 0);
    m_maskLines.assign(w * static_cast<size_t>(m_bands), 255);
    m_unlitLine.assign(w, pixel(0, 0, 0));
    for (int c = 0; c < m_bands; ++c) {
        for (int x = 0; x < m_width; ++x) {
            const int r = std::min((m_width - 1 - x) / cellW, rows - 1);
            const unsigned char m = useMask ? m_mask->cells[static_cast<size_t>(r) * m_bands + c] : 255;
            m_maskLines[c * w + x] = m;
            m_litLines[c * w + x] = pixel(m, m, m);
        }
    }
}

namespace {

// Writes one image pixel by pixel from the code's runs: where the next pixel goes, its line and mask band,
// and the pixel under way (k of its 3 sub-pixels known).
class ImageWriter {
public:
    struct Lines {
        const uint32_t *lit;        // per band, the fully lit line
        const unsigned char *mask;  // per band, the mask values of a line
        const uint32_t *unlit;      // one unlit line
        int width, height, bands, bandHeight;
    };

    ImageWriter(const Lines &lines, unsigned char *out)
        : m_l(lines),
          m_factor(maskFactorTable()),
          m_lineBytes(static_cast<size_t>(lines.width) * 4),
          m_end(out + m_lineBytes * static_cast<size_t>(lines.height)),
          m_o(out),
          m_lineStart(out),
          m_lineEnd(out + m_lineBytes),
          m_nextBandAt(lines.bands > 1 ? lines.bandHeight : lines.height),
          m_lit(reinterpret_cast<const unsigned char *>(lines.lit)),
          m_maskLine(lines.mask) {}

    // One run of n sub-pixels of a grey; false once the image is full.
    bool run(unsigned int n, unsigned char gray) {
        if (m_k != 0) {
            while (n != 0 && m_k < 3) {
                m_part[m_k++] = gray;
                --n;
            }
            if (m_k < 3) {
                return true;
            }
            emitPart();
            if (m_o == m_end) {
                return false;
            }
        }
        if (!wholePixels(n / 3, gray)) {
            return false;
        }
        for (unsigned i = n % 3; i != 0; --i) {
            m_part[m_k++] = gray;
        }
        return true;
    }

    // The code ended early: the rest of the layer is unlit.
    void finish() {
        if (m_o != m_end && m_k != 0) {
            while (m_k < 3) {
                m_part[m_k++] = 0;
            }
            emitPart();
        }
        const auto *unlit = reinterpret_cast<const unsigned char *>(m_l.unlit);
        while (m_o != m_end) {
            const size_t span = static_cast<size_t>(m_lineEnd - m_o);
            std::memcpy(m_o, unlit, span);
            m_o += span;
            nextLine();
        }
    }

private:
    // Pixels of one grey, line by line: unlit ones a fill, fully lit ones a copy of the band's lit line,
    // others through the factor table. False once the image is full.
    bool wholePixels(size_t whole, unsigned char gray) {
        const auto *unlit = reinterpret_cast<const unsigned char *>(m_l.unlit);
        while (whole != 0) {
            const size_t span = std::min(whole, static_cast<size_t>(m_lineEnd - m_o) / 4);
            const size_t x = static_cast<size_t>(m_o - m_lineStart);
            if (gray == 0) {
                std::memcpy(m_o, unlit, span * 4);
            } else if (gray == 255) {
                std::memcpy(m_o, m_lit + x, span * 4);
            } else {
                const unsigned char *m = m_maskLine + x / 4;
                for (size_t i = 0; i < span; ++i) {
                    const unsigned char v = m_factor[m[i]][gray];
                    store(m_o + i * 4, pixel(v, v, v));
                }
            }
            m_o += span * 4;
            whole -= span;
            if (m_o == m_lineEnd) {
                nextLine();
                if (m_o == m_end) {
                    return false;
                }
            }
        }
        return true;
    }

    // The pixel whose three sub-pixels are known.
    void emitPart() {
        const auto &f = m_factor[m_maskLine[(m_o - m_lineStart) / 4]];
        store(m_o, pixel(f[m_part[2]], f[m_part[1]], f[m_part[0]]));
        m_o += 4;
        m_k = 0;
        if (m_o == m_lineEnd) {
            nextLine();
        }
    }

    // The next line, and at a band's end the next band's lines.
    void nextLine() {
        ++m_y;
        m_lineStart = m_o;
        m_lineEnd = m_o + m_lineBytes;
        if (m_y == m_nextBandAt && m_band < m_l.bands - 1) {
            ++m_band;
            m_nextBandAt = m_band < m_l.bands - 1 ? m_nextBandAt + m_l.bandHeight : m_l.height;
            m_lit = reinterpret_cast<const unsigned char *>(m_l.lit + static_cast<size_t>(m_band) * m_l.width);
            m_maskLine = m_l.mask + static_cast<size_t>(m_band) * m_l.width;
        }
    }

    const Lines m_l;
    const std::array<std::array<unsigned char, 256>, 256> &m_factor;
    const size_t m_lineBytes;
    unsigned char *const m_end;
    unsigned char *m_o;
    unsigned char *m_lineStart;
    unsigned char *m_lineEnd;
    int m_y = 0;
    int m_band = 0;
    int m_nextBandAt;
    const unsigned char *m_lit;
    const unsigned char *m_maskLine;
    unsigned char m_part[3] = {0, 0, 0};
    unsigned m_k = 0;
};

}  // namespace

void ExposureImageBuilder::build(const unsigned char *code, size_t length, unsigned char *out) const {
    if (out == nullptr || m_width <= 0 || m_height <= 0) {
        return;
    }
    ImageWriter writer({m_litLines.data(), m_maskLines.data(), m_unlitLine.data(), m_width, m_height, m_bands,
                        m_bandHeight},
                       out);
    KLDLPV4::layercode::walkLayerCode(code, length,
                                      [&writer](unsigned int n, unsigned char gray) { return writer.run(n, gray); });
    writer.finish();
}
