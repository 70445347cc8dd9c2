// libFuzzer target: a service command file on a USB stick ("*.TORVE", an INI file), as the program finds it
// in the stick's root, parses it into its commands and runs them. The commands that only work on files run
// as the runner runs them: the log and device copy to the stick (2), the print files to the stick (3), the
// exports, removals and imports (6) and the device identity (7), over a device root holding a log, a print
// file and a stick with files to import; the commands that drive the platform or light the panel until the
// printer is switched off (1, 4, 5) are parsed and checked only.
//
// Input: the file's bytes. What must hold: a parsed move stays within the machine's height and speed limits
// (finite heights from 0 to the levelling height, speeds 1 to 50); an identity command leaves exactly its
// texts in the identity files it names.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>

#include "config/printparamater.h"
#include "cuscmd/cuscmdlist.h"
#include "cuscmd/cuscmdrunner.h"
#include "fuzzsupport.h"

namespace {

using fuzz::check;

bool heightWithin(float h, float level) { return std::isfinite(h) && h >= 0.0f && h <= level; }

QByteArray deviceFile(const QString &devicePath) {
    QFile f(fuzz::hostPath(devicePath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        fuzz::app();
        setCusCmdTiming({0.01});
        return true;
    }();
    (void)ready;
    fuzz::reseedDeviceRoot();
    fuzz::writeDeviceFile("/mnt/UDISK/trovRunning.log", "Debug:2024-01-01 12:00:00:start\r\n");
    fuzz::writeDeviceFile("/mnt/UDISK/part.ctb", QByteArray(64, '\x12'));
    fuzz::writeDeviceFile("/mnt/exUDISK/torvemachine.ini", deviceFile("/usr/bin/Tessaron/torvemachine.ini"));
    fuzz::writeDeviceFile("/mnt/exUDISK/config/userCustom.ini", "[Custom]\nisCustom=false\n");
    fuzz::writeDeviceFile("/mnt/exUDISK/fuzz.TORVE", QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));

    CusCmdList().getCmdFileList();
    const float level = readPrintParamater().LevelHeight;
    for (const CusCmdFileData &command : getCusCmdList("fuzz.TORVE")) {
        switch (command.iCmd) {
        case 1:
            check(heightWithin(command.fDemand_high, level));
            check(command.iDemand_speed >= 1 && command.iDemand_speed <= 50);
            break;
        case 4:
            check(heightWithin(command.fHigh_dowm, level) && heightWithin(command.fHigh_up, level));
            check(command.iDemand_speed >= 1 && command.iDemand_speed <= 50);
            break;
        case 7: {
            exeCusCmd(command);
            const std::pair<const QString *, const char *> identity[] = {{&command.strProduct, "product.txt"},
                                                                         {&command.strSnum, "snum.txt"},
                                                                         {&command.strDn, "dn.txt"},
                                                                         {&command.strMac, "wifi_mac.txt"}};
            for (const auto &file : identity) {
                if (!file.first->isEmpty()) {
                    check(deviceFile(QString("/device/VBK/factory/") + file.second) == file.first->toUtf8());
                }
            }
            break;
        }
        case 2:
        case 3:
        case 6:
            exeCusCmd(command);
            break;
        default:
            break;
        }
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
