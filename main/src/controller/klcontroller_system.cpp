#include "klcontroller_system.h"

#include "config/detailinfo.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/maintainset.h"
#include "motion/klserialmanager.h"
#include "system/commandrunner.h"

namespace systemfront {

int reboot() { return commandrunner::run(REBOOT_PATH, {"-f"}); }

bool rebootDetached() { return commandrunner::startDetached(REBOOT_PATH, {"-f"}); }

int stopBootAnimation() { return commandrunner::run(KILLALL_PATH, {"-9", "boot-play"}); }

void setExitSignalsWaited() { ::setExitSignalsWaited(); }

bool takeExitSignal(int signo) { return dspTakeExitSignal(signo); }

void loadMachineSettings(const QString &productGroup) { KLParseFileManager::getInstance()->parseFiles(productGroup); }

QString machineString(const QString &key) {
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine(key);
}

int machineInt(const QString &key) { return KLParseFileManager::getInstance()->getIntValueFromTorveMachine(key); }

bool machineBool(const QString &key) { return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine(key); }

void saveMachineString(const QString &key, const QString &value) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setStringValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineInt(const QString &key, int value) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setIntValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void saveMachineBool(const QString &key, bool value) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->setBoolValueToTorveMachine(key, value);
    store->saveValueToTorveMachineFile(key);
}

void maintenanceStartUpCheck() { MaintainSet::getInstance()->startUpCheck(); }

QVariantMap deviceDetails() { return DetailInfo().getMessage(); }

QString deviceExportName() { return getExportDn(); }

QString firmwarePackageVersion(const QString &packageName, bool second) {
    return getFirmwarePkgVersion(packageName, second);
}

}  // namespace systemfront
