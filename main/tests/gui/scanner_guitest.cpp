// The serial-number scanner screens: the access code (44), and the reader of screen 45 fed key events through
// a FIFO at /dev/input/event1: the file written, refused codes, the recorded reboot and an idle reader.
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "klWidgets/scannerinputdisplaywidget.h"
#include "system/scannerreader.h"
#include "waituntil.h"
#include "klWidgets/scannerinputpasswordwidget.h"
#include "menuscreenfixture.h"

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Threads of this process running the scanner's reader (it names itself).
int readerThreads() {
    int n = 0;
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "snreader") {
            ++n;
        }
    }
    return n;
}

// Key codes of the characters a test scans; '-' is the minus key, which the scanner map leaves out.
int keyCode(char c) {
    static const std::string letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
    static const int letterCodes[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                      33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
    if (c >= '1' && c <= '9') {
        return 2 + (c - '1');
    }
    if (c == '0') {
        return 11;
    }
    if (c == '-') {
        return 12;
    }
    return letterCodes[letters.find(static_cast<char>(toupper(c)))];
}

}  // namespace

class ScannerScreens : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        ScannerInputDisplayWidget::resetForTests();
        // The identity folder as the seed ships it (the screen writes into it, never makes it).
        std::error_code ignored;
        std::filesystem::create_directories(root.path("/device"), ignored);
        std::filesystem::copy(TESSARON_SIM_ROOTFS "/device/VBK", root.path("/device/VBK"),
                              std::filesystem::copy_options::recursive, ignored);
        root.write("/sbin/reboot", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../reboot.args\"\n");
        ASSERT_EQ(chmod(root.path("/sbin/reboot").c_str(), 0755), 0);
    }
    void TearDown() override {
        if (m_writer >= 0) {
            close(m_writer);
        }
        MenuScreenTest::TearDown();
    }
    void makeScannerFifo() {
        root.write("/dev/input/.keep", "");
        ASSERT_EQ(mkfifo(root.path("/dev/input/event1").c_str(), 0600), 0);
    }
    void openScannerScreen() {
        startScreens(480, 320, {EN_WIDGET_SCANNER_INPUT_PASSWORD});
        show(EN_WIDGET_SCANNER_INPUT_DISPLAY);
        ASSERT_NE(display(), nullptr);
    }
    ScannerInputDisplayWidget *display() { return dynamic_cast<ScannerInputDisplayWidget *>(g_currentWidget); }
    // Presses and releases each character's key, then Enter, in one write as a scanner's burst.
    void scan(const std::string &code) {
        if (m_writer < 0) {
            m_writer = open(root.path("/dev/input/event1").c_str(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(m_writer, 0);
        }
        std::vector<input_event> events;
        const auto key = [&](int code, int value) {
            input_event e{};
            e.type = EV_KEY;
            e.code = static_cast<__u16>(code);
            e.value = value;
            events.push_back(e);
        };
        for (char c : code) {
            key(keyCode(c), 1);
            key(keyCode(c), 0);
        }
        key(KEY_ENTER, 1);
        const size_t bytes = events.size() * sizeof(input_event);
        ASSERT_EQ(write(m_writer, events.data(), bytes), static_cast<ssize_t>(bytes));
    }
    std::string status() { return lvtest::shownText(display()->statusLabel()); }
    bool statusColourIs(uint32_t rgb) {
        return lv_color_to32(lv_obj_get_style_bg_color(display()->statusBox(), 0)) == lv_color_to32(lv_color_hex(rgb));
    }
    std::string reboots() { return readHostFile(root.path("/reboot.args")); }

    int m_writer = -1;
};

TEST_F(ScannerScreens, AccessCodeIsComparedAsANumberFromTheSetting) {
    struct Row {
        const char *what;
        const char *setting;  // UI settings line, "" for none
        const char *typed;
        bool opens;
    };
    const Row rows[] = {
        {"default code", "", "8649", true},
        {"leading zeros", "", "008649", true},
        {"wrong code", "", "8648", false},
        {"no digits", "", "abc", false},
        // The built-in code is a setting with the same default, so a printer can be given its own.
        {"code from the settings", "scannerAccessCode=1234\n", "1234", true},
        {"default no longer valid", "scannerAccessCode=1234\n", "8649", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", std::string("[General]\nloginNum=1\n") + r.setting);
        startScreens(480, 320, {EN_WIDGET_SCANNER_INPUT_DISPLAY});
        show(EN_WIDGET_SCANNER_INPUT_PASSWORD);
        auto *pad = dynamic_cast<ScannerInputPasswordWidget *>(g_currentWidget);
        ASSERT_NE(pad, nullptr);
        clickObj(pad->box(0));
        ASSERT_FALSE(hidden(pad->keypad()));
        lv_textarea_set_text(pad->keypadText(), r.typed);
        clickObj(lvtest::findByText(pad->keypad(), "OK"));
        if (!r.opens) {
            EXPECT_TRUE(hidden(pad->keypad()));  // a right code has replaced the screen, keypad and all
        }
        EXPECT_EQ(lvtest::findByText(lv_layer_top(), "Password Error") != nullptr, !r.opens);
        screen->advance(200);
        EXPECT_EQ(BasicWidget::get_currWidget(),
                  r.opens ? EN_WIDGET_SCANNER_INPUT_DISPLAY : EN_WIDGET_SCANNER_INPUT_PASSWORD);
    }
}

TEST_F(ScannerScreens, ScannedCodeIsWrittenBareThenTheRebootComesOnTheFourthTick) {
    makeScannerFifo();
    openScannerScreen();
    EXPECT_EQ(status(), "Scan the code");
    EXPECT_TRUE(statusColourIs(0x17CC5F));
    scan("ab-12");
    ASSERT_TRUE(runUntil([&] { return status() == "Serial number saved"; }, 60000));  // after the sync
    // Seen on the first tick after the write; three more end in the reboot.
    EXPECT_EQ(readHostFile(root.path("/device/VBK/factory/snum.txt")), "AB12");
    EXPECT_EQ(lvtest::shownText(display()->codeLabel()), "Serial number: AB12");
    screen->advance(200);
    EXPECT_EQ(reboots(), "");
    screen->advance(100);
    EXPECT_EQ(reboots(), "-f\n");
    // The stand-in comes back, as a reboot that failed would: it is tried again on every tick.
    screen->advance(100);
    EXPECT_EQ(reboots(), "-f\n-f\n");
    // The screen opened again reads alone (the earlier reader has ended), and a second code replaces the
    // file's content whole.
    show(EN_WIDGET_SCANNER_INPUT_PASSWORD);
    show(EN_WIDGET_SCANNER_INPUT_DISPLAY);
    ASSERT_NE(display(), nullptr);
    EXPECT_EQ(readerThreads(), 1);
    scan("x9qwertyuiop12345");
    // The write syncs to storage, which a loaded machine can hold up for seconds.
    ASSERT_TRUE(runUntil(
        [&] { return readHostFile(root.path("/device/VBK/factory/snum.txt")) == "X9QWERTYUIOP12345"; }, 60000));
    runFor(300);
    EXPECT_EQ(readHostFile(root.path("/device/VBK/factory/snum.txt")), "X9QWERTYUIOP12345");
}

TEST_F(ScannerScreens, RefusedCodesShowTheFailureAndDoNotReboot) {
    struct Row {
        const char *what;
        std::string code;
        bool fileIsFolder;
    };
    const Row rows[] = {
        {"40 characters", std::string(20, 'A') + std::string(20, '7'), false},
        {"write fails", "AB12", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ScannerInputDisplayWidget::resetForTests();
        if (m_writer >= 0) {
            close(m_writer);
            m_writer = -1;
        }
        root.remove("/dev/input/event1");
        root.remove("/device/VBK/factory/snum.txt");
        if (r.fileIsFolder) {
            root.write("/device/VBK/factory/snum.txt/.keep", "");
        }
        makeScannerFifo();
        openScannerScreen();
        scan(r.code);
        ASSERT_TRUE(runUntil([&] { return status() == "Scanner not ready"; }));
        EXPECT_TRUE(statusColourIs(0xFF0000));
        runFor(600);
        EXPECT_EQ(reboots(), "");
        EXPECT_EQ(readHostFile(root.path("/device/VBK/factory/snum.txt")), "");
        root.remove("/device/VBK/factory/snum.txt/.keep");
    }
}

// A reader waiting for a scanner that sends nothing, or for a device that is not there, sleeps; leaving the
// screen stops and joins it.
TEST_F(ScannerScreens, IdleReaderUsesNoMeasurableCpuAndEndsWithTheScreen) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "silent scanner" : "no device");
        if (present) {
            makeScannerFifo();
        } else {
            root.remove("/dev/input/event1");
        }
        openScannerScreen();
        EXPECT_EQ(readerThreads(), 1);
        EXPECT_EQ(status(), present ? "Scan the code" : "Scanner not ready");
        const double before = processCpuSeconds();
        usleep(1000 * 1000);
        EXPECT_LT(processCpuSeconds() - before, 0.1);
        show(EN_WIDGET_SCANNER_INPUT_PASSWORD);
        EXPECT_EQ(display(), nullptr);
        EXPECT_FALSE(scannerreader::running());  // joined as the screen went, not left to notice the stop by itself
        // Its thread is gone; an emulator lists a joined thread a moment longer while it ends the thread itself.
        EXPECT_TRUE(waitUntil([] { return readerThreads() == 0; }, 5000));
        stopScreens();
    }
}

TEST(ScannerDevice, InsertedWhenTheInputDeviceAndTheHidDriverAreThere) {
    struct Row {
        const char *what;
        bool device;
        const char *usbList;  // null: no file
        bool inserted;
    };
    const Row rows[] = {
        {"both", true, "T:  Bus=01\nI:* If#= 0 Driver=usbhid\n", true},
        {"no input device", false, "I:* Driver=usbhid\n", false},
        {"no USB list", true, nullptr, false},
        {"other driver", true, "I:* Driver=usb-storage\n", false},
        {"other case", true, "I:* driver=USBHID\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TempDeviceRoot root;
        if (r.device) {
            root.write("/dev/input/event1", "");
        }
        if (r.usbList != nullptr) {
            root.write("/sys/kernel/debug/usb/devices", r.usbList);
        }
        EXPECT_EQ(ScannerInputDisplayWidget::isScannerDeviceInsert(), r.inserted);
    }
}
