/*
 * Turns the calibration grid into comma-separated text and back. The writer puts a comma after
 * each number and the reader takes its column count from the commas of the first line, so the two
 * must change together. Reading clamps cells to one byte while writing keeps the numbers it is
 * given, so a value above 255 does not survive the round trip.
 */
#include "maskfile/gridfile.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include "devroot_qt.h"
#include "maskfile/maskfile.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

int readGridFile(StoredGrid &grid) {
    const QString csvPath = devicePath(MENG_ORG_DATA_FILE_PATH);
    if (!QFileInfo::exists(csvPath)) {
        return -1;
    }
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly)) {
        qCWarning(lcMaskCal) << "open file fail:" << MENG_ORG_DATA_FILE_PATH;
        return -1;
    }
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n');
    csv.close();
    // Each number brings its own comma, so "12,34," has two columns. An empty file still splits
    // into one empty line, which gives 0 and ends in -3 with the caller's grid untouched.
    const int cols = lines.first().count(',');
    if (cols == 0) {
        qCWarning(lcMaskCal) << "no grid in" << MENG_ORG_DATA_FILE_PATH << ": its first line holds no ','";
        return -3;
    }
    grid = StoredGrid();
    grid.cols = cols;
    for (const QString &line : lines) {
        const QStringList parts = line.split(',');
        if (parts.size() < cols) {
            break;
        }
        for (int k = 0; k < cols; ++k) {
            // Text that is no number becomes 0, while 300 and -1 both become 255.
            const int v = parts[k].toInt();
            grid.cells.push_back(static_cast<unsigned char>(v > 255 || v < 0 ? 255 : v));
        }
        ++grid.rows;
    }
    return 0;
}

int writeGridFile(const QString &path, unsigned rows, unsigned cols,
                  const std::function<uint32_t(unsigned row, unsigned col)> &value, bool retry) {
    QByteArray text;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            text += QByteArray::number(value(r, c)) + ',';
        }
        text += '\n';
    }
    // The whole grid replaces the old one or nothing does; a second try after removing what may be in the way.
    if (writeFileAtomically(devicePath(path), text)) {
        return 0;
    }
    qCWarning(lcMaskCal) << "grid not written:" << path;
    if (!retry) {
        return -1;
    }
    QFile::remove(devicePath(path));
    return writeFileAtomically(devicePath(path), text) ? 0 : -1;
}
