// The layout check: every screen of the switcher table, in both panel shapes, in the states that change its layout
// and with the overlays it opens, is checked object by object on the drawn tree: nothing outside the screen or cut
// by a parent that does not scroll, no cut text (a text may scroll or end in dots only where its screen gives that
// label this way), no two pressable objects over each other, no pressable over a text or a framed box not its own,
// no text over a picture or another text, every picture and letter drawn, no text emptied by a translation. Each
// screen's picture is written for a person to look at (folder printed at the end).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "basicwidget.h"
#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "guitestsupport.h"
#include "print/klprintfilelist.h"
#include "klcontroller.h"
#include "klcontroller_wifi.h"
#include "lanbridge/cencrypt.h"
#include "config/klparsefilemanager.h"
#include "print/klprintstatus.h"
#include "lv_test.h"
#include "config/printparamater.h"
#include "screenharness.h"
#include "screenrow.h"
#include "startup.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"
#include "wifi/wifistation.h"
#include "wifimg.h"
#include "klWidgets/deviceautoheatingwidget.h"
#include "klWidgets/devicefeedingsystemwidget.h"
#include "klWidgets/devctlsetwidget.h"
#include "klWidgets/devicemaintaincustomwidget.h"
#include "motion/manualfeedcheck.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/printoptionwidget.h"
#include "klWidgets/printparaitems.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/regionwidget.h"
#include "klWidgets/updatewidget.h"
#include "klWidgets/wifilistwidget.h"
#include "config/maintainset.h"
#include "ui_theme.h"

namespace {

// A product of the seeded machine file: its panel is set up as start-up sets it up, so the screens get the
// rotation and the layout flag that the program gives them on that product.
struct Shape {
    const char *product;
};
const Shape kShapes[] = {{"QX31"}, {"QV58P"}};
void PrintTo(const Shape &s, std::ostream *os) { *os << s.product; }

class LayoutCheck;
void freezeFeedClock();
void releaseFeedClock();

// Threads the screens started (the Wi-Fi station, the camera watcher) may look at a device path after a test's
// root is gone; with no root set that would be the host's own path. The process keeps a root of its own, empty,
// which every test's root restores when it ends.
const bool kProcessRoot = [] {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaron-layout-root-XXXXXX";
    return mkdtemp(&dir[0]) != nullptr && setenv("TESSARON_ROOT", dir.c_str(), 1) == 0;
}();

// One screen in one state: how to get there (after the framework runs) and what to open on it.
struct ScreenCase {
    std::string name;
    EnumWidget id;
    std::function<void(LayoutCheck &)> prepare;  // before the screen is shown
    std::function<void(LayoutCheck &)> open;     // after it is shown: an overlay, a page, a state
};

// A label as the check found it, for comparing one language's build with the English one.
using TextMap = std::map<std::string, std::string>;

std::string describe(lv_obj_t *obj) {
    std::ostringstream s;
    if (lv_obj_check_type(obj, &lv_label_class)) {
        s << "label \"" << lv_label_get_text(obj) << "\"";
    } else if (lv_obj_check_type(obj, &lv_img_class)) {
        const void *src = lv_img_get_src(obj);
        s << "picture " << (src && lv_img_src_get_type(src) == LV_IMG_SRC_FILE ? static_cast<const char *>(src) : "?")
          << " zoom " << lv_img_get_zoom(obj);
    } else {
        const std::string t = lvtest::shownText(obj);
        s << (lv_obj_check_type(obj, &lv_btn_class) ? "button" : "object");
        if (!t.empty()) {
            s << " \"" << t.substr(0, 40) << "\"";
        }
    }
    s << " (" << obj->coords.x1 << "," << obj->coords.y1 << ")-(" << obj->coords.x2 << "," << obj->coords.y2 << ")";
    return s.str();
}

bool inside(const lv_area_t &a, const lv_area_t &b) {
    return a.x1 >= b.x1 && a.y1 >= b.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
}

bool overlap(const lv_area_t &a, const lv_area_t &b) {
    lv_area_t r;
    return _lv_area_intersect(&r, &a, &b);
}

bool isAncestor(const lv_obj_t *a, const lv_obj_t *of) {
    for (const lv_obj_t *p = lv_obj_get_parent(of); p; p = lv_obj_get_parent(p)) {
        if (p == a) {
            return true;
        }
    }
    return false;
}

// A parent made to scroll: scrollable in one direction that its screen chose, holding more than it shows.
// A container that merely keeps LVGL's default (scrollable every way) has not been made to scroll: what
// sticks out of it is cut, and a drag moves it sideways.
bool scrolls(lv_obj_t *obj) {
    const lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE) || (dir != LV_DIR_VER && dir != LV_DIR_HOR)) {
        return false;
    }
    return dir == LV_DIR_VER ? lv_obj_get_scroll_top(obj) > 0 || lv_obj_get_scroll_bottom(obj) > 0
                             : lv_obj_get_scroll_left(obj) > 0 || lv_obj_get_scroll_right(obj) > 0;
}

// A scrolling parent shows the rest of area only along its own scroll direction: what sticks out across it is
// cut as by any other parent (a row running out sideways from a list that scrolls up and down).
lv_obj_t *acrossItsScroll(lv_obj_t *p, const lv_area_t &area) {
    if (lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        return nullptr;
    }
    const lv_area_t &own = p->coords;
    const bool out = lv_obj_get_scroll_dir(p) == LV_DIR_VER ? area.x1 < own.x1 || area.x2 > own.x2
                                                            : area.y1 < own.y1 || area.y2 > own.y2;
    return out ? p : nullptr;
}

// Whether a label's scrolling or dotted text is what its screen gives that label (the list is below).
bool movingTextGiven(EnumWidget screen, lv_obj_t *label);
// The first ancestor (from obj up) that cuts area; null when none does. Scrolling ancestors show the rest
// when moved, so they cut nothing.
lv_obj_t *cutter(lv_obj_t *obj, const lv_area_t &area) {
    for (lv_obj_t *p = lv_obj_get_parent(obj); p; p = lv_obj_get_parent(p)) {
        if (scrolls(p)) {
            return acrossItsScroll(p, area);
        }
        if (!lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !inside(area, p->coords)) {
            return p;
        }
    }
    return nullptr;
}

// The faults of one drawn tree (the screen or the top layer).
class TreeCheck {
public:
    explicit TreeCheck(std::vector<std::string> &faults) : m_faults(faults) {}

    void run(lv_obj_t *root, const std::string &layer) {
        m_pressables.clear();
        m_texts_areas.clear();
        m_pictures.clear();
        m_boxes.clear();
        findCovers(root);
        walk(root, layer);
        for (size_t i = 0; i < m_pressables.size(); ++i) {
            for (size_t j = i + 1; j < m_pressables.size(); ++j) {
                lv_obj_t *a = m_pressables[i].first, *b = m_pressables[j].first;
                if (!isAncestor(a, b) && !isAncestor(b, a) && overlap(m_pressables[i].second, m_pressables[j].second)) {
                    fault("pressables overlap", describe(a) + " and " + describe(b));
                }
            }
        }
        for (size_t i = 0; i < m_texts_areas.size(); ++i) {
            for (size_t j = i + 1; j < m_texts_areas.size(); ++j) {
                if (overlap(m_texts_areas[i].second, m_texts_areas[j].second)) {
                    fault("text over text", describe(m_texts_areas[i].first) + " and " + describe(m_texts_areas[j].first));
                }
            }
        }
        // A button over a text or a framed box that is not part of it hides it, or is hidden by it; a
        // button that lies within a framed box only stands on it, as on a panel or a title bar. A pressable that draws
        // nothing of its own (a hit area) hides nothing.
        for (const auto &p : m_pressables) {
            if (!drawsBox(p.first)) {
                continue;
            }
            for (const auto &t : m_texts_areas) {
                if (!isAncestor(p.first, t.first) && overlap(p.second, t.second)) {
                    fault("pressable over drawn", describe(p.first) + " and " + describe(t.first));
                }
            }
            for (const auto &b : m_boxes) {
                if (!isAncestor(p.first, b.first) && !isAncestor(b.first, p.first) && overlap(p.second, b.second) &&
                    !inside(p.second, b.first->coords)) {
                    fault("pressable over drawn", describe(p.first) + " and " + describe(b.first));
                }
            }
        }
        checkHitAreas();
        for (const auto &t : m_texts_areas) {
            for (const auto &p : m_pictures) {
                if (overlap(t.second, p.second)) {
                    fault("text over picture", describe(t.first) + " over " + describe(p.first));
                }
            }
        }
    }

    // Labels with their path, for the language comparison.
    std::vector<std::pair<std::string, lv_obj_t *>> labels;
    // The screen the tree belongs to, for the labels it lets scroll or end in dots.
    EnumWidget screen = EN_WIDGET_NONE;

private:
    // A label that scrolls or ends in dots shows only part of its text at a time: that is a cut text unless its
    // screen gives that label this way of showing a long text.
    void checkMovingText(lv_obj_t *label, bool draws) {
        const lv_label_long_mode_t mode = lv_label_get_long_mode(label);
        const bool moves = mode == LV_LABEL_LONG_SCROLL || mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
        if (!draws || (!moves && mode != LV_LABEL_LONG_DOT) || lvtest::textFitsUnmoved(label) ||
            movingTextGiven(screen, label)) {
            return;
        }
        fault("text cut", describe(label) + (moves ? " scrolls" : " ends in dots") + ", which nothing gives it");
    }

