// The three keyboards: key geometry, layouts, typing with a finger (also holding a key), the result callback
// and what the digit keypad writes to the log.
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

#include "kitfixture.h"
#include "ui_keyboard.h"

namespace {

// The typed text lands in field, the keys live in panel. Both are children of the active screen,
// so they end with it and no test deletes them.
struct Keyboard {
    lv_obj_t *panel;
    lv_obj_t *field;
};

// Removing the styles takes away the default padding and border, which would otherwise shift the
// keys and eat into the w by h area the geometry tests measure.
Keyboard makeField(lv_coord_t w, lv_coord_t h) {
    lv_obj_t *field = lv_textarea_create(lv_scr_act());
    lv_obj_set_size(field, 200, 40);
    lv_obj_t *panel = lv_obj_create(lv_scr_act());
    lv_obj_remove_style_all(panel);
    lv_obj_set_size(panel, w, h);
    lv_obj_align(panel, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    return {panel, field};
}

// The key (button) whose label shows text, or whose image is src.
lv_obj_t *key(lv_obj_t *panel, const std::string &text) {
    // A match may be a label or an object showing that text, so a label stands for its parent.
    // Hidden buttons are passed over because the letter panel keeps hidden children that cannot be
    // pressed.
    for (lv_obj_t *o : lvtest::findAllByText(panel, text)) {
        lv_obj_t *btn = lv_obj_check_type(o, &lv_label_class) ? lv_obj_get_parent(o) : o;
        if (lv_obj_check_type(btn, &lv_btn_class) && !lv_obj_has_flag(btn, LV_OBJ_FLAG_HIDDEN)) {
            return btn;
        }
    }
    // No visible button shows the text, so it is taken as a picture path such as
    // S:keyboard_del.png and the whole subtree is searched. The comparison reads an image's source
    // as a C string, so it suits panels whose images are set by path.
    std::vector<lv_obj_t *> todo{panel};
    while (!todo.empty()) {
        lv_obj_t *o = todo.back();
        todo.pop_back();
        if (lv_obj_check_type(o, &lv_img_class) && text == static_cast<const char *>(lv_img_get_src(o))) {
            // The picture must be a direct child of its key, as the parent is returned without a
            // check of its class.
            return lv_obj_get_parent(o);
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(o); ++i) {
            todo.push_back(lv_obj_get_child(o, static_cast<int32_t>(i)));
        }
    }
    // The failure is recorded but does not stop the test; returning the panel gives the caller a
    // valid object to go on with instead of a null pointer.
    ADD_FAILURE() << "no key " << text;
    return panel;
}

void tap(KitScreen &kit, lv_obj_t *panel, const std::string &text) {
    // LVGL computes positions lazily, so after a layout switch the coordinates may be old ones and
    // the click would land beside the key.
    lv_obj_update_layout(lv_scr_act());
    const lv_point_t c = lvtest::centreOf(key(panel, text));
    // Only a point is passed on, not the key itself, so an object lying over the key would take
    // the press and the test would notice.
    kit.screen->click(c.x, c.y);
}

std::string textOf(lv_obj_t *field) {
    return lv_textarea_get_text(field);
}

// Shown labels of the visible keys in creation order.
std::string labels(lv_obj_t *panel) {
    // Every label is followed by one blank, so n keys with one ASCII character each give 2n
    // characters; the substr calls below count on that. Keys with a picture add nothing.
    std::string all;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(panel); ++i) {
        lv_obj_t *k = lv_obj_get_child(panel, static_cast<int32_t>(i));
        lv_obj_t *content = lv_obj_get_child(k, 0);
        if (content && lv_obj_check_type(content, &lv_label_class) &&
            !lv_obj_has_flag(k, LV_OBJ_FLAG_HIDDEN)) {
            all += std::string(lv_label_get_text(content)) + " ";
        }
    }
    return all;
}

// Columns stand 50 apart (45 wide plus a gap of 5) and rows 41 apart (36 plus 5), so the fourth
// row starts at 12 + 3 * 41 = 135. OK covers the third and fourth rows: from 94 it is 36 + 5 + 36
// = 77 high and ends at 171, level with the 0 key.
TEST(KitKeyboard, DigitKeypadGeometry) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(222, 184);
    kl_set_keboard_digital(222, 184, kb.panel, kb.field);
    lv_obj_update_layout(lv_scr_act());
    struct Row {
        const char *key;
        lv_coord_t x, y, w, h;
    } rows[] = {
        {"7", 10, 12, 45, 36},    {"4", 10, 53, 45, 36},           {"0", 10, 135, 45, 36},
        {"8", 60, 12, 45, 36},    {"-", 110, 135, 45, 36},         {LV_SYMBOL_BACKSPACE, 160, 12, 45, 36},
        {"ESC", 160, 53, 45, 36}, {"OK", 160, 94, 45, 2 * 36 + 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        lv_obj_t *k = key(kb.panel, r.key);
        EXPECT_EQ(lv_obj_get_x(k), r.x);
        EXPECT_EQ(lv_obj_get_y(k), r.y);
        EXPECT_EQ(lv_obj_get_width(k), r.w);
        EXPECT_EQ(lv_obj_get_height(k), r.h);
    }
}

// In the top row a letter takes 300 / 10 = 30 px, 25 of them key. In the second it takes 3 of 29
// units (31 px), with one spare unit of 10 px at each end. The third row gives ABC and backspace 3
// of 20 units (45 px) and letters 2 (30 px). In the last row 3 of 17 units give 52 px, 2 give 35
// and 4 give 70, fractions dropped.
TEST(KitKeyboard, LetterRowsByWidthUnits) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(320, 160);
    kl_set_keboard_abc(320, 160, kb.panel, kb.field);
    lv_obj_update_layout(lv_scr_act());
    // (320 - 20) split into 10, 29, 20 and 17 units per row, less the 5 px gap; rows 30 high, 35 apart.
    struct Row {
        const char *key;
        lv_coord_t x, y, w;
    } rows[] = {
        {"q", 12, 10, 25},
        {"p", 12 + 9 * 30, 10, 25},
        {"a", 12 + 5 + 5, 45, 26},
        {"l", 12 + 10 + 8 * 31, 45, 26},
        {"ABC", 12, 80, 40},
        {"z", 57, 80, 25},
        {LV_SYMBOL_BACKSPACE, 12 + 45 + 7 * 30, 80, 40},
        {"123", 12, 115, 47},
        {",", 64, 115, 30},
        {" ", 99, 115, 65},
        {"Enter", 12 + 52 + 35 + 70 + 35 + 52, 115, 47},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        lv_obj_t *k = key(kb.panel, r.key);
        EXPECT_EQ(lv_obj_get_x(k), r.x);
        EXPECT_EQ(lv_obj_get_y(k), r.y);
        EXPECT_EQ(lv_obj_get_width(k), r.w);
        EXPECT_EQ(lv_obj_get_height(k), 30);
    }
    // The count includes two hidden children, at index 10 after the ten top letters and at 20
    // after the nine of the second row: 10 + 1 + 9 + 1 + 9 + 6 = 36. Code that picks keys by
    // index, as the gallery does with Enter at 35, depends on this order.
    EXPECT_EQ(lv_obj_get_child_cnt(kb.panel), 36u);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(kb.panel, 10), LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(kb.panel, 20), LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(lv_obj_get_style_bg_color(key(kb.panel, "Enter"), LV_PART_MAIN).full,
              g_themeColorConfig.keyFuncBgColor.full);
    EXPECT_EQ(lv_obj_get_style_bg_color(key(kb.panel, "q"), LV_PART_MAIN).full,
              g_themeColorConfig.keyBgColor.full);
}

