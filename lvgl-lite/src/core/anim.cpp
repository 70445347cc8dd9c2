// Animations: one timer at the refresh period moves every running animation on by the time that passed,
// calls its exec callback with the new value, and repeats, plays back or ends it. Callbacks may start or
// delete animations (their own included); deleting an object deletes the animations of that object.
#include "internal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Owns the records: lv_anim_start adds them with new, finish and deinitAnims delete them. Exec,
// start, ready and deleted callbacks can change this list, so the loops that call them work on a
// copy.
std::vector<lv_anim_t *> g_anims;
// Created by the first lv_anim_start and paused by finish once the list is empty.
lv_timer_t *g_timer = nullptr;

// Compares addresses without reading the record, so it can be asked about an animation that a
// callback has just deleted.
bool alive(const lv_anim_t *a) {
    return std::find(g_anims.begin(), g_anims.end(), a) != g_anims.end();
}

void callExec(lv_anim_t *a, int32_t v) {
    if (!a->exec_cb)
        return;
    if (a->var == a)  // custom exec callback: it takes the animation itself
        reinterpret_cast<lv_anim_custom_exec_cb_t>(reinterpret_cast<void (*)(void)>(a->exec_cb))(a, v);
    else
        a->exec_cb(a->var, v);
}

// Takes a out of the list and tells its owner; the callbacks get a copy, as the record is gone by then.
void finish(lv_anim_t *a, bool ready) {
    auto it = std::find(g_anims.begin(), g_anims.end(), a);
    if (it == g_anims.end())
        return;
    // Leaves the list before the callbacks run, so a callback that deletes the same animation
    // finds nothing and it does not end twice.
    g_anims.erase(it);
    lv_anim_t copy = *a;
    delete a;
    // An animation that is its own variable has to point to the copy, as the record it named is
    // already deleted.
    if (copy.var == a)
        copy.var = &copy;
    if (ready && copy.ready_cb)
        copy.ready_cb(&copy);
    if (copy.deleted_cb)
        copy.deleted_cb(&copy);
    // Checked after the callbacks, because one of them may have started a new animation that still
    // needs the timer.
    if (g_anims.empty() && g_timer)
        lv_timer_pause(g_timer);
}

// Called at the end of each pass. repeat_cnt drops only after forward passes: with a count of 2
// and playback the passes are forward (1 left), back, forward (0 left), back, and then the
// animation ends.
void readyHandler(lv_anim_t *a) {
    if (!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
        a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->playback_time == 0 || a->playback_now)) {
        finish(a, true);
        return;
    }
    // A negative act_time is waiting time: step counts it up and applies no value until it reaches
    // 0.
    a->act_time = -static_cast<int32_t>(a->repeat_delay);
    if (a->playback_time != 0) {
        if (!a->playback_now)
            a->act_time = -static_cast<int32_t>(a->playback_delay);
        a->playback_now = !a->playback_now;
        // A playback pass is a normal pass with its ends and durations swapped. With time 500 and
        // playback_time 300 the way back takes 300, and the next swap restores both.
        std::swap(a->start_value, a->end_value);
        int32_t t = a->time;
        a->time = static_cast<int32_t>(a->playback_time);
        a->playback_time = static_cast<uint32_t>(t);
    }
}

void step(lv_anim_t *a, uint32_t now) {
    // Unsigned subtraction gives the right elapsed time even when the tick counter wraps around.
    uint32_t elaps = now - a->last_timer_run;
    a->last_timer_run = now;
    int32_t before = a->act_time;
    a->act_time += static_cast<int32_t>(elaps);
    // The start is the moment act_time reaches 0 after the delay; start_cb_called keeps later
    // repeats from counting as another start.
    if (before <= 0 && a->act_time >= 0 && !a->start_cb_called) {
        a->start_cb_called = 1;
        if (a->get_value_cb) {
            // Moves both ends by the same distance, so the length of the way stays: 0 to 100 with
            // a current value of 30 becomes 30 to 130.
            int32_t shift = a->get_value_cb(a) - a->start_value;
            a->start_value += shift;
            a->end_value += shift;
        }
        if (a->start_cb) {
            a->start_cb(a);
            if (!alive(a))
                return;
        }
    }
    if (a->act_time < 0)
        return;
    // A late timer run must not carry the path past its end; the last step lands exactly on time.
    if (a->act_time > a->time)
        a->act_time = a->time;
    int32_t v = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
    if (v != a->current_value) {
        a->current_value = v;
        callExec(a, v);
        if (!alive(a))
            return;
    }
    if (a->act_time >= a->time)
        readyHandler(a);
}