    // Objects drawn over everything before them in their area and taking the touches there (an opened keyboard's
    // panel): what lies wholly under one is neither seen nor pressed. In drawing order.
    void findCovers(lv_obj_t *root) {
        m_order.clear();
        m_covers.clear();
        std::function<void(lv_obj_t *)> visit = [&](lv_obj_t *obj) {
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
                return;
            }
            m_order[obj] = m_order.size();
            lv_area_t seen;
            if (lv_obj_get_parent(obj) != nullptr && lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE) &&
                lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) >= LV_OPA_COVER &&
                lv_obj_get_style_radius(obj, LV_PART_MAIN) == 0 && lvtest::visibleArea(obj, &seen)) {
                m_covers.emplace_back(obj, seen);
            }
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
                visit(lv_obj_get_child(obj, static_cast<int32_t>(i)));
            }
        };
        visit(root);
    }

    bool covered(lv_obj_t *obj) const {
        lv_area_t seen;
        if (!lvtest::visibleArea(obj, &seen)) {
            return false;
        }
        const auto at = m_order.find(obj);
        for (const auto &c : m_covers) {
            if (c.first != obj && !isAncestor(obj, c.first) && at != m_order.end() &&
                m_order.at(c.first) > at->second && inside(seen, c.second)) {
                return true;
            }
        }
        return false;
    }

    // Narrows area to the part of obj that no cover drawn after it hides, where a cover takes a whole side of it
    // (a keyboard over the lower rows of a list); false when nothing is left.
    bool uncovered(lv_obj_t *obj, lv_area_t *area) const {
        const auto at = m_order.find(obj);
        if (at == m_order.end()) {
            return true;
        }
        for (const auto &c : m_covers) {
            const lv_area_t &k = c.second;
            if (c.first == obj || isAncestor(obj, c.first) || m_order.at(c.first) < at->second || !overlap(*area, k)) {
                continue;
            }
            if (k.x1 <= area->x1 && k.x2 >= area->x2) {
                if (k.y1 <= area->y1) {
                    area->y1 = static_cast<lv_coord_t>(k.y2 + 1);
                } else if (k.y2 >= area->y2) {
                    area->y2 = static_cast<lv_coord_t>(k.y1 - 1);
                }
            } else if (k.y1 <= area->y1 && k.y2 >= area->y2) {
                if (k.x1 <= area->x1) {
                    area->x1 = static_cast<lv_coord_t>(k.x2 + 1);
                } else if (k.x2 >= area->x2) {
                    area->x2 = static_cast<lv_coord_t>(k.x1 - 1);
                }
            }
            if (area->x1 > area->x2 || area->y1 > area->y2) {
                return false;
            }
        }
        return true;
    }

    // A pressable that draws nothing of its own still takes the touches over what it covers: judged by its
    // bounds against the texts and framed boxes that are not its own.
    void checkHitAreas() {
        for (const auto &p : m_pressables) {
            if (drawsBox(p.first)) {
                continue;
            }
            for (const auto &t : m_texts_areas) {
                if (!isAncestor(p.first, t.first) && !isAncestor(t.first, p.first) && overlap(p.second, t.second)) {
                    fault("pressable over drawn", "hit area " + describe(p.first) + " and " + describe(t.first));
                }
            }
            for (const auto &b : m_boxes) {
                if (!isAncestor(p.first, b.first) && !isAncestor(b.first, p.first) && overlap(p.second, b.second) &&
                    !inside(p.second, b.first->coords)) {
                    fault("pressable over drawn", "hit area " + describe(p.first) + " and " + describe(b.first));
                }
            }
        }
    }

    void fault(const std::string &rule, const std::string &what) { m_faults.push_back(rule + ": " + what); }

    // What of obj is drawn: a label's text, an image's picture, any other object's area. False when it draws
    // nothing there (an empty text, a picture that does not load).
    static bool drawnArea(lv_obj_t *obj, lv_area_t *out) {
        if (lv_obj_check_type(obj, &lv_label_class)) {
            return lvtest::textArea(obj, out);
        }
        if (lv_obj_check_type(obj, &lv_img_class) || lv_obj_check_type(obj, &lv_gif_class)) {
            return lvtest::pictureArea(obj, out);
        }
        *out = obj->coords;
        return lv_obj_get_width(obj) > 0 && lv_obj_get_height(obj) > 0;
    }

    // The letters of a label's text that its font (with its fallback) cannot draw: the panel shows a gap.
    static std::string missingLetters(lv_obj_t *label) {
        const char *text = lv_label_get_text(label);
        const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
        std::string missing;
        if (text == nullptr || font == nullptr) {
            return missing;
        }
        uint32_t i = 0;
        while (text[i] != '\0') {
            const uint32_t start = i;
            const uint32_t letter = _lv_txt_encoded_next(text, &i);
            lv_font_glyph_dsc_t glyph;
            if (letter > ' ' && (!lv_font_get_glyph_dsc(font, &glyph, letter, 0) || glyph.is_placeholder)) {
                missing.append(text + start, i - start);
            }
        }
        return missing;
    }

    // An object that fills or frames its own area.
    static bool drawsBox(lv_obj_t *obj) {
        return lv_obj_get_style_bg_opa(obj, LV_PART_MAIN) > LV_OPA_MIN || framed(obj);
    }

    // A box that draws a frame of its own.
    static bool framed(lv_obj_t *obj) {
        return lv_obj_get_style_border_width(obj, LV_PART_MAIN) > 0 &&
               lv_obj_get_style_border_opa(obj, LV_PART_MAIN) > LV_OPA_MIN &&
               lv_obj_get_style_border_side(obj, LV_PART_MAIN) != LV_BORDER_SIDE_NONE;
    }

    void walk(lv_obj_t *obj, const std::string &path) {
        if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) || covered(obj)) {
            return;
        }
        const bool isLabel = lv_obj_check_type(obj, &lv_label_class);
        const bool isImage = lv_obj_check_type(obj, &lv_img_class) || lv_obj_check_type(obj, &lv_gif_class);
        if (isImage) {
            const void *src = lv_img_get_src(obj);
            lv_area_t pic;
            if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE && !lvtest::pictureArea(obj, &pic)) {
                fault("picture missing", describe(obj));
            }
        }
        lv_area_t drawn;
        const bool draws = drawnArea(obj, &drawn);
        if (draws && lv_obj_get_parent(obj) != nullptr) {
            if (lv_obj_t *c = cutter(obj, drawn)) {
                const char *rule = lv_obj_get_parent(c) == nullptr ? "outside the screen"
                                   : isLabel                       ? "text cut"
                                                                   : "cut by its parent";
                fault(rule, describe(obj) + " by " + describe(c));
                return;  // its children would repeat it
            }
        }
        lv_area_t visible;
        if (!lvtest::visibleArea(obj, &visible) || !uncovered(obj, &visible)) {
            return;
        }
        if (isLabel) {
            labels.emplace_back(path, obj);
            const std::string missing = missingLetters(obj);
            if (!missing.empty()) {
                fault("letter missing", describe(obj) + " lacks " + missing);
            }
            if (draws && lvtest::textCut(obj)) {
                fault("text cut", describe(obj));
            }
            checkMovingText(obj, draws);
            lv_area_t seen;
            if (draws && _lv_area_intersect(&seen, &drawn, &visible)) {
                m_texts_areas.emplace_back(obj, seen);
            }
        }
        lv_area_t seen;
        if (isImage && draws && _lv_area_intersect(&seen, &drawn, &visible)) {
            m_pictures.emplace_back(obj, seen);
        }
        if (lvtest::pressable(obj)) {
            m_pressables.emplace_back(obj, visible);
        } else if (framed(obj)) {
            m_boxes.emplace_back(obj, visible);
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
            walk(lv_obj_get_child(obj, static_cast<int32_t>(i)), path + "/" + std::to_string(i));
        }
    }

    std::vector<std::string> &m_faults;
    std::vector<std::pair<lv_obj_t *, lv_area_t>> m_pressables;
    std::vector<std::pair<lv_obj_t *, lv_area_t>> m_texts_areas;
    std::vector<std::pair<lv_obj_t *, lv_area_t>> m_pictures;
    std::vector<std::pair<lv_obj_t *, lv_area_t>> m_boxes;
    std::map<lv_obj_t *, size_t> m_order;
    std::vector<std::pair<lv_obj_t *, lv_area_t>> m_covers;
};

class LayoutCheck : public ::testing::TestWithParam<Shape> {
public:
    void SetUp() override {
        screenharness::app();
        seedPrinterRoot(root);
        screenharness::seedFontsAndUiConfig(root);
        ASSERT_FALSE(HasFatalFailure());
        // A printer past its first start: a language and a region chosen.
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini",
                   "[General]\nloginNum=1\ncurrentLang=English\ncurrentLangIndex=0\ncurrentArea=0\n");
        ASSERT_EQ(runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], "
                            "run_name='__main__')",
                            {std::string(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py",
                             root.path("/usr/bin/Tessaron/resistive_img_png")}),
                  0);
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles(GetParam().product);
        creatPrintParamaterFromFile();
        english = screenharness::englishTexts();
        g_curLangManager = english.get();
        const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
        pngDir = keep ? keep : (QDir::tempPath() + "/tessaron-layout").toStdString();
        QDir().mkpath(QString::fromStdString(pngDir));
        freezeFeedClock();
    }
    void TearDown() override {
        KLController::quitPrint();
        printPageBegin = 0;
        stopScreens();
        g_curLangManager = nullptr;
        KLParseFileManager::getInstance()->clear();
        g_maintainStatus = false;  // a row made a maintenance interval run out
        // The device control screen made the access-code store, whose camera watcher would go on looking for
        // the camera after this test's root is gone, on the host's own device path.
        delete g_pCencrypt;
        g_pCencrypt = nullptr;
        releaseFeedClock();
    }

    void startScreens(const Shape &s) {
        stopScreens();
        const QString isHorizontal = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("IsHorizontal");
        const DisplayOrientation o = chooseOrientation(isHorizontal, s.product, 240, 320);
        screen = std::make_unique<lvtest::Screen>(240, 320, o.rotation);
        g_isHorizontal = o.horizontal;
        shapeName = std::string(s.product) + "_" + std::to_string(lv_disp_get_hor_res(nullptr)) + "x" +
                    std::to_string(lv_disp_get_ver_res(nullptr));
        BasicWidget::resetNavigationForTests();
        init_WidgeSwitchFunNodeList();
        ctr = std::make_unique<WidgetsCtr>(nullptr);
    }
    void stopScreens() {
        screenharness::stop(ctr, screen);
        // A heater run a row started ends with the screens, as the screen's own return ends it.
        if (curHeatState) {
            curHeatState = false;
            KLController::setPreHeat(false);
        }
    }
    // Shows a screen and notes it as the one whose labels the check judges: what that screen gives its labels
    // (a scroll, dots) is then given them in every test alike.
    void show(EnumWidget id) {
        screenharness::show(*screen, id);
        shownScreen = id;
    }
    // The GUI loop for ms of LVGL time, with the Qt events of the main thread, without waiting for the wall
    // clock.
    void run(int ms) {
        for (int t = 0; t < ms; t += 5) {
            QCoreApplication::processEvents();
            screen->advance(5);
        }
    }

    // Checks what is drawn now; the faults, one per line.
    std::vector<std::string> check(TextMap &texts) {
        std::vector<std::string> faults;
        lv_obj_update_layout(lv_scr_act());
        lv_obj_update_layout(lv_layer_top());
        TreeCheck screenTree(faults);
        screenTree.screen = shownScreen;
        screenTree.run(lv_scr_act(), "s");
        TreeCheck topTree(faults);
        topTree.screen = shownScreen;
        topTree.run(lv_layer_top(), "t");
        for (auto *tree : {&screenTree, &topTree}) {
            for (const auto &l : tree->labels) {
                texts[l.first] = lv_label_get_text(l.second);
            }
        }
        return faults;
    }

    TempDeviceRoot root;
    std::unique_ptr<QSettings> english;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
    std::string pngDir;
    std::string shapeName;
    EnumWidget shownScreen = EN_WIDGET_NONE;
};