TEST(KitKeyboard, LetterLayoutsTypeAndSwitch) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(320, 160);
    kl_set_keboard_abc(320, 160, kb.panel, kb.field);
    // Kept to prove that going through capitals and digits and back restores the same labels in
    // the same order.
    const std::string lower = labels(kb.panel);
    lv_obj_update_layout(lv_scr_act());
    // The point is taken before the switch to capitals, so pressing it afterwards shows that the
    // key stays in place and only its letter changes.
    const lv_point_t q = lvtest::centreOf(key(kb.panel, "q"));
    tap(kit, kb.panel, "ABC");
    kit.screen->click(q.x, q.y);
    EXPECT_EQ(textOf(kb.field), "Q");
    tap(kit, kb.panel, "123");
    EXPECT_EQ(labels(kb.panel).substr(0, 20), "1 2 3 4 5 6 7 8 9 0 ");
    tap(kit, kb.panel, "abc");
    EXPECT_EQ(labels(kb.panel), lower);
    // One backspace empties the field only if the switch keys themselves typed nothing after the
    // Q.
    tap(kit, kb.panel, LV_SYMBOL_BACKSPACE);
    EXPECT_EQ(textOf(kb.field), "");

    tap(kit, kb.panel, "#+=");
    for (const char *s : {"€", "￡", "¥"}) {
        tap(kit, kb.panel, s);
    }
    tap(kit, kb.panel, "·");
    tap(kit, kb.panel, " ");
    EXPECT_EQ(textOf(kb.field), "€￡¥· ");
    // The first press takes the blank, the second the middle dot. The dot is two bytes in UTF-8,
    // so a delete by bytes would leave half a character.
    tap(kit, kb.panel, LV_SYMBOL_BACKSPACE);
    tap(kit, kb.panel, LV_SYMBOL_BACKSPACE);
    EXPECT_EQ(textOf(kb.field), "€￡¥") << "a backspace removes one whole character";

    // LVGL takes a plain function pointer as handler, so the lambda can capture nothing and counts
    // in a static. It is set to 0 again because a static keeps its value when the test is repeated
    // in one process.
    static int s_finished = 0;
    s_finished = 0;
    // The keyboard reports Enter by sending this event to the field. The handler is added after
    // the typing, so the count of 1 belongs to Enter alone.
    lv_obj_add_event_cb(
        kb.field, [](lv_event_t *) { ++s_finished; }, LV_EVENT_LAYOUT_CHANGED, nullptr);
    tap(kit, kb.panel, "Enter");
    EXPECT_EQ(s_finished, 1);
    EXPECT_TRUE(lv_obj_has_flag(kb.panel, LV_OBJ_FLAG_HIDDEN));
}

