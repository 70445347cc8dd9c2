// One write of one store, on the device root TESSARON_ROOT names, for the crash-point check
// (tests/powercut/writers_check.py), which runs it on the power-cut layer with the cut at each of its steps.
//
//   storeprobe grid | plain-mask | mask | counters | ui-setting | serial | access-store | identity | import |
//              publish FROM TO | replace FROM TO
//     grid        the measured grid (/device/mengOrgData.csv), 3 x 4 cells
//     plain-mask  the plain mask made when none is there (/device/mengData.doc)
//     mask        a calibrated mask (2 x 3) moved over the mask file
//     counters    the maintenance counters (/device/maintainCofig.json), release film 123 h left
//     ui-setting  the UI settings' region (currentArea=1)
//     serial      the serial number a scanner reads ("20240163", through a FIFO at /dev/input/event1)
//     access-store the access-code store's first start: /etc/PLAINCODE and /etc/CENCRYPT made
//     identity    the service command that writes the device identity (product "QX31", serial "SN20240163",
//                 device name "DN-0001", MAC "aa:bb:cc:dd:ee:ff" into /device/VBK/factory/)
//     import      the service command's import from the stick (/mnt/exUDISK/): the machine parameters
//                 (torvemachine.ini, machine.json, mengCalibrate.ini), the mask and the user configuration
//     publish     a file received (64 KiB written to FROM as a receiver writes, unsynced) given its name TO
//                 (device paths)
//     replace     publish, then the older print files of TO's folder removed as a received print file removes
//                 them (the LAN upload, the desktop send, the USB import)
// Exits 0 when the write reported success.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "config/cussetting.h"
#include "config/globalfunc.h"
#include "config/maintainset.h"
#include "config/syncfile.h"
#include "cuscmd/cuscmdrunner.h"
#include "devroot_qt.h"
#include "maskfile/gridfile.h"
#include "lanbridge/cencrypt.h"
#include "maskfile/maskfile.h"
#include "system/scannerreader.h"

namespace {

// The scanner's burst for a code of digits: each key pressed and released, then Enter; true once the reader
// stored the code or failed to.
int scanSerial(const char *code) {
    const QString fifo = devicePath("/dev/input/event1");
    QDir().mkpath(devicePath("/dev/input"));
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
        return 1;
    }
    scannerreader::start();
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
    std::vector<input_event> events;
    const auto key = [&](int k, int value) {
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<__u16>(k);
        e.value = value;
        events.push_back(e);
    };
    for (const char *c = code; *c; ++c) {
        const int k = *c == '0' ? KEY_0 : KEY_1 + (*c - '1');
        key(k, 1);
        key(k, 0);
    }
    key(KEY_ENTER, 1);
    const ssize_t bytes = static_cast<ssize_t>(events.size() * sizeof(input_event));
    const bool sent = writer >= 0 && ::write(writer, events.data(), static_cast<size_t>(bytes)) == bytes;
    // The reader is given what a loaded machine under the sanitizers needs; the wait ends when it is done.
    bool done = false;
    for (int i = 0; sent && !done && i < 600; ++i) {
        const scannerreader::Reading r = scannerreader::lastReading();
        done = r.code == code || r.writeFailed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (writer >= 0) {
        ::close(writer);
    }
    scannerreader::stop();
    return scannerreader::lastReading().code == code ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: storeprobe grid|plain-mask|mask|counters|ui-setting|serial|access-store|"
                             "identity|import|publish|replace FROM TO\n");
        return 2;
    }
    const QString what = argv[1];
    if (what == "grid") {
        return writeGridFile(MENG_ORG_DATA_FILE_PATH, 3, 4, [](unsigned r, unsigned c) { return 100 + 10 * r + c; },
                             true) == 0 ? 0 : 1;
    }
    if (what == "plain-mask") {
        MaskFile::generateMengFile();
        return 0;
    }
    if (what == "mask") {
        MaskFileWriter writer(2, 3);
        unsigned char rows[2][3] = {{200, 210, 220}, {230, 240, 250}};
        writer.appendRow(rows[0]);
        writer.appendRow(rows[1]);
        writer.publish();
        return 0;
    }
    if (what == "counters") {
        MaintainConfigInfo info;
        info.releaseFilmTimeLeft = 123;
        MaintainSet::getInstance()->setMaintainConfigFile(info);
        return 0;
    }
    if (what == "ui-setting") {
        return writeUiConfig([](QSettings &s) { s.setValue("currentArea", 1); }) ? 0 : 1;
    }
    if (what == "access-store") {
        init_Cencrypt();
        return 0;
    }
    if (what == "serial") {
        return scanSerial("20240163");
    }
    if (what == "identity") {
        CusCmdFileData data;
        data.iCmd = 7;
        data.strProduct = "QX31";
        data.strSnum = "SN20240163";
        data.strDn = "DN-0001";
        data.strMac = "aa:bb:cc:dd:ee:ff";
        return do_in_dev_info(data) == 0 ? 0 : 1;
    }
    if (what == "import") {
        CusCmdFileData data;
        data.iCmd = 6;
        data.bInMachineParas = true;
        data.bInMengData = true;
        data.bInUserConfig = true;
        return do_files_opt(data) == 0 ? 0 : 1;
    }
    if ((what == "publish" || what == "replace") && argc == 4) {
        QFile received(devicePath(argv[2]));
        QByteArray data;
        for (int i = 0; i < 256; ++i) {
            for (int b = 0; b < 256; ++b) {
                data += static_cast<char>(b);
            }
        }
        if (!received.open(QIODevice::WriteOnly) || received.write(data) != data.size()) {
            return 1;
        }
        received.close();
        if (!publishFile(devicePath(argv[2]), devicePath(argv[3]))) {
            return 1;
        }
        if (what == "replace") {
            const QFileInfo to(argv[3]);
            removeModelFile(to.path() + "/", true, {to.fileName()});
        }
        return 0;
    }
    std::fprintf(stderr, "storeprobe: unknown write %s\n", argv[1]);
    return 2;
}