// Rough width of a text in half-width letters: East Asian letters count twice.
int textWidthUnits(const QString &text) {
    int units = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                          (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60);
        units += wide ? 2 : 1;
    }
    return units;
}

// The translation files of the root, English first.
QStringList translationFiles(const TempDeviceRoot &root) {
    QDir dir(QString::fromStdString(root.path(TRANSLATION_DIR)));
    QStringList files = dir.entryList({"trans_*.ini"}, QDir::Files, QDir::Name);
    files.removeAll("trans_en.ini");
    files.prepend("trans_en.ini");
    for (QString &f : files) {
        f = dir.filePath(f);
    }
    return files;
}

std::unique_ptr<QSettings> openTexts(const QString &path) {
    auto texts = std::make_unique<QSettings>(path, QSettings::IniFormat);
    texts->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return texts;
}

// A language made of the widest text of every English key over all the files: a screen that fits it fits
// each language's longest texts.
std::unique_ptr<QSettings> longestTexts(const TempDeviceRoot &root) {
    std::vector<std::unique_ptr<QSettings>> all;
    for (const QString &f : translationFiles(root)) {
        all.push_back(openTexts(f));
    }
    root.write("/tmp/trans_longest.ini", "");
    auto out = openTexts(QString::fromStdString(root.path("/tmp/trans_longest.ini")));
    for (const QString &key : all.front()->allKeys()) {
        QString widest;
        for (const auto &texts : all) {
            const QString t = texts->value(key).toString();
            if (textWidthUnits(t) > textWidthUnits(widest)) {
                widest = t;
            }
        }
        out->setValue(key, widest);
    }
    out->sync();
    return out;
}

void printFile(LayoutCheck &c, const std::string &name) {
    const std::string path = "/mnt/UDISK/" + name;
    c.root.write(path, "");
    JobFile job;
    job.patterned = false;
    writeJobFile(c.root.path(path), job);
}

void manyFiles(LayoutCheck &c) {
    for (const char *name : {"gearbox_housing_left_part_version_2_final.kldlpv4",
                             "gearbox_housing_left_part_version_2_final_b.kldlpv4", "a.kldlpv4",
                             "miniature_dragon_with_wings_supported.kldlpv4", "cube.kldlpv4"}) {
        printFile(c, name);
    }
    KLPrintFileListRefresh scan;
    scan.checkPrintFileInFunc();
}

void noFiles(LayoutCheck &c) {
    for (const std::string &f : c.root.files()) {
        if (f.rfind("/mnt/UDISK/", 0) == 0 && f.find(".kldlpv4") != std::string::npos) {
            c.root.remove(f);
        }
    }
    KLPrintFileListRefresh scan;
    scan.checkPrintFileInFunc();
}

// Presses obj at its centre, as a finger would: scrolled into view first, and the press must reach obj
// (or what it belongs to) rather than whatever lies over that point.
void clickAt(LayoutCheck &c, lv_obj_t *obj) {
    ASSERT_NE(obj, nullptr);
    lv_obj_scroll_to_view_recursive(obj, LV_ANIM_OFF);
    lv_obj_update_layout(obj);
    lv_point_t p = lvtest::centreOf(obj);
    lv_obj_t *hit = lv_indev_search_obj(lv_layer_top(), &p);
    if (hit == nullptr) {
        hit = lv_indev_search_obj(lv_scr_act(), &p);
    }
    ASSERT_TRUE(hit != nullptr && (hit == obj || isAncestor(hit, obj) || isAncestor(obj, hit)))
        << "a press at the centre of " << describe(obj) << " reaches " << (hit ? describe(hit) : "nothing");
    c.screen->click(p.x, p.y);
    c.run(200);
}

// The first shown label under root whose text is text, once the hyphen breaks of a word too long for its
// line ("-" and a new line) are taken out.
lv_obj_t *labelShowing(lv_obj_t *root, const std::string &text) {
    if (lv_obj_has_flag(root, LV_OBJ_FLAG_HIDDEN)) {
        return nullptr;
    }
    if (lv_obj_check_type(root, &lv_label_class) &&
        QString::fromUtf8(lv_label_get_text(root)).remove("-\n").toStdString() == text) {
        return root;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); ++i) {
        if (lv_obj_t *o = labelShowing(lv_obj_get_child(root, static_cast<int32_t>(i)), text)) {
            return o;
        }
    }
    return nullptr;
}

// Presses the object that shows the text of a key, on the top layer first.
void clickKey(LayoutCheck &c, const char *key) {
    const std::string text = g_curLangManager.text(key).toStdString();
    for (lv_obj_t *layer : {lv_layer_top(), lv_scr_act()}) {
        if (lv_obj_t *label = labelShowing(layer, text)) {
            clickAt(c, label);
            return;
        }
    }
    ADD_FAILURE() << "no object shows " << key;
}

// The first object of a class under root, in drawing order.
lv_obj_t *firstOf(lv_obj_t *root, const lv_obj_class_t *cls) {
    if (lv_obj_check_type(root, cls)) {
        return root;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); ++i) {
        if (lv_obj_t *o = firstOf(lv_obj_get_child(root, static_cast<int32_t>(i)), cls)) {
            return o;
        }
    }
    return nullptr;
}

// The pump's run limit counts on a clock that stands still while the rows are checked, so a run started by a row
// is still running when it is drawn; the test's end lets the clock run and waits for the limit's thread.
std::atomic<bool> g_feedClockRuns{false};
std::atomic<int64_t> g_feedClock{5000};

void freezeFeedClock() {
    g_feedClockRuns = false;
    ManualFeedCheck::setClockForTests([] { return g_feedClock.load(); },
                                      [](int ms) {
                                          if (g_feedClockRuns) {
                                              g_feedClock += ms / 1000;
                                          }
                                          QThread::msleep(2);
                                      });
}

void releaseFeedClock() {
    g_feedClockRuns = true;
    if (g_manualFeedCheck != nullptr) {
        g_manualFeedCheck->wait(60000);
    }
    ManualFeedCheck::setClockForTests({}, {});
}

// The feeding screen with its pump running by hand: forward (direction 1) or back (2), as a finger starts it.
void runPump(LayoutCheck &c, int direction) {
    const DeviceFeedingSystemWidget::View v = DeviceFeedingSystemWidget::view();
    if (g_isHorizontal) {
        clickAt(c, v.modeBtnHor[direction]);
        clickAt(c, v.startStopHor);
    } else {
        clickAt(c, direction == 1 ? v.feedBtn : v.backBtn);
    }
    ASSERT_EQ(KLController::manualFeedState(), direction);
}

// Labels whose screen gives them a scrolling or dotted text when it is too long: each names its screen (or every
// screen, for the shared controls) and how to know the label. Any other label that scrolls or ends in dots must
// show its whole text.
struct MovingText {
    EnumWidget screen;  // EN_WIDGET_NONE: on every screen
    std::function<bool(lv_obj_t *)> is;
};

// How the list knows a label: its text in the current language, or its place among the shared controls.
std::function<bool(lv_obj_t *)> keyed(const char *key) {
    return [key](lv_obj_t *label) { return g_curLangManager.text(key).toStdString() == lv_label_get_text(label); };
}

std::function<bool(lv_obj_t *)> startsKeyed(const char *key) {
    return [key](lv_obj_t *label) {
        const std::string t = g_curLangManager.text(key).toStdString();
        return !t.empty() && std::string(lv_label_get_text(label)).rfind(t, 0) == 0;
    };
}

// The title bar's title: the one text of the bar that spans the screen's top.
bool titleBarTitle(lv_obj_t *label) {
    lv_obj_t *bar = lv_obj_get_parent(label);
    return lv_obj_get_parent(bar) != nullptr && bar->coords.x1 == 0 && bar->coords.y1 == 0 && lv_obj_get_width(bar) == lv_disp_get_hor_res(nullptr) &&
           lv_obj_get_child_cnt(bar) == 1;
}

// The text of a text-only button: the button holds nothing else.
bool textOnlyButton(lv_obj_t *label) {
    lv_obj_t *btn = lv_obj_get_parent(label);
    return lv_obj_check_type(btn, &lv_btn_class) && lv_obj_get_child_cnt(btn) == 1;
}

// The caption of a button with a picture: the picture's holder comes first, the caption after it.
bool pictureButtonCaption(lv_obj_t *label) {
    lv_obj_t *btn = lv_obj_get_parent(label);
    return lv_obj_check_type(btn, &lv_btn_class) && lv_obj_get_index(label) == 1;
}

// A slider's title: the first text of the row that holds the slider.
bool sliderTitle(lv_obj_t *label) {
    lv_obj_t *row = lv_obj_get_parent(label);
    return lv_obj_get_index(label) == 0 && firstOf(row, &lv_slider_class) != nullptr;
}

// A file row's name: after the left picture, above the second line, before the right picture.
bool fileRowName(lv_obj_t *label) {
    lv_obj_t *row = lv_obj_get_parent(label);
    return lv_obj_check_type(row, &lv_btn_class) && lv_obj_get_child_cnt(row) == 4 && lv_obj_get_index(label) == 1;
}

// A device information row: marker, name, ":", value.
bool detailRowNameOrValue(lv_obj_t *label) {
    const uint32_t i = lv_obj_get_index(label);
    return lv_obj_get_child_cnt(lv_obj_get_parent(label)) == 4 && (i == 1 || i == 3);
}

// The one text of a holder below the title bar (a file tile's name, the download box's file name).
bool aloneInItsBox(lv_obj_t *label) {
    lv_obj_t *box = lv_obj_get_parent(label);
    return box->coords.y1 > 0 && lv_obj_get_index(label) == 0;
}

