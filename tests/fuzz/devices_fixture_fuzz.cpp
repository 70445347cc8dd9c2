// libFuzzer target: the mask-calibration fixture's lines on its serial port (/dev/ttyUSB0), taken by whole
// calibration runs of the program (the presence check, then the run's thread: its start acknowledgement, the
// light readings, the measured grid, the summary, the closing handshake), on a small panel with the motion
// board answering every command. The fixture answers its presence check; every other line the printer sends
// it is answered with the input's next record.
//
// Input: one byte choosing the run (a fixture-walked calibration or check of the stored mask, a printer-driven
// calibration or check, where the printer moves the sensor and asks for each reading), then records (0x1e
// between them), one answer each: one or more lines. What must hold: the run ends, on its own or when stopped, with its result
// recorded; a mask it stores fits the panel. When the fixture has said all it has to and goes quiet, the run is
// stopped as the screen stops it.
#include <QByteArray>
#include <QDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/klparsefilemanager.h"
#include "config/machinestates.h"
#include "config/mengcalpara.h"
#include "config/printparamater.h"
#include "fuzzsupport.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalibrate.h"
#include "maskfile/maskfile.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"

namespace {

using fuzz::check;

std::mutex g_lock;
std::vector<QByteArray> g_answers;
size_t g_next = 0;
std::chrono::steady_clock::time_point g_lastAnswer;

QByteArray fixtureAnswer(const QByteArray &line) {
    if (line.startsWith("V114")) {
        return "V1.2\n";
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_next >= g_answers.size()) {
        return QByteArray();
    }
    g_lastAnswer = std::chrono::steady_clock::now();
    QByteArray answer = g_answers[g_next++];
    return answer.endsWith('\n') ? answer : answer + '\n';
}

// The board takes every command: its type with "_OK".
QByteArray boardAnswer(const QByteArray &frame) {
    return (KLSerialControl::getCmdType(QString::fromLatin1(frame)) + "_OK\n").toLatin1();
}

// The run's end, with the calibration screen's part: a result waiting is shown (state 3) as the screen shows
// it.
bool ended(MengCalibrate &run, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const int state = MengCalibrate::getMengCalState();
        if (state == stateNumber(MaskCalState::ResultWaiting)) {
            MengCalibrate::setMengCalState(stateNumber(MaskCalState::Shown));
        }
        if (state == stateNumber(MaskCalState::Over) && run.wait(10)) {
            return true;
        }
        QThread::msleep(2);
    }
    return false;
}

// The runs' parameters, each for a calibration (even) and for a check of the stored mask (odd).
const char *const kRuns[] = {
    "needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=5000\nnMultipleRow=6\nnMultipleCol=6\n",
    "needcheck=true\nscreenBrighMin=3000\nscreenBrighMax=5000\nnMultipleRow=6\nnMultipleCol=6\n",
    "needcheck=false\nstrCalModels=CMD\nnPointsX=3\nnPointsY=2\n",
    "needcheck=false\nstrCalModels=CMD\nnPointsX=3\nnPointsY=2\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::PtyPeer *fixture = [] {
        fuzz::app();
        MengCalibrate::setTimeScale(0.01);
        auto *board = new fuzz::PtyPeer(101, boardAnswer);
        auto port = std::make_shared<KLSerialControl>(board->slavePath(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        auto *peer = new fuzz::PtyPeer(0, fixtureAnswer);
        // The exposure panel's frame buffer, file-backed as the simulated printer's, the panel's size (24 sub-pixels
        // are 8 pixels across).
        fuzz::writeDeviceFile("/dev/fb0.info", "xres=8\nyres=12\nbits_per_pixel=32\n");
        fuzz::writeDeviceFile("/dev/fb0", QByteArray(8 * 12 * 4, '\0'));
        check(::symlink(peer->slavePath().c_str(), fuzz::hostPath("/dev/ttyUSB0").toLocal8Bit().constData()) == 0);
        return peer;
    }();
    (void)fixture;
    fuzz::Bytes input(data, size);
    const uint32_t run = input.below(4);
    const QByteArray rest = input.rest();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_answers = fuzz::records(reinterpret_cast<const uint8_t *>(rest.constData()), static_cast<size_t>(rest.size()));
        g_next = 0;
    }
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->clear();
    store->setBoolValueToTorveMachine("IsDspCommunicate", false);
    store->setStringValueToTorveMachine("TorveMachine", "QX61");
    store->setStringValueToTorveMachine("SendImageType", "FB");
    store->setIntValueToTorveMachine("MaxCurrent", 200);
    store->setIntValueToTorveMachine("OriginalResolutionX", 24);
    store->setIntValueToTorveMachine("OriginalResolutionY", 12);
    creatPrintParamaterFromFile();
    fuzz::removeDeviceFile(MENG_DATA_FILE_PATH);
    MaskFile::resetClearMask();
    fuzz::writeDeviceFile("/dev/disp", QByteArray());
    fuzz::writeDeviceFile(MENG_CALIBRATE_INI_PATH, QByteArray("[QX61]\ndevName=F1\n") + kRuns[run]);
    g_nLigthData.release();
    g_originalData.release();

    MengCalibrate calibration;
    MengCalibrate::setPresenceReadMs(2000);
    calibration.startMengCal(run % 2 == 0);
    MengCalibrate::setPresenceReadMs(100);
    if (calibration.isRunning() || !calibration.wait(0)) {
        // Once the fixture has said all it had to and a while has passed, or the run is taking long, the user
        // stops it, as the screen's stop does.
        const auto started = std::chrono::steady_clock::now();
        while (!ended(calibration, 20)) {
            bool quiet = false;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                quiet = g_next >= g_answers.size() &&
                        std::chrono::steady_clock::now() - std::max(g_lastAnswer, started) > std::chrono::milliseconds(100);
            }
            if (quiet || std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
                calibration.cmdStopMengCal();
                check(ended(calibration, 10000));
                break;
            }
        }
    }
    const std::shared_ptr<const MengMask> mask = MaskFile::currentMask();
    check(mask->rows == 2 || MaskFile::maskFitsPanel(mask->rows, mask->cols));
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
