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

void ExposureImageBuilder::build(const unsigned char *code, size_t length, unsigned char *out) const {
    if (out == nullptr || m_width <= 0 || m_height <= 0) {
        return;
    }
    const auto &factor = maskFactorTable();
    const size_t lineBytes = static_cast<size_t>(m_width) * 4;
    unsigned char *const end = out + lineBytes * static_cast<size_t>(m_height);
    const auto *unlit = reinterpret_cast<const unsigned char *>(m_unlitLine.data());

    // Where the next pixel goes, its line and band; the pixel under way (k of its 3 sub-pixels known).
    unsigned char *o = out;
    unsigned char *lineStart = out;
    unsigned char *lineEnd = out + lineBytes;
    int y = 0;
    int band = 0;
    int nextBandAt = m_bands > 1 ? m_bandHeight : m_height;
    const unsigned char *lit = reinterpret_cast<const unsigned char *>(m_litLines.data());
    const unsigned char *maskLine = m_maskLines.data();
    unsigned char part[3] = {0, 0, 0};
    unsigned k = 0;

    const auto nextLine = [&] {
        ++y;
        lineStart = o;
        lineEnd = o + lineBytes;
        if (y == nextBandAt && band < m_bands - 1) {
            ++band;
            nextBandAt = band < m_bands - 1 ? nextBandAt + m_bandHeight : m_height;
            lit = reinterpret_cast<const unsigned char *>(m_litLines.data() +
                                                          static_cast<size_t>(band) * m_width);
            maskLine = m_maskLines.data() + static_cast<size_t>(band) * m_width;
        }
    };
    const auto emitPart = [&] {
        const auto &f = factor[maskLine[(o - lineStart) / 4]];
        store(o, pixel(f[part[2]], f[part[1]], f[part[0]]));
        o += 4;
        k = 0;
        if (o == lineEnd) {
            nextLine();
        }
    };

    KLDLPV4::layercode::walkLayerCode(code, length, [&](unsigned int n, unsigned char gray) {
        if (k != 0) {
            while (n != 0 && k < 3) {
                part[k++] = gray;
                --n;
            }
            if (k < 3) {
                return true;
            }
            emitPart();
            if (o == end) {
                return false;
            }
        }
        size_t whole = n / 3;
        while (whole != 0) {
            const size_t span = std::min(whole, static_cast<size_t>(lineEnd - o) / 4);
            const size_t x = static_cast<size_t>(o - lineStart);
            if (gray == 0) {
                std::memcpy(o, unlit, span * 4);
            } else if (gray == 255) {
                std::memcpy(o, lit + x, span * 4);
            } else {
                const unsigned char *m = maskLine + x / 4;
                for (size_t i = 0; i < span; ++i) {
                    const unsigned char v = factor[m[i]][gray];
                    store(o + i * 4, pixel(v, v, v));
                }
            }
            o += span * 4;
            whole -= span;
            if (o == lineEnd) {
                nextLine();
                if (o == end) {
                    return false;
                }
            }
        }
        for (unsigned i = n % 3; i != 0; --i) {
            part[k++] = gray;
        }
        return true;
    });

    // The code ended early: the rest of the layer is unlit.
    if (o != end && k != 0) {
        while (k < 3) {
            part[k++] = 0;
        }
        emitPart();
    }
    while (o != end) {
        const size_t span = static_cast<size_t>(lineEnd - o);
        std::memcpy(o, unlit, span);
        o += span;
        nextLine();
    }
}