const std::vector<MovingText> &movingTexts() {
    static const std::vector<MovingText> given = {
        // Every screen: the title bar's title scrolls in a circle when it is long.
        {EN_WIDGET_NONE, titleBarTitle},
        // Every screen: a text-only button's text scrolls in a circle.
        {EN_WIDGET_NONE, textOnlyButton},
        // Every screen: a slider's title scrolls in a circle.
        {EN_WIDGET_NONE, sliderTitle},
        // Print file list: a file's name scrolls in a circle in its row.
        {EN_WIDGET_PRINT_FILE_LIST, fileRowName},
        // Print screen: the buttons' captions under their pictures, the layer captions, the time-left caption and
        // the heater's two captions scroll when too long.
        {EN_WIDGET_PRINT, pictureButtonCaption},
        {EN_WIDGET_PRINT, startsKeyed("prntPageThickness")},
        {EN_WIDGET_PRINT, startsKeyed("prntPageLayerSum")},
        {EN_WIDGET_PRINT, keyed("prntPageRequiredTime")},
        {EN_WIDGET_PRINT, keyed("PreHeatTemperature")},
        {EN_WIDGET_PRINT, keyed("PreHeatPreTemperature")},
        // Download and import: the file's name scrolls in a circle.
        {EN_WIDGET_PRINT_FILE_DOWNLOAD, aloneInItsBox},
        // Device information: each row's name and value scroll in a circle.
        {EN_WIDGET_DEVICE_DETAIL_INFO, detailRowNameOrValue},
        // Resin feeding: the automatic panel's delay names scroll in a circle.
        {EN_WIDGET_DEVICE_FEEDING_SYSTEM, keyed("feedSysSetFeedDelay")},
        {EN_WIDGET_DEVICE_FEEDING_SYSTEM, keyed("feedSysSetFeedBackDelay")},
        // Resin pre-heat: the switch row's text scrolls in a circle.
        {EN_WIDGET_DEVICE_AUTO_HEATING, keyed("PreHeatOpenPreAutoHeat")},
        // Device control: the camera monitor row's text scrolls in a circle.
        {EN_WIDGET_DEV_CTL_SET, keyed("devCtlOpenCamMonitor")},
        // Wi-Fi connect: the pass phrase prompt scrolls in a circle.
        {EN_WIDGET_WIFI_CONNECT, keyed("conWLANPleInputPasswd")},
        // Paged print file list: a tile's name scrolls in a circle.
        {EN_WIDGET_PRINT_FILE_LIST_CUSTOM, aloneInItsBox},
        // Language picker: a tile's language name scrolls in a circle.
        {EN_WIDGET_LANGUAGE_SETTING, textOnlyButton},
        // Wi-Fi list: a network's name scrolls in a circle in its row.
        {EN_WIDGET_WIFI_LIST, pictureButtonCaption},
        // Device control: the access code's name scrolls in a circle.
        {EN_WIDGET_DEV_CTL_SET, keyed("devCtlCameraPasswd")},
        // Device control: a code longer than its field scrolls in a circle within it.
        {EN_WIDGET_DEV_CTL_SET, [](lv_obj_t *label) { return lv_obj_check_type(lv_obj_get_parent(label), &lv_textarea_class); }},
    };
    return given;
}

bool movingTextGiven(EnumWidget screen, lv_obj_t *label) {
    for (const MovingText &m : movingTexts()) {
        if ((m.screen == EN_WIDGET_NONE || m.screen == screen) && m.is(label)) {
            return true;
        }
    }
    return false;
}

// Faults known and left for later, by screen state and rule: reported, not failed. Each names who mends it.
const std::map<std::string, std::set<std::string>> &knownFaults() {
    static const std::map<std::string, std::set<std::string>> known = {};
    return known;
}

// A long job file chosen on the printer for a print screen; the machine takes its resolution.
void choosePrintFile(LayoutCheck &c) {
    KLController::quitPrint();
    printPageBegin = 0;
    JobFile job;
    job.patterned = false;
    job.centroids.assign(2000, 10);
    const std::string name = "miniature_dragon_with_wings_supported.kldlpv4";
    c.root.write("/mnt/UDISK/" + name, "");
    writeJobFile(c.root.path("/mnt/UDISK/" + name), job);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", job.width);
    KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", job.height);
    BasicWidget::setSlectFileName(name);
    KLController::setPrintFileType(0);
}

// Waits for the parse and the question where the parameters come from.
void parameterBox(LayoutCheck &c) {
    const std::string ask = g_curLangManager.text("prntPageFilePara").toStdString();
    // The parse runs on a worker: wait for it by the wall clock, however busy the machine is.
    QElapsedTimer waited;
    waited.start();
    while (lvtest::findByText(lv_layer_top(), ask) == nullptr && waited.elapsed() < 30000) {
        c.run(25);
        QThread::msleep(5);
    }
    ASSERT_NE(lvtest::findByText(lv_layer_top(), ask), nullptr);
}

// A print far into a long job, as the print record reports it.
void runningPrint(LayoutCheck &c) {
    parameterBox(c);
    clickKey(c, "prntPageFilePara");
    KLPrintStatus *status = KLPrintStatus::getInstance();
    status->setPrintStatus(1);
    status->setCurrentLayer(1234);
    status->setRemainingTime(98 * 3600 + 59 * 60);
    status->setTotalVolume(1234.56f);
    status->setUsedVolume(987.65f);
    c.run(300);
}

// A switch of the print parameters that decides which part of a settings screen shows.
void switchTo(bool PrintParamater::*member, bool on) {
    editPrintParamater([member, on](PrintParamater &p) { p.*member = on; });
}

// The maintenance record with its reminders off, or on with the release film due (its tip shown).
void maintenanceRecord(LayoutCheck &c, bool enabled) {
    c.root.write(
        "/device/maintainCofig.json",
        std::string("{\"releaseFilmTime\":200,\"airFilterTime\":300,\"feedSystemTime\":200,"
                    "\"printScreenTime\":1000,\"releaseFilmTimeLeft\":10,\"airFilterTimeLeft\":200,"
                    "\"feedSystemTimeLeft\":100,\"printScreenTimeLeft\":900,\"userReleaseFilmTime\":200,"
                    "\"userAirFilterTime\":300,\"userFeedSystemTime\":200,\"userPrintScreenTime\":1000,"
                    "\"maintainEnable\":") +
            (enabled ? "true}" : "false}"));
}

// The simulated station's networks, found after ms; a scan under way keeps to the new time.
void slowScan(LayoutCheck &c, int ms) {
    QFile seeded(QString(TESSARON_SIM_ROOTFS) + "/etc/wifi/simstation.json");
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    QString json = QString::fromUtf8(seeded.readAll());
    json.replace(QRegularExpression("\"scanMs\":\\s*\\d+"), "\"scanMs\": " + QString::number(ms));
    c.root.write("/etc/wifi/simstation.json", json.toStdString());
}

// The Wi-Fi list thread acts once its counter of 10 ms ticks passes its wait (4 to 8 s of wall time): the
// waits below pull its next action forward, so a search starts at once and each action follows the last.
void pullListThread() { timeCount = waitExeTime + 1; }

// Runs the screens until a text shows on the screen, by the wall clock: the station answers from its thread.
void waitForText(LayoutCheck &c, const std::string &text) {
    QElapsedTimer waited;
    waited.start();
    while (lvtest::findByText(lv_scr_act(), text) == nullptr && waited.elapsed() < 30000) {
        pullListThread();
        c.run(25);
        QThread::msleep(5);
    }
    ASSERT_NE(lvtest::findByText(lv_scr_act(), text), nullptr) << text;
}

std::string searchNote() { return g_curLangManager.text("WLANPageFreshList").toStdString(); }

// Holds the search for ms and opens the Wi-Fi list anew: with networks known, the note of the search stands in
// the title's place. A scan under way keeps to the hold, but one that ended just before it still brings its list
// up to a second later, and that list rebuilds the screen without the note: the list is opened again until a
// look finds the note, the known network's row and no list waiting to rebuild them (a slow machine draws the
// row after the note).
void holdSearch(LayoutCheck &c, int ms) {
    slowScan(c, ms);
    QElapsedTimer waited;
    waited.start();
    const auto noteHeld = [] {
        return lvtest::findByText(lv_scr_act(), searchNote()) != nullptr && wififront::listStatus() != WIFI_LIST_REFRESHED;
    };
    const auto rowShown = [] { return lvtest::findByText(lv_scr_act(), "Workshop") != nullptr; };
    for (;;) {
        c.show(EN_WIDGET_MAIN);
        c.show(EN_WIDGET_WIFI_LIST);
        c.run(100);
        // While the note holds, this list may still be drawing its rows.
        QElapsedTimer looked;
        looked.start();
        while (noteHeld() && !rowShown() && looked.elapsed() < 5000) {
            c.run(25);
            QThread::msleep(5);
        }
        if ((noteHeld() && rowShown()) || waited.elapsed() > 30000) {
            break;
        }
        QThread::msleep(20);
    }
    ASSERT_NE(lvtest::findByText(lv_scr_act(), searchNote()), nullptr);
    ASSERT_NE(lvtest::findByText(lv_scr_act(), "Workshop"), nullptr);
}

// The Wi-Fi list over networks known, opened anew while a search holds: its note stands in the title's place
// until the check has looked. The next row's fast scan ends the search.
void searchHeld(LayoutCheck &c) {
    waitForText(c, "Workshop");
    holdSearch(c, 600000);
}

// The Wi-Fi list the search brought: its networks shown, the note gone.
void searchDone(LayoutCheck &c) {
    QElapsedTimer waited;
    waited.start();
    const auto done = [] {
        return lvtest::findByText(lv_scr_act(), "Workshop") != nullptr &&
               lvtest::findByText(lv_scr_act(), searchNote()) == nullptr;
    };
    while (!done() && waited.elapsed() < 30000) {
        pullListThread();
        c.run(25);
        QThread::msleep(5);
    }
    ASSERT_TRUE(done()) << "the search brought no list";
}

// The first shown label under root whose text begins with prefix.
lv_obj_t *labelStarting(lv_obj_t *root, const std::string &prefix) {
    if (lv_obj_has_flag(root, LV_OBJ_FLAG_HIDDEN)) {
        return nullptr;
    }
    if (lv_obj_check_type(root, &lv_label_class) && std::string(lv_label_get_text(root)).rfind(prefix, 0) == 0) {
        return root;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); ++i) {
        if (lv_obj_t *o = labelStarting(lv_obj_get_child(root, static_cast<int32_t>(i)), prefix)) {
            return o;
        }
    }
    return nullptr;
}

// The first shown picture under root whose file name begins with prefix.
lv_obj_t *pictureStarting(lv_obj_t *root, const std::string &prefix) {
    if (lv_obj_has_flag(root, LV_OBJ_FLAG_HIDDEN)) {
        return nullptr;
    }
    const void *src = lv_obj_check_type(root, &lv_img_class) ? lv_img_get_src(root) : nullptr;
    if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE &&
        std::string(static_cast<const char *>(src)).rfind(prefix, 0) == 0) {
        return root;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); ++i) {
        if (lv_obj_t *o = pictureStarting(lv_obj_get_child(root, static_cast<int32_t>(i)), prefix)) {
            return o;
        }
    }
    return nullptr;
}

// Turns a paged list or menu to its page n with its page buttons, from its first page (it keeps the page it was
// left on); of: its number of pages, where the case knows it.
void listPage(LayoutCheck &c, int n, int of = 0) {
    const auto pageLabel = [of](int k) { return std::to_string(k) + "/" + (of > 0 ? std::to_string(of) : ""); };
    for (int tries = 0; tries < 10 && labelStarting(lv_scr_act(), pageLabel(1)) == nullptr; ++tries) {
        clickAt(c, pictureStarting(lv_scr_act(), "S:upPageIcon"));
    }
    for (int i = 1; i < n; ++i) {
        clickAt(c, pictureStarting(lv_scr_act(), "S:downPageIcon"));
    }
    ASSERT_NE(labelStarting(lv_scr_act(), pageLabel(n)), nullptr) << "page " << n;
}

