// Measured grid to mask: the calibration grid file, the interpolation into the mask file, the run mask copy
// and the diagnostic dumps.
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "devroot_qt.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalstate.h"
#include "display/mengcalibrate.h"
#include "config/logcategories.h"

namespace {

const char *const kMaskTmp = MENG_DATA_FILE_PATH "_tmp";

// The gaps of one direction: every gap gets step values, rem of them one more, spread by spacing.
struct Gaps {
    int step;
    int rem;
    int spacing;
    Gaps(int measured, int target)
        : step((target - measured) / (measured - 1)),
          rem((target - measured) % (measured - 1)),
          spacing((target - rem) / (rem + 1)) {}
    // Values inserted after the current measured value; counter and pos follow the line.
    int next(int &counter, int pos) const {
        if (counter <= rem && spacing * counter <= pos) {
            ++counter;
            return step + 1;
        }
        return step;
    }
};

unsigned char between(unsigned char a, unsigned char b, int k, int parts) {
    return static_cast<unsigned char>(a + (k * (static_cast<int>(b) - static_cast<int>(a))) / parts);
}

void removeAndSync(const QString &hostPath) {
    if (QFileInfo::exists(hostPath)) {
        QFile::remove(hostPath);
        ::sync();
    }
}

// Moves the finished temporary mask over the mask file in one step.
void publishMaskFile() {
    ::sync();
    if (std::rename(devicePath(kMaskTmp).toLocal8Bit().constData(),
                    devicePath(MENG_DATA_FILE_PATH).toLocal8Bit().constData()) != 0) {
        qCWarning(lcMaskCal) << "rename mask file fail";
    }
    ::sync();
}

bool openForWriting(QFile &file) {
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return true;
    }
    qCWarning(lcMaskCal) << "mengToolOriginal.csv  文件打开失败 1 ";
    removeAndSync(file.fileName());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return true;
    }
    qCWarning(lcMaskCal) << "mengToolOriginal.csv  文件打开失败 2";
    return false;
}

}  // namespace

int MengCalibrate::generateCalData() {
    const QString csvPath = devicePath(MENG_ORG_DATA_FILE_PATH);
    // The mask file is replaced only by a mask that was built: a mask imported without a grid file stays.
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
    const int cols = lines.first().count(',');
    if (cols == 0) {
        qCWarning(lcMaskCal) << "no grid in" << MENG_ORG_DATA_FILE_PATH << ": its first line holds no ','";
        return -3;
    }
    std::vector<unsigned char> cells;
    int rows = 0;
    for (const QString &line : lines) {
        const QStringList parts = line.split(',');
        if (parts.size() < cols) {
            break;
        }
        for (int k = 0; k < cols; ++k) {
            const int v = parts[k].toInt();
            cells.push_back(static_cast<unsigned char>(v > 255 || v < 0 ? 255 : v));
        }
        ++rows;
    }
    qCDebug(lcMaskCal) << "rowCount colCount==" << rows << cols << m_para.nMultipleRow << m_para.nMultipleCol;
    unsigned char *first = cells.data();
    const int ret = dealDataMultiple_2(&first, m_para.nMultipleRow, m_para.nMultipleCol, rows, cols);
    qCDebug(lcMaskCal) << "generateCalData  out" << ret;
    return ret < 0 ? -4 : 0;
}

int MengCalibrate::dealDataMultiple_2(unsigned char **cells, int outRows, int outCols, int inRows, int inCols) {
    // The gaps need two measured values in each direction and room for them in the target.
    if (cells == nullptr || *cells == nullptr || inRows < 2 || inCols < 2 || outRows < inRows || outCols < inCols) {
        qCWarning(lcMaskCal) << "dealDataMultiple_2 refused" << outRows << outCols << inRows << inCols;
        return -2;
    }
    // A mask the loader would throw away for the white default must not replace a usable one, nor let the
    // run report a mask it did not get.
    if (!maskFitsPanel(outRows, outCols)) {
        qCWarning(lcMaskCal) << "dealDataMultiple_2 refused: the panel is not divisible by" << outRows << outCols;
        return -3;
    }
    const unsigned char *in = *cells;
    const Gaps across(inCols, outCols);
    const Gaps down(inRows, outRows);
    qCDebug(lcMaskCal) << "curRowCount:" << inRows << "curColCount:" << inCols << "oth para:" << across.step << across.rem
             << across.spacing << down.step << down.rem << down.spacing;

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

    removeAndSync(devicePath(kMaskTmp));
    writerHeaderToFile(kMaskTmp, outRows, outCols);
    int h = 1;
    int q = 0;
    std::vector<unsigned char> row(static_cast<size_t>(outCols));
    for (int r = 0; r < inRows; ++r) {
        appendStreamToFile(kMaskTmp, wide[static_cast<size_t>(r)].data(), outCols, 0);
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
            appendStreamToFile(kMaskTmp, row.data(), outCols, 0);
        }
        q += L + 1;
    }
    publishMaskFile();
    return 0;
}

