// The fixture of the menu and model-library screens: a temporary device root with the theme's fonts, the
// shell's pictures and English texts, the screen framework on a headless screen of either orientation, and a
// plain stand-in for every screen these screens open, so a test sees which screen was asked for.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basicwidget.h"
#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "guitestsupport.h"
#include "screenharness.h"
#include "lv_test.h"
#include "tempdevroot.h"
#include "ui_theme.h"
#include "widgetsctr.h"

class MenuStandIn : public BasicWidget {
public:
    MenuStandIn(short w, short h) : BasicWidget(nullptr, true) { set_ui_size(w, h, false); }
};

// Puts a stand-in up as the framework's current screen.
inline void menuStandIn(WidgetsCtr *c) { g_currentWidget = new MenuStandIn(c->width(), c->height()); }

inline QCoreApplication *menuTestApp() { return screenharness::app(); }

// A caption that reads whole in its button: one still line as wide as its label at most, or lines that
// wrap inside the button; a scrolling fragment does not.
inline bool captionReadsWhole(lv_obj_t *label, lv_obj_t *button) {
    lv_obj_update_layout(button);
    if (lv_label_get_long_mode(label) == LV_LABEL_LONG_WRAP) {
        lv_area_t text;
        return lvtest::textArea(label, &text) && !lvtest::textCut(label) && text.x1 >= button->coords.x1 &&
               text.x2 <= button->coords.x2 && text.y1 >= button->coords.y1 && text.y2 <= button->coords.y2;
    }
    lv_point_t size;
    lv_txt_get_size(&size, lv_label_get_text(label), lv_obj_get_style_text_font(label, LV_PART_MAIN), 0, 0,
                    LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    return size.x <= lv_obj_get_content_width(label);
}

class MenuScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        menuTestApp();
        screenharness::seedFontsAndUiConfig(root);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], "
                            "run_name='__main__')",
                            {std::string(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py",
                             root.path("/usr/bin/Tessaron/resistive_img_png")}),
                  0);
        translations = screenharness::englishTexts();
        g_curLangManager = translations.get();
    }
    void TearDown() override {
        stopScreens();
        g_curLangManager = nullptr;
    }

    // The framework on the stand-in home screen, with stand-ins for the screens given.
    void startScreens(lv_coord_t w, lv_coord_t h, std::initializer_list<EnumWidget> standIns) {
        stopScreens();
        std::vector<EnumWidget> ids{EN_WIDGET_MAIN};
        ids.insert(ids.end(), standIns.begin(), standIns.end());
        screenharness::start(ctr, screen, w, h, menuStandIn, ids);
    }
    void stopScreens() { screenharness::stop(ctr, screen); }
    void show(EnumWidget id) { screenharness::show(*screen, id); }
    bool runUntil(const std::function<bool()> &done, int ms = 15000) {
        return screenharness::runUntil(*screen, done, ms, 1);
    }
    void runFor(int ms) {
        runUntil([] { return false; }, ms);
    }
    void clickObj(lv_obj_t *obj) {
        ASSERT_NE(obj, nullptr);
        lv_obj_update_layout(lv_scr_act());
        const lv_point_t p = lvtest::centreOf(obj);
        screen->click(p.x, p.y);
        screen->advance(40);
    }
    // Presses obj and lets go outside it.
    void slideOff(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy) {
        ASSERT_NE(obj, nullptr);
        lv_obj_update_layout(lv_scr_act());
        const lv_point_t p = lvtest::centreOf(obj);
        screen->press(p.x, p.y);
        screen->advance(30);
        screen->press(static_cast<lv_coord_t>(p.x + dx), static_cast<lv_coord_t>(p.y + dy));
        screen->advance(30);
        screen->release();
        screen->advance(40);
    }
    // A picture of the panel; kept in TESSARON_SCREENSHOT_DIR when that names a folder.
    void snapshot(const std::string &name) {
        const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
        root.write("/tmp/.keep", "");
        const std::string dir = keep ? keep : root.path("/tmp");
        lv_obj_update_layout(lv_scr_act());
        EXPECT_TRUE(screen->savePng(dir + "/" + name + ".png"));
    }
    // obj is shown and lies whole on the panel; a label's text is drawn uncut.
    ::testing::AssertionResult wholeOnPanel(lv_obj_t *obj) const {
        if (obj == nullptr) {
            return ::testing::AssertionFailure() << "no object";
        }
        lv_obj_update_layout(lv_scr_act());
        const std::string what = "\"" + lvtest::shownText(obj) + "\"";
        if (!lvtest::isShown(obj)) {
            return ::testing::AssertionFailure() << what << " is not shown";
        }
        const lv_area_t &a = obj->coords;
        if (a.x1 < 0 || a.y1 < 0 || a.x2 >= lv_disp_get_hor_res(screen->disp()) ||
            a.y2 >= lv_disp_get_ver_res(screen->disp())) {
            return ::testing::AssertionFailure() << what << " lies outside the panel: " << a.x1 << "," << a.y1
                                                 << " - " << a.x2 << "," << a.y2;
        }
        if (lv_obj_check_type(obj, &lv_label_class) && lvtest::textCut(obj)) {
            return ::testing::AssertionFailure() << what << " is cut";
        }
        return ::testing::AssertionSuccess();
    }
    static std::string imgSrc(lv_obj_t *img) {
        const void *src = img ? lv_img_get_src(img) : nullptr;
        return src ? static_cast<const char *>(src) : "";
    }
    static bool hidden(lv_obj_t *obj) { return obj == nullptr || !lvtest::isShown(obj); }

    TempDeviceRoot root;
    std::unique_ptr<QSettings> translations;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
};