// A screen shown as it comes, named by its number and its row's name ("11_z_move").
ScreenCase plain(const ScreenRow &row) {
    char number[8];
    snprintf(number, sizeof number, "%02d_", static_cast<int>(row.id));
    return {number + std::string(row.name), row.id, nullptr, nullptr};
}

// The screens whose layout changes with a state: a screen named here is checked in these states instead of as
// it comes.
std::vector<ScreenCase> screenStates() {
    return {
        {"03_files_empty", EN_WIDGET_PRINT_FILE_LIST, noFiles, nullptr},
        {"03_files_many", EN_WIDGET_PRINT_FILE_LIST, manyFiles, nullptr},
        {"05_print_chosen_file", EN_WIDGET_PRINT, choosePrintFile, nullptr},
        // The Wi-Fi list while its search goes on, then with what the search found.
        {"08_wifi_list_searching", EN_WIDGET_WIFI_LIST, [](LayoutCheck &c) { slowScan(c, 50); }, searchHeld},
        {"08_wifi_list", EN_WIDGET_WIFI_LIST, [](LayoutCheck &c) { slowScan(c, 50); }, searchDone},
        {"09_wifi_connect_keyboard", EN_WIDGET_WIFI_CONNECT, nullptr,
         [](LayoutCheck &c) { clickAt(c, firstOf(lv_scr_act(), &lv_textarea_class)); }},
        {"12_other_settings", EN_WIDGET_OTHER_SETTING, nullptr, nullptr},
        {"12_other_settings_reset_box", EN_WIDGET_OTHER_SETTING, nullptr,
         [](LayoutCheck &c) { clickKey(c, "otherSetReset"); }},
        {"25_feeding", EN_WIDGET_DEVICE_FEEDING_SYSTEM,
         [](LayoutCheck &) { switchTo(&PrintParamater::AutoFeedSwitch, false); }, nullptr},
        {"25_feeding_auto", EN_WIDGET_DEVICE_FEEDING_SYSTEM,
         [](LayoutCheck &) { switchTo(&PrintParamater::AutoFeedSwitch, true); }, nullptr},
        {"26_heating", EN_WIDGET_DEVICE_AUTO_HEATING,
         [](LayoutCheck &) { switchTo(&PrintParamater::PreHeatSwitch, false); }, nullptr},
        {"26_heating_on", EN_WIDGET_DEVICE_AUTO_HEATING,
         [](LayoutCheck &) { switchTo(&PrintParamater::PreHeatSwitch, true); }, nullptr},
        {"30_maintain_set", EN_WIDGET_DEVICE_MAINTAIN_SET,
         [](LayoutCheck &c) { maintenanceRecord(c, false); }, nullptr},
        {"30_maintain_set_on", EN_WIDGET_DEVICE_MAINTAIN_SET,
         [](LayoutCheck &c) { maintenanceRecord(c, true); }, nullptr},
        {"41_commands_none", EN_WIDGET_CUS_CMD_LIST,
         [](LayoutCheck &c) {
             for (const std::string &f : c.root.files()) {
                 if (f.rfind("/mnt/exUDISK/", 0) == 0) {
                     c.root.remove(f);
                 }
             }
         },
         nullptr},
        {"41_commands_listed", EN_WIDGET_CUS_CMD_LIST,
         [](LayoutCheck &c) {
             c.root.write("/mnt/exUDISK/move_platform_up.TORVE", "[PARAMS]\nCmd = Cmd2\n");
             c.root.write("/mnt/exUDISK/calibrate_the_light_engine_with_a_long_name.TORVE",
                          "[PARAMS]\nCmd = Cmd1\nfDemand_high = 500\niDemand_speed = 5\n");
         },
         nullptr},
        {"42_para_list", EN_WIDGET_PRINT_CUSTOM_PARA_SET, nullptr, nullptr},
        {"42_para_list_page_2", EN_WIDGET_PRINT_CUSTOM_PARA_SET, nullptr, [](LayoutCheck &c) { listPage(c, 2); }},
        {"42_para_list_page_3", EN_WIDGET_PRINT_CUSTOM_PARA_SET, nullptr, [](LayoutCheck &c) { listPage(c, 3); }},
        {"44_scanner_code_keypad", EN_WIDGET_SCANNER_INPUT_PASSWORD, nullptr,
         [](LayoutCheck &c) { clickAt(c, firstOf(lv_scr_act(), &lv_textarea_class)); }},
        {"46_files_empty", EN_WIDGET_PRINT_FILE_LIST_CUSTOM, noFiles, nullptr},
        {"46_files_many", EN_WIDGET_PRINT_FILE_LIST_CUSTOM, manyFiles, nullptr},
        {"47_print_parameter_box", EN_WIDGET_CUS_PRINT, choosePrintFile, parameterBox},
        {"47_print_running", EN_WIDGET_CUS_PRINT, choosePrintFile, runningPrint},
    };
}

// States reached on a screen checked before.
std::vector<ScreenCase> laterStates() {
    return {
        {"31_maintain_custom_keyboard", EN_WIDGET_DEVICE_MAINTAIN_CUSTOM, nullptr,
         [](LayoutCheck &c) {
             // The lowest field the product has (the feed system's where it has one): the one the keyboard
             // would cover.
             auto *editor = dynamic_cast<DeviceMaintainCustomWidget *>(g_currentWidget);
             ASSERT_NE(editor, nullptr);
             lv_obj_t *field = nullptr;
             for (int i = 2; i >= 0 && field == nullptr; --i) {
                 field = editor->textArea(i);
             }
             clickAt(c, field);
             ASSERT_FALSE(lv_obj_has_flag(editor->keyboard(), LV_OBJ_FLAG_HIDDEN));
         }},
        {"25_feeding_pump_feeding", EN_WIDGET_DEVICE_FEEDING_SYSTEM,
         [](LayoutCheck &) { switchTo(&PrintParamater::AutoFeedSwitch, false); },
         [](LayoutCheck &c) { runPump(c, 1); }},
        {"25_feeding_pump_back", EN_WIDGET_DEVICE_FEEDING_SYSTEM,
         [](LayoutCheck &) { switchTo(&PrintParamater::AutoFeedSwitch, false); },
         [](LayoutCheck &c) { runPump(c, 2); }},
        {"26_heating_running", EN_WIDGET_DEVICE_AUTO_HEATING,
         [](LayoutCheck &) { switchTo(&PrintParamater::PreHeatSwitch, true); },
         [](LayoutCheck &c) {
             clickAt(c, DeviceAutoHeatingWidget::view().startBtn);
             ASSERT_TRUE(curHeatState);
         }},
    };
}

// Every screen of the switcher table in the order of its number, as it comes or in its states; then the later
// states; the factory reset last, as it empties the root.
std::vector<ScreenCase> screenCases() {
    const std::vector<ScreenCase> states = screenStates();
    std::vector<ScreenCase> cases;
    for (const ScreenRow &row : screenRows()) {
        if (row.id == EN_WIDGET_RESET_DEVICE) {
            continue;
        }
        const size_t before = cases.size();
        std::copy_if(states.begin(), states.end(), std::back_inserter(cases),
                     [&row](const ScreenCase &c) { return c.id == row.id; });
        if (cases.size() == before) {
            cases.push_back(plain(row));
        }
    }
    const std::vector<ScreenCase> later = laterStates();
    cases.insert(cases.end(), later.begin(), later.end());
    cases.push_back(plain(*screenRow(EN_WIDGET_RESET_DEVICE)));
    return cases;
}

// Each rule of the tree check on a small tree that has its fault, and on the same tree without it.
TEST(LayoutRules, EachRuleFindsItsFaultAndOnlyThat) {
    struct Case {
        const char *name;
        std::function<void(lv_obj_t *)> build;  // on the screen
        const char *fault;                       // a part of the one fault expected; "" for none
    };
    const auto list = [](lv_obj_t *scr, lv_coord_t rowW) {
        lv_obj_t *list = lv_obj_create(scr);
        lv_obj_set_size(list, 100, 100);
        lv_obj_set_scroll_dir(list, LV_DIR_VER);
        for (int i = 0; i < 4; ++i) {  // the last row is rowW wide
            lv_obj_t *row = lv_obj_create(list);
            lv_obj_set_size(row, i == 3 ? rowW : 60, 40);
            lv_obj_set_pos(row, 0, static_cast<lv_coord_t>(i * 45));
        }
    };
    const auto scrollingLabel = [](lv_obj_t *parent, const char *text) {
        lv_obj_t *label = lv_label_create(parent);
        lv_obj_set_width(label, 60);
        lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        lv_label_set_text(label, text);
        return label;
    };
    const auto click = [](lv_obj_t *obj) { lv_obj_add_event_cb(obj, [](lv_event_t *) {}, LV_EVENT_CLICKED, nullptr); };
    const auto plainBox = [](lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h) {
        lv_obj_t *o = lv_obj_create(parent);
        lv_obj_remove_style_all(o);
        lv_obj_set_pos(o, x, y);
        lv_obj_set_size(o, w, h);
        return o;
    };
    const Case cases[] = {
        {"rows within a list that scrolls up and down", [&](lv_obj_t *scr) { list(scr, 60); }, ""},
        {"a row sticking out sideways", [&](lv_obj_t *scr) { list(scr, 160); }, "cut by its parent"},
        {"a scrolling text that fits", [&](lv_obj_t *scr) { scrollingLabel(scr, "ab"); }, ""},
        {"a scrolling text too long", [&](lv_obj_t *scr) { scrollingLabel(scr, "a text far longer than its label"); },
         "scrolls, which nothing gives it"},
        {"a title bar's scrolling title",
         [&](lv_obj_t *scr) {
             lv_obj_t *bar = plainBox(scr, 0, 0, lv_disp_get_hor_res(nullptr), 40);
             scrollingLabel(bar, "a title far longer than its label");
         },
         ""},
        {"a hit area beside a text",
         [&](lv_obj_t *scr) {
             lv_label_set_text(lv_label_create(scr), "text");
             click(plainBox(scr, 100, 100, 40, 40));
         },
         ""},
        {"a hit area over a text",
         [&](lv_obj_t *scr) {
             lv_label_set_text(lv_label_create(scr), "text");
             click(plainBox(scr, 0, 0, 40, 40));
         },
         "hit area"},
        {"a button under a panel that takes the touches",
         [&](lv_obj_t *scr) {
             lv_obj_t *under = lv_btn_create(scr);
             lv_obj_set_size(under, 40, 30);
             click(under);
             lv_obj_t *panel = plainBox(scr, 0, 0, 200, 100);
             lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
             lv_obj_t *key = lv_btn_create(panel);
             lv_obj_set_size(key, 40, 30);
             click(key);
         },
         ""},
        {"a button under a panel that lets the touches through",
         [&](lv_obj_t *scr) {
             lv_obj_t *under = lv_btn_create(scr);
             lv_obj_set_size(under, 40, 30);
             click(under);
             lv_obj_t *panel = plainBox(scr, 0, 0, 200, 100);
             lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
             lv_obj_clear_flag(panel, LV_OBJ_FLAG_CLICKABLE);
             lv_obj_t *key = lv_btn_create(panel);
             lv_obj_set_size(key, 40, 30);
             click(key);
         },
         "pressables overlap"},
    };
    screenharness::app();
    auto screen = std::make_unique<lvtest::Screen>(320, 240);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t *scr = lv_obj_create(nullptr);
        lv_scr_load(scr);
        c.build(scr);
        lv_obj_update_layout(scr);
        std::vector<std::string> faults;
        TreeCheck tree(faults);
        tree.screen = EN_WIDGET_LIFT_PLATFORM;  // a screen that gives no text of its own a scroll
        tree.run(scr, "s");
        if (*c.fault == 0) {
            EXPECT_TRUE(faults.empty()) << faults.front();
        } else {
            ASSERT_EQ(faults.size(), 1u) << (faults.empty() ? "none" : faults.front() + " and more");
            EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
        }
        lv_scr_load(lv_obj_create(nullptr));
        lv_obj_del(scr);
    }
    std::unique_ptr<WidgetsCtr> noScreens;
    screenharness::stop(noScreens, screen);
}

