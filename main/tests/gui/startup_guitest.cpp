// Start-up pieces that need no display: product identity, partner builds, orientation, the watchdog rule and
// the log handler; and the statistics a long run asks the program for.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "guitestsupport.h"
#include "logging.h"
#include "lv_test.h"
#include "runstats.h"
#include "startup.h"
#include "tempdevroot.h"

namespace {

TEST(Product, StringAndPartnerBuild) {
    struct Case {
        const char *env;
        const char *product;
        bool partner;
    } cases[] = {
        {"QX47-DP", "QX47DP", true}, {"QX31R", "QX31", false}, {"QX31RR", "QX31R", false}, {"", "", false},
        {"qx37d", "qx37d", true},    {"W19K1-X", "W19K1X", true}, {"AW56Sb", "AW56Sb", true},
        {"W56M", "W56M", true},      {"QX47", "QX47", false},     {"W56", "W56", false},
    };
    for (const Case &c : cases) {
        const QString product = productString(c.env);
        EXPECT_EQ(product, c.product) << c.env;
        EXPECT_EQ(isPartnerProduct(product), c.partner) << c.env;
    }
}

// The 240 x 320 panel turned by 90 degrees is a 320 x 240 screen and gets the landscape layout, whatever the
// key is called; unturned it is a 240 x 320 screen with the portrait layout.
TEST(Product, OrientationAndRotation) {
    struct Case {
        const char *isHorizontal;
        const char *product;
        bool horizontal;
        lv_disp_rot_t rotation;
    } cases[] = {
        {"", "QXT704", true, LV_DISP_ROT_90},  {"true", "qxt704s", true, LV_DISP_ROT_90},
        {"true", "QX31", false, LV_DISP_ROT_NONE}, {"", "QX31", false, LV_DISP_ROT_NONE},
        {"false", "QXT704", true, LV_DISP_ROT_90}, {"false", "QX31", true, LV_DISP_ROT_90},
        {"TRUE", "QX31", true, LV_DISP_ROT_90},
    };
    for (const Case &c : cases) {
        const DisplayOrientation o = chooseOrientation(c.isHorizontal, c.product, 240, 320);
        EXPECT_EQ(o.horizontal, c.horizontal) << c.isHorizontal << " " << c.product;
        EXPECT_EQ(o.rotation, c.rotation) << c.isHorizontal << " " << c.product;
    }
}

TEST(Product, CloudWatchdogRule) {
    struct Case {
        bool partner, isCustom, needQRcode, wanted;
    } cases[] = {
        {false, false, true, true}, {false, false, false, true}, {false, true, true, true},
        {false, true, false, false}, {true, false, true, false},  {true, true, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cloudWatchdogWanted(c.partner, c.isCustom, c.needQRcode), c.wanted)
            << c.partner << c.isCustom << c.needQRcode;
    }
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { root.write("/mnt/UDISK/.keep", ""); }
    void log(QtMsgType type, const QString &msg) { logMessageHandler(type, QMessageLogContext(), msg); }
    std::string logText() const { return root.read("/mnt/UDISK/trovRunning.log"); }
    TempDeviceRoot root;
};

TEST_F(LogTest, RotatesFromFiftyMebibytes) {
    struct Case {
        off_t size;
        bool rotated;
    } cases[] = {{52428799, false}, {52428800, true}};
    for (const Case &c : cases) {
        root.remove("/mnt/UDISK/trovRunning.log-bak");
        root.write("/mnt/UDISK/trovRunning.log-bak", "old backup");
        const std::string path = root.path("/mnt/UDISK/trovRunning.log");
        root.write("/mnt/UDISK/trovRunning.log", "");
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        log(QtDebugMsg, "after");
        const QFile logFile(QString::fromStdString(path));
        const QFile backup(QString::fromStdString(root.path("/mnt/UDISK/trovRunning.log-bak")));
        if (c.rotated) {
            EXPECT_EQ(backup.size(), c.size);
            EXPECT_EQ(logFile.size(), static_cast<qint64>(std::string("Debug:2026-01-01 00:00:00:after\r\n").size()));
        } else {
            EXPECT_EQ(backup.size(), 10);
            EXPECT_GT(logFile.size(), c.size);
        }
    }
}

TEST_F(LogTest, LineFormatsKeepPercentSigns) {
    log(QtDebugMsg, "a %1 and %2 100%");
    log(QtWarningMsg, "w");
    log(QtCriticalMsg, "c");
    const QStringList lines = QString::fromStdString(logText()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp("^(Debug|Warning|Critical):\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:");
    for (const QString &line : lines) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(lines[0].startsWith("Debug:") && lines[0].endsWith(":a %1 and %2 100%"));
    EXPECT_TRUE(lines[1].startsWith("Warning:") && lines[1].endsWith(":w"));
    EXPECT_TRUE(lines[2].startsWith("Critical:") && lines[2].endsWith(":c"));
}

TEST_F(LogTest, LinesStayWholeWhileManyThreadsLog) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                log(QtDebugMsg, QString("thread %1 line %2 ").arg(t).arg(i) + QString(100, QChar('x' + t % 3)));
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const QStringList lines = QString::fromStdString(logText()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    const QRegularExpression whole("^Debug:[-0-9 :]{19}:thread (\\d) line (\\d+) ([xyz])\\3{99}$");
    for (const QString &line : lines) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
}

// The seeded rules file with its comments, plus comments of both kinds, blank lines and one rule of our own:
// the rule applies and Qt is handed no comment to warn about.
TEST(LoggingRules, CommentsAndBlankLinesAreNotRules) {
    TempDeviceRoot root;
    QFile seeded(QString(TESSARON_SIM_ROOTFS) + kLoggingRulesPath);
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    root.write(kLoggingRulesPath, seeded.readAll().toStdString() +
                                      "\n  # indented note = still a note\n; an ini comment\n\n"
                                      "tessaron.rulestest.debug=false\n");
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        if (type != QtDebugMsg) {
            warnings << m;
        }
    });
    const QString applied = loadLoggingRules();
    qInstallMessageHandler(before);
    const QLoggingCategory probe("tessaron.rulestest");
    const bool debugOn = probe.isDebugEnabled();
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();
    EXPECT_FALSE(debugOn);
    EXPECT_EQ(applied.toStdString(), "[Rules]\ntessaron.*.debug=true\ntessaron.rulestest.debug=false");
}

