// The file list and transfer screens headless: a device root with the shell's pictures and fonts, the seeded
// English texts, the screen framework with recording stand-ins for the screens these lead to, print files of
// our own writer on local storage and on a stick that a test plugs in and pulls out.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "basicwidget.h"
#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "kitfixture.h"
#include "print/klprintfilelist.h"
#include "cloud/onlinemodel.h"
#include "testsupport.h"
#include "ui_header.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "screenharness.h"
#include "widgetsctr.h"

// Any screen this test does not build: a plain screen that only records that it was shown.
class StandInScreen : public BasicWidget {
public:
    StandInScreen(short w, short h) : BasicWidget(nullptr, true) { set_ui_size(w, h, false); }
};

inline QCoreApplication *fileScreensApp() { return screenharness::app(); }

class FileScreensTest : public ::testing::Test {
protected:
    void SetUp() override { fileScreensApp(); }
    void TearDown() override {
        ctr.reset();  // the shown screen goes with it, seeing no screen follow: the list screens end their scanners
        delete g_pOnlineModel;
        g_pOnlineModel = nullptr;
        setOnlineModeListStatus(OnlineModeIdle);
        kit.reset();
        g_curLangManager = nullptr;
        g_isConnectNetwork = false;
        g_userCustomInfo = UserCustomInfo();
    }

    // The panel w x h with the framework on the home stand-in; screens without a real class are stand-ins.
    void start(lv_coord_t w = 320, lv_coord_t h = 240) {
        kit = std::make_unique<KitScreen>(w, h, true);
        translations = screenharness::englishTexts();
        g_curLangManager = translations.get();
        kit->root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\n");
        kit->root.write("/mnt/UDISK/.keep", "");
        BasicWidget::resetNavigationForTests();
        init_WidgeSwitchFunNodeList();
        for (EnumWidget id : {EN_WIDGET_MAIN, EN_WIDGET_PRINT, EN_WIDGET_WIFI_LIST, EN_WIDGET_KLW_ONLINE_MODEL,
                              EN_WIDGET_KLW_MODEL_MSG, EN_WIDGET_CUS_PRINT}) {
            addWidgeSwitchFunNode(
                g_widgeSwitchFunNodeList,
                [](WidgetsCtr *c) { g_currentWidget = new StandInScreen(c->width(), c->height()); }, id);
        }
        ctr = std::make_unique<WidgetsCtr>(nullptr);
    }
    const TempDeviceRoot &root() const { return kit->root; }

    void go(EnumWidget widget) {
        if (widget == EN_WIDGET_PRINT_FILE_LIST || widget == EN_WIDGET_PRINT_FILE_LIST_CUSTOM) {
            // The list published last may come from an earlier root; one scan here spares the list screen a
            // rebuild right after it opens.
            KLPrintFileListRefresh scan;
            scan.checkPrintFileInFunc();
        }
        requestShowScreen(widget);
        pump(40);
    }
    // The program's GUI loop for ms of wall time.
    void pump(int ms) {
        runUntil([] { return false; }, ms);
    }
    bool runUntil(const std::function<bool()> &done, int ms = 10000) {
        // At least ms of the screens' time passes too: a loaded host that stretches each round does not cut
        // the screens' timers short.
        QElapsedTimer t;
        t.start();
        for (int rounds = 0; !done() && (t.elapsed() < ms || rounds < ms / 5); ++rounds) {
            QCoreApplication::processEvents();
            kit->screen->advance(5);
            QThread::msleep(2);
        }
        return done();
    }
    void click(lv_obj_t *obj) {
        ASSERT_NE(obj, nullptr);
        const lv_point_t p = lvtest::centreOf(obj);
        kit->screen->click(p.x, p.y);
        pump(30);
    }
    void clickText(const char *text) { click(lvtest::findByText(lv_layer_top(), text)); }

    // A print file of our writer at a device path, modified the given seconds after a fixed time, so that
    // the lists' newest-first order is known.
    void printFile(const std::string &devicePath, int age, const JobFile &job = JobFile()) {
        root().write(devicePath, "");
        writeJobFile(root().path(devicePath), job);
        struct timespec times[2] = {{1700000000 + age, 0}, {1700000000 + age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, root().path(devicePath).c_str(), times, 0), 0);
    }
    void plugStick() {
        root().write("/mnt/exUDISK/.keep", "");
        root().write("/dev/sda1", "");
        root().write("/proc/partitions", "major minor  #blocks  name\n\n   8        0   7812500 sda\n"
                                         "   8        1   7811072 sda1\n 179        0   7634944 mmcblk0\n");
    }
    void pullStick() {
        root().write("/proc/partitions", "major minor  #blocks  name\n\n 179        0   7634944 mmcblk0\n");
        root().remove("/dev/sda1");
        for (const std::string &f : root().files()) {
            if (f.rfind("/mnt/exUDISK/", 0) == 0) {
                root().remove(f);
            }
        }
    }

    // The object lies wholly on a panel w x h.
    static void expectOnPanel(lv_obj_t *obj, lv_coord_t w, lv_coord_t h) {
        ASSERT_NE(obj, nullptr);
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        EXPECT_TRUE(a.x1 >= 0 && a.y1 >= 0 && a.x2 < w && a.y2 < h)
            << "(" << a.x1 << "," << a.y1 << ")-(" << a.x2 << "," << a.y2 << ")";
    }
    static std::string text(lv_obj_t *label) { return label ? lv_label_get_text(label) : ""; }
    static bool shown(lv_obj_t *obj) { return obj != nullptr && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

    std::unique_ptr<KitScreen> kit;
    std::unique_ptr<QSettings> translations;
    std::unique_ptr<WidgetsCtr> ctr;
};
