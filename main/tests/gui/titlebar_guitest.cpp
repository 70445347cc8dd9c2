// Title bar, list rows and the two page indicators, driven with a finger on a headless screen.
#include <cstring>
#include <string>
#include <vector>

#include "kitfixture.h"
#include "ui_header.h"
#include "ui_list_item.h"
#include "ui_page_item.h"

namespace {

// Searches depth first: an image answers with its own source, anything else with the first source
// found among its children, so a button's icon is found however deeply it is nested. The cast
// holds only for images set from a path string such as "S:pageUp.png"; an image descriptor would
// be misread as text. Null means that no image with a source was found.
const char *iconOf(lv_obj_t *obj) {
    if (lv_obj_check_type(obj, &lv_img_class)) {
        return static_cast<const char *>(lv_img_get_src(obj));
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        if (const char *src = iconOf(lv_obj_get_child(obj, static_cast<int32_t>(i)))) {
            return src;
        }
    }
    return nullptr;
}

// Building a std::string from null is undefined, so a missing icon becomes a readable word. It
// also makes the comparisons go by text instead of by pointer.
std::string str(const char *s) {
    return s ? s : "(none)";
}

// The indicator's parts, found by position: the box holds up button, down button and label.
struct Indicator {
    // Borrowed from the LVGL tree: they become invalid when the indicator's screen is deleted.
    lv_obj_t *up, *down, *label;
};

Indicator lastIndicator(lv_obj_t *parent) {
    // Index -1 is the last child in LVGL, so the indicator must be the newest object on its parent
    // when this is called.
    lv_obj_t *box = lv_obj_get_child(parent, -1);
    return {lv_obj_get_child(box, 0), lv_obj_get_child(box, 1), lv_obj_get_child(box, 2)};
}

// Shared by all tests of the process and never reset by the handlers, so a test that reads it must
// set it to zero first.
int g_upClicks = 0;
// Does the paging a real screen would do. The pressed button is the event target and its partner
// comes as user data; the style call takes the up button first, then the down button, and false
// steps one page back.
void onPageUp(lv_event_t *e) {
    ++g_upClicks;
    pagesItmeBtnSetStyle(lv_event_get_target(e), static_cast<lv_obj_t *>(lv_event_get_user_data(e)), false);
}
// Here the target is the down button, so the two are swapped to keep the up button first; true
// steps forward.
void onPageDown(lv_event_t *e) {
    pagesItmeBtnSetStyle(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), lv_event_get_target(e), true);
}

// LVGL sends no click to an object without this flag, so it tells whether a finger can use the
// button.
bool clickable(lv_obj_t *o) {
    return lv_obj_has_flag(o, LV_OBJ_FLAG_CLICKABLE);
}