TEST(KitKeyboard, HeldKeyRepeatsAtTheLongPressRate) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(320, 160);
    kl_set_keboard_abc(320, 160, kb.panel, kb.field);
    const lv_indev_drv_t *drv = kit.screen->pointer()->driver;
    // The pointer is sampled once per read period, which sets how late a repeat may come; 30 ms is
    // assumed when the driver has no timer.
    const uint32_t readPeriod = drv->read_timer ? drv->read_timer->period : 30;
    lv_obj_update_layout(lv_scr_act());
    const lv_point_t c = lvtest::centreOf(key(kb.panel, "w"));
    const uint32_t start = lv_tick_get();
    kit.screen->press(c.x, c.y);
    std::vector<uint32_t> typedAt;
    // Time here is LVGL's tick, moved on in steps of 5 ms, so each recorded moment is at most one
    // step after the character appeared.
    while (lv_tick_get() - start < 2000) {
        const size_t before = textOf(kb.field).size();
        kit.screen->advance(5);
        if (textOf(kb.field).size() != before) {
            typedAt.push_back(lv_tick_get() - start);
        }
    }
    kit.screen->release();
    kit.screen->advance(20);
    // Stops the test on too few characters, since typedAt[0] is read next.
    ASSERT_GE(typedAt.size(), 5u);
    // The first character must not appear at the press itself, only once the long-press time has
    // passed.
    EXPECT_GE(typedAt[0], drv->long_press_time);
    for (size_t i = 1; i < typedAt.size(); ++i) {
        const uint32_t gap = typedAt[i] - typedAt[i - 1];
        // A repeat falls due between two samples and is seen at the next one. With a repeat time
        // of 100 ms and a period of 30 ms, for example, it comes after 120 ms, within 100 to 130.
        EXPECT_GE(gap, drv->long_press_repeat_time) << i;
        EXPECT_LE(gap, drv->long_press_repeat_time + readPeriod) << i;
    }
    EXPECT_EQ(textOf(kb.field), std::string(textOf(kb.field).size(), 'w'));
}

struct Result {
    // Neither expected code is -1, so a callback that was not called shows up as a mismatch.
    int code = -1;
    std::string text;
    std::string fieldDuringCall;
};

