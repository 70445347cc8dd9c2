// The calibration grid file /device/mengOrgData.csv (the lasting result of a calibration, from which the mask
// file is built) and its diagnostic copies in /tmp: one line per grid row, each number followed by ",".
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The grid of the calibration grid file, row-major, values above 255 or below 0 read as 255.
struct StoredGrid {
    int rows = 0;
    int cols = 0;
    std::vector<unsigned char> cells;
};

// Reads the calibration grid file: 0; -1 when it is missing or cannot be opened; -3 when its first line holds
// no ",". The column count is that of the first line; the grid ends at the first shorter line.
int readGridFile(StoredGrid &grid);

// Writes a rows x cols grid of numbers to the device path. With retry a file that cannot be opened is deleted
// and opened once more, and the failure logged: -1 when that fails too. Without retry a file that cannot be
// opened is left out quietly. 0 when written.
int writeGridFile(const QString &path, unsigned rows, unsigned cols,
                  const std::function<uint32_t(unsigned row, unsigned col)> &value, bool retry);
