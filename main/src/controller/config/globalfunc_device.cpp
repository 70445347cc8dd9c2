// Factory LED current, the clear-screen image of the run-length coded panel, the process check and the Z move
// command of the motion board.
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <vector>

#include "config/clearbuf.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

// Keeps a current within the machine's limits; limits that are not set (0 or less) do not apply.
uint32_t withinCurrentLimits(uint32_t current, const PrintParamater &p) {
    // The sign test comes before the cast, because a negative limit turned into uint32_t would
    // become a huge number. A current that wrapped from a negative value is brought down here too:
    // with MaxCurrent 200, 4294967295 becomes 200.
    if (p.MaxCurrent > 0 && current > static_cast<uint32_t>(p.MaxCurrent)) {
        current = static_cast<uint32_t>(p.MaxCurrent);
    }
    // A minimum above a set maximum is ignored, so contradictory limits end at the maximum: with
    // MaxCurrent 100 and MinCurrent 150, a current of 120 gives 100.
    if (p.MinCurrent > 0 && current < static_cast<uint32_t>(p.MinCurrent) &&
        (p.MaxCurrent <= 0 || p.MinCurrent <= p.MaxCurrent)) {
        current = static_cast<uint32_t>(p.MinCurrent);
    }
    return current;
}

// The older calibration scale: shrink by up to 16 %, the full 16 % at a current of 75.
uint32_t fromOlderScale(int c, uint32_t maxCurrent, uint32_t refreshedMax) {
    float f = 0.84f;  // a MaxCurrent of exactly 75 leaves no range to scale over
    if (maxCurrent != 75) {
        // The shrink falls linearly to nothing at maxCurrent. With maxCurrent 175 and c 125, ratio
        // is 50 / 100 = 0.5, f is 0.92 and the result is 115.
        const float ratio = static_cast<float>((static_cast<double>(maxCurrent) - c) /
                                               (static_cast<double>(maxCurrent) - 75.0));
        f = 1.0f - 0.16f * ratio;
    }
    const double scaled = static_cast<double>(static_cast<float>(c) * f) + 0.5;
    // Converting a negative double straight to uint32_t is undefined, so the value passes through
    // long long, where the later wrap is well defined.
    const long long truncated = static_cast<long long>(scaled);
    const uint32_t result = static_cast<uint32_t>(truncated);  // negative wraps above any limit
    return refreshedMax < result ? refreshedMax : result;
}

// Gives 255 the byte 0x00 and each other value a byte with the high bit set. The value is halved,
// then multiplied before it is divided so that integer division keeps its precision: 128 becomes
// 64, then 62, then 0xBE, and 254 becomes 0xFC.
unsigned char pixelByte(unsigned char v) {
    if (v == 255) {
        return 0x00;
    }
    return static_cast<unsigned char>(0x80 | ((v / 2) * 124 / 127));
}

}  // namespace

// Falls back step by step: defaultCurrentNew, then the rescaled defaultCurrent, then MaxCurrent.
// Without the settings file, MaxCurrent is returned as it stands, with no limits applied.
uint32_t getDefaultCurrent() {
    const PrintParamater first = creatPrintParamaterFromFile();
    const uint32_t maxCurrent = static_cast<uint32_t>(first.MaxCurrent);
    uint32_t result = maxCurrent;
    PrintParamater limits = first;

    const QString path = devicePath(FACTORY_SETTING_FILE_PATH);
    if (QFile::exists(path)) {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup("settingValue");
        settings.sync();
        const QString current = settings.value("defaultCurrentNew").toString().trimmed();
        if (!current.isEmpty()) {
            // Text that is not a number converts to 0, which the limits below raise to MinCurrent
            // when one is set.
            result = static_cast<uint32_t>(current.toInt());
        } else {
            const QString older = settings.value("defaultCurrent").toString().trimmed();
            if (!older.isEmpty()) {
                // The parameters are read again here, so the cap and the final limits come from
                // this second reading while the scale itself uses the first.
                limits = creatPrintParamaterFromFile();
                result = fromOlderScale(older.toInt(), maxCurrent, static_cast<uint32_t>(limits.MaxCurrent));
            }
        }
        settings.endGroup();
        // A calibration value out of range must not overdrive (or starve) the LEDs.
        result = withinCurrentLimits(result, limits);
    }
    qCDebug(lcConfig) << "uint32_t getDefaultCurrent()" << result;
    return result;
}

