// Tab view, the least of it: a full-size object holding a bar for the tab buttons (tab_size thick, on the
// side given) and a content object that takes the rest. Tabs themselves are not built: the screens create one
// only to measure its parent.
#include "internal.h"

namespace {

struct Pending {
    lv_dir_t pos = LV_DIR_TOP;
    lv_coord_t size = 0;
};
Pending g_pending;  // what the next constructor builds (LVGL passes it the same way)

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    auto *tv = reinterpret_cast<lv_tabview_t *>(obj);
    tv->tab_pos = g_pending.pos;
    tv->tab_cnt = 0;
    tv->tab_cur = 0;
    tv->map = nullptr;
    const bool row = tv->tab_pos == LV_DIR_LEFT || tv->tab_pos == LV_DIR_RIGHT;
    lv_obj_set_flex_flow(obj, row ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_t *btns = lv_obj_create(obj);
    lv_obj_t *cont = lv_obj_create(obj);
    lv_obj_clear_flag(btns, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_grow(cont, 1);
    if (row) {
        lv_obj_set_size(btns, g_pending.size, LV_PCT(100));
        lv_obj_set_height(cont, LV_PCT(100));
    } else {
        lv_obj_set_size(btns, LV_PCT(100), g_pending.size);
        lv_obj_set_width(cont, LV_PCT(100));
    }
    if (tv->tab_pos == LV_DIR_BOTTOM || tv->tab_pos == LV_DIR_RIGHT)
        lv_obj_move_foreground(btns);
}

}  // namespace

extern "C" {

const lv_obj_class_t lv_tabview_class = {&lv_obj_class,
                                         constructor,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         LV_PCT(100),
                                         LV_PCT(100),
                                         LV_OBJ_CLASS_EDITABLE_INHERIT,
                                         LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                         sizeof(lv_tabview_t)};

lv_obj_t *lv_tabview_create(lv_obj_t *parent, lv_dir_t tab_pos, lv_coord_t tab_size) {
    g_pending.pos = tab_pos;
    g_pending.size = tab_size;
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_tabview_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t *lv_tabview_get_tab_btns(lv_obj_t *tv) {
    auto *t = reinterpret_cast<lv_tabview_t *>(tv);
    return lv_obj_get_child(tv, t->tab_pos == LV_DIR_BOTTOM || t->tab_pos == LV_DIR_RIGHT ? 1 : 0);
}

lv_obj_t *lv_tabview_get_content(lv_obj_t *tv) {
    auto *t = reinterpret_cast<lv_tabview_t *>(tv);
    return lv_obj_get_child(tv, t->tab_pos == LV_DIR_BOTTOM || t->tab_pos == LV_DIR_RIGHT ? 0 : 1);
}

}  // extern "C"