TEST(KitPageIndicator, PageRuleWithLockAndUnlock) {
    // kUnlocked stands for locked first and then released again, not for an indicator that was
    // never locked.
    enum Lock { kNone, kLocked, kUnlocked };
    // Each row gives the page state and everything that should follow from it. The opacity drops
    // from 255 to 76, about 30 percent, only while locked; a button that is off merely because of
    // the page keeps 255.
    struct Row {
        const char *name;
        int page, count;
        Lock lock;
        const char *upIcon;
        bool upOn;
        const char *downIcon;
        bool downOn;
        const char *label;
        lv_opa_t opa;
    } rows[] = {
        {"single page", 1, 1, kNone, "S:upPageIcon_unchecked.png", false, "S:downPageIcon_unchecked.png",
         false, "1/1", 255},
        {"first of three", 1, 3, kNone, "S:upPageIcon_unchecked.png", false, "S:downPageIcon_checked.png",
         true, "1/3", 255},
        {"middle", 2, 3, kNone, "S:upPageIcon_checked.png", true, "S:downPageIcon_checked.png", true, "2/3",
         255},
        {"last", 3, 3, kNone, "S:upPageIcon_checked.png", true, "S:downPageIcon_unchecked.png", false, "3/3",
         255},
        {"locked middle", 2, 3, kLocked, "S:upPageIcon_disable.png", false, "S:downPageIcon_disable.png",
         false, "2/3", 76},
        {"locked single", 1, 1, kLocked, "S:upPageIcon_disable.png", false, "S:downPageIcon_disable.png",
         false, "1/1", 76},
        {"unlocked last", 3, 3, kUnlocked, "S:upPageIcon_checked.png", true, "S:downPageIcon_unchecked.png",
         false, "3/3", 255},
        {"unlocked single", 1, 1, kUnlocked, "S:upPageIcon_unchecked.png", false,
         "S:downPageIcon_unchecked.png", false, "1/1", 255},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new screen for each row leaves no state of a former indicator on it, and makes the
        // indicator the last child.
        KitScreen kit(320, 240);
        kl_creatPageItem(lv_scr_act(), 42, 150, 0, 0, 1, r.count, onPageUp, onPageDown);
        setCurPageIndexAndTotalPage(r.page, r.count);
        if (r.lock != kNone) {
            // The argument runs against the name: true locks the indicator, false releases it.
            setPageItemEnable(true);
        }
        if (r.lock == kUnlocked) {
            // Releasing must work out the buttons from the page again instead of switching both
            // on: at 3/3 the down button stays off.
            setPageItemEnable(false);
        }
        const Indicator ind = lastIndicator(lv_scr_act());
        EXPECT_EQ(str(iconOf(ind.up)), r.upIcon);
        EXPECT_EQ(clickable(ind.up), r.upOn);
        EXPECT_EQ(str(iconOf(ind.down)), r.downIcon);
        EXPECT_EQ(clickable(ind.down), r.downOn);
        EXPECT_EQ(lvtest::shownText(ind.label), r.label);
        EXPECT_EQ(lv_obj_get_style_bg_opa(ind.up, LV_PART_MAIN), r.opa);
        EXPECT_EQ(lv_obj_get_style_text_opa(ind.label, LV_PART_MAIN), r.opa);
        // Locking changes only the looks and the flags, never the page number.
        EXPECT_EQ(getcurPageIndex(), r.page);
    }
}

TEST(KitPageIndicator, FingerPagesForwardFromTwoOfThreeAndNotBackFromOne) {
    KitScreen kit(320, 240);
    kl_creatPageItem(lv_scr_act(), 42, 150, 0, 0, 1, 3, onPageUp, onPageDown);
    setCurPageIndexAndTotalPage(2, 3);
    const Indicator ind = lastIndicator(lv_scr_act());
    // The centres are taken once, as turning pages does not move the buttons.
    const lv_point_t down = lvtest::centreOf(ind.down);
    const lv_point_t up = lvtest::centreOf(ind.up);
    kit.screen->click(down.x, down.y);
    EXPECT_EQ(getcurPageIndex(), 3);
    EXPECT_EQ(lvtest::shownText(ind.label), "3/3");
    EXPECT_TRUE(clickable(ind.up));
    EXPECT_FALSE(clickable(ind.down));
    kit.screen->click(down.x, down.y);  // the last page does not go on
    EXPECT_EQ(getcurPageIndex(), 3);

    // Two taps lead from page 3 over 2 to 1, where the up button goes off.
    kit.screen->click(up.x, up.y);
    kit.screen->click(up.x, up.y);
    EXPECT_EQ(getcurPageIndex(), 1);
    // The taps above were counted too; from zero, the next check shows that a tap on page 1 does
    // not even reach the handler.
    g_upClicks = 0;
    kit.screen->click(up.x, up.y);
    EXPECT_EQ(g_upClicks, 0);
    EXPECT_EQ(getcurPageIndex(), 1);
}

