// The measured grids of a mask calibration and the parsers that fill them from the fixture's data lines.
// Both grids carry a one-cell border on every side: grid point (row r, column c) lives in cell [r + 1][c + 1].
// Only the calibration thread writes them.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

template <typename T>
class LightGrid {
public:
    unsigned rows() const { return m_rows; }
    unsigned cols() const { return m_cols; }
    bool allocated() const { return m_rows > 0 && m_cols > 0; }
    bool contains(unsigned r, unsigned c) const { return r < m_rows && c < m_cols; }
    // Cell access; callers check contains() first (reading outside gives a zero, writing outside is dropped).
    T at(unsigned r, unsigned c) const { return contains(r, c) ? m_cells[index(r, c)] : T(); }
    void set(unsigned r, unsigned c, T v) {
        if (contains(r, c)) {
            m_cells[index(r, c)] = v;
        }
    }
    // Grows to at least rows x cols, keeping the cells it had; new cells are zero.
    void grow(unsigned rows, unsigned cols);
    void release() {
        m_rows = m_cols = 0;
        m_cells.clear();
    }

private:
    size_t index(unsigned r, unsigned c) const { return static_cast<size_t>(r) * m_cols + c; }
    unsigned m_rows = 0;
    unsigned m_cols = 0;
    std::vector<T> m_cells;
};

// Per point, how much the mask darkens it (255 minus its grey level).
extern LightGrid<unsigned char> g_nLigthData;
// Per point, the raw light reading of the fixture.
extern LightGrid<uint32_t> g_originalData;
// Highest, lowest light and uniformity of the last result line of the fixture (or of the last evaluation).
extern uint32_t g_nMAX;
extern uint32_t g_nMIN;
extern uint32_t g_nUNI;

void mallocForLightData(unsigned int rows, unsigned int cols);
void deleteForLightData(unsigned int rows, unsigned int cols);

void getDataFromString(QString field, unsigned int &value);
void getDataOtherFromString(QString field, unsigned int &value);
// Data lines: "value row column [raw]", "row column value [x raw]", a back-side line, and the "MAX" line.
void writeData(QString line, unsigned int &count);
void writeDataXYD(QString line, unsigned int &count);
void writeDataBack(QString line, unsigned int &count);
void writeOtherData(QString line);
// The blank-separated fields of the first line of a text, empty fields kept.
QStringList fieldsOfFirstLine(const QString &text);
