// The mask file read by its byte layout, not through the program's reader: the tests judge what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MaskFileBytes {
    int rows = 0;
    int cols = 0;
    std::vector<unsigned char> cells;
    int at(int r, int c) const { return cells[static_cast<size_t>(r * cols + c)]; }
};

// rows and columns as big-endian words at 20 and 24, the cells from 28 on; empty when the file is shorter.
template <typename Bytes>
MaskFileBytes readMaskFileBytes(const Bytes &bytes) {
    MaskFileBytes m;
    if (bytes.size() < 28) {
        return m;
    }
    const auto be32 = [&bytes](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return static_cast<int>(v);
    };
    m.rows = be32(20);
    m.cols = be32(24);
    m.cells.assign(bytes.begin() + 28, bytes.end());
    return m;
}
