// The password overlays: the text reaches the caller's field once, the overlay goes (or hides, on a caller's
// parent), its result callback goes with it, and each way of closing it, a thousand times over,
// leaves memory where it was.
#include <malloc.h>

#include <string>
#include <vector>

#include "kitfixture.h"
#include "ui_keyboard.h"
#include "ui_password_input.h"

namespace {

// Counts the LV_EVENT_LAYOUT_CHANGED events that reach the target field, which is how an overlay
// tells the field's owner that the text was handed over.
int g_finished = 0;
void onFinished(lv_event_t *) {
    ++g_finished;
}

lv_obj_t *targetField() {
    lv_obj_t *target = lv_textarea_create(lv_scr_act());
    lv_obj_add_event_cb(target, onFinished, LV_EVENT_LAYOUT_CHANGED, nullptr);
    // Reset after the field is set up, so each test counts from zero even though the counter is
    // shared.
    g_finished = 0;
    return target;
}

// Walks the tree with its own stack and returns the button around a matching image source or label
// text, not the match itself. Text outside a button, such as a title, is passed over. The last
// child is looked at first, so of two equal keys the later one is found.
lv_obj_t *findKey(lv_obj_t *root, const std::string &text) {
    std::vector<lv_obj_t *> todo{root};
    while (!todo.empty()) {
        lv_obj_t *o = todo.back();
        todo.pop_back();
        const bool image =
            lv_obj_check_type(o, &lv_img_class) && text == static_cast<const char *>(lv_img_get_src(o));
        const bool label = lv_obj_check_type(o, &lv_label_class) && text == lv_label_get_text(o);
        if ((image || label) && lv_obj_check_type(lv_obj_get_parent(o), &lv_btn_class)) {
            return lv_obj_get_parent(o);
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(o); ++i) {
            todo.push_back(lv_obj_get_child(o, static_cast<int32_t>(i)));
        }
    }
    return nullptr;
}

void tap(KitScreen &kit, const std::string &text) {
    // A newly built overlay has no final coordinates until its layout is computed, and the click
    // below is aimed at the key's centre.
    lv_obj_update_layout(lv_layer_top());
    lv_obj_t *k = findKey(lv_layer_top(), text);
    // A failed assertion leaves only this helper, so the calling test records the failure and goes
    // on with its next step.
    ASSERT_NE(k, nullptr) << text;
    const lv_point_t c = lvtest::centreOf(k);
    kit.screen->click(c.x, c.y);
}

void tapReturn(KitScreen &kit) {
    tap(kit, "S:returnIcon_enable.png");
}

uint32_t overlays() {
    return lv_obj_get_child_cnt(lv_layer_top());
}

TEST(KitPasswordInput, CompactEnterFillsTheTargetOnceAndCloses) {
    KitScreen kit(320, 240);
    lv_obj_t *target = targetField();
    lv_textarea_set_text(target, "ab");
    kl_cus_creatPasswordInput(nullptr, target, "Wi-Fi pass phrase");
    ASSERT_EQ(overlays(), 1u);
    tap(kit, "e");
    // Switches the keyboard to the page that holds the digits. The typed "e" must survive the
    // switch, so that "ab" plus "e" and "7" ends as "abe7".
    tap(kit, "1#");
    tap(kit, "7");
    tap(kit, "S:keyboard_join.png");
    EXPECT_EQ(std::string(lv_textarea_get_text(target)), "abe7");
    EXPECT_EQ(g_finished, 1);
    kit.screen->advance(10);
    EXPECT_EQ(overlays(), 0u) << "the overlay with its typed text stays on the top layer";
    // Opening a second overlay on the same field shows that the first left nothing behind: one
    // more Enter raises the count by exactly one, to 2.
    kl_cus_creatPasswordInput(nullptr, target, "again");
    tap(kit, "S:keyboard_join.png");
    EXPECT_EQ(g_finished, 2);
}

TEST(KitPasswordInput, CompactOverlayClosesWithoutWritingBack) {
    struct Row {
        const char *name;
        // The closing step is the only difference between the rows. The lambdas capture nothing,
        // so they convert to plain function pointers.
        void (*close)(KitScreen &, lv_obj_t *target);
    } rows[] = {
        {"return button", [](KitScreen &kit, lv_obj_t *) { tapReturn(kit); }},
        {"target deleted", [](KitScreen &, lv_obj_t *target) { lv_obj_del(target); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KitScreen kit(320, 240);
        lv_obj_t *target = targetField();
        kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
        tap(kit, "q");
        r.close(kit, target);
        kit.screen->advance(10);
        EXPECT_EQ(overlays(), 0u);
        EXPECT_EQ(g_finished, 0);
        // In the other row the target has been deleted, so its text may be read only here.
        if (std::string(r.name) == "return button") {
            EXPECT_EQ(std::string(lv_textarea_get_text(target)), "");
        }
        // The completion the overlay installed is gone: a keypad reporting now reaches no closed overlay.
        lv_obj_t *field = lv_textarea_create(lv_scr_act());
        lv_obj_t *panel = lv_obj_create(lv_scr_act());
        kl_set_keboard_digital(222, 184, panel, field);
        kl_set_keyboard_digital_cb(nullptr);
        kl_set_cus_keyboard_abc(320, 142, panel, field);
        lv_obj_t *enter = findKey(panel, "S:keyboard_join.png");
        ASSERT_NE(enter, nullptr);
        // The event is sent straight to the key because tap() searches the top layer only, while
        // this panel sits on the screen.
        lv_event_send(enter, LV_EVENT_CLICKED, nullptr);
        kit.screen->advance(10);
        EXPECT_EQ(g_finished, 0);
    }
}

TEST(KitPasswordInput, ResultCallbackClearedWhenTheOverlayCloses) {
    KitScreen kit(320, 240);
    lv_obj_t *target = targetField();
    kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
    tapReturn(kit);
    kit.screen->advance(10);
    // A later compact keyboard of a screen reports to no one rather than to the closed overlay.
    lv_obj_t *field = lv_textarea_create(lv_scr_act());
    lv_obj_t *panel = lv_obj_create(lv_scr_act());
    lv_obj_set_size(panel, 320, 142);
    kl_set_cus_keyboard_abc(320, 142, panel, field);
    // With "zz" in the new field, a completion callback left over from the closed overlay would
    // show up as text in target or as a raised count.
    lv_textarea_set_text(field, "zz");
    lv_event_send(findKey(panel, "S:keyboard_join.png"), LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_finished, 0);
    EXPECT_EQ(std::string(lv_textarea_get_text(target)), "");

    // A callback a screen set after the overlay opened is left alone when the overlay closes.
    static int s_screenResults = 0;
    kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
    // Replaces the callback that the overlay installed while the overlay is still open. Closing
    // must therefore clear only its own callback, and the Enter below has to reach this one.
    kl_set_keyboard_digital_cb([](int, std::string) { ++s_screenResults; });
    tapReturn(kit);
    kit.screen->advance(10);
    lv_event_send(findKey(panel, "S:keyboard_join.png"), LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(s_screenResults, 1);
    // Removes the test's callback, so a keyboard in a later test does not report to it.
    kl_set_keyboard_digital_cb({});
}

TEST(KitPasswordInput, CallersParentIsHiddenNotDeleted) {
    KitScreen kit(320, 240);
    lv_obj_t *target = targetField();
    lv_obj_t *parent = lv_obj_create(lv_layer_top());
    // The parent is given the size of the screen, so the keys built inside it lie where a click
    // can reach them.
    lv_obj_set_size(parent, 320, 240);
    kl_cus_creatPasswordInput(parent, target, "Pass phrase");
    tap(kit, "w");
    tap(kit, "S:keyboard_join.png");
    kit.screen->advance(10);
    ASSERT_TRUE(lv_obj_is_valid(parent));
    EXPECT_TRUE(lv_obj_has_flag(parent, LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(std::string(lv_textarea_get_text(target)), "w");
    EXPECT_EQ(g_finished, 1);
}

TEST(KitPasswordInput, LetterOverlayHandsOverOnEnter) {
    KitScreen kit(320, 240);
    lv_obj_t *target = targetField();
    lv_textarea_set_text(target, "x");
    kl_creatPassworInput(nullptr, target, nullptr, nullptr, nullptr);
    // Changes the letter keys to capitals, so the next key is found by the label "Q" and the field
    // ends as "xQ".
    tap(kit, "ABC");
    tap(kit, "Q");
    tap(kit, "Enter");
    EXPECT_EQ(std::string(lv_textarea_get_text(target)), "xQ");
    EXPECT_EQ(g_finished, 1);
    kit.screen->advance(10);
    EXPECT_EQ(overlays(), 0u);

    kl_creatPassworInput(nullptr, target, nullptr, nullptr, nullptr);
    lv_obj_del(target);
    // Checked without advancing time first: deleting the target must take this overlay away at
    // once. The render that follows then draws what is left.
    EXPECT_EQ(overlays(), 0u);
    kit.screen->render();
}

TEST(KitPasswordInput, EachWayOfClosingAThousandTimesLeavesMemoryFlat) {
    KitScreen kit(320, 240);
    auto switchScreen = [&kit] {
        lv_obj_t *old = lv_scr_act();
        // The new screen is loaded before the old one is deleted, because LVGL must not lose its
        // active screen. Deleting the old screen also deletes the target field on it.
        lv_scr_load(lv_obj_create(nullptr));
        lv_obj_del(old);
        kit.screen->advance(10);
    };
    auto round = [&](int i) {
        // Each round starts on a fresh screen, which also closes the overlay that the fourth way
        // of closing left open in the round before.
        switchScreen();
        lv_obj_t *target = targetField();
        switch (i % 4) {
            case 0:
                kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
                tap(kit, "S:keyboard_join.png");
                break;
            case 1:
                kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
                tapReturn(kit);
                break;
            case 2:
                kl_creatPassworInput(nullptr, target, nullptr, nullptr, nullptr);
                tap(kit, "Enter");
                break;
            default:
                kl_cus_creatPasswordInput(nullptr, target, "Pass phrase");
                break;  // left open: the screen's deletion takes the target, and the overlay with it
        }
        kit.screen->advance(10);
    };
    // Eight rounds run each way twice before measuring, so memory that is allocated once on first
    // use is not counted as growth.
    for (int i = 0; i < 8; ++i) {
        round(i);
    }
    // Rounds 7 and 3999 both leave their overlay open, so a screen switch is needed before each
    // measurement to compare equal states.
    switchScreen();
    kit.screen->render();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 4000; ++i) {
        round(i);
    }
    switchScreen();
    kit.screen->render();
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(overlays(), 0u);
    // Over 4000 rounds, 64 KiB is about 16 bytes a round, or about 65 bytes for each closing if
    // only one of the four ways leaks.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
