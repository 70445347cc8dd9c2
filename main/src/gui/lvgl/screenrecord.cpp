/*
 * Keeps one record per root object in a map, found from any object through its screen, and drops
 * it with its state when LVGL deletes the root.
 */
#include "screenrecord.h"

namespace screenrecord {
namespace {

std::map<const lv_obj_t *, ScreenRecord> &records() {
    static std::map<const lv_obj_t *, ScreenRecord> all;
    return all;
}

void rootDeleted(lv_event_t *e) {
    lv_obj_t *root = lv_event_get_target(e);
    if (records().count(root) == 0) {
        return;
    }
    lv_obj_clean(root);
    // Looked up only now, as the children's delete handlers have just run and may have changed the
    // map.
    const auto it = records().find(root);
    if (it == records().end()) {
        return;
    }
    const ScreenRecord gone = it->second;
    // Erased before the state is freed, so no lookup made while freeing reaches it.
    records().erase(it);
    if (gone.state != nullptr && gone.freeState != nullptr) {
        gone.freeState(gone.state);
    }
}

}  // namespace

ScreenRecord &of(lv_obj_t *root) {
    const auto it = records().find(root);
    if (it != records().end()) {
        return it->second;
    }
    lv_obj_add_event_cb(root, rootDeleted, LV_EVENT_DELETE, nullptr);
    return records()[root];
}

ScreenRecord *find(const lv_obj_t *obj) {
    lv_obj_t *root = obj != nullptr ? lv_obj_get_screen(obj) : nullptr;
    const auto it = root != nullptr ? records().find(root) : records().end();
    return it == records().end() ? nullptr : &it->second;
}

size_t count() {
    return records().size();
}

}  // namespace screenrecord
