// Firmware versions, package names, the package folder and file digests.
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "devroot_qt.h"
#include "config/jsonfile.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/syncfile.h"
#include "config/logcategories.h"

// Selects which field of a package name holds the version and which suffix a package has. A new
// board value needs a case in both getFirmwarePkgVersion and UseFirmwareUpgradeSuffix.
int g_coreBoardType = 1;

// Returns 1 when the package is newer, 0 when both texts are equal apart from the letter V, and -1
// otherwise. Callers test for 1, so swapping the arguments or the sign would reverse their
// decisions.
int compareVersion(QString localVersion, QString pkgVersion) {
    localVersion.remove('V').remove('v');
    pkgVersion.remove('V').remove('v');
    qCDebug(lcConfig) << "strLocalVersion is " << localVersion;
    qCDebug(lcConfig) << "strPkgVersion is " << pkgVersion;
    if (localVersion == pkgVersion) {
        return 0;
    }
    const QStringList local = localVersion.split('.', Qt::KeepEmptyParts);
    const QStringList pkg = pkgVersion.split('.', Qt::KeepEmptyParts);
    // Over the fields of the local version; a field the package version lacks counts as 0. Local fields
    // that run out without a difference make the package not newer: 1.2 against 1.2.1 gives -1, and so does
    // 1.02 against 1.2.
    for (int i = 0; i < local.size(); ++i) {
        // Fields are compared as numbers, not as text: local 1.2.3 against package 1.10.0 gives 1,
        // because 2 is less than 10. A field that is not a number counts as 0.
        const long long a = local.at(i).toLongLong();
        const long long b = i < pkg.size() ? pkg.at(i).toLongLong() : 0;
        if (a < b) {
            return 1;
        }
        if (a > b) {
            return -1;
        }
    }
    return -1;
}

QString getJsonFileVersionCompareResult(QString path) {
    QJsonParseError error;
    const QJsonDocument doc = readJsonFile(devicePath(path), &error);
    // A null string is returned for a file that cannot be parsed, and an empty one when the key is
    // missing or not a string, so callers need only isEmpty().
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcConfig) << "failed to parse json file.";
        qCWarning(lcConfig) << "getJsonFileVersionCompareResult():" << error.errorString();
        return QString();
    }
    const QString version = doc.object().value("jsonVersion").toString();
    qCDebug(lcConfig) << "jsonObject[jsonVersion]==" << version;
    return version;
}

// A missing file or key gives an empty string and no error; removeConfigureFile relies on this to
// assume an old version.
QString getIniFileVersionCompareResult(const QString &path) {
    QSettings settings(devicePath(path), QSettings::IniFormat);
    const QString result = settings.value("Version/currentVersion").toString();
    qCDebug(lcConfig) << "getIniFileVersionCompareResult: result is " << result;
    return result;
}

// Splits the name at underscores and takes the version from the field that the board type uses.
// Too few fields give "0.0.0", an unknown board type a null string.
QString getFirmwarePkgVersion(QString pkgName, bool secondVersion) {
    pkgName.remove(".tar.gz");
    qCDebug(lcConfig) << "getFirmwarePkgVersion:fileName is " << pkgName;
    const QStringList fields = pkgName.split('_');
    if (fields.size() < 2) {
        return "0.0.0";
    }
    switch (g_coreBoardType) {
    case 0: {
        const QString field = fields.at(1);
        // The field may hold two versions parted by the letter a. With V1.2.3a4.5.6 the position
        // is 6, so the second version is "4.5.6" and the first is the five characters after the V,
        // "1.2.3".
        const int a = field.indexOf('a');
        if (secondVersion) {
            // Without a second version the whole field is returned, leading letter included,
            // whereas the first version always drops that letter.
            return a < 0 ? field : field.mid(a + 1);
        }
        return a < 0 ? field.mid(1) : field.mid(1, a - 1);
    }
    case 1:
    case 2: {
        const int index = g_coreBoardType == 1 ? 3 : 2;
        if (fields.size() <= index) {
            return "0.0.0";  // a name of another form carries no version here
        }
        // The first character is dropped whatever it is: on board type 1, a_b_c_V1.2.3.tar.gz
        // gives "1.2.3".
        const QString version = fields.at(index).mid(1);
        qCDebug(lcConfig) << "ipkVersion is " << version;
        return version;
    }
    default:
        return QString();
    }
}

