/*
 * Loads, checks, creates and replaces the mask file, and shares the loaded mask between threads as
 * a read-only snapshot. A load makes sure a file exists, compares its counts with the panel and
 * the file size, then reads the cells; when a step fails, the white mask is published instead.
 * Loading and resetting take g_loadLock, while readers fetch the shared pointer atomically. A new
 * mask goes into a temporary file, header first and then row by row, until publish moves it. That
 * leaves the mask in memory alone; resetClearMask makes the next load read the new file.
 */
#include "maskfile/maskfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "devroot_qt.h"
#include "config/printparamater.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

std::shared_ptr<const MengMask> g_clearMask;  // reached only through atomic_load / atomic_store
std::mutex g_loadLock;                         // one loader at a time

QString maskPath(const QString &path) { return devicePath(path.isEmpty() ? MENG_DATA_FILE_PATH : path); }

void publishMask(std::shared_ptr<const MengMask> mask) { std::atomic_store(&g_clearMask, std::move(mask)); }

std::mutex &headerWriteLock() {
    static std::mutex lock;
    return lock;
}

std::mutex &appendWriteLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

int MaskFile::get_meng_file_data() {
    loadMask();
    return 0;
}

std::shared_ptr<const MengMask> MaskFile::loadMask() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    // Looks again under the lock, so a thread that waited for another's load returns that mask and
    // does not read the file a second time.
    if (std::shared_ptr<const MengMask> current = std::atomic_load(&g_clearMask)) {
        return current;
    }
    int rows = 0;
    int cols = 0;
    std::shared_ptr<MengMask> loaded;
    // The 20 reserved bytes and the two counts come before the cells.
    const qint64 header = 28;
    // Comes before the size check because it may create or replace the file. If the plain file
    // could not be written, the size check still catches it: 2 x 2 cells are more than 0 - 28.
    if (get_doc_head(rows, cols, QString()) < 0) {
        qCWarning(lcDisplay) << "get_doc_head fail ";
    } else if (static_cast<qint64>(rows) * cols > QFileInfo(maskPath(QString())).size() - header) {
        // The counts are checked against the cells the file really holds before anything is allocated: a
        // broken or foreign header must not ask for gigabytes.
        qCWarning(lcDisplay) << "mask file holds fewer cells than its header counts:" << rows << cols;
    } else {
        auto mask = std::make_shared<MengMask>();
        mask->cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
        int readRows = rows;
        int readCols = cols;
        if (get_doc_data(mask->cells.data(), readRows, readCols, QString()) < 0) {
            qCWarning(lcDisplay) << "get_doc_data fail ";
        } else {
            qCDebug(lcDisplay) << "get_doc_data over ";
            mask->rows = rows;
            mask->cols = cols;
            loaded = mask;
        }
    }
    // A failed load publishes the white mask too, so a bad file is not read again on each call but
    // only after resetClearMask.
    std::shared_ptr<const MengMask> mask = loaded ? loaded : std::make_shared<MengMask>();
    publishMask(mask);
    return mask;
}

std::shared_ptr<const MengMask> MaskFile::currentMask() {
    std::shared_ptr<const MengMask> mask = std::atomic_load(&g_clearMask);
    // Loading hands back what it published, even when another thread resets the mask right after.
    return mask ? mask : loadMask();
}

// Waits for a load under way, so that load cannot put its mask back after the reset.
void MaskFile::resetClearMask() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    publishMask(nullptr);
}

// Later loads find this white mask and leave the file unread until resetClearMask is called, even
// when the files are kept.
void MaskFile::set_meng_whiter_data(bool removeFiles) {
    {
        std::lock_guard<std::mutex> lock(g_loadLock);
        publishMask(std::make_shared<MengMask>());
    }
    if (removeFiles) {
        QFile::remove(devicePath(MENG_ORG_DATA_FILE_PATH));
        QFile::remove(devicePath(MENG_DATA_FILE_PATH));
        ::sync();
    }
}

int MaskFile::read_reservedData(QDataStream &in, unsigned char *buffer, int length) {
    const int got = in.readRawData(reinterpret_cast<char *>(buffer), length);
    if (got < length || in.status() != QDataStream::Ok) {
        qCWarning(lcDisplay) << "read_reservedData readLenth reservedDataLen" << got << length;
        return -1;
    }
    return got;
}

