// The thread checks of the facade entries: each passes on the thread it expects and stops the program, naming
// the function and the thread it expected, on any other.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "config/threadcheck.h"

namespace {

#ifdef TESSARON_THREAD_CHECKS
void onGui() { THREAD_GUI(); }
void onWorker() { THREAD_WORKER(); }

void onAnotherThread(const std::function<void()> &f) {
    std::thread other(f);
    other.join();
}

TEST(ThreadCheckTest, EachCheckPassesOnItsThreadAndStopsOnAnother) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    onGui();
    onAnotherThread(onWorker);
    EXPECT_DEATH(onAnotherThread(onGui), "onGui.* runs on thread [0-9]+, it expects the GUI thread");
    EXPECT_DEATH(onWorker(), "onWorker.* runs on thread [0-9]+, it expects a worker thread, not the GUI thread");
}
#endif

}  // namespace