QString UseFirmwareUpgradeSuffix(QString pkgVersion) {
    switch (g_coreBoardType) {
    case 0:
        // Only a strictly newer package gets swu; an equal or older one gets ipk.
        return compareVersion(g_machineInfo.version, pkgVersion) == 1 ? "swu" : "ipk";
    case 1:
        return "swr";
    case 2:
        return "bin";
    default:
        return "swu";
    }
}

void changeCurrentVersionToIPK(QString pkgName) {
    const QString version = getFirmwarePkgVersion(pkgName, true);
    // Both forms of "no version" are caught, the empty string and "0.0.0", so the machine file is
    // not overwritten with a placeholder.
    if (version.isEmpty() || version == "0.0.0") {
        qCDebug(lcConfig) << "changeCurrentVersionToIPK: no version in" << pkgName;
        return;
    }
    const QString path = devicePath(MACHINE_JSON_FILE_PATH);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcConfig) << "open read file error: " << MACHINE_JSON_FILE_PATH;
        return;
    }
    const QByteArray content = in.readAll();
    in.close();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    // A file that does not parse is left untouched, since writing now would replace its content
    // with the version alone.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcConfig) << "解析json文件错误！" << "parseJsonInfo():" << error.errorString();
        return;
    }
    QJsonObject obj = doc.object();
    // Only this key changes; the other keys of the object are written back with it. g_machineInfo
    // keeps its old version, as only the file is updated.
    obj.insert("version", version);
    const QByteArray out = QJsonDocument(obj).toJson(QJsonDocument::Indented);
    if (!writeFileAtomically(path, out)) {
        qCWarning(lcConfig) << "open read file error: " << MACHINE_JSON_FILE_PATH;
        return;
    }
    qCDebug(lcConfig) << out;
}

// Must run while g_machineInfo still holds the version being replaced, because that is the value
// stored as preVersion.
void savePreviousVersionNumConfig() {
    if (g_machineInfo.version.isEmpty()) {
        qCDebug(lcConfig) << "The pre-firmware version is null";
        return;
    }
    qCDebug(lcConfig) << "The pre-firmware version is " << g_machineInfo.version;
    QJsonObject obj;
    obj.insert("preVersion", g_machineInfo.version);
    if (!writeFileAtomically(devicePath(PRE_VERSION_CONFIG_FILE_PATH),
                             QJsonDocument(obj).toJson(QJsonDocument::Compact))) {
        qCWarning(lcConfig) << "open read file error: " << PRE_VERSION_CONFIG_FILE_PATH;
    }
}

void removeSwuFileAndSignFile() {
    const QDir dir(devicePath(INSTALL_PKG_DIR));
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    qCDebug(lcConfig) << "globalFunc():removeSwuFileAndSignFile fileInfoList length is " << files.size();
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        // Decides by the exact, lower-case ending; files of other types, .swu among them, stay in
        // the folder.
        if (path.endsWith(".swr") || path.endsWith(".ipk")) {
            qCDebug(lcConfig) << path;
            QFile::remove(path);
            qCDebug(lcConfig) << "remove file: " << path;
        }
    }
    const QString flashDone = devicePath(STM32_FLASH_DONE_FILE_PATH);
    if (QFile::exists(flashDone)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (QFile::remove(flashDone)) {
            qCDebug(lcConfig) << "remove file: " << flashDone << now;
        } else {
            qCWarning(lcConfig) << "remove file fail: " << flashDone << now;
        }
    }
    // Goes last, after the packages and the flash marker, so that the one sync below covers all
    // these deletions.
    QFile::remove(devicePath(START_BRING_FLAG_FILE_PATH));
    ::sync();
}

QString getFileMd5(QString path) {
    const QFileInfo info(devicePath(path));
    if (!info.exists() || info.isDir()) {
        return QString();
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the file through the device piece by piece, so a large package need not fit in memory.
    // A read error gives a null string, like a missing file or a folder.
    if (!hash.addData(&file)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

int checkFileMd5(QString first, QString second) {
    const QString a = getFileMd5(first);
    const QString b = getFileMd5(second);
    // The test for empty keeps two unreadable files from passing as equal, as both would give a
    // null digest. The result -6 therefore means either different contents or a file that could
    // not be read.
    if (!a.isEmpty() && a == b) {
        return 0;
    }
    qCDebug(lcConfig) << "fileMd5:" << a;
    qCDebug(lcConfig) << "fileMd5:" << b;
    return -6;
}
