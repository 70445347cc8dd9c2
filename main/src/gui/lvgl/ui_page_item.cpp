/*
 * Builds two kinds of page indicator, an up and a down button with or without a "current/total"
 * label, and keeps their page numbers and widgets in file-wide variables, one set per kind.
 * Building an indicator overwrites its set; later calls change the numbers and then restyle the
 * buttons. A click runs only the callback the screen supplied, so the page number moves when the
 * screen calls one of the step functions. Deleting the widgets clears the pointers but not the
 * numbers, and the functions that use the stored widgets test them for null first.
 */
#include "ui_page_item.h"

#include <initializer_list>

#include "customcontrols.h"
#include "ui_theme.h"

namespace {

// Pages count from 1 once an indicator is built; the 0 here only stands until then.
int g_pageCurIndex = 0;
int g_pageTotal = 0;
lv_obj_t *g_pageUpBtn = nullptr;
lv_obj_t *g_pageDownBtn = nullptr;
lv_obj_t *g_pageLabel = nullptr;

int g_touchPageCurIndex = 1;
int g_touchPageTotal = 1;
lv_obj_t *g_touchPageUpBtn = nullptr;
lv_obj_t *g_touchPageDownBtn = nullptr;
// LVGL keeps a pointer to a style rather than a copy, so this must outlive the buttons that use
// it.
lv_style_t g_touchPageBtnStyle;

// About 30% of the full 255.
constexpr lv_opa_t kLockedOpa = 76;

// The "on" icons go with a clickable button, the "off" icons with one that cannot be clicked.
struct PageIcons {
    const char *upOn, *upOff, *downOn, *downOff;
};
constexpr PageIcons kPageIcons{"S:upPageIcon_checked.png", "S:upPageIcon_unchecked.png",
                               "S:downPageIcon_checked.png", "S:downPageIcon_unchecked.png"};
constexpr PageIcons kTouchIcons{"S:pageUp.png", "S:pageUp_unchecked.png", "S:pageDown.png",
                                "S:pageDown_unchecked.png"};
// Shown while the whole indicator is locked, as distinct from a button that is merely off at the
// first or last page.
const char *const kUpLockedIcon = "S:upPageIcon_disable.png";
const char *const kDownLockedIcon = "S:downPageIcon_disable.png";
constexpr int kPageIconSize = 24;
constexpr int kTouchIconSize = 40;

// The statics name objects of a screen; they must not outlive it.
void forgetOnDelete(lv_obj_t *obj, lv_obj_t **slot) {
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t *e) {
            auto **s = static_cast<lv_obj_t **>(lv_event_get_user_data(e));
            // A new indicator may be built before the old one is deleted. The slot then already
            // names the new widget, and the late delete event of the old one must not clear it.
            if (*s == lv_event_get_target(e)) {
                *s = nullptr;
            }
        },
        LV_EVENT_DELETE, slot);
}

// Searches depth first, starting with the object itself, and returns the first image. This way the
// callers need not know where lv_button_custom puts the icon inside the button.
lv_obj_t *findImage(lv_obj_t *obj) {
    if (lv_obj_check_type(obj, &lv_img_class)) {
        return obj;
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        if (lv_obj_t *img = findImage(lv_obj_get_child(obj, static_cast<int32_t>(i)))) {
            return img;
        }
    }
    return nullptr;
}

void setBtnIcon(lv_obj_t *btn, const char *src, int iconSize) {
    lv_obj_t *img = btn ? findImage(btn) : nullptr;
    if (!img) {
        return;
    }
    lv_img_set_src(img, src);
    // The zoom is worked out again for each source, since the icon files need not share one size.
    lv_obj_img_png_set_zoom(img, src, static_cast<unsigned>(iconSize), static_cast<unsigned>(iconSize));
}

// The button must not be null: its flag is changed before setBtnIcon makes its own null test.
void setBtnState(lv_obj_t *btn, bool enabled, const char *onIcon, const char *offIcon, int iconSize) {
    if (enabled) {
        lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    }
    setBtnIcon(btn, enabled ? onIcon : offIcon, iconSize);
}

