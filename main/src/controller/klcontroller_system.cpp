#include "klcontroller_system.h"

#include <type_traits>

#include "config/detailinfo.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/maintainset.h"
#include "config/printparamater.h"
#include "config/syncfile.h"
#include "devroot_qt.h"
#include "motion/klserialmanager.h"
#include "system/commandrunner.h"
#include "system/firmwareupdater.h"
#include "system/safeunpack.h"
#include "system/scannerreader.h"
#include "config/threadcheck.h"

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
    THREAD_ANY();
    return commandrunner::run(REBOOT_PATH, {"-f"});
}

bool rebootDetached() {
    THREAD_ANY();
    return commandrunner::startDetached(REBOOT_PATH, {"-f"});
}

int stopBootAnimation() {
    THREAD_ANY();
    return commandrunner::run(KILLALL_PATH, {"-9", "boot-play"});
}

void setExitSignalsWaited() {
    THREAD_ANY();
    ::setExitSignalsWaited();
}

bool takeExitSignal(int signo) {
    THREAD_ANY();
    return dspTakeExitSignal(signo);
}

void loadMachineSettings(const QString &productGroup) {
    THREAD_ANY();
    KLParseFileManager::getInstance()->parseFiles(productGroup);
}

QString machineString(const QString &key) {
    THREAD_ANY();
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine(key);
}

int machineInt(const QString &key) {
    THREAD_ANY();
    return KLParseFileManager::getInstance()->getIntValueFromTorveMachine(key);
}

bool machineBool(const QString &key) {
    THREAD_ANY();
    return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine(key);
}

void saveMachineString(const QString &key, const QString &value) {
    THREAD_ANY();
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setStringValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineInt(const QString &key, int value) {
    THREAD_ANY();
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineBool(const QString &key, bool value) {
    THREAD_ANY();
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setBoolValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void changePrintParamater(const QString &key, int value) {
    THREAD_ANY();
    setMember(key, value);
    saveMachineInt(key, value);
}

void changePrintParamater(const QString &key, bool value) {
    THREAD_ANY();
    setMember(key, value);
    saveMachineBool(key, value);
}

void maintenanceStartUpCheck() {
    THREAD_ANY();
    MaintainSet::getInstance()->startUpCheck();
}

void removeCutTemporaries() {
    THREAD_ANY();
    for (const char *folder :
         {"/usr/bin/Tessaron", "/etc", "/etc/wifi", "/device", "/device/config", "/device/VBK/factory"}) {
        ::removeCutTemporaries(devicePath(folder));
    }
    removeUnpackLeftovers(INSTALL_PKG_DIR);
    // No install runs while the program starts: a package still staged belongs to one that ended (a good one
    // ends in the reboot), and only holds the storage.
    removeStagedPackage();
}

QVariantMap deviceDetails() {
    THREAD_ANY();
    return DetailInfo().getMessage();
}

QString deviceExportName() {
    THREAD_ANY();
    return getExportDn();
}

QString firmwarePackageVersion(const QString &packageName, bool second) {
    THREAD_ANY();
    return getFirmwarePkgVersion(packageName, second);
}

bool scannerInserted() {
    THREAD_ANY();
    return scannerreader::deviceInserted();
}

bool startScannerReader() {
    THREAD_ANY();
    return scannerreader::start();
}

void requestScannerReaderStop() {
    THREAD_ANY();
    scannerreader::requestStop();
}

void stopScannerReader() {
    THREAD_ANY();
    scannerreader::stop();
}

ScannerReading scannerReading() {
    THREAD_ANY();
    const scannerreader::Reading r = scannerreader::lastReading();
    return {QString::fromStdString(r.code), r.writeFailed};
}

void resetScannerReaderForTests() {
    THREAD_ANY();
    scannerreader::resetForTests();
}

}  // namespace systemfront