unsigned char *changeQspiClearImage(unsigned char *grid, const int &rows, const int &cols) {
    // The registered buffer is reset before the checks, so an early return does not leave the
    // previous image announced as current.
    setClearBuf(nullptr, 0);
    if (grid == nullptr || rows <= 0 || cols <= 0) {
        return nullptr;
    }
    const KLParseFileManager *store = KLParseFileManager::getInstance();
    const int width = store->getIntValueFromTorveMachine("OriginalResolutionX");
    const int height = store->getIntValueFromTorveMachine("OriginalResolutionY");
    // A run never crosses the middle of a line; a panel narrower than 2 pixels has no middle to respect.
    const int half = std::max(width / 2, 1);
    // With more columns than panel pixels this is 0, the lines stay empty and the function returns
    // nullptr.
    const int cellWidth = width / cols;
    const int cellHeight = height / rows;
    const unsigned char startByte = grid[0] <= 128 ? 0x80 : 0x00;

    std::vector<unsigned char> image;
    for (int i = 0; i < rows; ++i) {
        std::vector<unsigned char> line;
        int p = 0;
        for (int j = 0; j < cols; ++j) {
            const unsigned char pixel = pixelByte(grid[i * cols + j]);
            int r = cellWidth;
            while (r > 0) {
                // The very first pixel of the image is the start byte. It uses up one pixel of the
                // cell and has no count after it.
                if (i == 0 && p == 0) {
                    line.push_back(startByte);
                    ++p;
                    --r;
                    continue;
                }
                line.push_back(pixel);
                ++p;
                --r;
                const int n = std::min(r, 125);
                // p - 1 is the pixel just written and p - 1 + n the last one of the run; equal
                // quotients mean both lie in the same half. Otherwise no count is written and the
                // next pixel gets its own byte. With half 4 and one cell 8 wide below the first
                // grid row, five pixel bytes are written, then the count 3.
                if ((p - 1) / half == (p - 1 + n) / half) {
                    line.push_back(static_cast<unsigned char>(n));
                    p += n;
                    r -= n;
                }
            }
        }
        if (i == 0) {
            image.insert(image.end(), line.begin(), line.end());
            if (!line.empty()) {
                // Only the topmost panel line carries the start byte. It is already in the image,
                // so the repeats, counted from 1, get the ordinary pixel byte instead.
                line[0] = pixelByte(grid[0]);
            }
            for (int k = 1; k < cellHeight; ++k) {
                image.insert(image.end(), line.begin(), line.end());
            }
        } else {
            for (int k = 0; k < cellHeight; ++k) {
                image.insert(image.end(), line.begin(), line.end());
            }
        }
    }
    if (image.empty()) {
        return nullptr;
    }
    // The registered pointer and the returned one are the same array from new[], not two copies.
    auto *buf = new unsigned char[image.size()];
    std::copy(image.begin(), image.end(), buf);
    setClearBuf(buf, static_cast<int>(image.size()));
    qCDebug(lcConfig) << "uchar* changeQspiClearImage(uchar*, const int&, const int&)"
             << "g_clearBufCount : " << g_clearBufCount;
    return buf;
}

// Returns true when another process is running whose command line contains the name. It is a
// substring match, so "app" also finds "myapp -x".
bool isProcExit(QString name) {
    if (name.isEmpty()) {
        return false;
    }
    // The kernel's process list, read directly: the same lines a process listing shows, no shell involved.
    const QString self = QString::number(::getpid());
    const QDir proc("/proc");
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        // Entries that are not numbers are not processes, and this program is skipped because its
        // own command line could contain the name.
        if (!numeric || pid == self) {
            continue;
        }
        QFile cmdline(proc.filePath(pid + "/cmdline"));
        QByteArray line;
        if (cmdline.open(QIODevice::ReadOnly)) {
            line = cmdline.readAll();
        }
        // The kernel separates arguments with NUL bytes; as spaces they let a name that includes
        // arguments match.
        line.replace('\0', ' ');
        line = line.trimmed();
        // Kernel threads have an empty cmdline, so their short name is used in brackets. A process
        // that ended meanwhile leaves the line empty and does not match.
        if (line.isEmpty()) {
            QFile comm(proc.filePath(pid + "/comm"));
            if (comm.open(QIODevice::ReadOnly)) {
                line = "[" + comm.readAll().trimmed() + "]";
            }
        }
        if (QString::fromLocal8Bit(line).contains(name, Qt::CaseSensitive)) {
            qCDebug(lcConfig) << "lineStr" << line;
            return true;
        }
    }
    return false;
}
