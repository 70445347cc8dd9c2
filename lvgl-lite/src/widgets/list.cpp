// List: a scrolling column of rows; text rows are labels, button rows a button with an optional icon and a
// label that scrolls round when it is too long.
#include "internal.h"

namespace {
// Builds a column container and the rows inside it. Each row is created as a child of the list
// from one of the two row classes, so the flex column stacks rows in the order they are added. A
// button row is itself a flex row that holds an optional image followed by an optional label. No
// separate record of a row's text is kept here, so reading it back means searching the button's
// children for the label.
void listConstructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
}
}  // namespace

extern "C" {

// The default size scales with LV_DPI_DEF: at 130 the list is 195 wide and 260 high.
const lv_obj_class_t lv_list_class = {&lv_obj_class,
                                      listConstructor,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      (LV_DPI_DEF * 3) / 2,
                                      LV_DPI_DEF * 2,
                                      LV_OBJ_CLASS_EDITABLE_INHERIT,
                                      LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                      sizeof(lv_obj_t)};

const lv_obj_class_t lv_list_btn_class = {&lv_btn_class,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          LV_PCT(100),
                                          LV_SIZE_CONTENT,
                                          LV_OBJ_CLASS_EDITABLE_INHERIT,
                                          LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                          sizeof(lv_obj_t)};

const lv_obj_class_t lv_list_text_class = {&lv_label_class,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           LV_PCT(100),
                                           LV_SIZE_CONTENT,
                                           LV_OBJ_CLASS_EDITABLE_INHERIT,
                                           LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                           0};

lv_obj_t *lv_list_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_list_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t *lv_list_add_text(lv_obj_t *list, const char *txt) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_list_text_class, list);
    lv_obj_class_init_obj(obj);
    // A null text still yields a row, just an empty one.
    lv_label_set_text(obj, txt ? txt : "");
    lv_label_set_long_mode(obj, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // The width follows the list and not the text, so a text longer than the row has something to
    // scroll within.
    lv_obj_set_width(obj, LV_PCT(100));
    return obj;
}

lv_obj_t *lv_list_add_btn(lv_obj_t *list, const void *icon, const char *txt) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_list_btn_class, list);
    lv_obj_class_init_obj(obj);
    lv_obj_set_size(obj, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The icon is created before the label because flex places children in creation order.
    if (icon) {
        lv_obj_t *img = lv_img_create(obj);
        lv_img_set_src(img, icon);
    }
    if (txt) {
        lv_obj_t *label = lv_label_create(obj);
        lv_label_set_text(label, txt);
        lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        // The label takes the width the icon leaves over, which bounds it so that a long text
        // scrolls instead of widening the row.
        lv_obj_set_flex_grow(label, 1);
    }
    return obj;
}

const char *lv_list_get_btn_text(lv_obj_t *list, lv_obj_t *btn) {
    (void)list;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(btn); i++) {
        lv_obj_t *c = lv_obj_get_child(btn, static_cast<int32_t>(i));
        // Matches the exact class, so an image is passed over and the first plain label wins.
        if (lv_obj_check_type(c, &lv_label_class))
            return lv_label_get_text(c);
    }
    // Reached when the button was added with a null text and so has no label.
    return "";
}

}  // extern "C"