TEST(KitPageIndicator, TouchIndicatorHiddenForOnePage) {
    KitScreen kit(320, 240);
    // With a single page this indicator hides its buttons, whereas the other one stays visible and
    // shows "1/1".
    kl_touch_creatPageItem(lv_scr_act(), 40, 92, 1, 1, onPageUp, onPageDown);
    const Indicator ind = lastIndicator(lv_scr_act());
    EXPECT_FALSE(lvtest::isShown(ind.up));
    EXPECT_FALSE(lvtest::isShown(ind.down));
    EXPECT_FALSE(clickable(ind.down));

    // A page count above one brings the hidden buttons back without building the indicator again.
    kl_touch_setCurPageIndexAndTotalPage(1, 3);
    EXPECT_TRUE(lvtest::isShown(ind.up));
    EXPECT_EQ(str(iconOf(ind.up)), "S:pageUp_unchecked.png");
    EXPECT_EQ(str(iconOf(ind.down)), "S:pageDown.png");
    EXPECT_TRUE(clickable(ind.down));
    // This variant takes only the direction and finds its buttons itself; two steps forward lead
    // from page 1 to 3.
    kl_touch_pagesItmeBtnSetStyle(true);
    kl_touch_pagesItmeBtnSetStyle(true);
    EXPECT_EQ(kl_touch_getcurPageIndex(), 3);
    EXPECT_EQ(str(iconOf(ind.up)), "S:pageUp.png");
    EXPECT_EQ(str(iconOf(ind.down)), "S:pageDown_unchecked.png");
    EXPECT_FALSE(clickable(ind.down));

    // Falling back to one page hides the buttons again, as when a list shrinks.
    kl_touch_setCurPageIndexAndTotalPage(1, 1);
    EXPECT_FALSE(lvtest::isShown(ind.up));
}

// Screens call the indicators from timers and callbacks that may run between the deletion of one screen and
// the creation of the next; the process-wide pointers must not lead to the deleted objects.
TEST(KitPageIndicator, CallsAfterItsScreenIsGoneTouchNothing) {
    KitScreen kit(320, 240);
    lv_obj_t *first = lv_obj_create(nullptr);
    lv_scr_load(first);
    kl_creatPageItem(first, 42, 150, 0, 0, 1, 3, onPageUp, onPageDown);
    kl_touch_creatPageItem(first, 40, 92, 1, 3, onPageUp, onPageDown);
    UiHeader header;
    header.init(first, nullptr, "First", "");
    lv_obj_t *second = lv_obj_create(nullptr);
    // The second screen is loaded before the first is deleted, because LVGL must not be left with
    // a deleted active screen.
    lv_scr_load(second);
    lv_obj_del(first);

    // Sets page 2 of 3 with no objects left; the forward step in the next line makes it 3, the
    // number checked below.
    setCurPageIndexAndTotalPage(2, 3);
    pagesItmeBtnSetStyle(nullptr, nullptr, true);
    setPageItemEnable(true);
    setPageItemEnable(false);
    kl_touch_setCurPageIndexAndTotalPage(2, 3);
    kl_touch_pagesItmeBtnSetStyle(true);
    kl_touch_refreshPageBtnIcons();
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    // Deleting the screen must also clear the header's global button, or later calls would reach
    // freed memory.
    EXPECT_EQ(btn_return, nullptr);
    EXPECT_EQ(getcurPageIndex(), 3);  // the numbers are kept; only the objects are forgotten

    // A new indicator must take over the process-wide pointers after the old one has been
    // forgotten.
    kl_creatPageItem(second, 42, 150, 0, 0, 1, 2, onPageUp, onPageDown);
    setCurPageIndexAndTotalPage(2, 2);
    EXPECT_EQ(lvtest::shownText(lastIndicator(second).label), "2/2");
    kit.screen->render();
}

