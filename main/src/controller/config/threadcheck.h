// Which thread a function expects, stated at its top and checked in the builds that check threads (the test
// builds: TESSARON_THREAD_CHECKS). The GUI thread is the process's main thread, the one that runs the screens
// and their timers; a worker is any other (a function that blocks for long must not hold up the screens).
//   THREAD_GUI();     only the GUI thread: it touches what the screens own, or objects that live there.
//   THREAD_WORKER();  never the GUI thread: it waits or loops for seconds.
// A failed check names the function and the thread it expected, and ends the program. A function that any
// thread may call, because what it shares is guarded, says so in a comment at its top ("// Any thread."):
// there is nothing to check, so no marker pretends to.
#pragma once

namespace threadcheck {

bool onGuiThread();
[[noreturn]] void failed(const char *function, const char *expected);

}  // namespace threadcheck

#ifdef TESSARON_THREAD_CHECKS
#define THREAD_GUI()                                                                                                   \
    do {                                                                                                               \
        if (!threadcheck::onGuiThread())                                                                               \
            threadcheck::failed(__PRETTY_FUNCTION__, "the GUI thread");                                               \
    } while (0)
#define THREAD_WORKER()                                                                                                \
    do {                                                                                                               \
        if (threadcheck::onGuiThread())                                                                                \
            threadcheck::failed(__PRETTY_FUNCTION__, "a worker thread, not the GUI thread");                          \
    } while (0)
#else
#define THREAD_GUI() \
    do {             \
    } while (0)
#define THREAD_WORKER() \
    do {                \
    } while (0)
#endif