// The page rule: the first page cannot go back, the last cannot go forward.
void applyPageRule(lv_obj_t *up, lv_obj_t *down, int cur, int total, const PageIcons &icons, int iconSize) {
    bool upOn = true;
    bool downOn = true;
    if (cur == 1) {
        upOn = false;
        downOn = total > 1;
    } else if (cur >= total) {
        downOn = false;
    }
    setBtnState(up, upOn, icons.upOn, icons.upOff, iconSize);
    setBtnState(down, downOn, icons.downOn, icons.downOff, iconSize);
}

// Stepping forward does not look at the total. What holds clicks within the range is the state of
// the buttons, turned off at the first and last page.
void movePage(int &cur, bool forward) {
    if (forward) {
        ++cur;
    } else if (cur > 0) {
        --cur;
    }
}

void showPageText() {
    if (g_pageLabel) {
        lv_label_set_text_fmt(g_pageLabel, "%d/%d", g_pageCurIndex, g_pageTotal);
    }
}

lv_obj_t *pageButton(lv_obj_t *box, lv_coord_t w, lv_coord_t h, lv_style_t *firstStyle, int iconSize,
                     const char *icon, lv_align_t align) {
    lv_obj_t *btn = lv_btn_create(box);
    // Goes on first because LVGL lets a style added later win over an earlier one for the same
    // part and state.
    if (firstStyle) {
        lv_obj_add_style(btn, firstStyle, 0);
    }
    lv_obj_set_size(btn, w, h);
    lv_button_custom(btn, w, iconSize, 0, "", 1, icon, 0);
    lv_obj_align(btn, align, 0, 0);
    return btn;
}

lv_obj_t *pageBox(lv_obj_t *parent, int w, int h, lv_coord_t xOfs, lv_coord_t yOfs) {
    lv_obj_t *box = lv_obj_create(parent);
    // Drops the theme's padding and border, so the buttons reach the edges of the box and the
    // height sums of the builders hold.
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, w, h);
    lv_obj_align(box, LV_ALIGN_RIGHT_MID, xOfs, yOfs);
    return box;
}

// Each button's callback gets the other button as user data; with the event target it has both, as
// pagesItmeBtnSetStyle wants them. A null callback leaves its button without a handler.
void wireButtons(lv_obj_t *up, lv_obj_t *down, void (*pageUpCb)(lv_event_t *),
                 void (*pageDownCb)(lv_event_t *)) {
    if (pageUpCb) {
        lv_obj_add_event_cb(up, pageUpCb, LV_EVENT_CLICKED, down);
    }
    if (pageDownCb) {
        lv_obj_add_event_cb(down, pageDownCb, LV_EVENT_CLICKED, up);
    }
}

}  // namespace

