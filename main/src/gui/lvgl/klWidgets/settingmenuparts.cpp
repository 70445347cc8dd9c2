#include "klWidgets/settingmenuparts.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

#include "config/cuslangmanager.h"
#include "klcontroller_system.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/printsetwidget.h"
#include "klWidgets/settingmenuscreen.h"
#include "screenrecord.h"
#include "ui_header.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

namespace settingmenu {

QByteArray hyphenated(const QString &text, const lv_font_t *font, int width) {
    QStringList words;
    const auto w = [font](const QString &t) {
        const QByteArray u = t.toUtf8();
        return lv_txt_get_width(u.constData(), static_cast<uint32_t>(u.size()), font, 0, LV_TEXT_FLAG_NONE);
    };
    for (QString word : text.split(' ')) {
        QString out;
        while (w(word) > width && word.size() > 6) {
            int cut = word.size() - 3;
            while (cut > 3 && w(word.left(cut) + "-") > width) {
                --cut;
            }
            if (cut <= 3) {
                break;
            }
            out += word.left(cut) + "-\n";
            word = word.mid(cut);
        }
        words.append(out + word);
    }
    return words.join(' ').toUtf8();
}

lv_obj_t *tileOfRow(int index) {
    const SettingMenuScreen *menu = SettingMenuScreen::shown();
    return menu != nullptr ? menu->rows().objectOf(index) : nullptr;
}

lv_obj_t *tileImage(lv_obj_t *tile) {
    lv_obj_t *holder = tile ? lv_obj_get_child(tile, 0) : nullptr;
    return holder ? lv_obj_get_child(holder, 0) : nullptr;
}

lv_obj_t *tileLabel(lv_obj_t *tile) { return tile ? lv_obj_get_child(tile, 1) : nullptr; }

bool captionWrapsInTwo(const lv_obj_t *styled, const QString &text, int width, int *twoLinesHeight) {
    const lv_font_t *font = lv_obj_get_style_text_font(styled, LV_PART_MAIN);
    const lv_coord_t space = lv_obj_get_style_text_line_space(styled, LV_PART_MAIN);
    const int lineH = lv_font_get_line_height(font);
    if (twoLinesHeight != nullptr) {
        *twoLinesHeight = 2 * lineH + space;
    }
    if (!lv_text_breaks_between_words(text.toUtf8().constData(), font, 0, width)) {
        return false;  // it would be broken inside a word
    }
    lv_point_t size;
    lv_txt_get_size(&size, text.toUtf8().constData(), font, 0, space, static_cast<lv_coord_t>(width), LV_TEXT_FLAG_NONE);
    return size.y > lineH && size.y <= 2 * lineH + space;
}

namespace {

constexpr int kMaxCaptionLines = 3;

// The letters a caption may take, largest first: its own, then the theme's smaller ones.
std::vector<const lv_font_t *> captionFonts(const lv_font_t *own) {
    std::vector<const lv_font_t *> fonts{own};
    for (int slot : {1, 0}) {
        const lv_font_t *f = ui_freetype_font[slot].font;
        if (f != nullptr && own != nullptr && f != own && lv_font_get_line_height(f) < lv_font_get_line_height(own)) {
            fonts.push_back(f);
        }
    }
    return fonts;
}

bool within(const lv_area_t &a, const lv_area_t &b) {
    return a.x1 >= b.x1 && a.y1 >= b.y1 && a.x2 <= b.x2 && a.y2 <= b.y2;
}

bool overlaps(const lv_area_t &a, const lv_area_t &b) {
    lv_area_t r;
    return _lv_area_intersect(&r, &a, &b);
}

// The caption lies inside its button and clear of the button's other parts (its picture).
bool captionClear(lv_obj_t *label, lv_obj_t *button) {
    lv_obj_update_layout(button);
    lv_area_t room;
    lv_obj_get_content_coords(button, &room);
    if (!within(label->coords, button->coords) || label->coords.y2 > room.y2 + lv_obj_get_style_pad_bottom(button, 0)) {
        return false;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(button); ++i) {
        lv_obj_t *part = lv_obj_get_child(button, static_cast<int32_t>(i));
        if (part != label && !lv_obj_has_flag(part, LV_OBJ_FLAG_HIDDEN) && overlaps(part->coords, label->coords)) {
            return false;
        }
    }
    return true;
}

// Makes the button taller by more where its parent has the room: every shown child of the parent stays
// inside it and clear of the others. False (and the button as it was) otherwise.
bool growButton(lv_obj_t *button, lv_coord_t more) {
    lv_obj_t *parent = lv_obj_get_parent(button);
    if (parent == nullptr || more <= 0) {
        return false;
    }
    const lv_coord_t was = lv_obj_get_height(button);
    lv_obj_set_height(button, static_cast<lv_coord_t>(was + more));
    lv_obj_update_layout(parent);
    lv_area_t room;
    lv_obj_get_content_coords(parent, &room);
    std::vector<lv_obj_t *> shown;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(parent); ++i) {
        lv_obj_t *c = lv_obj_get_child(parent, static_cast<int32_t>(i));
        if (!lv_obj_has_flag(c, LV_OBJ_FLAG_HIDDEN)) {
            shown.push_back(c);
        }
    }
    bool fits = true;
    for (size_t i = 0; i < shown.size() && fits; ++i) {
        fits = within(shown[i]->coords, parent->coords);
        for (size_t j = i + 1; j < shown.size() && fits; ++j) {
            fits = !overlaps(shown[i]->coords, shown[j]->coords);
        }
    }
    fits = fits && within(button->coords, room);
    if (!fits) {
        lv_obj_set_height(button, was);
        lv_obj_update_layout(parent);
    }
    return fits;
}

// The caption in font: on its one line, or wrapped at whole words on up to three lines inside its button
// (made taller where grow allows and its parent has room). False leaves the caption's look as it was.
bool captionIn(lv_obj_t *label, lv_obj_t *button, const lv_font_t *font, bool grow, bool hyphens = false) {
    const lv_font_t *was = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_label_long_mode_t mode = lv_label_get_long_mode(label);
    const QByteArray given = lv_label_get_text(label);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_update_layout(label);
    const lv_coord_t w = lv_obj_get_content_width(label);
    if (hyphens) {
        lv_label_set_text(label, hyphenated(QString::fromUtf8(given), font, w).constData());
    }
    const char *text = lv_label_get_text(label);
    if (!hyphens && lv_txt_get_width(text, static_cast<uint32_t>(strlen(text)), font, 0, LV_TEXT_FLAG_NONE) <= w) {
        return true;
    }
    const lv_coord_t space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    lv_point_t size;
    lv_txt_get_size(&size, text, font, 0, space, w, LV_TEXT_FLAG_NONE);
    const int lines = (size.y + space) / (lv_font_get_line_height(font) + space);
    if (lv_text_breaks_between_words(text, font, 0, w) && lines <= kMaxCaptionLines) {
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        if (captionClear(label, button)) {
            return true;
        }
        if (grow) {
            lv_area_t room;
            lv_obj_get_content_coords(button, &room);
            const lv_coord_t pad = lv_obj_get_style_pad_bottom(button, 0);
            if (growButton(button, static_cast<lv_coord_t>(label->coords.y2 - room.y2 - pad)) &&
                captionClear(label, button)) {
                return true;
            }
        }
    }
    lv_label_set_text(label, given.constData());
    lv_label_set_long_mode(label, mode);
    lv_obj_set_style_text_font(label, was, 0);
    lv_obj_update_layout(label);
    return false;
}

}  // namespace