TEST(KitKeyboard, DigitKeypadReportsThenEmptiesTheField) {
    KitScreen kit(320, 240);
    struct Row {
        const char *key;
        int code;
    } rows[] = {{"ESC", 0}, {"OK", 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        // The new field and panel are created after those of the earlier row on the same screen,
        // so they lie on top and take the taps.
        Keyboard kb = makeField(222, 184);
        kl_set_keboard_digital(222, 184, kb.panel, kb.field);
        Result result;
        lv_obj_t *field = kb.field;
        // The callback writes into this pass's result and is held beyond the pass, so it must be
        // replaced or cleared before another key reports. Reading the field inside it shows
        // whether the field is still full at that moment.
        kl_set_keyboard_digital_cb([&result, field](int code, std::string text) {
            result.code = code;
            result.text = text;
            result.fieldDuringCall = lv_textarea_get_text(field);
        });
        // The backspace takes the 5 away again, leaving 12. and then the minus: 12.-
        for (const char *k : {"1", "2", ".", "5", LV_SYMBOL_BACKSPACE, "-"}) {
            tap(kit, kb.panel, k);
        }
        tap(kit, kb.panel, r.key);
        // ESC hands over the typed text just as OK does; only the code tells the two apart. The
        // field is emptied after the callback returns.
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.text, "12.-");
        EXPECT_EQ(result.fieldDuringCall, "12.-");
        EXPECT_EQ(textOf(kb.field), "");
    }
    // The setter is global, so the last callback is taken out before other tests press keys; it
    // refers to a result that no longer exists.
    kl_set_keyboard_digital_cb({});
}

// Qt's message handler is a plain function without a context argument, so the lines are gathered
// in a global.
std::vector<std::string> g_log;
void recordLog(QtMsgType, const QMessageLogContext &, const QString &msg) {
    g_log.push_back(msg.toStdString());
}

// Codes and pass words are typed on the keypad; the log must not carry them.
TEST(KitKeyboard, DigitKeypadLogNamesOnlyFunctionKeys) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(222, 184);
    kl_set_keboard_digital(222, 184, kb.panel, kb.field);
    // Recording starts after the keypad is built, so digits in messages from its setup do not
    // count against the keys.
    g_log.clear();
    QtMessageHandler previous = qInstallMessageHandler(recordLog);
    for (const char *k : {"9", "7", "3", LV_SYMBOL_BACKSPACE, "1", "OK"}) {
        tap(kit, kb.panel, k);
    }
    // The former handler goes back before the first ASSERT, which would leave the test and keep
    // the recorder installed.
    qInstallMessageHandler(previous);
    // Without a logged line the loop below would pass without having checked anything.
    ASSERT_FALSE(g_log.empty());
    bool namedOk = false;
    for (const std::string &line : g_log) {
        EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos) << line;
        namedOk = namedOk || line.find("OK") != std::string::npos;
    }
    EXPECT_TRUE(namedOk);
}

std::string pageLabel(lv_obj_t *panel) {
    // The page column is the panel's last child; its indicator box holds the label as third child.
    lv_obj_t *column = lv_obj_get_child(panel, -1);
    return lvtest::shownText(lv_obj_get_child(lv_obj_get_child(column, 0), 2));
}