void animTimer(lv_timer_t *) {
    uint32_t now = lv_tick_get();
    // step can add and remove animations, which would break a loop over g_anims itself. Those
    // started during this run wait for the next one, and those deleted meanwhile are skipped.
    std::vector<lv_anim_t *> snapshot = g_anims;
    for (lv_anim_t *a : snapshot)
        if (alive(a))
            step(a, now);
}

// Turns a position in 1024ths into a value, in 64 bits so that wide ranges do not overflow in the
// product. From 0 to 100, 512 gives 51200 >> 10 = 50. Positions above 1024 go beyond the end
// value, which the overshoot path uses.
int32_t valueAt(const lv_anim_t *a, int32_t step1024) {
    int64_t v = static_cast<int64_t>(step1024) * (a->end_value - a->start_value);
    return static_cast<int32_t>((v >> LV_ANIM_RES_SHIFT) + a->start_value);
}

// An animation without duration counts as complete. Otherwise 250 of 500 gives 512.
int32_t progress(const lv_anim_t *a) {
    return a->time > 0 ? lv_map(a->act_time, 0, a->time, 0, LV_ANIM_RESOLUTION) : LV_ANIM_RESOLUTION;
}

// Cubic Bezier through (0, 0), (u1, v1), (u2, v2), (1, 1) in 1024ths, as a function of time.
int32_t bezier(int32_t t, int32_t p1, int32_t p2) {
    // The products reach 2^40, too much for 32 bits. The final shift by 30 removes the three
    // factors of 1024; t = 512 with 50 and 952 gives 503.
    int64_t u = t, iu = LV_ANIM_RESOLUTION - t;
    int64_t r = 3 * iu * iu * u * p1 + 3 * iu * u * u * p2 + u * u * u * LV_ANIM_RESOLUTION;
    return static_cast<int32_t>(r >> (3 * LV_ANIM_RES_SHIFT));
}

}  // namespace

namespace lvl {
// Frees the records without calling ready or deleted callbacks. With g_timer null, the next
// lv_anim_start makes a new timer.
void deinitAnims() {
    for (lv_anim_t *a : g_anims) delete a;
    g_anims.clear();
    g_timer = nullptr;  // deleted with the other timers
}
}  // namespace lvl

extern "C" {

// Clamps to the output range and also accepts a descending input range. Equal input bounds return
// in the first two checks, so the division below never sees a zero divisor.
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if (max_in >= min_in && x >= max_in)
        return max_out;
    if (max_in >= min_in && x <= min_in)
        return min_out;
    if (max_in <= min_in && x <= max_in)
        return max_out;
    if (max_in <= min_in && x >= min_in)
        return min_out;
    int64_t d = static_cast<int64_t>(x - min_in) * (max_out - min_out) / (max_in - min_in);
    return static_cast<int32_t>(d + min_out);
}