bool fitCaption(lv_obj_t *label, lv_obj_t *button) {
    if (label == nullptr || button == nullptr) {
        return false;
    }
    const std::vector<const lv_font_t *> fonts = captionFonts(lv_obj_get_style_text_font(label, LV_PART_MAIN));
    // Its own letters first, then the next smaller ones, as they are; then a taller button for them; the
    // smallest letters last.
    for (bool grow : {false, true}) {
        for (size_t i = 0; i < fonts.size() && i < 2; ++i) {
            if (captionIn(label, button, fonts[i], grow)) {
                return true;
            }
        }
    }
    if (fonts.size() > 2 && captionIn(label, button, fonts[2], true)) {
        return true;
    }
    // A word longer than the caption's width in every size: broken with a hyphen.
    for (size_t i = 0; i < fonts.size() && i < 2; ++i) {
        if (captionIn(label, button, fonts[i], true, true)) {
            return true;
        }
    }
    return false;
}

bool fitText(lv_obj_t *label, int height) {
    if (label == nullptr) {
        return false;
    }
    lv_obj_update_layout(label);
    const QByteArray given = lv_label_get_text(label);
    const lv_coord_t w = lv_obj_get_content_width(label);
    const lv_coord_t space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const std::vector<const lv_font_t *> fonts = captionFonts(lv_obj_get_style_text_font(label, LV_PART_MAIN));
    // Whole words in the largest letters that take them; else a word too long in every size broken with a
    // hyphen.
    for (bool hyphens : {false, true}) {
        for (const lv_font_t *font : fonts) {
            const QByteArray text = hyphens ? hyphenated(QString::fromUtf8(given), font, w) : given;
            if (!hyphens &&
                lv_txt_get_width(text.constData(), static_cast<uint32_t>(text.size()), font, 0, LV_TEXT_FLAG_NONE) <= w) {
                lv_obj_set_style_text_font(label, font, 0);
                return true;
            }
            lv_point_t size;
            lv_txt_get_size(&size, text.constData(), font, 0, space, w, LV_TEXT_FLAG_NONE);
            if (size.y <= height && lv_text_breaks_between_words(text.constData(), font, 0, w)) {
                lv_obj_set_style_text_font(label, font, 0);
                lv_label_set_text(label, text.constData());
                lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
                return true;
            }
        }
    }
    return false;
}

