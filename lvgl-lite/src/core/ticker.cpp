// One timer at the refresh period drives the periodic work of widgets (label scrolling).
#include "internal.h"

#include <algorithm>

namespace {
std::vector<std::pair<lv_obj_t *, lvl::TickFn>> g_tickers;
lv_timer_t *g_timer = nullptr;

void tick(lv_timer_t *) {
    auto copy = g_tickers;
    for (auto &t : copy) {
        auto it = std::find(g_tickers.begin(), g_tickers.end(), t);
        if (it != g_tickers.end())
            t.second(t.first, lv_tick_get());
    }
}
}  // namespace

namespace lvl {
void tickerAdd(lv_obj_t *obj, TickFn fn) {
    for (auto &t : g_tickers)
        if (t.first == obj) {
            t.second = fn;
            return;
        }
    g_tickers.emplace_back(obj, fn);
    if (!g_timer)
        g_timer = lv_timer_create(tick, LV_DISP_DEF_REFR_PERIOD, nullptr);
}
void tickerRemove(lv_obj_t *obj) {
    g_tickers.erase(
        std::remove_if(g_tickers.begin(), g_tickers.end(), [&](auto &t) { return t.first == obj; }),
        g_tickers.end());
}
void deinitTickers() {
    g_tickers.clear();
    g_timer = nullptr;  // deleted with the other timers
}
}  // namespace lvl
