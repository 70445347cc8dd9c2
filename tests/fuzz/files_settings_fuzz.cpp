// libFuzzer target: the stored settings and machine files the program reads when it starts, as a corrupted or
// foreign file would leave them: the input replaces one of them, then the program's start-up reading runs
// (the log rules, the maintenance record, the machine parameters of the product with their factory copy,
// the clear-screen data, the print parameters, the custom settings, the UI settings and the translations),
// and the readers of the cloud identity, the board identity, the device details, the mask calibration's
// parameters, the layer-picture settings and the factory settings; then the other stored files' readers:
// the factory copy of the machine parameters (a parameter reset, the settings screens' factory values), the
// product the device's start hands over from product.txt (as run.sh does: NULs dropped, trailing line ends
// cut), the saved Wi-Fi networks, the light-level table, the version JSON, the sign-in ini, upgrade.ini, and
// the UI config's region as the cloud registration and the MQTT link take it.
//
// Input: one byte choosing the file, then its bytes. What must hold: reading the same files a second time
// gives the same print parameters (nothing read depends on leftovers of the first reading); a light level's
// current is none or one within the table's currents.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <limits>

#include "cloud/getuserinfothread.h"
#include "cloud/kliotmanager.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "config/globalfunc.h"
#include "config/mengcalpara.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "display/kllightintensity.h"
#include "fuzzsupport.h"
#include "klWidgets/settingsparts.h"
#include "klcontroller_system.h"
#include "logging.h"
#include "mqtt/iotlink.h"
#include "mqtt/threadworkiot.h"
#include "startup.h"
#include "wifi/klwifilist.h"

namespace {

using fuzz::check;

const char *const kFiles[] = {
    "/usr/bin/Tessaron/torvemachine.ini",
    "/usr/bin/Tessaron/torvemachine-bak.ini",
    "/device/config/userMachinePara.ini",
    "/device/config/userCustom.ini",
    "/device/maintainCofig.json",
    "/usr/bin/Tessaron/TORVE_UIConfig.ini",
    "/etc/machine.json",
    "/usr/bin/Tessaron/config.json",
    "/device/factorySetting.ini",
    "/usr/bin/Tessaron/logging.rules",
    "/usr/bin/Tessaron/translation/trans_en.ini",
    "/device/VBK/factory/product.txt",
    "/usr/bin/Tessaron/mengCalibrate.ini",
    "/usr/bin/Tessaron/SaveSliceLayer.ini",
    "/etc/wifi/wpa_supplicant.conf",
    "/device/lightValue.ini",
    "/usr/bin/Tessaron/klwBingMsg.ini",
    "/usr/bin/Tessaron/upgrade.ini",
};
const char kProductFile[] = "/device/VBK/factory/product.txt";
constexpr uint32_t kFileCount = sizeof kFiles / sizeof kFiles[0];

// The numbers of the print parameters, as the start-up reading leaves them.
struct Numbers {
    uint32_t initExposure, delayLight, bottom;
    uint16_t height, speed;
    float exposure;
    bool operator==(const Numbers &o) const {
        return initExposure == o.initExposure && delayLight == o.delayLight && bottom == o.bottom &&
               height == o.height && speed == o.speed &&
               (exposure == o.exposure || (exposure != exposure && o.exposure != o.exposure));
    }
};

Numbers readStoredFiles() {
    loadLoggingRules();
    systemfront::maintenanceStartUpCheck();
    const QString product = loadStoredSettings();
    { CusSetting seed(nullptr); }
    { CusLangManager languages(nullptr); }
    KLIotManager::getInstance()->updateDeviceExistByJsonFile();
    systemfront::deviceDetails();
    MengCalibratePara calibration;
    readMengCalPara(product, calibration);
    bool save = false;
    int first = 0;
    int last = 0;
    setSavePicPara(save, first, last);
    getDefaultCurrent();
    const PrintParamater p = readPrintParamater();
    return {p.InitExposure, p.DelayLight, p.BottomExposureNum, p.PrintHeight, p.EleSpeed, p.PrintExposure};
}

// The light-level table without a panel to light.
class Unlit : public KLLightIntensityBase {
public:
    void openLight() override {}
    void closeLight() override {}
    bool setLightValue(int) override { return false; }
    void setCurrentValue(int) override {}
    void init() override {}
    bool withinCurrents(int current) const {
        return current == -1 || (current >= m_minCurrent && current <= m_maxCurrent);
    }
    int minLight() const { return m_minLight; }
    int maxLight() const { return m_maxLight; }
};

// A link owner with an identity, so that the MQTT link makes its client.
class Owner : public KLIotLinkOwner {
public:
    QString getDeviceName() override { return "fuzz"; }
    QString getTbToken() override { return "t0"; }
    bool publishAllPrintParameter() override { return true; }
    void startWebrtc() override {}
    void stopWebrtc() override {}
};

// The readers of the stored files that start-up's reading does not reach, once it has read the machine
// parameters.
void readOtherFiles() {
    QString passphrase;
    findSsidPasswd("Workshop", passphrase);
    findSsidPasswd(QString(), passphrase);

    Unlit light;
    const int level = light.getInitCurrentValue();
    const int low = light.minLight();
    const int high = light.maxLight();
    const int above = low < std::numeric_limits<int>::max() ? low + 1 : low;
    const int below = high > std::numeric_limits<int>::min() ? high - 1 : high;
    for (const int probe : {level, low, high, above, below, low / 2 + high / 2}) {
        check(light.withinCurrents(light.getCurrentValueByLightValue(probe)));
    }

    getJsonFileVersionCompareResult(MACHINE_JSON_FILE_PATH);
    changeCurrentVersionToIPK("Tessaron_D528_Release_V1.2.0.tar.gz");

    GetUserInfoThread user;
    user.start();
    user.wait();

    KLIotManager &link = *KLIotManager::getInstance();
    link.publishAllPrintParameter();
    link.start();
    link.wait();
    Owner owner;
    ThreadWorkIOT worker(&owner);
    worker.init();
}

// The readers of the factory copy of the machine parameters: a parameter reset replaces the machine file's
// values with the copy's.
void readFactoryCopy() {
    KLParseFileManager::getInstance()->resetPrintParameter();
    KLParseFileManager::getInstance()->resetParseFiles();
    QMap<QString, int> factory;
    settingsparts::factoryInts({"InitExposure", "PrintExposure", "DelayLight", "PrintHeight"}, factory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        fuzz::app();
        // Registration and sign-in reach no cloud from here: the registration is only noted.
        KLIotManager::getInstance()->setRegistrar([](const QString &) {});
        return true;
    }();
    (void)ready;
    fuzz::Bytes input(data, size);
    fuzz::reseedDeviceRoot();
    const char *const file = kFiles[input.below(kFileCount)];
    QByteArray content = input.rest();
    fuzz::writeDeviceFile(file, content);
    if (file == QLatin1String(kProductFile)) {
        content.replace('\0', QByteArray());
        while (content.endsWith('\n')) {
            content.chop(1);
        }
        qputenv("product", content);
    } else {
        qputenv("product", "QX31");
    }
    const Numbers first = readStoredFiles();
    readOtherFiles();
    const Numbers second = readStoredFiles();
    check(first == second);
    readFactoryCopy();
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