TEST_P(LayoutCheck, EveryScreenFitsItsShape) {
    std::vector<std::pair<std::string, std::unique_ptr<QSettings>>> languages;
    for (const QString &f : translationFiles(root)) {
        languages.emplace_back(QFileInfo(f).baseName().toStdString(), openTexts(f));
    }
    languages.emplace_back("longest", longestTexts(root));
    const std::vector<ScreenCase> rows = screenCases();
    std::map<std::string, TextMap> english;
    std::map<std::string, std::set<std::string>> caught;
    for (const auto &language : languages) {
        const bool isEnglish = language.first == "trans_en";
        g_curLangManager = language.second.get();
        startScreens(GetParam());
        for (const ScreenCase &row : rows) {
            const std::string name = row.name + "_" + language.first;
            SCOPED_TRACE(name);
            std::set<lv_obj_t *> before;
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(lv_layer_top()); ++i) {
                before.insert(lv_obj_get_child(lv_layer_top(), static_cast<int32_t>(i)));
            }
            if (row.prepare) {
                row.prepare(*this);
            }
            show(row.id);
            run(100);
            if (row.open) {
                row.open(*this);
            }
            TextMap texts;
            std::vector<std::string> faults = check(texts);
            if (isEnglish) {
                english[row.name] = texts;
            } else {
                for (const auto &t : texts) {
                    const auto en = english[row.name].find(t.first);
                    if (t.second.empty() && en != english[row.name].end() && !en->second.empty()) {
                        faults.push_back("text empty: English \"" + en->second + "\"");
                    }
                }
            }
            if (isEnglish || language.first == "longest") {
                screen->saveLogicalPng(pngDir + "/" + shapeName + "_" + name + ".png");
            }
            std::string all;
            const auto known = knownFaults().find(row.name);
            for (const std::string &f : faults) {
                const std::string rule = f.substr(0, f.find(':'));
                caught[row.name].insert(rule);
                if (known == knownFaults().end() || known->second.count(rule) == 0) {
                    all += "\n  " + f;
                }
            }
            EXPECT_TRUE(all.empty()) << name << " " << shapeName << ":" << all;
            // The boxes the row opened leave the next row's view; the screen that owns one still closes it
            // itself (deleting it here would leave the screen a dangling pointer).
            for (uint32_t i = 0; i < lv_obj_get_child_cnt(lv_layer_top()); ++i) {
                lv_obj_t *child = lv_obj_get_child(lv_layer_top(), i);
                if (before.count(child) == 0) {
                    lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
                }
            }
            show(EN_WIDGET_MAIN);
            run(40);
        }
        stopScreens();
    }
    std::string summary;
    for (const auto &c : caught) {
        summary += "\n  " + c.first + ":";
        for (const auto &r : c.second) {
            summary += " [" + r + "]";
        }
    }
    std::cout << "layout check " << shapeName << ": " << caught.size() << " of " << rows.size()
              << " screen states caught (known faults included); pictures in " << pngDir << summary << std::endl;
}

// Faults seen on the panels and mended: each row is one screen state in one language, checked by the general
// rules and by the rule that the fault broke. Their pictures are written with the row's name.
struct MendedCase {
    std::string name;
    const char *language;  // a translation file's base name, or "longest"
    EnumWidget id;
    std::function<void(LayoutCheck &)> prepare;
    std::function<void(LayoutCheck &)> open;
    std::function<void(LayoutCheck &, std::vector<std::string> &)> rule;
};

void visit(lv_obj_t *obj, const std::function<void(lv_obj_t *)> &f) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return;
    }
    f(obj);
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        visit(lv_obj_get_child(obj, static_cast<int32_t>(i)), f);
    }
}

// A label that shows its whole text at once: neither scrolling nor ending in dots nor cut, however its long
// mode would treat a longer text.
bool showsWhole(lv_obj_t *label) {
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_coord_t w = lv_obj_get_content_width(label);
    const lv_label_long_mode_t mode = lv_label_get_long_mode(label);
    const bool wraps = mode == LV_LABEL_LONG_WRAP;
    lv_point_t size;
    lv_txt_get_size(&size, lv_label_get_text(label), font, lv_obj_get_style_text_letter_space(label, LV_PART_MAIN),
                    lv_obj_get_style_text_line_space(label, LV_PART_MAIN), wraps ? w : LV_COORD_MAX,
                    LV_TEXT_FLAG_NONE);
    return size.x <= w && size.y <= lv_obj_get_content_height(label);
}

// Every label under root shows its whole text.
std::function<void(LayoutCheck &, std::vector<std::string> &)> wholeTextsUnder(
    std::function<lv_obj_t *()> root, std::function<bool(lv_obj_t *)> leaveOut = nullptr) {
    return [root, leaveOut](LayoutCheck &, std::vector<std::string> &faults) {
        lv_obj_t *r = root();
        if (r == nullptr) {
            faults.push_back("text not whole: nothing to look at");
            return;
        }
        visit(r, [&](lv_obj_t *o) {
            if (lv_obj_check_type(o, &lv_label_class) && lv_label_get_text(o)[0] != '\0' && !showsWhole(o) &&
                !(leaveOut && leaveOut(o))) {
                faults.push_back("text not whole: " + describe(o));
            }
        });
    };
}

// The labels showing the texts of these keys, on the screen or in what it opened, each show their whole text.
std::function<void(LayoutCheck &, std::vector<std::string> &)> keysShownWhole(std::vector<const char *> keys) {
    return [keys](LayoutCheck &, std::vector<std::string> &faults) {
        for (const char *key : keys) {
            const std::string text = g_curLangManager.text(key).toStdString();
            lv_obj_t *label = labelShowing(lv_layer_top(), text);
            label = label != nullptr ? label : labelShowing(lv_scr_act(), text);
            if (label == nullptr) {
                faults.push_back("text not whole: \"" + text + "\" not shown");
            } else if (!showsWhole(label)) {
                faults.push_back("text not whole: " + describe(label));
            }
        }
    };
}

// A network's name in a row of the Wi-Fi list: it scrolls in the row's room, as the list gives it.
bool wifiNetworkName(lv_obj_t *label) {
    auto *wifi = dynamic_cast<WifiListWidget *>(g_currentWidget);
    lv_obj_t *row = lv_obj_get_parent(label);
    return wifi != nullptr && row != nullptr && lv_obj_get_parent(row) == wifi->list();
}

// A progress ring is drawn as far round as its value says: its middle line is in the indicator's colour from
// the start to the value's angle.
void ringsShowTheirValue(LayoutCheck &c, std::vector<std::string> &faults) {
    c.screen->render();
    int rings = 0;
    for (lv_obj_t *layer : {lv_scr_act(), lv_layer_top()}) {
        visit(layer, [&](lv_obj_t *o) {
            if (!lv_obj_check_type(o, &lv_arc_class)) {
                return;
            }
            ++rings;
            const auto *arc = reinterpret_cast<const lv_arc_t *>(o);
            const lv_coord_t r = std::min(lv_obj_get_width(o), lv_obj_get_height(o)) / 2;
            const float mid = r - lv_obj_get_style_arc_width(o, LV_PART_INDICATOR) / 2.0f;
            const float cx = o->coords.x1 + lv_obj_get_width(o) / 2.0f, cy = o->coords.y1 + lv_obj_get_height(o) / 2.0f;
            int span = arc->indic_angle_end - arc->indic_angle_start;
            while (span < 0) {
                span += 360;
            }
            const uint32_t want = lv_color_to32(lv_obj_get_style_arc_color(o, LV_PART_INDICATOR)) & 0xFFFFFF;
            for (int k = 1; k < 12 && span > 24; ++k) {
                const float a = (arc->rotation + arc->indic_angle_start + span * k / 12.0f) * 3.14159265f / 180;
                const auto x = static_cast<lv_coord_t>(cx + mid * std::cos(a)), y = static_cast<lv_coord_t>(cy + mid * std::sin(a));
                const uint32_t got = c.screen->pixel(x, y) & 0xFFFFFF;
                int diff = 0;
                for (int sh : {0, 8, 16}) {
                    diff = std::max(diff, std::abs(static_cast<int>((got >> sh) & 0xFF) - static_cast<int>((want >> sh) & 0xFF)));
                }
                if (diff > 48) {
                    faults.push_back("ring not as its value: value " + std::to_string(lv_arc_get_value(o)) + ", at " +
                                     std::to_string(k) + "/12 of it (" + std::to_string(x) + "," + std::to_string(y) +
                                     ") not drawn");
                    return;
                }
            }
        });
    }
    if (rings == 0) {
        faults.push_back("ring not as its value: no ring shown");
    }
}

