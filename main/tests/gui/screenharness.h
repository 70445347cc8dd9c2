// What the screen fixtures share: one Qt application for the test binary, a device root with the theme's
// fonts and a UI settings file, the seeded English texts, and the screen framework run on a headless screen
// the way the program runs it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "basicwidget.h"
#include "guiglobals.h"
#include "lv_test.h"
#include "tempdevroot.h"
#include "ui_theme.h"
#include "widgetsctr.h"

namespace screenharness {

inline QCoreApplication *app() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance;
}

// The CJK face stands in for both theme fonts; the UI settings file says the first start is done.
inline void seedFontsAndUiConfig(const TempDeviceRoot &root) {
    const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    root.write("/usr/share/fonts/.keep", "");
    ASSERT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
    ASSERT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);
    // The letters the stand-in lacks (Polish, Turkish) come from the fallback folder, as under run.sh.
    root.write("/usr/share/fonts/fallback/.keep", "");
    ASSERT_EQ(symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      root.path("/usr/share/fonts/fallback/DejaVuSans.ttf").c_str()),
              0);
    root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\n");
}

inline std::unique_ptr<QSettings> englishTexts() {
    auto texts = std::make_unique<QSettings>(QString(TESSARON_SIM_ROOTFS) + "/usr/bin/Tessaron/translation/trans_en.ini",
                                             QSettings::IniFormat);
    texts->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return texts;
}

// The framework on a new headless w x h screen with the program's screen table, but for the screens given, which
// show what standIn makes instead.
inline void start(std::unique_ptr<WidgetsCtr> &ctr, std::unique_ptr<lvtest::Screen> &screen, lv_coord_t w,
                  lv_coord_t h, const std::function<void(WidgetsCtr *)> &standIn, const std::vector<EnumWidget> &standIns) {
    screen = std::make_unique<lvtest::Screen>(w, h);
    g_isHorizontal = w > h;
    BasicWidget::resetNavigationForTests();
    init_WidgeSwitchFunNodeList();
    for (EnumWidget id : standIns) {
        addWidgeSwitchFunNode(g_widgeSwitchFunNodeList, standIn, id);
    }
    ctr = std::make_unique<WidgetsCtr>(nullptr);
}

// The framework, the current screen and the LVGL run end; the screens may start again in another orientation.
inline void stop(std::unique_ptr<WidgetsCtr> &ctr, std::unique_ptr<lvtest::Screen> &screen) {
    ctr.reset();
    delete g_currentWidget;
    g_currentWidget = nullptr;
    if (screen) {
        // The title icons and their timer go while their LVGL instance lives: later, their addresses may
        // belong to the next instance's objects.
        BasicWidget::resetNavigationForTests();
        screen.reset();
        lv_deinit();
    }
}

// Asks the framework for a screen, as a screen's own button does.
inline void show(lvtest::Screen &screen, EnumWidget id) {
    requestShowScreen(id);
    screen.advance(40);
}

// Runs the GUI loop as the program does (LVGL timers, then the Qt events of the main thread) until done or
// ms of wall time (and at least ms of the screens' time) passed.
inline bool runUntil(lvtest::Screen &screen, const std::function<bool()> &done, int ms, int sleepMs) {
    // At least ms of the screens' time passes too: a loaded host that stretches each round does not cut the
    // screens' timers short.
    QElapsedTimer t;
    t.start();
    for (int rounds = 0; !done() && (t.elapsed() < ms || rounds < ms / 5); ++rounds) {
        QCoreApplication::processEvents();
        screen.advance(5);
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    }
    return done();
}

}  // namespace screenharness