// The buttons start in the state for the first page whatever curPage is, which sets only the
// number and the text. setCurPageIndexAndTotalPage applies the rule for any other page.
void kl_creatPageItem(lv_obj_t *parent, int w, int h, short xOfs, short yOfs, int curPage, int total,
                      void (*pageUpCb)(lv_event_t *), void (*pageDownCb)(lv_event_t *)) {
    g_pageCurIndex = curPage;
    g_pageTotal = total;
    // A fifth of the height stays free between the buttons for the label: h 100 gives two buttons
    // of 40 and a gap of 20.
    const lv_coord_t btnHeight = static_cast<lv_coord_t>((h - h / 5) / 2);
    lv_obj_t *box = pageBox(parent, w, h, xOfs, yOfs);

    lv_obj_t *up = pageButton(box, static_cast<lv_coord_t>(w), btnHeight, nullptr, kPageIconSize,
                              kPageIcons.upOff, LV_ALIGN_TOP_MID);
    lv_obj_t *down = pageButton(box, static_cast<lv_coord_t>(w), btnHeight, nullptr, kPageIconSize,
                                kPageIcons.downOn, LV_ALIGN_BOTTOM_MID);
    for (lv_obj_t *btn : {up, down}) {
        lv_obj_set_style_radius(btn, 2, 0);
        lv_obj_set_style_bg_color(btn, lv_color_hex(0x030303), 0);
        lv_obj_set_style_border_color(btn, lv_color_hex(0x333333), 0);
        lv_obj_set_style_border_opa(btn, LV_OPA_COVER, 0);
        lv_obj_set_style_border_width(btn, 1, 0);
    }
    // The flag alone is enough here, as the button was created with its "off" icon.
    lv_obj_clear_flag(up, LV_OBJ_FLAG_CLICKABLE);
    if (total == 1) {
        setBtnState(down, false, kPageIcons.downOn, kPageIcons.downOff, kPageIconSize);
    }

    lv_obj_t *label = lv_label_create(box);
    lv_obj_add_style(label, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // LVGL keeps the alignment, so the label stays centred when its text grows, as from 9/10 to
    // 10/10.
    lv_obj_center(label);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);

    wireButtons(up, down, pageUpCb, pageDownCb);
    g_pageUpBtn = up;
    g_pageDownBtn = down;
    g_pageLabel = label;
    forgetOnDelete(up, &g_pageUpBtn);
    forgetOnDelete(down, &g_pageDownBtn);
    forgetOnDelete(label, &g_pageLabel);
    // Has to follow the assignment of g_pageLabel, through which it writes.
    showPageText();
}

int getcurPageIndex() {
    return g_pageCurIndex;
}

// Moves the page by one and restyles the buttons passed in, not the stored ones. If either is
// null, the number and the label still change.
void pagesItmeBtnSetStyle(lv_obj_t *upBtn, lv_obj_t *downBtn, bool forward) {
    movePage(g_pageCurIndex, forward);
    if (upBtn && downBtn) {
        applyPageRule(upBtn, downBtn, g_pageCurIndex, g_pageTotal, kPageIcons, kPageIconSize);
    }
    showPageText();
}

// Works without a live indicator too: the numbers are kept for getcurPageIndex, though the next
// kl_creatPageItem overwrites them.
void setCurPageIndexAndTotalPage(int curPage, int total) {
    g_pageCurIndex = curPage;
    g_pageTotal = total;
    showPageText();
    if (g_pageUpBtn && g_pageDownBtn) {
        applyPageRule(g_pageUpBtn, g_pageDownBtn, g_pageCurIndex, g_pageTotal, kPageIcons, kPageIconSize);
    }
}