// A row's caption does not repeat in brackets the unit that the row shows beside its value. The rule judges the
// list's rows whose parameter has a unit, each showing it in a label of its own; a page without such a row fails.
void noUnitTwice(LayoutCheck &, std::vector<std::string> &faults) {
    int judged = 0;
    for (const auto &entry : g_itemIndex_map) {
        const QString unit = g_itemList.value(entry.second).toMap().value("unit").toString().trimmed();
        if (unit.isEmpty()) {
            continue;
        }
        ++judged;
        lv_obj_t *caption = nullptr;  // the row's first label
        bool unitShown = false;
        visit(entry.first, [&](lv_obj_t *o) {
            if (lv_obj_check_type(o, &lv_label_class)) {
                const QString text = QString::fromUtf8(lv_label_get_text(o)).trimmed();
                unitShown = unitShown || (caption != nullptr && text == unit);
                caption = caption != nullptr ? caption : o;
            }
        });
        const QString title = caption != nullptr ? QString::fromUtf8(lv_label_get_text(caption)).trimmed() : QString();
        if (!unitShown) {
            faults.push_back("unit not beside its value: " + unit.toStdString() + " in " + describe(entry.first));
        } else if (title.endsWith("(" + unit + ")") || title.endsWith("（" + unit + "）")) {
            faults.push_back("unit shown twice: " + describe(caption));
        }
    }
    if (judged == 0) {
        faults.push_back("unit shown twice: no row with a unit to judge");
    }
}

// The region rows, one a region: the current one with its arrow, the others text only.
void otherRegionsTextOnly(LayoutCheck &, std::vector<std::string> &faults) {
    auto *region = dynamic_cast<RegionWidget *>(g_currentWidget);
    if (region == nullptr) {
        faults.push_back("region rows: no region screen");
        return;
    }
    const int rows = static_cast<int>(lv_obj_get_child_cnt(region->rows()));
    if (rows != 2 || curFirstRegionIndex < 0 || curFirstRegionIndex >= rows) {
        faults.push_back("region rows: " + std::to_string(rows) + " rows, the current one at " +
                         std::to_string(curFirstRegionIndex) + "; the two regions, one of them current, expected");
    }
    for (int i = 0; i < rows; ++i) {
        lv_obj_t *row = lv_obj_get_child(region->rows(), i);
        const bool current = i == curFirstRegionIndex;  // rows in region order
        bool picture = false;  // built, shown or hidden
        std::function<void(lv_obj_t *)> look = [&](lv_obj_t *o) {
            picture = picture || lv_obj_check_type(o, &lv_img_class);
            for (uint32_t j = 0; j < lv_obj_get_child_cnt(o); ++j) {
                look(lv_obj_get_child(o, static_cast<int32_t>(j)));
            }
        };
        look(row);
        if (picture != current) {
            faults.push_back(std::string("region rows: ") + (current ? "current row without its arrow: "
                                                                         : "other row not text only: ") +
                             describe(row));
        }
    }
}

// The last shown child of the top layer: what the row opened: the box on its backdrop.
lv_obj_t *openedBox() {
    for (int32_t i = static_cast<int32_t>(lv_obj_get_child_cnt(lv_layer_top())) - 1; i >= 0; --i) {
        lv_obj_t *child = lv_obj_get_child(lv_layer_top(), i);
        if (!lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN)) {
            return child;
        }
    }
    return nullptr;
}

void noUsbStick(LayoutCheck &c) {
    c.root.remove("/proc/partitions");
    c.root.write("/proc/partitions", "major minor  #blocks  name\n\n 179 0 7634944 mmcblk0\n");
}

void usbStickWithoutPackage(LayoutCheck &c) {
    c.root.write("/proc/partitions", "major minor  #blocks  name\n\n 179 0 7634944 mmcblk0\n   8 0 7634944 sda\n");
    c.root.write("/mnt/exUDISK/notes.txt", "x");
}

void firstStart(LayoutCheck &c) {
    c.root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini",
                 "[General]\nloginNum=0\ncurrentLang=English\ncurrentLangIndex=0\ncurrentArea=0\n");
}

// A maintenance interval run out, as start-up finds it: the title bar shows the maintenance picture.
void maintenanceDue(LayoutCheck &c) {
    c.root.write("/device/maintainCofig.json",
                 "{\"releaseFilmTime\":200,\"airFilterTime\":300,\"feedSystemTime\":200,\"printScreenTime\":1000,"
                 "\"releaseFilmTimeLeft\":0,\"airFilterTimeLeft\":200,\"feedSystemTimeLeft\":100,"
                 "\"printScreenTimeLeft\":900,\"userReleaseFilmTime\":200,\"userAirFilterTime\":300,"
                 "\"userFeedSystemTime\":200,\"userPrintScreenTime\":1000,\"maintainEnable\":true}");
    MaintainSet::getInstance()->startUpCheck();
}

// The title bar's maintenance picture shows whole: within its box, its bar and the screen.
void maintenancePictureWhole(LayoutCheck &, std::vector<std::string> &faults) {
    lv_obj_t *picture = pictureStarting(lv_layer_top(), "S:deviceMaintainTitleIcon_28.png");
    lv_area_t drawn;
    lv_area_t seen;
    if (picture == nullptr || !lvtest::pictureArea(picture, &drawn) || !lvtest::visibleArea(picture, &seen)) {
        faults.push_back("maintenance picture not shown");
        return;
    }
    if (seen.x1 != drawn.x1 || seen.y1 != drawn.y1 || seen.x2 != drawn.x2 || seen.y2 != drawn.y2) {
        faults.push_back("maintenance picture cut: " + describe(picture) + ", " + std::to_string(seen.x2 - seen.x1 + 1) +
                         " of " + std::to_string(drawn.x2 - drawn.x1 + 1) + " columns show");
    }
    // The picture's object too (what a touch or a later layout goes by), not only the pixels drawn in it.
    lv_obj_t *box = lv_obj_get_parent(picture);
    const lv_area_t panel{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(nullptr) - 1),
                          static_cast<lv_coord_t>(lv_disp_get_ver_res(nullptr) - 1)};
    if (!inside(picture->coords, box->coords) || !inside(picture->coords, panel)) {
        faults.push_back("maintenance picture's rectangle beyond its box or the panel: " + describe(picture) + " in " +
                         describe(box));
    }
}

// The title bar's status boxes shown stand in one row within the bar's height: none pushed onto a row of its own.
void statusBoxesInOneRow(LayoutCheck &, std::vector<std::string> &faults) {
    if (g_titleIconBar == nullptr) {
        faults.push_back("status boxes: no title bar");
        return;
    }
    lv_obj_update_layout(g_titleIconBar);
    const lv_coord_t barHeight = static_cast<lv_coord_t>(ui_get_header_height(lv_disp_get_ver_res(nullptr), g_isHorizontal));
    const lv_obj_t *first = nullptr;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(g_titleIconBar); ++i) {
        lv_obj_t *box = lv_obj_get_child(g_titleIconBar, static_cast<int32_t>(i));
        if (lv_obj_has_flag(box, LV_OBJ_FLAG_HIDDEN)) {
            continue;
        }
        if (box->coords.y1 < 0 || box->coords.y2 >= barHeight) {
            faults.push_back("status box beyond the title bar's height " + std::to_string(barHeight) + ": " + describe(box));
        }
        if (first == nullptr) {
            first = box;
        } else if (box->coords.y1 != first->coords.y1 || box->coords.y2 != first->coords.y2) {
            faults.push_back("status boxes on two rows: " + describe(box) + " under " + describe(const_cast<lv_obj_t *>(first)));
        }
    }
}

// What the panel shows after the screen's own redraws is what a whole redraw shows: no pixel left of a picture
// or text that has changed since (a changed picture drawn past its object, redrawn only within it).
void noStalePixels(LayoutCheck &c, std::vector<std::string> &faults) {
    const lv_coord_t w = lv_disp_get_physical_hor_res(nullptr), h = lv_disp_get_physical_ver_res(nullptr);
    const lv_color_t *now = c.screen->render();
    const std::vector<lv_color_t> drawn(now, now + static_cast<size_t>(w) * h);
    lv_obj_invalidate(lv_scr_act());
    lv_obj_invalidate(lv_layer_top());
    const lv_color_t *whole = c.screen->render();
    int stale = 0;
    std::string first;
    for (lv_coord_t y = 0; y < h; ++y) {
        for (lv_coord_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (lv_color_to32(drawn[i]) != lv_color_to32(whole[i]) && stale++ == 0) {
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") of the panel";
            }
        }
    }
    if (stale > 0) {
        faults.push_back("stale pixels: " + std::to_string(stale) + " differ from a whole redraw, the first at " + first);
    }
}

// The accessory screen's stored access code, uncovered by the eye: a new store reads it.
std::function<void(LayoutCheck &)> accessCode(const std::string &code) {
    return [code](LayoutCheck &c) {
        delete g_pCencrypt;
        g_pCencrypt = nullptr;
        c.root.write("/etc/PLAINCODE", "PlainCode=" + code + "\nCameraState=OFF\n");
    };
}

void uncoverCode(LayoutCheck &c) {
    auto *accessory = dynamic_cast<DevCtlSetWidget *>(g_currentWidget);
    ASSERT_NE(accessory, nullptr);
    clickAt(c, accessory->eyeButton());
    ASSERT_FALSE(lv_textarea_get_password_mode(accessory->entry().textArea));
}

// The access code shows within its field, whole or scrolling in a circle there: never running out of the
// field as if it ended at its edge.
void codeWithinItsField(LayoutCheck &, std::vector<std::string> &faults) {
    auto *accessory = dynamic_cast<DevCtlSetWidget *>(g_currentWidget);
    lv_obj_t *field = accessory != nullptr ? accessory->entry().textArea : nullptr;
    if (field == nullptr) {
        faults.push_back("code field: none");
        return;
    }
    lv_obj_t *code = lv_textarea_get_label(field);
    lv_obj_update_layout(code);
    if (!inside(code->coords, field->coords)) {
        faults.push_back("code cut by its field: " + describe(code) + " in " + describe(field));
    } else if (!lvtest::textFitsUnmoved(code) && lv_label_get_long_mode(code) != LV_LABEL_LONG_SCROLL_CIRCULAR) {
        faults.push_back("code cut: " + describe(code) + " neither fits nor scrolls");
    }
}

// The interval editor with its keyboard opened on one row (the feed system has a row in portrait only).
std::function<void(LayoutCheck &)> keyboardOn(int row) {
    return [row](LayoutCheck &c) {
        auto *editor = dynamic_cast<DeviceMaintainCustomWidget *>(g_currentWidget);
        ASSERT_NE(editor, nullptr);
        if (row == 2 && g_isHorizontal) {
            ASSERT_EQ(editor->textArea(row), nullptr);
            return;
        }
        clickAt(c, editor->textArea(row));
        ASSERT_FALSE(lv_obj_has_flag(editor->keyboard(), LV_OBJ_FLAG_HIDDEN));
    };
}