int MengCalibrate::dealDataMultiple(unsigned char **cells, int rowFactor, int colFactor, int inRows, int inCols) {
    if (cells == nullptr || *cells == nullptr || inRows < 1 || inCols < 1 || rowFactor < 1 || colFactor < 1) {
        return -2;
    }
    qCDebug(lcMaskCal) << "dealDataMultiple  --1-";
    const unsigned char *in = *cells;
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
    removeAndSync(devicePath(kMaskTmp));
    writerHeaderToFile(kMaskTmp, outRows, outCols);
    std::vector<unsigned char> row(static_cast<size_t>(outCols));
    for (int r = 0; r < inRows; ++r) {
        appendStreamToFile(kMaskTmp, wide[static_cast<size_t>(r)].data(), outCols, 0);
        for (int k = 1; r + 1 < inRows && k < rowFactor; ++k) {
            for (int x = 0; x < outCols; ++x) {
                row[static_cast<size_t>(x)] = between(wide[static_cast<size_t>(r)][static_cast<size_t>(x)],
                                                      wide[static_cast<size_t>(r + 1)][static_cast<size_t>(x)], k,
                                                      rowFactor);
            }
            appendStreamToFile(kMaskTmp, row.data(), outCols, 0);
        }
    }
    publishMaskFile();
    return 0;
}

int MengCalibrate::saveDataToCsvFiles(bool toTmp) {
    const QString path = m_isShowWhiteClrea && !toTmp ? MENG_ORG_DATA_FILE_PATH : "/tmp/mengToolOriginal.csv";
    qCDebug(lcMaskCal) << "strCsvPath===" << path;
    QFile file(devicePath(path));
    if (!openForWriting(file)) {
        return -1;
    }
    QByteArray text;
    for (unsigned r = 0; r < m_nRowCount; ++r) {
        for (unsigned c = 0; c < m_nColumnCount; ++c) {
            text += QByteArray::number(255 - g_nLigthData.at(r, c)) + ',';
        }
        text += '\n';
    }
    file.write(text);
    file.close();
    ::sync();
    QFile raw(devicePath("/tmp/mengLight.csv"));
    if (raw.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QByteArray values;
        for (unsigned r = 0; r < m_nRowCount; ++r) {
            for (unsigned c = 0; c < m_nColumnCount; ++c) {
                values += QByteArray::number(g_originalData.at(r, c)) + ',';
            }
            values += '\n';
        }
        raw.write(values);
        raw.close();
        ::sync();
    }
    return 0;
}

int MengCalibrate::saveDataToFiles() {
    const int saved = saveDataToCsvFiles(false);
    if (saved < 0) {
        qCWarning(lcMaskCal) << "saveDataToCsvFiles fail ret==" << saved;
        return saved;
    }
    const int ret = generateCalData();
    qCDebug(lcMaskCal) << "generateCalData ret==" << ret;
    return ret;
}

void MengCalibrate::resetClearData(QString path) {
    if (!m_runMask.empty()) {
        m_runMask.clear();
        m_runMaskRows = m_runMaskCols = 0;
        resetClearMask();
    }
    if (path.isEmpty()) {
        m_runMask.assign(4, 255);
        m_runMaskRows = m_runMaskCols = 2;
        set_meng_whiter_data(false);
        return;
    }
    get_meng_file_data();
    int rows = 0;
    int cols = 0;
    if (get_doc_head(rows, cols, path) < 0) {
        return;
    }
    std::vector<unsigned char> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (get_doc_data(cells.data(), rows, cols, path) < 0) {
        return;
    }
    m_runMask.swap(cells);
    m_runMaskRows = rows;
    m_runMaskCols = cols;
}

void MengCalibrate::save_deal_data(unsigned char *bytes, int count, int offset, bool fresh) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const QString path = devicePath("/tmp/mengOrgData_deal.csv");
    if (fresh) {
        QFile::remove(path);
        ::sync();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        qCWarning(lcMaskCal) << "mengToolOriginal.csv  文件打开失败 1 ";
        QFile::remove(path);
        if (!file.open(QIODevice::ReadWrite)) {
            qCWarning(lcMaskCal) << "mengToolOriginal.csv  文件打开失败 2";
            return;
        }
    }
    file.seek(offset);
    QByteArray text;
    for (int i = 0; bytes != nullptr && i < count; ++i) {
        text += QByteArray::number(bytes[i]) + ',';
    }
    file.write(text + '\n');
    file.close();
}

void MengCalibrate::test_doc_data(int count, int perLine) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    int rows = 0;
    int cols = 0;
    if (get_doc_head(rows, cols, QString()) < 0) {
        return;
    }
    const QString path = devicePath("/tmp/mengOrgData_bin_test.csv");
    QFile::remove(path);
    ::sync();
    std::vector<unsigned char> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (get_doc_data(cells.data(), rows, cols, QString()) < 0) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    const int n = count < static_cast<int>(cells.size()) ? count : static_cast<int>(cells.size());
    QByteArray text;
    for (int i = 0; i < n; ++i) {
        text += QByteArray::number(cells[static_cast<size_t>(i)]);
        const bool lineEnd = perLine > 0 && (i + 1) % perLine == 0;
        text += lineEnd ? "\n" : ",";
    }
    if (n > 0 && !(perLine > 0 && n % perLine == 0)) {
        text.chop(1);
        text += '\n';
    }
    file.write(text);
    file.close();
}
