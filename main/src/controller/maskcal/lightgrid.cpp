/*
 * Keeps the measured grids and the latest result figures in globals and fills them from the
 * fixture's text lines. mallocForLightData must size the grids before data arrives, because points
 * without a cell are dropped. Each data line is split at blanks and turned into numbers by
 * position, then storePoint shifts the point past the border and counts it.
 */
#include "maskcal/lightgrid.h"

#include <QDebug>
#include <QStringList>
#include "config/logcategories.h"

LightGrid<unsigned char> g_nLigthData;
LightGrid<uint32_t> g_originalData;
uint32_t g_nMAX = 0;
uint32_t g_nMIN = 0;
uint32_t g_nUNI = 0;

template <typename T>
void LightGrid<T>::grow(unsigned rows, unsigned cols) {
    if (rows <= m_rows && cols <= m_cols) {
        return;
    }
    // Each dimension keeps its larger size: a 5 x 10 grid asked for 8 x 4 becomes 8 x 10.
    const unsigned newRows = rows > m_rows ? rows : m_rows;
    const unsigned newCols = cols > m_cols ? cols : m_cols;
    std::vector<T> cells(static_cast<size_t>(newRows) * newCols, T());
    for (unsigned r = 0; r < m_rows; ++r) {
        for (unsigned c = 0; c < m_cols; ++c) {
            // index() still uses the old column count here, so m_cols may change only after the
            // copy; a plain block copy would misplace rows once the width grows.
            cells[static_cast<size_t>(r) * newCols + c] = m_cells[index(r, c)];
        }
    }
    m_cells.swap(cells);
    m_rows = newRows;
    m_cols = newCols;
}

// grow() is defined in this file, so every cell type used elsewhere needs an instantiation here to
// link.
template class LightGrid<unsigned char>;
template class LightGrid<uint32_t>;

// Both sizes must include the border, since storePoint writes to row + 1 and column + 1.
void mallocForLightData(unsigned int rows, unsigned int cols) {
    // A later run may measure a larger grid than the first one: the grids grow instead of being read past.
    if (!g_nLigthData.contains(rows - 1, cols - 1)) {
        qCDebug(lcMaskCal) << "sizeof(uint32_t*)" << 4;
        g_nLigthData.grow(rows, cols);
    }
    if (!g_originalData.contains(rows - 1, cols - 1)) {
        qCDebug(lcMaskCal) << "sizeof(uint32_t**)" << 4;
        g_originalData.grow(rows, cols);
    }
}

void deleteForLightData(unsigned int, unsigned int) {
    g_nLigthData.release();
    g_originalData.release();
}

void getDataFromString(QString field, unsigned int &value) {
    // Skips one leading character; a field without a valid number becomes 0 and is not reported.
    value = field.mid(1).trimmed().toUInt();
}

void getDataOtherFromString(QString field, unsigned int &value) {
    value = field.mid(3).trimmed().toUInt();
}

QStringList fieldsOfFirstLine(const QString &text) {
    return text.section('\n', 0, 0).split(' ');
}

namespace {

// An empty field still takes a place, as 0, so a doubled blank shifts the fields behind it.
QList<unsigned> numbers(const QStringList &fields) {
    QList<unsigned> out;
    for (const QString &f : fields) {
        unsigned v = 0;
        getDataFromString(f, v);
        out << v;
    }
    return out;
}

void storePoint(unsigned row, unsigned col, unsigned value, const uint32_t *raw, unsigned int &count) {
    // Row and column come from the fixture: a point outside the grid of this run is dropped.
    if (!g_nLigthData.contains(row + 1, col + 1)) {
        qCWarning(lcMaskCal) << "fixture point outside the grid" << row << col;
        return;
    }
    // Only the low byte is kept: 300 would be stored as 44.
    g_nLigthData.set(row + 1, col + 1, static_cast<unsigned char>(value & 0xff));
    ++count;
    // Without a raw reading the cell keeps its earlier value instead of being overwritten with 0.
    if (raw != nullptr) {
        g_originalData.set(row + 1, col + 1, *raw);
    }
}

}  // namespace

void writeData(QString line, unsigned int &count) {
    const QList<unsigned> f = numbers(fieldsOfFirstLine(line));
    if (f.size() < 3) {
        return;
    }
    const uint32_t raw = f.size() >= 4 ? f[3] : 0;
    storePoint(f[1], f[2], f[0], f.size() >= 4 ? &raw : nullptr, count);
}

void writeDataXYD(QString line, unsigned int &count) {
    const QList<unsigned> f = numbers(fieldsOfFirstLine(line));
    if (f.size() < 3) {
        return;
    }
    const uint32_t raw = f.size() >= 5 ? f[3] : 0;
    storePoint(f[0], f[1], f[2], f.size() >= 5 ? &raw : nullptr, count);
}

// The count stays untouched: these lines are only logged and do not add to the run's points.
void writeDataBack(QString line, unsigned int &) {
    const QList<unsigned> f = numbers(fieldsOfFirstLine(line));
    if (f.size() >= 3) {
        qCDebug(lcMaskCal) << "back data" << f[0] << f[1] << f[2];
    }
}

void writeOtherData(QString line) {
    const QStringList fields = fieldsOfFirstLine(line);
    // A short line leaves the previous three figures in place.
    if (fields.size() < 3) {
        return;
    }
    getDataOtherFromString(fields[0], g_nMAX);
    getDataOtherFromString(fields[1], g_nMIN);
    getDataOtherFromString(fields[2], g_nUNI);
    qCDebug(lcMaskCal) << "g_nMAX g_nMIN g_nUNI: " << g_nMAX << g_nMIN << g_nUNI;
}