TEST(KitKeyboard, CompactPagesAndTheCapitalSwitch) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(308, 142);
    kl_set_cus_keyboard_abc(320, 142, kb.panel, kb.field);
    lv_obj_update_layout(lv_scr_act());
    lv_obj_t *keys = lv_obj_get_child(kb.panel, 0);
    // Keys (320 - 60) / 5 - 2 = 50 and / 4 - 2 = 63 wide, (142 - 2 - 6) / 4 - 2 = 31 high, from y 6 in steps
    // of 33, so the last row ends inside the 140-high key panel.
    struct Geometry {
        // Five keys share 260 px at a pitch of 52, four at a pitch of 65: t starts at 4 * 52 = 208
        // and the join key at 3 * 65 = 195.
        const char *key;
        lv_coord_t x, y, w;
    } geometry[] = {{"q", 0, 6, 50},
                    {"t", 208, 6, 50},
                    {"y", 0, 39, 50},
                    {"g", 208, 72, 50},
                    {"S:keyboard_abc_switch.png", 0, 105, 63},
                    {"1#", 65, 105, 63},
                    {"S:keyboard_join.png", 195, 105, 63}};
    for (const Geometry &g : geometry) {
        SCOPED_TRACE(g.key);
        lv_obj_t *k = key(keys, g.key);
        EXPECT_EQ(lv_obj_get_x(k), g.x);
        EXPECT_EQ(lv_obj_get_y(k), g.y);
        EXPECT_EQ(lv_obj_get_width(k), g.w);
        EXPECT_EQ(lv_obj_get_height(k), 31);
        EXPECT_LE(lv_obj_get_y(k) + lv_obj_get_height(k), lv_obj_get_height(keys));
    }
    EXPECT_EQ(lv_obj_get_width(keys), 260);
    EXPECT_EQ(pageLabel(kb.panel), "1/2");

    // Each step starts from the state the one before left, so the order matters. The capital
    // switch goes back to the first letter page, but leaves a digit or symbol page as it is.
    struct Step {
        const char *tap;
        const char *firstRow;
        const char *page;
    } steps[] = {
        {"S:keyboard_abc_switch.png", "Q W E R T ", "1/2"},
        {"down", "H J K L Z ", "2/2"},
        {"S:keyboard_abc_switch.png", "q w e r t ", "1/2"},
        {"1#", "1 2 3 4 5 ", "1/3"},
        {"S:keyboard_abc_switch.png", "1 2 3 4 5 ", "1/3"},
        {"down", ") $ & @ \" ", "2/3"},
        {"S:keyboard_abc_switch.png", ") $ & @ \" ", "2/3"},
        {"down", "# % ^ * + ", "3/3"},
        {"up", ") $ & @ \" ", "2/3"},
        {"abc", "q w e r t ", "1/2"},
    };
    lv_obj_t *column = lv_obj_get_child(kb.panel, -1);
    // Fetched once and used after every step, so the keyboard must keep this box alive while it
    // changes pages.
    lv_obj_t *box = lv_obj_get_child(column, 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tap);
        // The arrows have no text to search for; they are found by place, up as child 0 and down
        // as child 1.
        if (std::string(s.tap) == "down" || std::string(s.tap) == "up") {
            lv_obj_update_layout(lv_scr_act());
            const lv_point_t c = lvtest::centreOf(lv_obj_get_child(box, std::string(s.tap) == "up" ? 0 : 1));
            kit.screen->click(c.x, c.y);
        } else {
            tap(kit, keys, s.tap);
        }
        // Five labels of one character and one blank each make the 10 characters compared.
        EXPECT_EQ(labels(keys).substr(0, 10), s.firstRow);
        EXPECT_EQ(pageLabel(kb.panel), s.page);
    }
    // Paging and switching must not type anything.
    EXPECT_EQ(textOf(kb.field), "");
    tap(kit, keys, "1#");
    // Two presses lead from 1/3 to 3/3, the page with the currency signs.
    for (int i = 0; i < 2; ++i) {
        lv_obj_update_layout(lv_scr_act());
        const lv_point_t c = lvtest::centreOf(lv_obj_get_child(box, 1));
        kit.screen->click(c.x, c.y);
    }
    for (const char *s : {"€", "￡", "¥", "\\"}) {
        tap(kit, keys, s);
    }
    tap(kit, keys, "S:keyboard_del.png");
    EXPECT_EQ(textOf(kb.field), "€￡¥");
}

TEST(KitKeyboard, CompactEnterSignalsTheFieldThenReports) {
    KitScreen kit(320, 240);
    Keyboard kb = makeField(308, 142);
    kl_set_cus_keyboard_abc(320, 142, kb.panel, kb.field);
    static std::vector<std::string> s_order;
    s_order.clear();
    lv_obj_add_event_cb(
        kb.field, [](lv_event_t *) { s_order.push_back("event"); }, LV_EVENT_LAYOUT_CHANGED, nullptr);
    // The compact keyboard reports through the same callback as the digit keypad.
    kl_set_keyboard_digital_cb(
        [](int code, std::string text) { s_order.push_back(std::to_string(code) + text); });
    lv_obj_t *keys = lv_obj_get_child(kb.panel, 0);
    tap(kit, keys, "w");
    tap(kit, keys, "S:keyboard_join.png");
    // The field's event must come first, then the callback; 0w is the code 0 joined to the typed
    // w.
    EXPECT_EQ(s_order, (std::vector<std::string>{"event", "0w"}));
    kl_set_keyboard_digital_cb({});
}

}  // namespace
