#include "fixture.h"

#include <thread>

namespace {

struct Counter {
    int runs = 0;
    uint32_t lastTick = 0;
};

void countCb(lv_timer_t *t) {
    auto *c = static_cast<Counter *>(t->user_data);
    c->runs++;
    c->lastTick = lv_tick_get();
}

class TimerTest : public LvTest {};

TEST_F(TimerTest, PeriodAndRepeatCount) {
    struct Case {
        int32_t repeat;
        int expectedRuns;  // after 1000 ms with a 100 ms period
        bool alive;
    } cases[] = {{-1, 10, true}, {1, 1, false}, {3, 3, false}, {2, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repeat);
        Counter n;
        lv_timer_t *t = lv_timer_create(countCb, 100, &n);
        lv_timer_set_repeat_count(t, c.repeat);
        screen->advance(1000);
        EXPECT_EQ(n.runs, c.expectedRuns);
        bool alive = false;
        for (lv_timer_t *i = lv_timer_get_next(nullptr); i; i = lv_timer_get_next(i)) alive |= i == t;
        EXPECT_EQ(alive, c.alive);
        if (alive)
            lv_timer_del(t);
    }
}

TEST_F(TimerTest, PauseResumeReadyAndReset) {
    Counter n;
    lv_timer_t *t = lv_timer_create(countCb, 100, &n);
    screen->advance(100);
    EXPECT_EQ(n.runs, 1);
    lv_timer_pause(t);
    screen->advance(500);
    EXPECT_EQ(n.runs, 1);
    lv_timer_resume(t);
    lv_timer_handler();
    EXPECT_EQ(n.runs, 2);  // overdue: runs at once
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ(n.runs, 3);
    lv_timer_reset(t);
    screen->advance(95);
    EXPECT_EQ(n.runs, 3);
    lv_timer_set_period(t, 10);
    screen->advance(10);
    EXPECT_EQ(n.runs, 4);
    lv_timer_del(t);
}

int g_selfDeleteRuns = 0;
void deleteSelf(lv_timer_t *t) {
    g_selfDeleteRuns++;
    lv_timer_del(t);
}

lv_timer_t *g_victim = nullptr;
void deleteOther(lv_timer_t *t) {
    if (g_victim)
        lv_timer_del(g_victim);
    g_victim = nullptr;
    lv_timer_del(t);
}

void createAnother(lv_timer_t *t) {
    auto *n = static_cast<Counter *>(t->user_data);
    lv_timer_t *child = lv_timer_create(countCb, 50, n);
    lv_timer_set_repeat_count(child, 2);
    lv_timer_del(t);
}

// A timer may delete itself, delete another, or create timers from its own callback; also a one-shot
// timer (repeat count 1) that deletes itself as well.
TEST_F(TimerTest, CallbacksMayDeleteAndCreateTimers) {
    g_selfDeleteRuns = 0;
    lv_timer_create(deleteSelf, 20, nullptr);
    lv_timer_t *oneShot = lv_timer_create(deleteSelf, 20, nullptr);
    lv_timer_set_repeat_count(oneShot, 1);
    screen->advance(200);
    EXPECT_EQ(g_selfDeleteRuns, 2);

    Counter victim;
    g_victim = lv_timer_create(countCb, 40, &victim);
    lv_timer_create(deleteOther, 20, nullptr);
    screen->advance(200);
    EXPECT_EQ(victim.runs, 0);

    Counter born;
    lv_timer_create(createAnother, 10, &born);
    screen->advance(300);
    EXPECT_EQ(born.runs, 2);
}

TEST_F(TimerTest, DeleteAsyncAndDelayed) {
    lv_obj_t *a = box(10, 10), *b = box(10, 10);
    lv_obj_del_async(a);
    EXPECT_TRUE(lv_obj_is_valid(a));
    lv_timer_handler();
    EXPECT_FALSE(lv_obj_is_valid(a));

    lv_obj_del_delayed(b, 100);
    screen->advance(95);
    EXPECT_TRUE(lv_obj_is_valid(b));
    screen->advance(10);
    EXPECT_FALSE(lv_obj_is_valid(b));

    // Deleted by other means first: the pending deletion goes with it, nothing is freed twice.
    lv_obj_t *parent = box(20, 20);
    lv_obj_t *child = box(5, 5, parent);
    lv_obj_del_async(child);
    lv_obj_del(parent);
    screen->advance(20);
    EXPECT_FALSE(lv_obj_is_valid(child));
}

}  // namespace

namespace {

TEST_F(TimerTest, AsyncCallRunsOnceFromTheNextHandler) {
    int n = 0;
    lv_async_call([](void *p) { ++*static_cast<int *>(p); }, &n);
    EXPECT_EQ(n, 0);
    lv_timer_handler();
    EXPECT_EQ(n, 1);
    screen->advance(100);
    EXPECT_EQ(n, 1);
}

#ifdef TESSARON_THREAD_CHECKS
// Timers run on the GUI thread only: a handler run from another thread stops the program and says so.
TEST_F(TimerTest, AHandlerRunOffTheGuiThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([] { lv_timer_handler(); });
            other.join();
        },
        "lv_timer_handler runs on thread [0-9]+, timers expect the GUI thread");
    EXPECT_EQ(lv_timer_handler() > 0, true);  // on the GUI thread it runs
}
#endif

}  // namespace
