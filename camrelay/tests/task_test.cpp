/*
 * Checks the delay task list against a clock that moves only when a test moves it, so due times
 * are exact and nothing sleeps. Tests create tasks with a delay, advance g_now, and step the list
 * through run; the probe tasks append their names to g_ran, which gives the order of execution.
 * What a probe returns decides whether its task goes or is scheduled again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtsp_task.h"
#include "testsupport.h"

namespace {

uint64_t g_now;
uint64_t fake_clock() { return g_now; }

std::vector<std::string> g_ran;

struct TaskProbe {
    const char *name;
    int again;  // what the task returns
};

int probe_task(void *arg) {
    TaskProbe *p = static_cast<TaskProbe *>(arg);
    g_ran.push_back(p->name);
    return p->again;
}

class DelayTasks : public ::testing::Test {
protected:
    // The fake clock has to be set after reset_camrelay_state, which puts the clock back to null,
    // and before the list is set up and used.
    void SetUp() override {
        reset_camrelay_state();
        g_now = 1000000000;
        g_ran.clear();
        rtsp_task_set_clock(fake_clock);
        init_delay_task_list();
    }
    void TearDown() override {
        free_all_delay_tasks();
        rtsp_task_set_clock(nullptr);
    }
    // Runs the loop's task step n times.
    void run(int n) {
        // A step runs at most one task, and none if nothing is due, so n is an upper limit on the
        // tasks run.
        for (int i = 0; i < n; ++i) {
            run_delay_task();
        }
    }
};

TEST_F(DelayTasks, NoTaskMeansWaitWithoutLimit) { EXPECT_EQ(get_next_delay(), -1); }

TEST_F(DelayTasks, EqualDueTimesRunInCreationOrderOnePerIteration) {
    TaskProbe a{"a", -1}, b{"b", -1}, c{"c", -1};
    create_delay_task(probe_task, &a, 500);
    create_delay_task(probe_task, &b, 500);
    create_delay_task(probe_task, &c, 100);
    // The wait is for c, created last but due first.
    EXPECT_EQ(get_next_delay(), 100);
    g_now += 500;
    EXPECT_EQ(get_next_delay(), 0);
    run(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"c"}));
    run(2);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(get_next_delay(), -1);  // each returned -1: gone
}

TEST_F(DelayTasks, RemovingATaskKeepsTheOthersDueTimes) {
    TaskProbe a{"a", -1}, b{"b", -1}, c{"c", -1};
    create_delay_task(probe_task, &a, 100);
    delay_task *mid = create_delay_task(probe_task, &b, 300);
    delay_task *last = create_delay_task(probe_task, &c, 700);
    destroy_delay_task(mid);  // its delay passes to the one behind
    // At 699 the first step runs a, due at 100; the second finds c one short of its 700.
    g_now += 699;
    run(2);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a"}));
    g_now += 1;
    EXPECT_EQ(get_next_delay(), 0);
    destroy_delay_task(last);
    EXPECT_EQ(get_next_delay(), -1);
    run(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a"}));
}

TEST_F(DelayTasks, ResultSchedulesTheNextRun) {
    TaskProbe again{"again", 2000};
    create_delay_task(probe_task, &again, 0);
    run(1);
    // The new delay counts from the run, not from the creation.
    EXPECT_EQ(get_next_delay(), 2000);
    g_now += 1999;
    run(1);
    EXPECT_EQ(g_ran.size(), 1u);
    g_now += 1;
    run(1);
    EXPECT_EQ(g_ran.size(), 2u);
}

TEST_F(DelayTasks, ClockSteppingBackDelaysInsteadOfRunningEarly) {
    TaskProbe a{"a", -1};
    create_delay_task(probe_task, &a, 1000);
    g_now -= 5000;  // backwards: counts as no time
    EXPECT_EQ(get_next_delay(), 1000);
    g_now += 999;
    run(1);
    EXPECT_TRUE(g_ran.empty());
    g_now += 1;
    run(1);
    EXPECT_EQ(g_ran.size(), 1u);
}

}  // namespace