TEST(KitFileRow, PressedIconsFollowTheUsbRule) {
    // The left icon's name decides: "usb" in either case gives the download icons, anything else
    // the arrows. "us_b" shows that the three letters must stand together.
    struct Row {
        const char *leftIcon;
        const char *pressed;
        const char *released;
    } rows[] = {
        {"S:usbFileIcon.png", "S:downloadIcon_checked_56.png", "S:downloadIcon_unchecked_56.png"},
        {"S:fileIcon_USB.png", "S:downloadIcon_checked_56.png", "S:downloadIcon_unchecked_56.png"},
        {"S:localFileIcon.png", "S:rightArrow_checked_56.png", "S:rightArrow_unchecked_56.png"},
        {"S:us_b.png", "S:rightArrow_checked_56.png", "S:rightArrow_unchecked_56.png"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.leftIcon);
        KitScreen kit(320, 240);
        lv_obj_t *row = lv_btn_create(lv_scr_act());
        // Every row starts with the arrow as its right icon, so a USB row must have replaced it by
        // the time it is released.
        setFileListItem(row, nullptr, 300, 80, "model.kldlpv4", r.leftIcon, "12 MB",
                        "S:rightArrow_unchecked_56.png");
        // The right icon is the first child of the row's fourth child; a change in the order in
        // which the row is built breaks this path.
        lv_obj_t *right = lv_obj_get_child(lv_obj_get_child(row, 3), 0);
        const lv_point_t c = lvtest::centreOf(row);
        kit.screen->press(c.x, c.y);
        EXPECT_EQ(str(static_cast<const char *>(lv_img_get_src(right))), r.pressed);
        kit.screen->release();
        kit.screen->advance(20);
        EXPECT_EQ(str(static_cast<const char *>(lv_img_get_src(right))), r.released);
        // The second child gets what the row's fixed parts leave over: 300 - 24 - 40 - 40 = 196.
        EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(row, 1)), 300 - 24 - 40 - 40);
    }
}

TEST(KitTitleBar, LongTitleOnWideScreenIs310WideAndScrolls) {
    KitScreen kit(480, 320);
    UiHeader header;
    int returns = 0;
    // The callback is a plain function pointer, so the lambda cannot capture the local counter; it
    // reaches it through this static pointer, which is set again on each run.
    static int *s_returns = nullptr;
    s_returns = &returns;
    header.init(
        lv_scr_act(), [](lv_event_t *) { ++*s_returns; },
        "A title far too long for the bar of this screen, which has to scroll it round, as it would not fit on the "
        "bar's two lines either, however they were broken",
        "");
    // LVGL works out sizes lazily; without this the widths and heights below could be read before
    // they are set.
    lv_obj_update_layout(lv_scr_act());
    lv_obj_t *title = header.titleLabel();
    EXPECT_EQ(lv_obj_get_width(title), 310);
    EXPECT_EQ(lv_obj_get_height(header.headObj()), ui_get_header_height(320, true));
    EXPECT_EQ(lv_label_get_long_mode(title), LV_LABEL_LONG_SCROLL_CIRCULAR);

    // Samples 300 columns at five heights (-6, -3, 0, 3 and 6 from the centre), 1500 pixels in
    // all. The strip stays inside the 310 wide label, so a difference between two samples comes
    // from the moving text.
    auto titleRow = [&] {
        kit.screen->render();
        const lv_point_t c = lvtest::centreOf(title);
        std::vector<uint32_t> px;
        for (lv_coord_t x = c.x - 150; x < c.x + 150; ++x) {
            for (lv_coord_t y = c.y - 6; y <= c.y + 6; y += 3) {
                px.push_back(kit.screen->pixel(x, y));
            }
        }
        return px;
    };
    const std::vector<uint32_t> before = titleRow();
    kit.screen->advance(700);
    EXPECT_NE(titleRow(), before) << "the title does not move";

    const lv_point_t back = lvtest::centreOf(btn_return);
    kit.screen->click(back.x, back.y);
    EXPECT_EQ(returns, 1);
    // Acts on the global return button. Here false does disable, unlike in setPageItemEnable: the
    // next tap leaves the count at 1 and the icon is dimmed to 76.
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    kit.screen->click(back.x, back.y);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(lv_obj_get_style_img_opa(lv_obj_get_child(btn_return, 0), LV_PART_MAIN), 76);
}

}  // namespace
