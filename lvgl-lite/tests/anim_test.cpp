/*
 * Checks when animations deliver values and when they end, covering repeats, playback, replacement
 * and removal together with their object. Three of the tests start a 500 ms linear run whose
 * callback appends each value to a vector and whose ready callback counts completions; they then
 * move the clock to chosen instants and compare the list. The vector is also the animation's
 * variable, so it has to outlive the run. The endless animation goes through the screen's 5 ms
 * steps instead.
 */
#include "fixture.h"

#include <algorithm>
#include <vector>

namespace {

class AnimTest : public LvTest {
protected:
    static void record(void *var, int32_t v) { static_cast<std::vector<int32_t> *>(var)->push_back(v); }
    static void ready(lv_anim_t *a) { (*static_cast<int *>(a->user_data))++; }
    // Moves the clock on by ms and lets the animations run once, at exactly that time.
    static void at(uint32_t ms) {
        lv_tick_inc(ms);
        lv_anim_refr_now();
    }
    // With these settings the value is a fifth of the elapsed milliseconds: 125 ms gives 25, 250
    // ms gives 50. The animation holds plain pointers to seen and readyCount, so both must live
    // until it has ended.
    lv_anim_t make(std::vector<int32_t> *seen, int *readyCount) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, seen);
        lv_anim_set_exec_cb(&a, record);
        lv_anim_set_values(&a, 0, 100);
        lv_anim_set_time(&a, 500);
        lv_anim_set_path_cb(&a, lv_anim_path_linear);
        lv_anim_set_user_data(&a, readyCount);
        lv_anim_set_ready_cb(&a, ready);
        return a;
    }
};

TEST_F(AnimTest, LinearAnimationRunsFromStartToEndThenEnds) {
    std::vector<int32_t> seen;
    int readyCount = 0;
    lv_anim_t a = make(&seen, &readyCount);
    lv_anim_start(&a);
    EXPECT_EQ(seen, std::vector<int32_t>({0}));  // applied at once
    at(125);
    at(125);
    at(250);
    EXPECT_EQ(seen, std::vector<int32_t>({0, 25, 50, 100}));
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
    at(500);
    EXPECT_EQ(seen.size(), 4u);  // nothing after the end
}

TEST_F(AnimTest, RepeatCountAndRepeatDelay) {
    std::vector<int32_t> seen;
    int readyCount = 0;
    lv_anim_t a = make(&seen, &readyCount);
    lv_anim_set_repeat_count(&a, 3);
    lv_anim_set_repeat_delay(&a, 100);
    lv_anim_start(&a);
    // Drops the 0 applied by the start, so the list holds just what the clock steps below produce.
    seen.clear();
    at(500);  // end of the first run
    at(50);   // in the repeat delay: nothing
    EXPECT_EQ(seen, std::vector<int32_t>({100}));
    at(50);  // the second run starts
    EXPECT_EQ(seen.back(), 0);
    at(500);
    // The second run ended at 1100 ms; the delay lasts until 1200 ms and the third run ends at
    // 1700 ms.
    at(100);
    at(500);  // the third run ends
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 3);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(AnimTest, InfiniteRepeatRunsUntilItsObjectIsDeleted) {
    lv_obj_t *obj = box(10, 10);
    int calls = 0;
    static int *counter;
    counter = &calls;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, [](void *, int32_t) { (*counter)++; });
    lv_anim_set_time(&a, 500);
    lv_anim_set_repeat_delay(&a, 10);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    screen->advance(5000);  // ten rounds and more
    EXPECT_GT(calls, 100);
    EXPECT_EQ(lv_anim_count_running(), 1);
    lv_obj_del(obj);
    EXPECT_EQ(lv_anim_count_running(), 0);
    int before = calls;
    screen->advance(1000);
    EXPECT_EQ(calls, before);
}

TEST_F(AnimTest, StartingAgainReplacesAndPlaybackComesBack) {
    std::vector<int32_t> seen;
    int readyCount = 0;
    lv_anim_t a = make(&seen, &readyCount);
    lv_anim_start(&a);
    lv_anim_set_values(&a, 200, 300);
    lv_anim_set_playback_time(&a, 200);
    lv_anim_start(&a);  // same variable and callback: the first one goes
    EXPECT_EQ(lv_anim_count_running(), 1);
    seen.clear();
    at(500);
    at(100);
    at(100);
    // The way back covers 100 units in 200 ms, so halfway it stands at 250. Ready counts once,
    // after the way back and not at the turn.
    EXPECT_EQ(seen, std::vector<int32_t>({300, 250, 200}));
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
    // 250 units at 100 units per second take 2500 ms.
    EXPECT_EQ(lv_anim_speed_to_time(100, 0, 250), 2500u);
}

}  // namespace
