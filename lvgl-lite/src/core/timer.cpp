// Timers: run from lv_timer_handler on the GUI thread. A callback may delete its own timer or others.
#include "internal.h"

#include <algorithm>

#ifdef TESSARON_THREAD_CHECKS
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace {
// Newest first, as LVGL runs them. Never destroyed, as LVGL's own list: a timer that lives as long as the
// program is still held by it when the program exits.
std::vector<lv_timer_t *> &timerList() {
    static auto *timers = new std::vector<lv_timer_t *>();
    return *timers;
}
bool g_listChanged = false;
bool g_running = false;
bool g_enabled = true;
lv_timer_t *g_current = nullptr;
bool g_currentDeleted = false;

// Runs the timer when due; true when it ran.
bool exec(lv_timer_t *t) {
    if (t->paused)
        return false;
    if (lv_tick_elaps(t->last_run) < t->period)
        return false;
    t->last_run = lv_tick_get();
    if (t->repeat_count > 0)
        t->repeat_count--;
    g_current = t;
    g_currentDeleted = false;
    if (t->timer_cb)
        t->timer_cb(t);
    bool deleted = g_currentDeleted;
    g_current = nullptr;
    if (!deleted && t->repeat_count == 0)
        lv_timer_del(t);
    return true;
}
struct AsyncCall {
    lv_async_cb_t cb;
    void *user_data;
};

void asyncTimerCb(lv_timer_t *t) {
    AsyncCall call = *static_cast<AsyncCall *>(t->user_data);
    delete static_cast<AsyncCall *>(t->user_data);
    lv_timer_del(t);
    call.cb(call.user_data);
}
}  // namespace

namespace lvl {
void deinitTimers() {
    for (lv_timer_t *t : timerList()) {
        if (t->timer_cb == asyncTimerCb)
            delete static_cast<AsyncCall *>(t->user_data);
        delete t;
    }
    timerList().clear();
    g_listChanged = true;
    g_enabled = true;
}

void cancelTimersWithUserData(lv_timer_cb_t cb, void *user_data) {
    std::vector<lv_timer_t *> doomed;
    for (lv_timer_t *t : timerList())
        if (t->user_data == user_data && (!cb || t->timer_cb == cb))
            doomed.push_back(t);
    for (lv_timer_t *t : doomed) lv_timer_del(t);
}
}  // namespace lvl

extern "C" {

uint32_t lv_timer_handler(void) {
#ifdef TESSARON_THREAD_CHECKS
    // Every timer (each screen's refresh and the framework's) runs on the GUI thread, the process's main
    // thread: one run from another thread would change objects the GUI thread is using.
    if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) {
        std::fprintf(stderr, "thread check: lv_timer_handler runs on thread %ld, timers expect the GUI thread\n",
                     static_cast<long>(syscall(SYS_gettid)));
        std::abort();
    }
#endif
    if (g_running || !g_enabled)
        return 1;
    g_running = true;
    bool again = true;
    while (again) {
        again = false;
        g_listChanged = false;
        // Work on a copy: a callback may create or delete timers. After any change start over; timers that
        // already ran are not due again.
        std::vector<lv_timer_t *> snapshot = timerList();
        for (lv_timer_t *t : snapshot) {
            if (std::find(timerList().begin(), timerList().end(), t) == timerList().end())
                continue;
            if (exec(t) && g_listChanged) {
                again = true;
                break;
            }
        }
    }
    uint32_t next = 0xFFFFFFFF;
    for (lv_timer_t *t : timerList()) {
        if (t->paused)
            continue;
        uint32_t el = lv_tick_elaps(t->last_run);
        uint32_t left = el >= t->period ? 0 : t->period - el;
        next = std::min(next, left);
    }
    g_running = false;
    return next;
}

lv_timer_t *lv_timer_create_basic(void) {
    return lv_timer_create(nullptr, 500, nullptr);
}

lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data) {
    auto *t = new lv_timer_t();
    t->period = period;
    t->timer_cb = timer_xcb;
    t->repeat_count = -1;
    t->paused = 0;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    timerList().insert(timerList().begin(), t);
    g_listChanged = true;
    return t;
}

void lv_timer_del(lv_timer_t *timer) {
    auto it = std::find(timerList().begin(), timerList().end(), timer);
    if (it == timerList().end())
        return;
    timerList().erase(it);
    g_listChanged = true;
    if (timer == g_current)
        g_currentDeleted = true;
    delete timer;
}

void lv_timer_pause(lv_timer_t *timer) {
    timer->paused = 1;
}
void lv_timer_resume(lv_timer_t *timer) {
    timer->paused = 0;
}
void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}
void lv_timer_set_period(lv_timer_t *timer, uint32_t period) {
    timer->period = period;
}
void lv_timer_ready(lv_timer_t *timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
}
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}
void lv_timer_reset(lv_timer_t *timer) {
    timer->last_run = lv_tick_get();
}
void lv_timer_enable(bool en) {
    g_enabled = en;
}
uint8_t lv_timer_get_idle(void) {
    return 0;
}

lv_res_t lv_async_call(lv_async_cb_t async_xcb, void *user_data) {
    if (!async_xcb)
        return LV_RES_INV;
    lv_timer_t *t = lv_timer_create(asyncTimerCb, 0, new AsyncCall{async_xcb, user_data});
    lv_timer_set_repeat_count(t, 1);
    return LV_RES_OK;
}

lv_timer_t *lv_timer_get_next(lv_timer_t *timer) {
    if (!timer)
        return timerList().empty() ? nullptr : timerList().front();
    auto it = std::find(timerList().begin(), timerList().end(), timer);
    if (it == timerList().end() || ++it == timerList().end())
        return nullptr;
    return *it;
}

}  // extern "C"
