// File, time and other small helpers: removal of print files and packages, lookups by suffix, folders,
// picture types, layer-picture settings, durations, the area filters and the network check.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <array>
#include <cerrno>
#include <string>
#include <vector>
#include <mutex>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

// POSIX leaves this declaration to the program. getExportDn searches the list, and
// glob_checkNetIsOk hands it to its child process.
extern char **environ;

namespace {

// One smoothing table: slots 0-9 the last ten areas, slot 10 the last result.
struct AreaFilter {
    // Held for the whole of push, since each result depends on the areas and the result left by
    // the call before.
    std::mutex lock;
    std::array<uint32_t, 11> table;

    AreaFilter() {
        table.fill(20000);
        table[10] = 24000;
    }

    // Lets a rise through at once and averages a fall. After layer 0 with area 1000 all slots hold
    // 1000; layer 1 with 500 gives 9500 / 10 = 950; layer 2 with 2000 is not below 950, so all ten
    // areas become 2000 and so does the result.
    uint32_t push(uint32_t area, uint32_t layer) {
        std::lock_guard<std::mutex> locker(lock);
        if (layer == 0) {
            // Layer 0 starts a new print: the last result in slot 10 is overwritten as well, so
            // nothing of the earlier areas remains.
            table.fill(area);
        }
        // The remainder stays within 0 to 9, so an area cannot overwrite the result in slot 10.
        table[layer % 10] = area;
        if (area >= table[10]) {
            std::fill(table.begin(), table.begin() + 10, area);
        }
        uint32_t sum = 0;
        for (int i = 0; i < 10; ++i) {
            sum += table[i];
        }
        table[10] = sum / 10;
        return table[10];
    }
};

// Guards g_probe, which is set and read as a whole copy. A check already running keeps its own
// copy and is not affected by a later setNetCheckProbe.
std::mutex g_probeLock;
NetCheckProbe g_probe;

// In case-insensitive name order: "the first file" of a suffix is the same whatever case a stick uses.
QFileInfoList plainFiles(const QString &hostDir) {
    return QDir(hostDir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

// A print-file pattern for a customised suffix (which normally carries its leading dot).
QString aliasPattern(const QString &alias) {
    return alias.startsWith('.') ? "*" + alias : "*." + alias;
}

}  // namespace

void removeCache() {
    QDir(devicePath("/.cache")).removeRecursively();
    QDir(devicePath("/root/.cache")).removeRecursively();
}

// The value ends at the next equals sign: dn=ab=c gives "ab". Without such an entry the result is
// a single space, so a caller cannot detect its absence with isEmpty().
QString getExportDn() {
    for (char **env = environ; env && *env; ++env) {
        const QString entry = QString::fromLocal8Bit(*env);
        if (entry.startsWith("dn=")) {
            return entry.split('=').value(1);
        }
    }
    return " ";
}

QString msecToString(long long msec) {
    // Seconds are cut off, not rounded: 5430000 ms is 5430 s and gives "01 h 30 min", while 59999
    // ms gives "00 h 00 min".
    const long long s = msec / 1000;
    const long long h = s / 3600;
    const long long m = (s / 60) % 60;
    return QString("%1 h %2 min").arg(h, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0'));
}

bool judgeMachineType(QString productName) {
    const QString name = productName.toLower();
    // The name is lowered first and searched for each code anywhere in it, so a code added here
    // must be in lower case.
    for (const char *code : {"qx47d", "qx72", "qx77a", "qx46d", "w69", "qz43a", "qz31", "qz52"}) {
        if (name.contains(QLatin1String(code))) {
            return true;
        }
    }
    return false;
}

void removeModelFile(QString dir, bool withTmp, const QStringList &spareNames) {
    const QDir folder(devicePath(dir));
    if (!folder.exists() || folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        return;
    }
    QStringList patterns = {"*.kldlp", "*.klline", "*.kldlpv4", "*.ctb", "*_tmp"};
    // Files saved under the customised suffixes are print files too.
    for (const QString &alias : {g_userCustomInfo.kldlpAlias, g_userCustomInfo.kllineAlias,
                                 g_userCustomInfo.kldlpv4Alias}) {
        // The alias is compared in pattern form, so one that merely repeats a built-in suffix,
        // with or without its dot, adds nothing.
        if (!alias.isEmpty() && !patterns.contains(aliasPattern(alias), Qt::CaseInsensitive)) {
            patterns << aliasPattern(alias);
        }
    }
    if (withTmp) {
        patterns << "*.tmp";
    }
    QStringList removed;
    for (const QFileInfo &info : plainFiles(folder.path())) {
        // The spared names, unlike the patterns, are compared with exact case. Folders are not
        // touched even if they end in _tmp, as plainFiles lists files only.
        if (QDir::match(patterns, info.fileName()) && !spareNames.contains(info.fileName())) {  // case-insensitive
            removed << info.absoluteFilePath();
        }
    }
    // Part of the change that put a new file there: on the disk with it, or a power cut brings them back.
    removeFilesDurably(removed);
}

// Takes "*.*" to mean every file, hidden ones included; any other suffix is a plain,
// case-sensitive ending and not a pattern. The flash-done marker is removed whichever folder was
// given.
void removePathFile(QString dir, QString suffix) {
    const QFileInfoList files = plainFiles(devicePath(dir));
    qCDebug(lcConfig) << "removePathFile: files " << files.size();
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        if (suffix == "*.*" || path.endsWith(suffix)) {
            QFile::remove(path);
            qCDebug(lcConfig) << "remove file: " << path;
        }
    }
    QFile::remove(devicePath(STM32_FLASH_DONE_FILE_PATH));
}

void removeConfigureFile() {
    QString version = getIniFileVersionCompareResult(TORVE_MACHINE_FILE_PATH);
    if (version.isEmpty()) {
        version = "V1.1";
    }
    // A result of 1 means V1.2 is newer than the file's version, so only older files are deleted.
    // A file without a version counts as V1.1 and goes too.
    if (compareVersion(version, "V1.2") != 1) {
        return;
    }
    QFile::remove(devicePath(TORVE_MACHINE_FILE_PATH));
    QFile::remove(devicePath(TOVRE_MACHINE_BAK_FILE_PATH));
    ::sync();
    // The path is joined from adjacent string literals at compile time, so both path macros must
    // remain literals.
    QFile::remove(devicePath("/overlay/upper" TORVE_MACHINE_FILE_PATH));
    QFile::remove(devicePath("/overlay/upper" TOVRE_MACHINE_BAK_FILE_PATH));
}

// Returns the bare file name without its folder, or a null string when nothing matches. With
// several matches the first in name order wins.
QString findPathFileExist(QString dir, QString suffix) {
    for (const QFileInfo &info : plainFiles(devicePath(dir))) {
        if (info.fileName().endsWith(suffix)) {
            return info.fileName();
        }
    }
    return QString();
}

qint64 getPathTypeFileSize(QString dir, QString suffix) {
    const QString hostDir = devicePath(dir);
    if (!QFileInfo::exists(hostDir)) {
        // A missing folder is created as a side effect, one level only, and counts as size 0.
        if (!QDir().mkdir(hostDir)) {
            qCWarning(lcConfig) << "create dir failed : " << dir;
        }
        return 0;
    }
    qint64 total = 0;
    for (const QFileInfo &info : plainFiles(hostDir)) {
        if (info.fileName().endsWith(suffix)) {
            // Each file is cut to whole MiB before it is added, so two files of 1.5 MiB give 2,
            // not 3.
            total += info.size() / 1048576;
            qCDebug(lcConfig) << "size = " << total;
        }
    }
    return total;
}

unsigned int getDelayMaxArea(unsigned int area, unsigned int layer) {
    // This filter is separate from the one in getCountdownDelayMaxArea, so feeding one does not
    // disturb the other's average.
    static AreaFilter filter;
    return filter.push(area, layer);
}

unsigned int getCountdownDelayMaxArea(unsigned int area, unsigned int layer) {
    static AreaFilter filter;
    return filter.push(area, layer);
}

// The path comes back as it was given, without the device root, and also when creation fails; only
// the log tells the difference.
QString createMultipleFolders(QString path) {
    if (QFileInfo::exists(devicePath(path))) {
        return path;
    }
    // Only absolute paths are created; mkpath walks up to the first existing folder itself, so there is no
    // recursion to run away.
    if (!QDir::isAbsolutePath(path)) {
        qCDebug(lcConfig) << "createMultipleFolders: not an absolute path:" << path;
        return path;
    }
    if (!QDir().mkpath(devicePath(path))) {
        qCWarning(lcConfig) << "createMultipleFolders: cannot create" << path;
    }
    return path;
}

QString getPictrueFileSuff(QByteArray &head) {
    // The tests below read up to b[3], so short input has to leave here.
    if (head.size() <= 4) {
        return QString();
    }
    // Plain char may be signed, and a byte of 0xFF would then compare as -1 and miss the JPEG
    // test.
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    if (b[0] == 0x42 && b[1] == 0x4D) return ".bmp";
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ".jpg";
    if (b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return ".png";
    if (b[0] == 0x47 && b[1] == 0x49 && b[2] == 0x46 && b[3] == 0x38) return ".gif";
    if (b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00) return ".tif";
    qCDebug(lcConfig) << "strSuffix==null-------" << head.left(4).toHex();
    return QString();
}

void reCreatSavePicPath() {
    const QString dir = devicePath(PRINT_PICTURE_DIR);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

void setSavePicPara(bool &save, int &startLayer, int &endLayer) {
    // The defaults are set first, so the caller gets defined values even when the file is missing
    // or saving is off.
    save = false;
    startLayer = 0;
    endLayer = 1;
    const QString path = devicePath(SAVE_SLICE_LAYER_FILE_PATH);
    if (QFile::exists(path)) {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        const QString on = settings.value("SaveSliceLayer/isSaveSliceLayer").toString().toLower();
        // Anything but empty text, 0 or false switches saving on, so "no" counts as on.
        save = !(on.isEmpty() || on == "0" || on == "false");
        if (save) {
            startLayer = settings.value("SaveSliceLayer/nStartLayer", 0).toInt();
            endLayer = settings.value("SaveSliceLayer/nEndLayer", 1).toInt();
        }
    }
    qCDebug(lcConfig) << "setSavePicPara paras==" << save << startLayer << endLayer;
}

void setNetCheckProbe(const NetCheckProbe &probe) {
    std::lock_guard<std::mutex> locker(g_probeLock);
    g_probe = probe;
}

NetCheckProbe netCheckProbe() {
    std::lock_guard<std::mutex> locker(g_probeLock);
    return g_probe;
}

// Blocks the calling thread while one child process runs. Returns 0 when it exits with code 0, -1
// when it fails or cannot be waited for, -2 when it cannot be started, -3 when the program cannot
// be found or executed, and -4 when it runs too long.
int glob_checkNetIsOk(int hostIndex) {
    const NetCheckProbe probe = netCheckProbe();
    // Index 0 takes the first host and any other index the second; with only one host configured
    // both take the first.
    const QString host = probe.hosts.value(hostIndex == 0 ? 0 : 1, probe.hosts.value(0));
    // argv only points into program and hostArg, so both strings must outlive the spawn call.
    const std::string program = QFile::encodeName(probe.program).toStdString();
    const std::string hostArg = host.toStdString();
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("-c"),
                                const_cast<char *>("1"), const_cast<char *>(hostArg.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // The error comes back as the return value, not through errno.
    const int err = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        if (err == ENOENT || err == EACCES || err == ENOEXEC || err == ENOTDIR) {
            qCWarning(lcConfig) << "execlp error" << err;
            return -3;
        }
        qCWarning(lcConfig) << "vfork error" << err;
        return -2;
    }

    int status = 0;
    // Polls before each pause, so a child that is already done costs no sleep. With maxPauses 3
    // and pollMs 100 it looks four times over about 300 ms before giving up.
    for (int pauses = 0;; ++pauses) {
        pid_t done;
        do {
            done = ::waitpid(child, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == child) {
            return status == 0 ? 0 : -1;
        }
        if (done < 0) {
            return -1;
        }
        if (pauses >= probe.maxPauses) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(probe.pollMs));
    }
    // Ran too long: end our own child, and only it.
    const int killed = ::kill(child, SIGKILL);
    // The killed child still has to be collected, or it would remain as a zombie. The wait is
    // repeated when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    qCDebug(lcConfig) << "kill pidChild " << killed << status;
    qCDebug(lcConfig) << "kill pidChild out";
    return -4;
}