// Reads two big-endian 32-bit numbers: the bytes 00 00 01 2C give 300. A count with its top bit
// set turns negative and is rejected like 0. A short read leaves rows and cols as they were, but
// rejected counts are already stored in them.
int MaskFile::read_rows_cols(QDataStream &in, int &rows, int &cols) {
    unsigned char bytes[8] = {};
    if (in.readRawData(reinterpret_cast<char *>(bytes), 8) != 8) {
        qCWarning(lcDisplay) << "read_rows_cols rowCount colCount" << rows << cols;
        return -1;
    }
    const uint32_t r = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    const uint32_t c = (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) | bytes[7];
    rows = static_cast<int>(r);
    cols = static_cast<int>(c);
    if (rows <= 0 || cols <= 0) {
        qCWarning(lcDisplay) << "read_rows_cols rowCount colCount" << rows << cols;
        return -1;
    }
    return 8;
}

// The tests for at least 1 come first, since a count of 0 would divide by zero. With an X
// resolution of 3840, 2 rows fit, while 7 rows leave a remainder of 4 and do not.
bool MaskFile::maskFitsPanel(int rows, int cols) {
    const PrintParamater p = readPrintParamater();
    const uint32_t x = static_cast<uint32_t>(p.OriginalResolutionX);
    const uint32_t y = static_cast<uint32_t>(p.OriginalResolutionY);
    return rows >= 1 && cols >= 1 && x % static_cast<uint32_t>(rows) == 0 && y % static_cast<uint32_t>(cols) == 0;
}

// Returns -1 when the file cannot be opened and -2 when the reserved bytes are cut short, with
// rows and cols unchanged. A mask that does not fit the panel is replaced by the plain one, which
// counts as success (0).
int MaskFile::get_doc_head(int &rows, int &cols, QString path) {
    generateMengFile();
    QFile file(maskPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDisplay) << "get_doc_head::open fail:" << path;
        return -1;
    }
    QDataStream in(&file);
    unsigned char reserved[20];
    if (read_reservedData(in, reserved, 20) < 0) {
        file.close();
        qCWarning(lcDisplay) << "get_doc_head::read fail ret==" << -1;
        return -2;
    }
    unsigned char bytes[8] = {};
    const int got = in.readRawData(reinterpret_cast<char *>(bytes), 8);
    file.close();
    // Fewer than 8 count bytes leave both at 0, which never fits the panel, so a header cut off
    // here is replaced as well.
    int r = 0;
    int c = 0;
    if (got == 8) {
        r = static_cast<int>((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
                             bytes[3]);
        c = static_cast<int>((uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) |
                             bytes[7]);
    }
    if (maskFitsPanel(r, c)) {
        rows = r;
        cols = c;
        return 0;
    }
    const PrintParamater p = readPrintParamater();
    qCWarning(lcDisplay) << MENG_DATA_FILE_PATH << "holds no mask for the panel: plain mask instead";
    qCWarning(lcDisplay) << "get_doc_head fail rowCount ==" << p.OriginalResolutionX << r;
    qCWarning(lcDisplay) << "get_doc_head fail colCount ==" << p.OriginalResolutionY << c;
    // generateMengFile leaves an existing file alone, so the old one must go first.
    QFile::remove(devicePath(MENG_DATA_FILE_PATH));
    ::sync();
    generateMengFile();
    ::sync();
    rows = 2;
    cols = 2;
    return 0;
}

// rows and cols are compared with the header and never changed; buffer must have room for their
// product. The result names the step that failed: -1 open, -2 null buffer, -3 reserved bytes, -4
// counts, -5 too few cells, when part of the buffer may already be filled.
int MaskFile::get_doc_data(unsigned char *buffer, int &rows, int &cols, QString path) {
    QFile file(maskPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDisplay) << "get_doc_data::open fail:" << path;
        return -1;
    }
    if (buffer == nullptr) {
        file.close();
        return -2;
    }
    QDataStream in(&file);
    unsigned char reserved[20];
    if (read_reservedData(in, reserved, 20) < 0) {
        file.close();
        return -3;
    }
    int r = 0;
    int c = 0;
    // The buffer was sized from the first read of the header: a header that changed since (the file was
    // rewritten in between) must not decide how much is read into it.
    if (read_rows_cols(in, r, c) < 0 || r != rows || c != cols) {
        if (r > 0 && c > 0) {
            qCWarning(lcDisplay) << "get_doc_data header changed" << rows << cols << "->" << r << c;
        }
        file.close();
        return -4;
    }
    const qint64 expected = static_cast<qint64>(rows) * cols;
    const int got = in.readRawData(reinterpret_cast<char *>(buffer), static_cast<int>(expected));
    if (got < expected) {
        file.close();
        qCWarning(lcDisplay) << "get_doc_data:: readLenth dataSize" << got << expected;
        return -5;
    }
    file.close();
    return 0;
}

