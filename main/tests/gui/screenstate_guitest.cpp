// The state a screen hangs on its root object: found from any object of the screen, and freed with the root
// only after the root's children, whose own delete handlers still read it.
#include <gtest/gtest.h>

#include <vector>

#include "lv_test.h"
#include "screenstate.h"

namespace {

std::vector<int> g_seen;  // what the delete handlers saw, in order

struct Counted {
    int value = 7;
    ~Counted() { g_seen.push_back(-1); }
};

TEST(ScreenStateTest, ChildrenReadTheStateBeforeItIsFreed) {
    lvtest::Screen screen;
    g_seen.clear();
    lv_obj_t *root = lv_obj_create(nullptr);
    Counted *state = screenstate::attach<Counted>(root);
    lv_obj_t *row = lv_obj_create(lv_obj_create(root));
    EXPECT_EQ(screenstate::of<Counted>(row), state);
    EXPECT_EQ(screenstate::of<Counted>(root), state);
    for (int i = 0; i < 2; ++i) {
        lv_obj_add_event_cb(
            lv_obj_create(row),
            [](lv_event_t *e) {
                const Counted *state = screenstate::of<Counted>(lv_event_get_target(e));
                g_seen.push_back(state != nullptr ? state->value : 0);
            },
            LV_EVENT_DELETE, nullptr);
    }
    lv_obj_del(root);
    EXPECT_EQ(g_seen, (std::vector<int>{7, 7, -1}));
}

TEST(ScreenStateTest, AnObjectOffTheScreensHasNoState) {
    lvtest::Screen screen;
    lv_obj_t *box = lv_obj_create(lv_layer_top());
    EXPECT_EQ(screenstate::of<Counted>(box), nullptr);
    EXPECT_EQ(screenstate::of<Counted>(nullptr), nullptr);
    lv_obj_del(box);
}

}  // namespace
