// The calibration's doors to the mask file and the mask building (maskfile/, maskbuild.h) under the names the
// screen, the start-up code and the run know, the export of a run's measured grid and the run mask copy.
#include "maskcal/mengcalibrate.h"

#include <QDebug>
#include <QFile>

#include <unistd.h>

#include <mutex>

#include "devroot_qt.h"
#include "maskcal/lightgrid.h"
#include "maskcal/maskbuild.h"
#include "maskcal/mengcalstate.h"
#include "maskfile/gridfile.h"
#include "config/logcategories.h"

unsigned char *MengCalibrate::getClearDataBuf(int &length) { return MaskBuilder::panelImage(length); }

// The target size comes from m_para, so readParaFromIni has to run first, as it does in init.
int MengCalibrate::generateCalData() { return MaskBuilder::rebuildFromGrid(m_para.nMultipleRow, m_para.nMultipleCol); }

// A null cells is passed on as a null grid, which interpolate refuses with -2.
int MengCalibrate::dealDataMultiple_2(unsigned char **cells, int outRows, int outCols, int inRows, int inCols) {
    return MaskBuilder::interpolate(cells != nullptr ? *cells : nullptr, outRows, outCols, inRows, inCols);
}

int MengCalibrate::dealDataMultiple(unsigned char **cells, int rowFactor, int colFactor, int inRows, int inCols) {
    return MaskBuilder::interpolateByFactors(cells != nullptr ? *cells : nullptr, rowFactor, colFactor, inRows,
                                             inCols);
}

// Uses the size in m_nRowCount and m_nColumnCount, which recv_finish has raised by 2 beforehand to
// take in the border. Only a calibrating run with toTmp false writes to MENG_ORG_DATA_FILE_PATH;
// otherwise the grid goes to /tmp.
int MengCalibrate::saveDataToCsvFiles(bool toTmp) {
    const QString path = m_calibrate && !toTmp ? MENG_ORG_DATA_FILE_PATH : "/tmp/mengToolOriginal.csv";
    qCDebug(lcMaskCal) << "strCsvPath===" << path;
    // The values are stored inverted, so a higher light value gives a lower mask value: 40 becomes
    // 215.
    const int written = writeGridFile(
        path, m_nRowCount, m_nColumnCount, [](unsigned r, unsigned c) { return 255u - g_nLigthData.at(r, c); }, true);
    if (written < 0) {
        return written;
    }
    // A side copy of the raw readings whose result does not affect the return value. doMirrored
    // leaves g_originalData alone, so its orientation can differ from the grid above.
    writeGridFile(
        "/tmp/mengLight.csv", m_nRowCount, m_nColumnCount, [](unsigned r, unsigned c) { return g_originalData.at(r, c); },
        false);
    return 0;
}

// The grid has to be stored first because generateCalData works from the grid file. A failed write
// returns before the mask is rebuilt.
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

// run passes an empty path to calibrate, which gives a 2 x 2 copy of 255, and the mask file's path
// for a check. The old copy is dropped first, so a failed read leaves it empty with both sizes 0.
void MengCalibrate::resetClearData(QString path) {
    if (!m_runMask.empty()) {
        m_runMask.clear();
        m_runMaskRows = m_runMaskCols = 0;
        MaskFile::resetClearMask();
    }
    if (path.isEmpty()) {
        m_runMask.assign(4, 255);
        m_runMaskRows = m_runMaskCols = 2;
        MaskFile::set_meng_whiter_data(false);
        return;
    }
    MaskFile::get_meng_file_data();
    int rows = 0;
    int cols = 0;
    if (MaskFile::get_doc_head(rows, cols, path) < 0) {
        return;
    }
    std::vector<unsigned char> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (MaskFile::get_doc_data(cells.data(), rows, cols, path) < 0) {
        return;
    }
    // Taken over only after the whole read has succeeded, so the run mask is never half filled.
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
    // offset is a byte position in the text, not a value index. Opening does not truncate, so
    // older text behind the new line stays unless fresh removed the file. Values 1, 2 and 3 add
    // "1,2,3," and a newline.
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
    if (MaskFile::get_doc_head(rows, cols, QString()) < 0) {
        return;
    }
    const QString path = devicePath("/tmp/mengOrgData_bin_test.csv");
    QFile::remove(path);
    ::sync();
    std::vector<unsigned char> cells(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (MaskFile::get_doc_data(cells.data(), rows, cols, QString()) < 0) {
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
    // With perLine 2, 5 values leave a trailing comma that is swapped for a newline, while 4
    // already end with one. The n > 0 test covers a count of 0 or less, where the text is empty.
    if (n > 0 && !(perLine > 0 && n % perLine == 0)) {
        text.chop(1);
        text += '\n';
    }
    file.write(text);
    file.close();
}
