// libFuzzer target: the stored settings and machine files the program reads when it starts, as a corrupted or
// foreign file would leave them: the input replaces one of them, then the program's start-up reading runs
// (the log rules, the maintenance record, the machine parameters of the product with their factory copy,
// the clear-screen data, the print parameters, the custom settings, the UI settings and the translations),
// and the readers of the cloud identity, the board identity, the device details, the mask calibration's
// parameters, the layer-picture settings and the factory settings.
//
// Input: one byte choosing the file, then its bytes. What must hold: reading the same files a second time
// gives the same print parameters (nothing read depends on leftovers of the first reading).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

#include "cloud/kliotmanager.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "config/globalfunc.h"
#include "config/mengcalpara.h"
#include "config/printparamater.h"
#include "fuzzsupport.h"
#include "klcontroller_system.h"
#include "logging.h"
#include "startup.h"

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
};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        fuzz::app();
        qputenv("product", "QX31");
        return true;
    }();
    (void)ready;
    fuzz::Bytes input(data, size);
    fuzz::reseedDeviceRoot();
    fuzz::writeDeviceFile(kFiles[input.below(kFileCount)], input.rest());
    const Numbers first = readStoredFiles();
    const Numbers second = readStoredFiles();
    check(first == second);
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