void lv_anim_init(lv_anim_t *a) {
    std::memset(a, 0, sizeof(*a));
    a->time = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

// Runs a copy, so the caller's record may be a local variable. The result belongs to this module
// and is null if the exec callback deleted the animation at once.
lv_anim_t *lv_anim_start(const lv_anim_t *a) {
    lv_init();
    // A new animation replaces the running one with the same variable and callback, so that two do
    // not write the same value.
    if (a->exec_cb)
        lv_anim_del(a->var, a->exec_cb);
    if (!g_timer)
        g_timer = lv_timer_create(animTimer, LV_DISP_DEF_REFR_PERIOD, nullptr);
    auto *n = new lv_anim_t(*a);
    if (n->var == a)
        n->var = n;
    n->run_round = 0;
    n->start_cb_called = 0;
    n->last_timer_run = lv_tick_get();
    g_anims.push_back(n);
    // Shows the start value right away, even while a delay is still running.
    if (n->early_apply) {
        if (n->get_value_cb) {
            int32_t shift = n->get_value_cb(n) - n->start_value;
            n->start_value += shift;
            n->end_value += shift;
        }
        n->current_value = n->start_value;
        callExec(n, n->start_value);
        if (!alive(n))
            return nullptr;
    } else {
        n->current_value = INT32_MIN;
    }
    lv_timer_resume(g_timer);
    return n;
}

uint32_t lv_anim_get_playtime(lv_anim_t *a) {
    if (a->repeat_cnt == LV_ANIM_REPEAT_INFINITE)
        return LV_ANIM_PLAYTIME_INFINITE;
    // Example: time 500, playback 300 after a delay of 100, two repeats with a repeat delay of
    // 200: 900 * 2 + 200 = 2000, plus the start delay.
    uint32_t one = static_cast<uint32_t>(a->time) + a->playback_delay + a->playback_time;
    return one * a->repeat_cnt + a->repeat_delay * (a->repeat_cnt > 0 ? a->repeat_cnt - 1u : 0u) +
           lv_anim_get_delay(a);
}

// A null var or exec_cb matches every animation. Matches are collected first and checked again
// before each finish, because a deleted callback may remove others of them.
bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb) {
    bool any = false;
    std::vector<lv_anim_t *> doomed;
    for (lv_anim_t *a : g_anims)
        if ((a->var == var || !var) && (a->exec_cb == exec_cb || !exec_cb))
            doomed.push_back(a);
    for (lv_anim_t *a : doomed) {
        if (alive(a)) {
            finish(a, false);
            any = true;
        }
    }
    return any;
}

// Takes the last one until none is left, so animations started by a deleted callback go too.
void lv_anim_del_all(void) {
    while (!g_anims.empty()) finish(g_anims.back(), false);
}

// Returns the first match; unlike in lv_anim_del, a null var is compared as it is.
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t *a : g_anims)
        if (a->var == var && (a->exec_cb == exec_cb || !exec_cb))
            return a;
    return nullptr;
}

lv_timer_t *lv_anim_get_timer(void) {
    return g_timer;
}

uint16_t lv_anim_count_running(void) {
    return static_cast<uint16_t>(g_anims.size());
}

// Speed is in units per second, the result in milliseconds: 100 units at 200 give 500. The result
// stays within 1 and UINT16_MAX, and speed 0 gives 1.
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    uint32_t d = static_cast<uint32_t>(LV_ABS(start - end));
    uint32_t time = speed ? d * 1000 / speed : 0;
    if (time > UINT16_MAX)
        time = UINT16_MAX;
    return time == 0 ? 1 : time;
}

// Each animation remembers its last run, so the time consumed here is not counted again by the
// timer.
void lv_anim_refr_now(void) {
    animTimer(nullptr);
}

int32_t lv_anim_path_linear(const lv_anim_t *a) {
    return valueAt(a, progress(a));
}
int32_t lv_anim_path_ease_in(const lv_anim_t *a) {
    return valueAt(a, bezier(progress(a), 50, 100));
}
int32_t lv_anim_path_ease_out(const lv_anim_t *a) {
    return valueAt(a, bezier(progress(a), 900, 950));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t *a) {
    return valueAt(a, bezier(progress(a), 50, 952));
}
// The second control point above 1024 carries the curve past the end: at 768 it gives 1121, so 0
// to 100 reaches 109 before it settles.
int32_t lv_anim_path_overshoot(const lv_anim_t *a) {
    return valueAt(a, bezier(progress(a), 1000, 1300));
}
int32_t lv_anim_path_bounce(const lv_anim_t *a) {
    // Up to the end value, then two ever smaller hops back from it.
    int32_t t = progress(a), s;
    // The three parts meet at 1024. The first hop drops to 1024 - 1024 / 8 = 896 at t = 725, the
    // second to 1024 - 42 = 982 at t = 937.
    if (t < 600)
        s = bezier(t * 1024 / 600, 50, 952);
    else if (t < 850)
        s = 1024 - (1024 - bezier(std::abs(t - 725) * 1024 / 125, 0, 1024)) / 8;
    else
        s = 1024 - (1024 - bezier(std::abs(t - 937) * 1024 / 87, 0, 1024)) / 24;
    return valueAt(a, s);
}
int32_t lv_anim_path_step(const lv_anim_t *a) {
    return a->act_time >= a->time ? a->end_value : a->start_value;
}

}  // extern "C"
