// The thread checks of the facade entries: each passes on the thread it expects and stops the program, naming
// the function and the thread it expected, on any other; the facade's own entries in each of its files check
// theirs.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "config/threadcheck.h"
#include "klcontroller.h"
#include "klcontroller_cuscmd.h"
#include "klcontroller_filelist.h"
#include "klcontroller_maskcal.h"
#include "klcontroller_modellibrary.h"
#include "klcontroller_update.h"
#include "klcontroller_wifi.h"
#include "tempdevroot.h"

namespace {

#ifdef TESSARON_THREAD_CHECKS
void onGui() { THREAD_GUI(); }
void onWorker() { THREAD_WORKER(); }

void onAnotherThread(const std::function<void()> &f) {
    std::thread other(f);
    other.join();
}

TEST(ThreadCheckTest, EachCheckPassesOnItsThreadAndStopsOnAnother) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    onGui();
    onAnotherThread(onWorker);
    EXPECT_DEATH(onAnotherThread(onGui), "onGui.* runs on thread [0-9]+, it expects the GUI thread");
    EXPECT_DEATH(onWorker(), "onWorker.* runs on thread [0-9]+, it expects a worker thread, not the GUI thread");
}

// An entry of the facade called on the wrong thread stops at its first statement, before it does anything: the
// child of each death test dies there and the test's own process calls nothing.
TEST(ThreadCheckTest, FacadeEntriesStopOnTheWrongThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDeviceRoot root;  // the calibration run's object reads its files as it is made
    const char *const gui = "it expects the GUI thread";
    const struct {
        const char *name;  // the function as the check names it
        std::function<void()> call;
        bool onGui;  // the wrong thread is the GUI thread (a worker's entry)
    } rows[] = {
        {"selectPrintFile", [] { KLController::selectPrintFile("/mnt/UDISK/a.kldlpv4", false); }, false},
        {"initDeviceControll", [] { KLController::initDeviceControll(); }, false},
        {"startCleanRun", [] { KLController::startCleanRun(1000, 0); }, false},
        {"MaskCalibrationRun::start", [] { MaskCalibrationRun().start(false); }, false},
        {"commandFilePresent", [] { cuscmdfront::commandFilePresent(); }, false},
        {"printFiles", [] { filelistfront::printFiles(); }, false},
        {"exists", [] { modellibrary::exists(); }, false},
        {"usbPresent", [] { updatefront::usbPresent(false); }, false},
        {"prepareList", [] { wififront::prepareList(false); }, false},
        {"threadTimingCarbonFan", [] { KLController::threadTimingCarbonFan(0); }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string said = std::string(row.name) + ".* runs on thread [0-9]+, " +
                                 (row.onGui ? "it expects a worker thread, not the GUI thread" : gui);
        if (row.onGui) {
            EXPECT_DEATH(row.call(), said);
        } else {
            EXPECT_DEATH(onAnotherThread(row.call), said);
        }
    }
}
#endif

}  // namespace
