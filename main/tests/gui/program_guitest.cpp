// The program itself in a temporary root with the motion-board simulator: start-up, exit signals, the crash
// report and the missing-device paths.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connectivity.h"
#include "config/cuslangmanager.h"
#include "guitestsupport.h"
#include "startup.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"
#include "tempdevroot.h"
#include "wifi/klwifilist.h"

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { seedPrinterRoot(root); }
    std::string out() const { return readHostFile(root.dir() + "/program.out"); }
    std::string logPath() const { return root.path("/mnt/UDISK/trovRunning.log"); }
    // Started and through start-up (the cloud-watchdog decision is its last step). Start-up takes 5 to 12 s
    // under an emulator on a loaded machine: waited for while its log grows, given up 10 s after the last line.
    bool started(const ProgramRun &run) {
        if (run.pid() <= 0) {
            return false;
        }
        std::string seen;
        for (int quietMs = 0; quietMs <= 10000; quietMs += 20) {
            const std::string log = readHostFile(logPath());
            if (log.find("KLController::startIotMonitorThread()") != std::string::npos) {
                return true;
            }
            if (log.size() != seen.size()) {
                seen = log;
                quietMs = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    TempDeviceRoot root;
};

TEST_F(ProgramTest, AnnouncesTheModelAndEndsOnTerm) {
    BoardSim board(root);
    ASSERT_TRUE(board.ok());
    ProgramRun run(root, "QX31");
    ASSERT_TRUE(started(run)) << out();
    EXPECT_TRUE(ProgramRun::waitForText(root.dir() + "/board.log", "MODELS:QX31", 3000))
        << readHostFile(root.dir() + "/board.log");
    // The boot animation is ended through the root's stand-in, with an argument list.
    EXPECT_EQ(root.read("/tmp/commands.log"), "killall -9 boot-play\n");
    // Ignored: the terminate signal sent after it (pending signals come lowest number first) is the one that
    // ends the program, as its exit status and log say.
    kill(run.pid(), SIGPIPE);
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.waitExit(5000), 0) << out();
    EXPECT_NE(readHostFile(logPath()).find("exit the app [15]"), std::string::npos);
}

// The log begins with what the program was built with (here stand-ins of the board's libraries: not the board's
// firmware), and the start-up prepares the exposure panel's expanded light mask once, after the machine's
// parameters and before the machine is set up further.
TEST_F(ProgramTest, LogSaysTheStandInsFirstAndStartUpPreparesTheLightMask) {
    BoardSim board(root);
    ASSERT_TRUE(board.ok());
    ProgramRun run(root, "QX31");
    ASSERT_TRUE(started(run)) << out();
    const std::string log = readHostFile(logPath());
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find("built with stand-ins of the board's libraries:"), std::string::npos) << first;
    EXPECT_NE(first.find("the DSP mailbox library"), std::string::npos) << first;
    const size_t prepared = log.find("getClearDataBuf end");
    ASSERT_NE(prepared, std::string::npos) << "no light mask prepared at start-up";
    EXPECT_LT(prepared, log.find("The machine is")) << "prepared later than the start-up's fourth step";
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.waitExit(5000), 0) << out();
}

TEST_F(ProgramTest, InterruptEndsTheProgramUntilAMailboxExists) {
    for (bool mailbox : {false, true}) {
        SCOPED_TRACE(mailbox ? "mailbox channel" : "serial channel");
        root.remove("/mnt/UDISK/trovRunning.log");
        std::string ini = readHostFile(TESSARON_SIM_ROOTFS "/usr/bin/Tessaron/torvemachine.ini");
        if (mailbox) {  // the model announcement then goes over the mailbox, which creates it
            const size_t at = ini.find("IsDspCommunicate=false");
            ASSERT_NE(at, std::string::npos);
            ini.replace(at, 22, "IsDspCommunicate=true");
        }
        root.write("/usr/bin/Tessaron/torvemachine.ini", ini);
        ProgramRun run(root, "QX31");
        ASSERT_TRUE(started(run)) << out();
        kill(run.pid(), SIGINT);
        if (mailbox) {
            // The terminate signal sent after it (pending signals come lowest number first) is the one that
            // ends the program, as its exit status and log say.
            kill(run.pid(), SIGTERM);
            EXPECT_EQ(run.waitExit(5000), 0) << out();
            EXPECT_NE(readHostFile(logPath()).find("exit the app [15]"), std::string::npos);
        } else {
            EXPECT_EQ(run.waitExit(5000), 0) << out();
            EXPECT_NE(readHostFile(logPath()).find("exit the app [2]"), std::string::npos);
        }
    }
}

