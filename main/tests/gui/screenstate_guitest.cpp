// The record a screen keeps beside its root: the state found from any object of the screen and freed with the
// root only after the root's children, whose own delete handlers still read it; the instance found while it
// lives; and nothing left behind once the root is gone.
#include <gtest/gtest.h>

#include <vector>

#include "lv_test.h"
#include "screenrecord.h"
#include "tempdevroot.h"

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

struct Other {};

// A screen instance with nothing of its own but its root.
struct Probe : BasicWidget {
    Probe() : BasicWidget(nullptr, false) { screenOwnerAttach(this); }
    ~Probe() override { screenOwnerDetach(this); }
};

TEST(ScreenStateTest, OneRecordHoldsTheInstanceAndTheStateUntilTheRootGoes) {
    TempDeviceRoot root_;  // the screen base reads the UI settings
    lvtest::Screen screen;
    const size_t before = screenrecord::count();
    auto *probe = new Probe();
    lv_obj_t *root = probe->get_current_obj();
    Counted *state = screenstate::attach<Counted>(root);
    lv_obj_t *button = lv_obj_create(root);
    EXPECT_EQ(screenrecord::count(), before + 1);
    EXPECT_EQ(screenOwner<Probe>(button), probe);
    EXPECT_EQ(screenstate::of<Counted>(button), state);
    EXPECT_EQ(screenstate::of<Other>(button), nullptr) << "a state is found only as its own type";

    // The instance goes first; the root and its state stay until the next screen replaces the root.
    delete probe;
    EXPECT_EQ(screenOwner<Probe>(button), nullptr);
    EXPECT_EQ(screenstate::of<Counted>(button), state);

    g_seen.clear();
    lv_obj_del(root);
    EXPECT_EQ(g_seen, (std::vector<int>{-1}));
    EXPECT_EQ(screenrecord::count(), before);
}

TEST(ScreenStateTest, KeptStateOutlivesTheRoots) {
    lvtest::Screen screen;
    for (int build = 1; build <= 2; ++build) {
        lv_obj_t *root = lv_obj_create(nullptr);
        screenstate::attach<Counted>(root);
        screenKept<std::vector<int>>().push_back(build);
        lv_obj_del(root);
    }
    EXPECT_EQ(screenKept<std::vector<int>>(), (std::vector<int>{1, 2}));
}

}  // namespace