// What a long run reads of the program: the LVGL timers, the objects on the screen and both layers, and the
// allocator's bytes in use, each moving with what the program holds.
TEST(RunStats, CountsTimersObjectsAndHeap) {
    lvtest::Screen screen;
    auto fields = [&screen](unsigned seq) {
        std::map<std::string, long long> values;
        std::istringstream in(runstats::describe(seq, screen.disp()));
        std::string key;
        long long value = 0;
        while (in >> key >> value) {
            values[key] = value;
        }
        return values;
    };
    const auto before = fields(1);
    lv_obj_t *box = lv_obj_create(lv_scr_act());
    lv_label_create(box);
    lv_obj_t *overlay = lv_obj_create(lv_layer_top());
    lv_timer_t *first = lv_timer_create(nullptr, 1000, nullptr);
    lv_timer_t *second = lv_timer_create(nullptr, 1000, nullptr);
    std::vector<char> held(4 << 20, 1);
    const auto after = fields(2);
    EXPECT_EQ(after.at("seq"), 2);
    EXPECT_EQ(after.at("timers") - before.at("timers"), 2);
    EXPECT_EQ(after.at("objects") - before.at("objects"), 3);
    EXPECT_GE(after.at("heap_used") - before.at("heap_used"), 4 << 20);
    EXPECT_GE(after.at("heap_total"), after.at("heap_used"));
    lv_timer_del(first);
    lv_timer_del(second);
    lv_obj_del(box);
    lv_obj_del(overlay);
    const auto back = fields(3);
    EXPECT_EQ(back.at("timers"), before.at("timers"));
    EXPECT_EQ(back.at("objects"), before.at("objects"));
}

// A process-wide object as Qt's codec table or the program's globals are: destroyed by a normal exit, used by
// threads that still run when the program is told to end.
std::atomic<bool> g_sharedDestroyed{false};
struct Shared {
    ~Shared() {
        g_sharedDestroyed = true;
        // Torn down for as long as a running thread takes to meet it, however busy the machine.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    void use() const {
        if (g_sharedDestroyed) {
            abort();
        }
    }
};
const Shared &shared() {
    static Shared object;
    return object;
}

// Leaving the program while a thread still uses its globals tears none of them down, and what stdio holds
// back reaches its file.
TEST(ProgramExit, LeavesWithoutTearingDownWhatThreadsUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "leave_program_buffered.txt";
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            shared().use();
            std::thread([] {
                for (;;) {
                    shared().use();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }).detach();
            FILE *file = fopen(path.c_str(), "w");
            fputs("held back by stdio", file);
            leaveProgram(3);
        },
        ::testing::ExitedWithCode(3), "");
    QFile written(QString::fromStdString(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("held back by stdio"));
}

#ifdef TESSARON_LEAVE_CHECKS_LEAKS
void leakOnAnotherThread() {
    std::thread([] {
        volatile char *lost = new char[48];
        lost[0] = 1;
    }).join();
}

// The sanitizer build still looks for leaks when the program leaves: a block nothing points to any more is
// reported and the exit status says so.
TEST(ProgramExit, SanitizerBuildReportsLeaksOnLeaving) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            leakOnAnotherThread();
            leaveProgram(0);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; },
        "LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