TEST_F(ProgramTest, CrashReportEndsWithStatusOne) {
    for (bool tmpWritable : {true, false}) {
        SCOPED_TRACE(tmpWritable ? "/tmp writable" : "/tmp unwritable");
        root.remove("/tmp/backtrace.txt");
        root.remove("/mnt/UDISK/trovRunning.log");
        if (!tmpWritable) {
            // A plain file where the folder should be: nothing can be created below it, not even as root.
            std::filesystem::remove_all(root.path("/tmp"));
            std::ofstream(root.path("/tmp")) << "not a folder";
        }
        ProgramRun run(root, "QX31");
        ASSERT_TRUE(started(run)) << out();
        // To the main thread, as a fault of its own would come: qemu-arm queues a signal sent to the whole
        // process on whichever thread the host picked, and one that blocks it (being started or ending) loses
        // it or takes the default action, where a kernel would pick a thread that takes it.
        syscall(SYS_tgkill, run.pid(), run.pid(), SIGSEGV);
        // Waited for the end itself: the report takes under a second under the emulator, longer when a loaded
        // machine holds the program back.
        EXPECT_EQ(run.waitExit(30000), 1) << out();
        const std::string text = out();
        EXPECT_NE(text.find("recv signale 11"), std::string::npos);
        EXPECT_NE(text.find("#0 0x"), std::string::npos);
        EXPECT_NE(text.find("**************************************\n"), std::string::npos);
        if (tmpWritable) {
            EXPECT_NE(root.read("/tmp/backtrace.txt").find("#0 0x"), std::string::npos);
        }
    }
}

TEST_F(ProgramTest, MissingDevices) {
    {
        SCOPED_TRACE("no SPI node and no serial port: keeps running");
        root.remove("/dev/spidev1.0");
        ProgramRun run(root, "QX31");
        ASSERT_TRUE(started(run)) << out();
        EXPECT_EQ(run.waitExit(500), -2) << out();
        EXPECT_NE(readHostFile(logPath()).find("open serial failed in port:"), std::string::npos);
    }
    {
        SCOPED_TRACE("no GPIO node: status 255");
        root.remove("/dev/lgc_gpio");
        ProgramRun run(root, "QX31");
        EXPECT_EQ(run.waitExit(10000), 255) << out();
        EXPECT_NE(out().find("spi init error"), std::string::npos);
    }
}

TEST_F(ProgramTest, WithoutDrawBufferWhatNeedsNoDisplayStillRuns) {
    BoardSim board(root);
    ASSERT_TRUE(board.ok());
    // In a child: start-up changes process-wide state (handlers, drivers, globals).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        setenv("product", "QX31", 1);
        lv_init();
        setDrawBufferAllocator([](size_t) -> void * { return nullptr; });
        initStartupStage();
        lv_KL_widgets();
        for (int i = 0; i < 20; ++i) {
            mainLoopPass();
        }
        const bool ok = startupDisplay() == nullptr && startupPointer() == nullptr && g_widgetsCtr == nullptr &&
                        g_currentWidget == nullptr && g_cusLangManager != nullptr && m_pWifiListClass != nullptr &&
                        m_threadCheckNetworkState != nullptr;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ProgramRun::waitForText(root.dir() + "/board.log", "MODELS:QX31", 3000));
}

// The maintenance counters are checked when the program starts, not when something first asks for them: a
// release film nearly due shows its reminder (and the way to the maintenance screens) from the start.
TEST_F(ProgramTest, MaintenanceDueAtStartUpRaisesTheReminder) {
    BoardSim board(root);
    ASSERT_TRUE(board.ok());
    root.write("/device/maintainCofig.json",
               "{\"releaseFilmTime\":200,\"airFilterTime\":300,\"feedSystemTime\":200,\"printScreenTime\":1000,"
               "\"releaseFilmTimeLeft\":15,\"airFilterTimeLeft\":300,\"feedSystemTimeLeft\":200,"
               "\"printScreenTimeLeft\":1000,\"userReleaseFilmTime\":200,\"userAirFilterTime\":300,"
               "\"userFeedSystemTime\":200,\"userPrintScreenTime\":1000,\"maintainEnable\":true}");
    // In a child: start-up changes process-wide state (handlers, drivers, globals).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        setenv("product", "QX31", 1);
        g_maintainStatus = false;
        lv_init();
        setDrawBufferAllocator([](size_t) -> void * { return nullptr; });
        initStartupStage();
        _exit(g_maintainStatus ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no reminder after start-up";
}

}  // namespace