// The chosen field stands whole between the title bar and the opened keyboard.
std::function<void(LayoutCheck &, std::vector<std::string> &)> fieldAboveKeyboard(int row) {
    return [row](LayoutCheck &, std::vector<std::string> &faults) {
        auto *editor = dynamic_cast<DeviceMaintainCustomWidget *>(g_currentWidget);
        lv_obj_t *field = editor != nullptr ? editor->textArea(row) : nullptr;
        if (field == nullptr) {
            if (!(row == 2 && g_isHorizontal)) {
                faults.push_back("keyboard row: no field");
            }
            return;
        }
        const lv_area_t box = lv_obj_get_parent(field)->coords;
        const int titleBottom = ui_get_header_height(lv_disp_get_ver_res(nullptr), g_isHorizontal);
        if (box.y1 < titleBottom || box.y2 >= editor->keyboard()->coords.y1) {
            faults.push_back("keyboard row: the chosen field " + describe(lv_obj_get_parent(field)) +
                             " is not between the title bar (to " + std::to_string(titleBottom) + ") and the keyboard " +
                             describe(editor->keyboard()));
        }
    };
}

std::vector<MendedCase> mendedCases() {
    return {
        {"factory_reset_ring", "trans_en", EN_WIDGET_RESET_DEVICE, nullptr, nullptr, ringsShowTheirValue},
        {"region_rows", "trans_en", EN_WIDGET_REGION_SETTING,
         [](LayoutCheck &c) {
             c.root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini",
                          "[General]\nloginNum=1\ncurrentLang=English\ncurrentLangIndex=0\ncurrentArea=1\n");
         },
         nullptr, otherRegionsTextOnly},
        {"para_list_captions", "trans_en", EN_WIDGET_PRINT_CUSTOM_PARA_SET, nullptr, nullptr,
         [](LayoutCheck &c, std::vector<std::string> &f) {
             noUnitTwice(c, f);
             // The rows' texts: those of the list that holds the rows.
             wholeTextsUnder([]() -> lv_obj_t * {
                 return g_itemIndex_map.empty() ? nullptr : lv_obj_get_parent(g_itemIndex_map.begin()->first);
             })(c, f);
         }},
        {"no_usb_message", "trans_en", EN_WIDGET_UPDATE, noUsbStick,
         [](LayoutCheck &c) {
             UpdateWidget::localUpdateErrorMsgSlot();
             c.run(50);
         },
         wholeTextsUnder(openedBox)},
        {"usb_without_package_message", "trans_en", EN_WIDGET_UPDATE, usbStickWithoutPackage,
         [](LayoutCheck &c) {
             UpdateWidget::localUpdateErrorMsgSlot();
             c.run(50);
         },
         wholeTextsUnder(openedBox)},
        {"first_wifi_search", "longest", EN_WIDGET_WIFI_LIST,
         [](LayoutCheck &c) {
             firstStart(c);
             slowScan(c, 60000);  // the search goes on while the screen is looked at
         },
         nullptr, wholeTextsUnder(lv_scr_act, wifiNetworkName)},
        // A note without blanks breaks between its East Asian letters: on two lines of the title bar it shows whole.
        {"wifi_search_note_ja", "trans_jp", EN_WIDGET_WIFI_LIST, [](LayoutCheck &c) { slowScan(c, 50); }, searchHeld,
         wholeTextsUnder(lv_scr_act, wifiNetworkName)},
        {"wifi_search_with_networks_known", "trans_en", EN_WIDGET_WIFI_LIST,
         [](LayoutCheck &c) {
             firstStart(c);
             slowScan(c, 50);
         },
         [](LayoutCheck &c) {
             // The networks of a search are known; the list opened again searches anew, with its note in the
             // title's place.
             waitForText(c, "Workshop");
             holdSearch(c, 60000);
         },
         wholeTextsUnder(lv_scr_act, wifiNetworkName)},
        {"para_value_keypad", "trans_en", EN_WIDGET_PRINT_OPTION, nullptr,
         [](LayoutCheck &c) {
             // The value's field: a framed box (not a button) holding the value's label alone; a press opens the keypad.
             lv_obj_t *field = nullptr;
             visit(lv_scr_act(), [&](lv_obj_t *o) {
                 if (field == nullptr && !lv_obj_check_type(o, &lv_btn_class) && lv_obj_has_flag(o, LV_OBJ_FLAG_CLICKABLE) &&
                     lv_obj_get_style_border_width(o, LV_PART_MAIN) == 1 && lv_obj_get_child_cnt(o) == 1 &&
                     lv_obj_check_type(lv_obj_get_child(o, 0), &lv_label_class)) {
                     field = o;
                 }
             });
             clickAt(c, field);
         },
         [](LayoutCheck &, std::vector<std::string> &) {}},  // the general rules
        // The editor on a cushion height the machine file holds with a fraction: its box shows it as stored.
        {"para_value_fraction", "trans_en", EN_WIDGET_PRINT_OPTION,
         [](LayoutCheck &) {
             PrintOptionWidget::setOptionInfo(g_curLangManager.text("paraSetCushionHeight"), "mm", 1.5, 0.0, 5.0,
                                              printpara::kCushionThickness, false);
         },
         nullptr,
         [](LayoutCheck &c, std::vector<std::string> &f) {
             if (lvtest::shownText(PrintOptionWidget::view().valueLabel) != "1.5 mm") {
                 f.push_back("value not as stored: " + describe(PrintOptionWidget::view().valueLabel));
             }
             wholeTextsUnder(lv_scr_act)(c, f);
         }},
        {"settings_pages_ja_1", "trans_jp", EN_WIDGET_SETTING_CUSTOM, nullptr,
         [](LayoutCheck &c) { listPage(c, 1, 3); }, wholeTextsUnder(lv_scr_act)},
        {"settings_pages_ja_2", "trans_jp", EN_WIDGET_SETTING_CUSTOM, nullptr,
         [](LayoutCheck &c) { listPage(c, 2, 3); }, wholeTextsUnder(lv_scr_act)},
        {"settings_pages_ja_3", "trans_jp", EN_WIDGET_SETTING_CUSTOM, nullptr,
         [](LayoutCheck &c) { listPage(c, 3, 3); }, wholeTextsUnder(lv_scr_act)},
        {"settings_pages_en_3", "trans_en", EN_WIDGET_SETTING_CUSTOM, nullptr,
         [](LayoutCheck &c) { listPage(c, 3, 3); }, wholeTextsUnder(lv_scr_act)},
        {"home_buttons_de", "trans_de", EN_WIDGET_MAIN, nullptr, nullptr, wholeTextsUnder(lv_scr_act)},
        {"home_buttons_ru", "trans_ru", EN_WIDGET_MAIN, nullptr, nullptr, wholeTextsUnder(lv_scr_act)},
        // Captions that have room in their row (a second line of the title bar or of a tab) show whole.
        {"para_list_title", "trans_en", EN_WIDGET_PRINT_CUSTOM_PARA_SET, nullptr, nullptr,
         keysShownWhole({"paraSetLocalPrntPara"})},
        {"model_tabs", "trans_en", EN_WIDGET_PRINT_FILE_LIST_CUSTOM, nullptr, nullptr,
         keysShownWhole({"KLWModelLibraryklwOnLineModel", "KLWModelLibraryMyModel"})},
        // The accessory screen's texts whole, but for the access code's name, which scrolls in its 60 px.
        {"accessory_control", "trans_en", EN_WIDGET_DEV_CTL_SET, nullptr, nullptr,
         wholeTextsUnder(lv_scr_act, keyed("devCtlCameraPasswd"))},
        // A code of 12 and of 64 characters uncovered: within its field, whole or scrolling.
        {"access_code_12_shown", "trans_en", EN_WIDGET_DEV_CTL_SET, accessCode("qwerty123456"), uncoverCode,
         codeWithinItsField},
        {"access_code_64_shown", "trans_en", EN_WIDGET_DEV_CTL_SET,
         accessCode("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"), uncoverCode,
         codeWithinItsField},
        // The eye drawn before and after a tap: the open eye without the masked eye's slash.
        {"access_code_eye_tapped", "trans_en", EN_WIDGET_DEV_CTL_SET, accessCode("qwerty123456"),
         [](LayoutCheck &c) {
             c.screen->render();
             uncoverCode(c);
         },
         noStalePixels},
        {"access_code_64_hidden", "trans_en", EN_WIDGET_DEV_CTL_SET,
         accessCode("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"), nullptr, codeWithinItsField},
        // The interval editor with its keyboard open on each row.
        {"interval_keyboard_release_film", "trans_en", EN_WIDGET_DEVICE_MAINTAIN_CUSTOM, nullptr, keyboardOn(0),
         fieldAboveKeyboard(0)},
        {"interval_keyboard_air_filter", "trans_en", EN_WIDGET_DEVICE_MAINTAIN_CUSTOM, nullptr, keyboardOn(1),
         fieldAboveKeyboard(1)},
        {"interval_keyboard_feed_system", "trans_en", EN_WIDGET_DEVICE_MAINTAIN_CUSTOM, nullptr, keyboardOn(2),
         fieldAboveKeyboard(2)},
        // A maintenance interval run out: the title bar's picture for it, on a screen with a title and on home
        // (last: the due state stays until the test ends).
        {"title_bar_maintenance_due", "trans_en", EN_WIDGET_OTHER_SETTING, maintenanceDue, nullptr,
         [](LayoutCheck &c, std::vector<std::string> &f) {
             maintenancePictureWhole(c, f);
             statusBoxesInOneRow(c, f);
         }},
        {"home_maintenance_due", "trans_en", EN_WIDGET_MAIN, maintenanceDue, nullptr,
         [](LayoutCheck &c, std::vector<std::string> &f) {
             maintenancePictureWhole(c, f);
             statusBoxesInOneRow(c, f);
         }},
    };
}

TEST_P(LayoutCheck, MendedScreenFaultsStayMended) {
    for (const MendedCase &row : mendedCases()) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QSettings> texts =
            std::string(row.language) == "longest"
                ? longestTexts(root)
                : openTexts(QString::fromStdString(root.path(TRANSLATION_DIR)) + "/" + row.language + ".ini");
        g_curLangManager = texts.get();
        startScreens(GetParam());
        if (row.prepare) {
            row.prepare(*this);
        }
        show(row.id);
        run(100);
        if (row.open) {
            row.open(*this);
        }
        TextMap shown;
        std::vector<std::string> faults = check(shown);
        row.rule(*this, faults);
        screen->saveLogicalPng(pngDir + "/" + shapeName + "_mended_" + row.name + ".png");
        std::string all;
        for (const std::string &f : faults) {
            all += "\n  " + f;
        }
        EXPECT_TRUE(all.empty()) << row.name << " " << shapeName << ":" << all;
        // What the row opened leaves the next row's view (its screen still closes it itself).
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(lv_layer_top()); ++i) {
            lv_obj_add_flag(lv_obj_get_child(lv_layer_top(), static_cast<int32_t>(i)), LV_OBJ_FLAG_HIDDEN);
        }
        stopScreens();
        g_curLangManager = english.get();
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LayoutCheck, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape> &i) { return std::string(i.param.product); });

}  // namespace
