// Checkbox: a square marker (indicator part, a tick when checked) followed by a text; a click toggles the
// checked state and sends LV_EVENT_VALUE_CHANGED.
#include "internal.h"

#include <cstring>

namespace {

lv_checkbox_t *C(const lv_obj_t *o) {
    return reinterpret_cast<lv_checkbox_t *>(const_cast<lv_obj_t *>(o));
}

// Releases only a text the checkbox allocated itself; a static one belongs to the caller. It
// leaves static_txt as it was, so a caller that stores a new text must set the flag as well.
void freeText(lv_checkbox_t *cb) {
    if (!cb->static_txt)
        lv_mem_free(cb->txt);
    cb->txt = nullptr;
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_checkbox_t *cb = C(obj);
    // Both fields must be set before lv_checkbox_set_text, which hands them to freeText.
    cb->txt = nullptr;
    cb->static_txt = 0;
    lv_checkbox_set_text(obj, "Check box");
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // The event function here has no toggling code; this flag leaves that to the base class.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    freeText(C(obj));
}

// The marker is as wide as a text line is high, plus the indicator's padding: line height 16 with
// 3 on each side gives 22. Measuring and drawing share these two functions, so the reserved and
// the drawn size agree.
lv_coord_t markerW(const lv_obj_t *obj, lv_coord_t fontH) {
    return static_cast<lv_coord_t>(fontH + lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR) +
                                   lv_obj_get_style_pad_right(obj, LV_PART_INDICATOR));
}
lv_coord_t markerH(const lv_obj_t *obj, lv_coord_t fontH) {
    return static_cast<lv_coord_t>(fontH + lv_obj_get_style_pad_top(obj, LV_PART_INDICATOR) +
                                   lv_obj_get_style_pad_bottom(obj, LV_PART_INDICATOR));
}

void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    // Reports the size of marker and text, which the default size LV_SIZE_CONTENT relies on.
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        auto *p = static_cast<lv_point_t *>(e->param);
        const lv_font_t *font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        lv_coord_t fh = lv_font_get_line_height(font);
        lv_point_t txt{0, 0};
        lv_txt_get_size(&txt, C(obj)->txt ? C(obj)->txt : "", font,
                        lv_obj_get_style_text_letter_space(obj, 0), lv_obj_get_style_text_line_space(obj, 0),
                        LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        // An empty text takes no gap, so the checkbox shrinks to its marker.
        lv_coord_t gap = txt.x > 0 ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN) : 0;
        // Only ever raises the size already in the parameter, as the base class has handled the
        // event before. A marker of 22, a gap of 8 and a text of 70 ask for 100.
        p->x = LV_MAX(p->x, static_cast<lv_coord_t>(markerW(obj, fh) + gap + txt.x));
        p->y = LV_MAX(p->y, LV_MAX(markerH(obj, fh), txt.y));
    }
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    const lv_font_t *font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    lv_coord_t fh = lv_font_get_line_height(font);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    // The -1 is there because areas include their last pixel.
    lv_area_t m{c.x1, c.y1, static_cast<lv_coord_t>(c.x1 + markerW(obj, fh) - 1),
                static_cast<lv_coord_t>(c.y1 + markerH(obj, fh) - 1)};
    lvl::drawPart(ctx, obj, LV_PART_INDICATOR, m, opa);
    if (lv_obj_has_state(obj, LV_STATE_CHECKED)) {
        // The tick, centred in the marker.
        lvl::TextStyle st = lvl::textStyleOf(obj, LV_PART_INDICATOR, opa);
        // The tick is a symbol glyph, which the text's own font may lack, so the default font
        // draws it.
        st.font = LV_FONT_DEFAULT;
        st.align = LV_TEXT_ALIGN_CENTER;
        lv_coord_t lh = lv_font_get_line_height(st.font);
        // Centres one line of the default font in the marker: rows 10 to 31 and a line height of
        // 16 give rows 13 to 28, with 3 rows free above and below.
        lv_area_t t{m.x1, static_cast<lv_coord_t>((m.y1 + m.y2 + 1) / 2 - lh / 2), m.x2,
                    static_cast<lv_coord_t>((m.y1 + m.y2 + 1) / 2 - lh / 2 + lh - 1)};
        lvl::drawText(ctx, t, LV_SYMBOL_OK, st, 0, 0);
    }
    lv_area_t t = c;
    t.x1 = static_cast<lv_coord_t>(m.x2 + 1 + lv_obj_get_style_pad_column(obj, LV_PART_MAIN));
    t.y1 = static_cast<lv_coord_t>(c.y1 + (lv_area_get_height(&m) - fh) / 2);
    lvl::TextStyle st = lvl::textStyleOf(obj, LV_PART_MAIN, opa);
    lvl::drawText(ctx, t, C(obj)->txt ? C(obj)->txt : "", st, 0, 0);
}

}  // namespace

extern "C" const lv_obj_class_t lv_checkbox_class = {&lv_obj_class,
                                                     constructor,
                                                     destructor,
                                                     nullptr,
                                                     event,
                                                     LV_SIZE_CONTENT,
                                                     LV_SIZE_CONTENT,
                                                     LV_OBJ_CLASS_EDITABLE_FALSE,
                                                     LV_OBJ_CLASS_GROUP_DEF_TRUE,
                                                     sizeof(lv_checkbox_t)};

// Runs during static initialisation; the comma expression exists to make the call there.
static const bool kRegistered = (lvl::registerWidgetDraw(&lv_checkbox_class, draw), true);

extern "C" {

lv_obj_t *lv_checkbox_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_checkbox_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_checkbox_set_text(lv_obj_t *obj, const char *txt) {
    lv_checkbox_t *cb = C(obj);
    const char *t = txt ? txt : "";
    // The copy is made before the old text is freed, so the text passed in may be the checkbox's
    // current one, as returned by lv_checkbox_get_text.
    char *copy = static_cast<char *>(lv_mem_alloc(std::strlen(t) + 1));
    std::strcpy(copy, t);
    freeText(cb);
    cb->txt = copy;
    cb->static_txt = 0;
    // A new text changes the content size, so the layout must be computed again as well as the
    // drawing.
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj);
}

// Stores the pointer without copying, so the caller must keep the string alive and unchanged while
// the checkbox uses it. Null is shown as an empty text.
void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt) {
    lv_checkbox_t *cb = C(obj);
    freeText(cb);
    cb->txt = const_cast<char *>(txt ? txt : "");
    // Keeps freeText from releasing memory that the checkbox does not own.
    cb->static_txt = 1;
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj);
}

// Returns the stored pointer itself. A copied text is freed by the next text change or with the
// object, so it must not be kept beyond that.
const char *lv_checkbox_get_text(const lv_obj_t *obj) {
    return C(obj)->txt;
}

}  // extern "C"