// True locks: both buttons stop taking clicks and fade along with the label. The lock is not
// remembered, so a page change made meanwhile restyles the buttons by the page rule again.
void setPageItemEnable(bool lock) {
    if (!g_pageUpBtn || !g_pageDownBtn || !g_pageLabel) {
        return;
    }
    const lv_opa_t opa = lock ? kLockedOpa : static_cast<lv_opa_t>(LV_OPA_COVER);
    for (lv_obj_t *btn : {g_pageUpBtn, g_pageDownBtn}) {
        lv_obj_set_style_bg_opa(btn, opa, 0);
    }
    lv_obj_set_style_text_opa(g_pageLabel, opa, 0);
    if (lock) {
        setBtnState(g_pageUpBtn, false, kUpLockedIcon, kUpLockedIcon, kPageIconSize);
        setBtnState(g_pageDownBtn, false, kDownLockedIcon, kDownLockedIcon, kPageIconSize);
    } else {
        lv_obj_add_flag(g_pageUpBtn, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_add_flag(g_pageDownBtn, LV_OBJ_FLAG_CLICKABLE);
        // Settles the flags by page after both were set above; on page 1 of 3 only the down button
        // stays clickable.
        applyPageRule(g_pageUpBtn, g_pageDownBtn, g_pageCurIndex, g_pageTotal, kPageIcons, kPageIconSize);
    }
}

void kl_touch_creatPageItem(lv_obj_t *parent, int w, int h, int curPage, int total,
                            void (*pageUpCb)(lv_event_t *), void (*pageDownCb)(lv_event_t *)) {
    g_touchPageCurIndex = curPage;
    g_touchPageTotal = total;
    lv_style_init(&g_touchPageBtnStyle);
    lv_style_set_bg_opa(&g_touchPageBtnStyle, LV_OPA_TRANSP);
    // Leaves 12 between the buttons, as there is no label: h 92 gives two of 40.
    const lv_coord_t btnHeight = static_cast<lv_coord_t>((h - 12) / 2);
    lv_obj_t *box = pageBox(parent, w, h, 0, 0);

    lv_obj_t *up = pageButton(box, static_cast<lv_coord_t>(w), btnHeight, &g_touchPageBtnStyle,
                              kTouchIconSize, kTouchIcons.upOff, LV_ALIGN_TOP_MID);
    lv_obj_t *down = pageButton(box, static_cast<lv_coord_t>(w), btnHeight, &g_touchPageBtnStyle,
                                kTouchIconSize, kTouchIcons.downOn, LV_ALIGN_BOTTOM_MID);
    for (lv_obj_t *btn : {up, down}) {
        lv_obj_set_style_border_opa(btn, LV_OPA_TRANSP, 0);
        lv_obj_set_style_border_width(btn, 0, 0);
    }
    lv_obj_clear_flag(up, LV_OBJ_FLAG_CLICKABLE);
    // With one page there is nothing to turn, so both buttons are hidden;
    // kl_touch_setCurPageIndexAndTotalPage shows them again once the total is no longer 1.
    if (total == 1) {
        setBtnState(down, false, kTouchIcons.downOn, kTouchIcons.downOff, kTouchIconSize);
        lv_obj_add_flag(up, LV_OBJ_FLAG_HIDDEN);
        lv_obj_add_flag(down, LV_OBJ_FLAG_HIDDEN);
    }
    wireButtons(up, down, pageUpCb, pageDownCb);
    g_touchPageUpBtn = up;
    g_touchPageDownBtn = down;
    forgetOnDelete(up, &g_touchPageUpBtn);
    forgetOnDelete(down, &g_touchPageDownBtn);
}

int kl_touch_getcurPageIndex() {
    return g_touchPageCurIndex;
}

// Needs no buttons from the caller, unlike pagesItmeBtnSetStyle; once the stored ones are deleted,
// only the number moves.
void kl_touch_pagesItmeBtnSetStyle(bool forward) {
    movePage(g_touchPageCurIndex, forward);
    kl_touch_refreshPageBtnIcons();
}

void kl_touch_setCurPageIndexAndTotalPage(int curPage, int total) {
    g_touchPageCurIndex = curPage;
    g_touchPageTotal = total;
    if (g_touchPageUpBtn && g_touchPageDownBtn) {
        for (lv_obj_t *btn : {g_touchPageUpBtn, g_touchPageDownBtn}) {
            if (total == 1) {
                lv_obj_add_flag(btn, LV_OBJ_FLAG_HIDDEN);
            } else {
                lv_obj_clear_flag(btn, LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
    kl_touch_refreshPageBtnIcons();
}

void kl_touch_refreshPageBtnIcons() {
    if (!g_touchPageUpBtn || !g_touchPageDownBtn) {
        return;
    }
    // Unlike the page indicator, a single page leaves the down button on; the hidden buttons cover that.
    const bool upOn = g_touchPageCurIndex != 1;
    // Page 1 passes on the first test whatever the total; page 2 of 3 passes on the second, and 3
    // of 3 fails both, so down goes off.
    const bool downOn = g_touchPageCurIndex == 1 || g_touchPageCurIndex < g_touchPageTotal;
    setBtnState(g_touchPageUpBtn, upOn, kTouchIcons.upOn, kTouchIcons.upOff, kTouchIconSize);
    setBtnState(g_touchPageDownBtn, downOn, kTouchIcons.downOn, kTouchIcons.downOff, kTouchIconSize);
}