// Appends 28 bytes: 20 zeros, then rows and cols, high byte first as read_rows_cols expects. The
// file must be absent or empty beforehand, or the header lands behind old data.
void MaskFile::writerHeaderToFile(QString path, int rows, int cols) {
    std::lock_guard<std::mutex> lock(headerWriteLock());
    QFile file(maskPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcDisplay) << "writerHeaderToFile::open file fail:" << path;
        return;
    }
    const char reserved[20] = {};
    file.write(reserved, 20);
    file.flush();
    const unsigned char r[4] = {static_cast<unsigned char>(uint32_t(rows) >> 24), static_cast<unsigned char>(uint32_t(rows) >> 16),
                                static_cast<unsigned char>(uint32_t(rows) >> 8), static_cast<unsigned char>(rows)};
    file.write(reinterpret_cast<const char *>(r), 4);
    file.flush();
    const unsigned char c[4] = {static_cast<unsigned char>(uint32_t(cols) >> 24), static_cast<unsigned char>(uint32_t(cols) >> 16),
                                static_cast<unsigned char>(uint32_t(cols) >> 8), static_cast<unsigned char>(cols)};
    file.write(reinterpret_cast<const char *>(c), 4);
    file.flush();
    file.close();
}

void MaskFile::appendStreamToFile(QString path, unsigned char *bytes, int length, int /*offset*/) {
    std::lock_guard<std::mutex> lock(appendWriteLock());
    QFile file(maskPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcDisplay) << "open file fail:" << path;
        return;
    }
    file.write(reinterpret_cast<const char *>(bytes), length);
    file.flush();
    file.close();
}

void MaskFile::generateMengFile() {
    if (QFileInfo::exists(devicePath(MENG_DATA_FILE_PATH))) {
        return;
    }
    // 20 reserved bytes, 2 rows and 2 columns (big-endian), four cells of 255: written whole or not at all.
    QByteArray file(20, '\0');
    file += QByteArray::fromHex("0000000200000002ffffffff");
    if (!writeFileAtomically(maskPath(QString()), file)) {
        qCWarning(lcDisplay) << "the plain mask was not written:" << MENG_DATA_FILE_PATH;
    }
}

bool MaskFile::haveMengCalFile() {
    // Tested first because get_doc_head would create a plain file where none exists.
    if (!QFileInfo::exists(devicePath(MENG_DATA_FILE_PATH))) {
        return false;
    }
    int rows = 0;
    int cols = 0;
    get_doc_head(rows, cols, QString());
    qCDebug(lcDisplay) << "haveMengCalFile rowCount colCount:" << rows << cols;
    // Both counts are still 0 when the header could not be read, and 2 when the mask was replaced,
    // so both cases give false.
    return rows > 2 || cols > 2;
}

namespace {

// Lies in the same directory as the mask file, so that moving it there is a rename within one file
// system.
const char *const kMaskTmp = MENG_DATA_FILE_PATH "_tmp";

}  // namespace

MaskFileWriter::MaskFileWriter(int rows, int cols) : m_cols(cols) {
    const QString hostPath = devicePath(kMaskTmp);
    // A leftover temporary file must go first, because the header is appended to whatever is
    // there.
    if (QFileInfo::exists(hostPath)) {
        QFile::remove(hostPath);
        ::sync();
    }
    MaskFile::writerHeaderToFile(kMaskTmp, rows, cols);
}

// cells must hold as many bytes as the cols given to the constructor. Call it once for each row,
// in order: with fewer rows than the header counts, loadMask falls back to the white mask.
void MaskFileWriter::appendRow(unsigned char *cells) { MaskFile::appendStreamToFile(kMaskTmp, cells, m_cols, 0); }

void MaskFileWriter::publish() {
    if (!publishFile(devicePath(kMaskTmp), devicePath(MENG_DATA_FILE_PATH))) {
        qCWarning(lcMaskCal) << "rename mask file fail";
    }
}
