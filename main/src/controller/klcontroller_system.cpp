#include "klcontroller_system.h"

#include <type_traits>

#include "config/detailinfo.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/maintainset.h"
#include "config/printparamater.h"
#include "config/syncfile.h"
#include "devroot_qt.h"
#include "klfiletranshandle.h"
#include "maskfile/maskfile.h"
#include "motion/klserialmanager.h"
#include "system/commandrunner.h"
#include "system/firmwareupdater.h"
#include "system/safeunpack.h"
#include "system/scannerreader.h"
#include "timelapse/klvideocapture.h"

namespace {

// Sets the record's member called key: a number from an int, a flag from a bool; other members stay.
template <typename Member, typename Value>
void setIfNamed(const QString &key, const char *name, Member &member, Value value) {
    constexpr bool flag = std::is_same_v<Member, bool>;
    if constexpr (std::is_arithmetic_v<Member> && flag == std::is_same_v<Value, bool>) {
        if (key == QLatin1String(name)) {
            member = static_cast<Member>(value);
        }
    }
}

template <typename Value>
void setMember(const QString &key, Value value) {
    editPrintParamater([&key, value](PrintParamater &p) {
#define TESSARON_SET_MEMBER(type, name, def, kind) setIfNamed(key, #name, p.name, value);
        TESSARON_PRINT_PARAMATER_MEMBERS(TESSARON_SET_MEMBER)
#undef TESSARON_SET_MEMBER
    });
}

}  // namespace

namespace systemfront {

int reboot() {
    // Any thread.
    return commandrunner::run(REBOOT_PATH, {"-f"});
}

bool rebootDetached() {
    // Any thread.
    return commandrunner::startDetached(REBOOT_PATH, {"-f"});
}

int stopBootAnimation() {
    // Any thread.
    return commandrunner::run(KILLALL_PATH, {"-9", "boot-play"});
}

void setExitSignalsWaited() {
    // Any thread.
    ::setExitSignalsWaited();
}

bool takeExitSignal(int signo) {
    // Any thread.
    return dspTakeExitSignal(signo);
}

void loadMachineSettings(const QString &productGroup) {
    // Any thread.
    KLParseFileManager::getInstance()->parseFiles(productGroup);
}

QString machineString(const QString &key) {
    // Any thread.
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine(key);
}

int machineInt(const QString &key) {
    // Any thread.
    return KLParseFileManager::getInstance()->getIntValueFromTorveMachine(key);
}

bool machineBool(const QString &key) {
    // Any thread.
    return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine(key);
}

void saveMachineString(const QString &key, const QString &value) {
    // Any thread.
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setStringValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineInt(const QString &key, int value) {
    // Any thread.
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineBool(const QString &key, bool value) {
    // Any thread.
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setBoolValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void changePrintParamater(const QString &key, int value) {
    // Any thread.
    setMember(key, value);
    saveMachineInt(key, value);
}

void changePrintParamater(const QString &key, bool value) {
    // Any thread.
    setMember(key, value);
    saveMachineBool(key, value);
}

void maintenanceStartUpCheck() {
    // Any thread.
    MaintainSet::getInstance()->startUpCheck();
}

void removeCutTemporaries() {
    // Any thread.
    for (const char *folder :
         {"/usr/bin/Tessaron", "/etc", "/etc/wifi", "/device", "/device/config", "/device/VBK/factory"}) {
        ::removeCutTemporaries(devicePath(folder));
        ::removeCutLocks(devicePath(folder));
    }
    // Written under fixed names by writers that a cut stops and that no start finds running: the mask's rows
    // before their publish, the recorder's running video and the part of its finished one. Their next use
    // begins them anew; until then they only hold the storage.
    QStringList stopped;
    for (const char *file : {MENG_DATA_FILE_PATH "_tmp", VIDEO_CAPTURE_WORK, VIDEO_CAPTURE_FINISHED ".part"}) {
        if (QFileInfo::exists(devicePath(file))) {
            stopped << devicePath(file);
        }
    }
    // The transfers a cut stopped: the received files' partial copies ("<name>.bak" of the desktop's stream and of
    // a stick's import) and the cloud download's working files, each begun anew by the next transfer, and a LAN
    // upload that cannot be resumed. Nothing would ever take them.
    const QDir storage(devicePath("/mnt/UDISK"));
    for (const QFileInfo &f : storage.entryInfoList({QStringLiteral("*.bak")}, QDir::Files | QDir::Hidden)) {
        stopped << f.filePath();
    }
    for (const QFileInfo &f : QDir(devicePath("/mnt/UDISK/tmpCloud")).entryInfoList(QDir::Files | QDir::Hidden)) {
        stopped << f.filePath();
    }
    const QString upload = storage.filePath(KlFileTransHandle::uploadTemporaryName());
    if (QFileInfo::exists(upload) && !KlFileTransHandle::resumable(upload)) {
        stopped << upload;
    }
    if (!stopped.isEmpty()) {
        removeFilesDurably(stopped);
    }
    KlVideoCapture::publishLeftVideo();
    removeUnpackLeftovers(INSTALL_PKG_DIR);
    // No install runs while the program starts: a package still staged belongs to one that ended (a good one
    // ends in the reboot), and only holds the storage.
    removeStagedPackage();
}

QVariantMap deviceDetails() {
    // Any thread.
    return DetailInfo().getMessage();
}

QString deviceExportName() {
    // Any thread.
    return getExportDn();
}

QString firmwarePackageVersion(const QString &packageName, bool second) {
    // Any thread.
    return getFirmwarePkgVersion(packageName, second);
}

bool scannerInserted() {
    // Any thread.
    return scannerreader::deviceInserted();
}

bool startScannerReader() {
    // Any thread.
    return scannerreader::start();
}

void requestScannerReaderStop() {
    // Any thread.
    scannerreader::requestStop();
}

void stopScannerReader() {
    // Any thread.
    scannerreader::stop();
}

ScannerReading scannerReading() {
    // Any thread.
    const scannerreader::Reading r = scannerreader::lastReading();
    return {QString::fromStdString(r.code), r.writeFailed};
}

void resetScannerReaderForTests() {
    // Any thread.
    scannerreader::resetForTests();
}

}  // namespace systemfront