void pressLook(lv_event_t *e, bool colours) {
    lv_obj_t *tile = lv_event_get_target(e);
    const SettingMenuScreen *menu = SettingMenuScreen::of(tile);
    const TileRow *row = menu != nullptr ? menu->rows().rowOf(tile) : nullptr;
    lv_obj_t *image = tileImage(tile);
    if (row == nullptr || image == nullptr) {
        return;
    }
    const bool pressed = lv_event_get_code(e) == LV_EVENT_PRESSED;
    lv_img_set_src(image, (pressed ? row->checkedImg : row->uncheckedImg).toUtf8().constData());
    if (colours) {
        lv_obj_set_style_bg_color(tile, pressed ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                                  0);
    }
}

void openResetConfirmation(lv_event_cb_t cb) {
    printscreen::openBox("otherSetPleCfmWeathreReset", {"otherSetCfm", "otherSetCancel"}, cb, nullptr);
}

void resetConfirmationAnswered(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    const int id = lv_msgbox_custom_get_btn_id();
    qCDebug(lcGui) << "msgbox_btnId: " << id;
    // The box goes after this event: deleting it now would free the button still being dispatched.
    lv_obj_del_async(lv_obj_get_parent(lv_event_get_current_target(e)));
    if (id == 0) {
        requestShowScreen(EN_WIDGET_RESET_DEVICE);
    }
}

QString deviceControlName(const char *key) {
    QString name = g_isDunmarraMachine ? QString("Dunmarra BOX") : g_curLangManager.text(key);
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.deviceCtrlName.isEmpty()) {
        name = g_userCustomInfo.deviceCtrlName;
    }
    return name;
}

namespace {

// How one caption of a grid is drawn: its text, its letters and its height on one, two or three lines (no
// letters: it fits none).
struct CaptionFit {
    QByteArray text;
    const lv_font_t *font = nullptr;
    int height = 0;
    bool wraps = false;
};

// How the captions of a grid are drawn: each in the largest letters in which it shows whole on at most
// three lines, broken between words (or, for a word too long for the tile in every size, with a hyphen),
// under an icon made smaller (the same for every tile, so that the grid stays even) where the lines need the
// room; complete when every caption found its way.
struct CaptionPlan {
    int iconSize = 0;
    std::vector<CaptionFit> fits;
    bool complete = true;
    bool hyphens = false;  // some word is broken with a hyphen
};

CaptionPlan planCaptions(lv_obj_t *tiles, const RowTable<TileRow> &rows, const PrintSetLayout &l, int tileW) {
    CaptionPlan plan;
    plan.iconSize = l.iconSize;
    lv_obj_t *probe = lv_label_create(tiles);  // styled as the captions
    lv_obj_add_style(probe, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_add_flag(probe, LV_OBJ_FLAG_IGNORE_LAYOUT);
    const lv_coord_t space = lv_obj_get_style_text_line_space(probe, LV_PART_MAIN);
    const std::vector<const lv_font_t *> fonts = captionFonts(lv_obj_get_style_text_font(probe, LV_PART_MAIN));
    lv_obj_del(probe);
    const int width = tileW - l.gap;
    const int minIcon = l.iconSize / 2;
    // icon, text and the three gaps above, between and below them
    const auto iconFor = [&](int textH) { return l.tileH - textH - 3 * (l.gap / 2) - 2; };
    for (const TileRow &row : rows) {
        const QString &name = row.name;
        CaptionFit fit;
        // Whole words first: two lines in the larger letters before three, the smallest letters last; then a
        // word too long for the tile broken with a hyphen, in the largest letters that take it.
        for (bool hyphens : {false, true}) {
            for (int maxLines : {2, kMaxCaptionLines}) {
                for (size_t f = 0; f < fonts.size() && fit.font == nullptr; ++f) {
                    if (f == 2 && maxLines == 2 && !hyphens) {
                        continue;
                    }
                    const QByteArray text = hyphens ? hyphenated(name, fonts[f], width) : name.toUtf8();
                    const int lineH = lv_font_get_line_height(fonts[f]);
                    lv_point_t size;
                    lv_txt_get_size(&size, text.constData(), fonts[f], 0, space, static_cast<lv_coord_t>(width),
                                    LV_TEXT_FLAG_NONE);
                    const int lines = (size.y + space) / (lineH + space);
                    if (lines <= maxLines && iconFor(size.y) >= minIcon &&
                        (lines == 1 || lv_text_breaks_between_words(text.constData(), fonts[f], 0, width))) {
                        fit = {text, fonts[f], size.y, lines > 1};
                        plan.hyphens = plan.hyphens || hyphens;
                    }
                }
            }
        }
        plan.complete = plan.complete && fit.font != nullptr;
        if (fit.font != nullptr && (fit.wraps || fit.font != fonts.front())) {
            plan.iconSize = std::min(plan.iconSize, iconFor(fit.height));
        }
        plan.fits.push_back(fit);
    }
    return plan;
}

// The tile width for the grid and how its captions are drawn: the layout's own width while its rows fit
// the body's height; else as many more columns (with the side margins down to one gap) as make the rows fit,
// while an icon still fits a tile and every caption still shows whole without a word broken; else the
// layout's width in a grid that scrolls up and down.
int fittedTileWidth(lv_obj_t *tiles, const RowTable<TileRow> &rows, const PrintSetLayout &l, CaptionPlan *plan) {
    lv_obj_update_layout(tiles);
    const int w = lv_obj_get_width(tiles);
    const int h = lv_obj_get_height(tiles);
    const int rowsFit = std::max(1, (h - l.padTop + l.gap) / (l.tileH + l.gap));
    const int columns = std::max(1, (w - 2 * l.padLeft + l.gap) / (l.tileW + l.gap));
    const int needed = (rows.size() + rowsFit - 1) / rowsFit;
    if (needed <= columns) {
        *plan = planCaptions(tiles, rows, l, l.tileW);
        return l.tileW;
    }
    const int narrow = (w - 2 * l.gap - (needed - 1) * l.gap) / needed;
    if (narrow >= l.iconSize + l.gap) {
        *plan = planCaptions(tiles, rows, l, narrow);
        if (plan->complete && !plan->hyphens) {
            lv_obj_set_style_pad_left(tiles, static_cast<lv_coord_t>(l.gap), 0);
            return narrow;
        }
    }
    lv_obj_set_scroll_dir(tiles, LV_DIR_VER);
    *plan = planCaptions(tiles, rows, l, l.tileW);
    return l.tileW;
}

}  // namespace

lv_obj_t *buildTileGrid(lv_obj_t *root, int headerHeight, RowTable<TileRow> &rows, const PrintSetLayout &l,
                        int gridStyle, lv_event_cb_t clicked, lv_event_cb_t pressRelease) {
    lv_obj_t *tiles = lv_obj_create(root);
    lv_obj_remove_style_all(tiles);
    lv_obj_add_style(tiles, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_flag(tiles, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(tiles, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(tiles, LV_ALIGN_TOP_LEFT, 0, headerHeight);
    lv_obj_set_flex_flow(tiles, LV_FLEX_FLOW_ROW_WRAP);
    lv_style_t *style = ui_layout_style(gridStyle);
    lv_style_set_pad_row(style, l.gap);
    lv_style_set_pad_column(style, l.gap);
    lv_style_set_pad_left(style, l.padLeft);
    lv_obj_add_style(tiles, style, 0);
    lv_obj_set_style_pad_top(tiles, l.padTop, 0);
    CaptionPlan captions;
    const int tileW = fittedTileWidth(tiles, rows, l, &captions);

    for (int i = 0; i < rows.size(); ++i) {
        const TileRow &row = *rows.at(i);
        lv_obj_t *tile = lv_btn_create(tiles);
        lv_obj_remove_style_all(tile);
        lv_obj_set_size(tile, tileW, l.tileH);
        lv_obj_t *caption = lv_button_custom(tile, tileW, captions.iconSize, tileW - l.gap, row.name.toUtf8().constData(),
                                             2, row.uncheckedImg.toUtf8().constData(), l.gap / 2);
        const CaptionFit &fit = captions.fits.at(static_cast<size_t>(i));
        if (fit.font != nullptr) {
            lv_label_set_text(caption, fit.text.constData());
            lv_obj_set_style_text_font(caption, fit.font, 0);
            if (fit.wraps) {
                lv_label_set_long_mode(caption, LV_LABEL_LONG_WRAP);
            }
            lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
        } else if (fitCaption(caption, tile)) {
            lv_obj_set_style_text_align(caption, LV_TEXT_ALIGN_CENTER, 0);
        }
        lv_obj_add_event_cb(tile, clicked, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(tile, pressRelease, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(tile, pressRelease, LV_EVENT_RELEASED, nullptr);
        rows.bind(tile, i);
    }
    return tiles;
}

namespace {

void rebootNow(lv_timer_t *timer) {
    qCDebug(lcGui) << static_cast<const char *>(timer->user_data) << ": reboot -f";
    systemfront::reboot();
    // The repeat count of 1 deletes the timer after this call.
}

}  // namespace

void rebootAfter(uint32_t ms, const char *who) {
    lv_timer_t *timer = lv_timer_create(rebootNow, ms, const_cast<char *>(who));
    lv_timer_set_repeat_count(timer, 1);
}

}  // namespace settingmenu

namespace cleanrun {

namespace {

// The two menus' runs, kept across their rebuilds.
struct Runs {
    State setting{EN_WIDGET_SETTING};
    State custom{EN_WIDGET_SETTING_CUSTOM};
};

constexpr lv_opa_t kDimmed = 76;

void setLabel(lv_obj_t *tile, const QString &text) {
    if (lv_obj_t *label = settingmenu::tileLabel(tile)) {
        lv_label_set_text(label, text.toUtf8().constData());
    }
}

lv_obj_t *animatedIcon(lv_obj_t *tile) { return lv_obj_get_child(tile, 2); }

void noLightAnswered(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    auto *s = static_cast<State *>(lv_event_get_user_data(e));
    // The box goes after this event: deleting it now would free the button still being dispatched.
    if (s->box != nullptr) {
        lv_obj_del_async(lv_obj_get_parent(s->box));
        s->box = nullptr;
    }
}

}  // namespace

RunningFlag::operator bool() const {
    const CleanRunStatus run = KLController::cleanRun();
    return run.running && run.tag == owner;
}

State &of(EnumWidget owner) {
    Runs &runs = screenKept<Runs>();
    return owner == EN_WIDGET_SETTING ? runs.setting : runs.custom;
}

int64_t nowMs() { return KLController::cleanRunNowMs(); }

void setClockForTests(std::function<int64_t()> clock) { KLController::setCleanRunClockForTests(std::move(clock)); }

void resetForTests() {
    KLController::resetCleanRunForTests();
    screenKept<Runs>() = Runs{};
}

void readDuration(State &s) { s.durationTenths = readUiConfig("currentClearTime", 0).toInt() * 10; }

bool start(State &s) {
    // A count-down over a dark panel would tell the user the vat is being cleaned when it is not.
    const PanelLightStart lit = KLController::startCleanRun(static_cast<int64_t>(s.durationTenths) * 100, s.owner);
    if (lit != PanelLightStart::Lit) {
        const char *key = lit == PanelLightStart::MachineBusy ? "devMachineBusy" : "setClearNoLight";
        s.box = printscreen::openBox(key, {"setPageCfm"}, noLightAnswered, &s);
        return false;
    }
    s.expired = false;
    return true;
}

void stop(State &s) {
    qCDebug(lcGui) << "btn click stopClear";
    KLController::stopCleanRun();
    readDuration(s);
}

void refreshCountDown(State &s, lv_obj_t *tile) {
    KLController::cleanRunDrawn();
    const int64_t remaining = KLController::cleanRun().endMs - nowMs();
    if (remaining < 0) {
        setLabel(tile, "0");
        s.expired = true;
    } else {
        setLabel(tile, QString::asprintf("%.1f s", static_cast<double>(remaining) / 1000.0));
    }
}

void drawTile(State &s, lv_obj_t *tile) {
    const SettingMenuScreen *menu = SettingMenuScreen::of(tile);
    if (menu == nullptr) {
        return;
    }
    const TileRow row = menu->rows().at(0) != nullptr ? *menu->rows().at(0) : TileRow{};
    lv_obj_t *image = settingmenu::tileImage(tile);
    lv_obj_t *gif = animatedIcon(tile);
    if (s.running) {
        if (image) {
            lv_obj_add_flag(lv_obj_get_parent(image), LV_OBJ_FLAG_HIDDEN);
            lv_img_set_src(image, row.checkedImg.toUtf8().constData());
        }
        if (gif) {
            lv_obj_clear_flag(gif, LV_OBJ_FLAG_HIDDEN);
        }
        lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnCheckedBgColor, 0);
        refreshCountDown(s, tile);
    } else {
        if (gif) {
            lv_obj_add_flag(gif, LV_OBJ_FLAG_HIDDEN);
        }
        if (image) {
            lv_obj_clear_flag(lv_obj_get_parent(image), LV_OBJ_FLAG_HIDDEN);
            lv_img_set_src(image, row.uncheckedImg.toUtf8().constData());
        }
        lv_obj_set_style_bg_color(tile, g_themeColorConfig.btnBgColor, 0);
        setLabel(tile, g_curLangManager.text("setClearClear"));
    }
    setTilesEnabled(menu->rows(), s.running);
}

void setTilesEnabled(const RowTable<TileRow> &rows, bool running) {
    const lv_opa_t opa = running ? kDimmed : static_cast<lv_opa_t>(LV_OPA_COVER);
    rows.forEachBound([running, opa](lv_obj_t *tile, int index) {
        if (index == 0) {
            return;
        }
        if (running) {
            lv_obj_clear_flag(tile, LV_OBJ_FLAG_CLICKABLE);
        } else {
            lv_obj_add_flag(tile, LV_OBJ_FLAG_CLICKABLE);
        }
        lv_obj_set_style_bg_opa(tile, opa, 0);
        if (lv_obj_t *image = settingmenu::tileImage(tile)) {
            lv_obj_set_style_img_opa(image, opa, 0);
        }
        if (lv_obj_t *label = settingmenu::tileLabel(tile)) {
            lv_obj_set_style_text_opa(label, opa, 0);
        }
    });
    UiHeader::setHeadReturnEnableAndOpa(nullptr, opa, !running);
}

void addIcon(lv_obj_t *tile, short size, short) {
    // It takes the place and size of the tile's picture, whatever the tile's layout, so the count-down text
    // beside or below it stays readable; the picture inside is scaled like the tile's icons.
    lv_obj_t *holder = lv_obj_create(tile);
    lv_obj_remove_style_all(holder);
    lv_obj_set_size(holder, size, size);
    lv_obj_clear_flag(holder, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(holder, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(holder, LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_flag(holder, LV_OBJ_FLAG_FLOATING);
    if (lv_obj_t *picture = lv_obj_get_child(tile, 0)) {
        lv_obj_align_to(holder, picture, LV_ALIGN_CENTER, 0, 0);
    }
    lv_obj_t *gif = lv_gif_create(holder);
    lv_gif_set_src(gif, "S:cleanScreenIcon_checked.gif");
    const lv_coord_t natural = reinterpret_cast<lv_img_t *>(gif)->w;
    if (natural > size) {
        lv_img_set_zoom(gif, static_cast<uint16_t>(size * 256 / natural));
    }
    lv_obj_center(gif);
}

void closeBox(State &s) { printscreen::closeBox(s.box); }

}  // namespace cleanrun
