// Styles: shared lv_style_t, local styles per selector, lookup by part and state, inheritance of text props.
#include "internal.h"

#include <algorithm>
#include <cstring>

using lvl::ext;

namespace {

// Stores style properties and works out which value applies to an object. Each object keeps an
// ordered list of style references, local ones first and then shared ones with the newest ahead.
// lookup picks from that list by part and current state, and getProp extends the search to the
// main part, the parents and the defaults. Changes made through an object end in styleChanged,
// while editing a shared style reaches the screen only after something like
// lv_obj_report_style_change. The list owns its local styles but not the shared ones, which must
// outlive their use.
bool inheritable(lv_style_prop_t p) {
    switch (p) {
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_TEXT_LETTER_SPACE:
        case LV_STYLE_TEXT_LINE_SPACE:
        case LV_STYLE_TEXT_ALIGN:
        case LV_STYLE_TEXT_DECOR:
        case LV_STYLE_BASE_DIR:
            return true;
        default:
            return false;
    }
}

// The first hit is the only one, as lv_style_set_prop keeps one entry per property. On a miss, v
// is left untouched.
bool styleFind(const lv_style_t *s, lv_style_prop_t prop, lv_style_value_t *v) {
    for (uint8_t i = 0; i < s->prop_cnt; i++) {
        if (s->props[i].prop == prop) {
            *v = s->props[i].value;
            return true;
        }
    }
    return false;
}

// The value of prop on one object and part in its current state: an exact state match wins at once, else
// the matching selector with the highest state weight; among equals the earlier (newer or local) style.
bool lookup(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t *out) {
    lv_state_t state = obj->state;
    lv_state_t inv = static_cast<lv_state_t>(~state);
    // Starts below 0 so that a style for the default state, whose weight is 0, can still be taken.
    int weight = -1;
    for (const lvl::StyleRef &r : ext(obj)->styles) {
        if ((r.selector & 0xFF0000) != part)
            continue;
        lv_state_t st = static_cast<lv_state_t>(r.selector & 0xFFFF);
        // Skips a style that asks for a state bit the object does not have. Fewer bits than the
        // object has are fine.
        if (st & inv)
            continue;
        lv_style_value_t v;
        if (!styleFind(r.style, prop, &v))
            continue;
        if (st == state) {
            *out = v;
            return true;
        }
        // The state bits are compared as a number. For an object in state 0x21 with styles for
        // 0x00, 0x01 and 0x20, the last wins. The strict comparison keeps the earlier style among
        // equals.
        if (weight < st) {
            weight = st;
            *out = v;
        }
    }
    return weight >= 0;
}

lv_style_value_t classDefault(const lv_obj_t *obj, lv_style_prop_t prop) {
    lv_style_value_t v{};
    for (const lv_obj_class_t *c = obj->class_p; c; c = c->base_class) {
        // Anything but width is read as height, so this is only for those two properties. A
        // default of 0 passes the question on to the base class, and 0 is the answer if none sets
        // one.
        lv_coord_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
        if (d != 0) {
            v.num = d;
            return v;
        }
    }
    return v;
}

}  // namespace

namespace lvl {

lv_style_value_t getProp(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    const lv_obj_t *o = obj;
    lv_part_t p = part;
    while (o) {
        // Each object on the way up is searched with its own state, so a pressed parent passes on
        // its pressed text colour.
        if (lookup(o, p, prop, &v))
            return v;
        // Other properties end after one lookup, without trying the main part or the parents.
        if (!inheritable(prop))
            break;
        if (p != LV_PART_MAIN) {  // a part inherits from its own object's main part first
            p = LV_PART_MAIN;
            continue;
        }
        // Text colour of a non-main part is thus sought on that part, the object's main part, then
        // the main part of each ancestor, and last in the defaults.
        o = o->parent;
    }
    // These two are not inherited, so the class default comes from obj itself.
    if (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)
        return classDefault(obj, prop);
    return lv_style_prop_get_default(prop);
}

void styleChanged(lv_obj_t *obj) {
    if (!obj)
        return;
    // The changed property is not known here and might affect size, so both a redraw and a new
    // layout are requested.
    lv_obj_invalidate(obj);
    markLayoutDirty();
}

void freeLocalStyles(lv_obj_t *obj) {
    // Shared styles may be in use by other objects and belong to the caller, so only their
    // references go.
    for (StyleRef &r : ext(obj)->styles)
        if (r.local)
            delete r.style;
    ext(obj)->styles.clear();
}

}  // namespace lvl

extern "C" {

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    // Starts at zero, which is the default for the properties not listed below.
    lv_style_value_t v{};
    switch (prop) {
        case LV_STYLE_MAX_WIDTH:
        // The largest coordinate acts as no limit.
        case LV_STYLE_MAX_HEIGHT:
            v.num = LV_COORD_MAX;
            break;
        case LV_STYLE_TRANSFORM_ZOOM:
            v.num = LV_IMG_ZOOM_NONE;
            break;
        case LV_STYLE_BG_COLOR:
            v.color = lv_color_white();
            break;
        case LV_STYLE_BG_GRAD_STOP:
            v.num = 255;
            break;
        case LV_STYLE_BORDER_SIDE:
            v.num = LV_BORDER_SIDE_FULL;
            break;
        // The opacity of the plain background is not in this group and stays 0, so an object
        // without styles has a see-through background.
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_SHADOW_OPA:
        case LV_STYLE_IMG_OPA:
        case LV_STYLE_BG_IMG_OPA:
        case LV_STYLE_LINE_OPA:
        case LV_STYLE_ARC_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA:
            v.num = LV_OPA_COVER;
            break;
        case LV_STYLE_TEXT_FONT:
            v.ptr = LV_FONT_DEFAULT;
            break;
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_SHADOW_COLOR:
        case LV_STYLE_IMG_RECOLOR:
        case LV_STYLE_LINE_COLOR:
        case LV_STYLE_ARC_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BG_IMG_RECOLOR:
            v.color = lv_color_black();
            break;
        default:
            break;
    }
    return v;
}

void lv_style_init(lv_style_t *style) {
    // Needed before the first lv_style_set_prop, which reads prop_cnt. Properties sit inside the
    // struct, so a reset is the same clearing with nothing to free.
    std::memset(style, 0, sizeof(*style));
}
void lv_style_reset(lv_style_t *style) {
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value) {
    // An existing entry is overwritten, so setting a property again takes no extra room.
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    if (style->prop_cnt >= LV_LITE_STYLE_CAPACITY)
        return;  // more properties than any style of ours uses
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

lv_res_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop, lv_style_value_t *value) {
    return styleFind(style, prop, value) ? LV_RES_OK : LV_RES_INV;
}

bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop) {
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            // Closes the gap and keeps the order: with 4 entries and i = 1, entries 2 and 3 move
            // down by one and the count drops to 3.
            for (uint8_t j = i; j + 1 < style->prop_cnt; j++) style->props[j] = style->props[j + 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t *style) {
    return style->prop_cnt == 0;
}

void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector) {
    if (!obj || !style)
        return;
    auto &st = ext(obj)->styles;
    // Finds the end of the local styles. With L1, S1 in the list, adding S2 gives L1, S2, S1, so
    // the newest shared style beats older ones of equal weight but not a local one.
    auto it = std::find_if(st.begin(), st.end(), [](const lvl::StyleRef &r) { return !r.local; });
    st.insert(it, lvl::StyleRef{style, selector, false});
    lvl::styleChanged(obj);
}

void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector) {
    if (!obj)
        return;
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    auto &st = ext(obj)->styles;
    for (auto it = st.begin(); it != st.end();) {
        // A null style and the ANY values act as wildcards, so a null style also takes out local
        // styles that match the selector.
        bool match = (!style || it->style == style) &&
                     (state == LV_STATE_ANY || lv_obj_style_get_selector_state(it->selector) == state) &&
                     (part == LV_PART_ANY || lv_obj_style_get_selector_part(it->selector) == part);
        if (match) {
            // The list is the sole owner of a local style, so it is freed before its reference is
            // erased.
            if (it->local)
                delete it->style;
            it = st.erase(it);
        } else {
            ++it;
        }
    }
    lvl::styleChanged(obj);
}

void lv_obj_remove_style_all(lv_obj_t *obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

void lv_obj_report_style_change(lv_style_t *style) {
    (void)style;
    // No record links a style to the objects that use it, so each display is redrawn in full.
    lvl::markLayoutDirty();
    for (lv_disp_t *d : lvl::displays()) {
        lv_area_t a;
        // Corners are inclusive, so a 320 pixel wide display ends at 319.
        lv_area_set(&a, 0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(d) - 1),
                    static_cast<lv_coord_t>(lv_disp_get_ver_res(d) - 1));
        lvl::invalidateArea(d, a);
    }
}

void lv_obj_refresh_style(lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop) {
    (void)part, (void)prop;
    // Refreshes the whole object whatever the part and property.
    lvl::styleChanged(obj);
}

void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    if (!obj)
        return;
    auto &st = ext(obj)->styles;
    lv_style_t *local = nullptr;
    // There is at most one local style per selector, because a new one is made only when this
    // search finds none.
    for (auto &r : st)
        if (r.local && r.selector == selector)
            local = r.style;
    if (!local) {
        local = new lv_style_t();
        lv_style_init(local);
        // Goes to the front, ahead of the shared styles, so it wins at equal state weight. A
        // shared style for a heavier matching state still wins over it.
        st.insert(st.begin(), lvl::StyleRef{local, selector, true});
    }
    lv_style_set_prop(local, prop, value);
    lvl::styleChanged(obj);
}

lv_res_t lv_obj_get_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t *value,
                                     lv_style_selector_t selector) {
    if (!obj)
        return LV_RES_INV;
    // Wants the exact selector and looks at local styles only; state matching, inheritance and
    // defaults play no part, unlike in lv_obj_get_style_prop.
    for (auto &r : ext(obj)->styles)
        if (r.local && r.selector == selector)
            return lv_style_get_prop(r.style, prop, value);
    return LV_RES_INV;
}

bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    if (!obj)
        return false;
    for (auto &r : ext(obj)->styles) {
        // Redraws only if something was removed. A local style left empty stays in the list, where
        // lv_obj_set_local_style_prop can use it again.
        if (r.local && r.selector == selector && lv_style_remove_prop(r.style, prop)) {
            lvl::styleChanged(obj);
            return true;
        }
    }
    return false;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop) {
    return lvl::getProp(obj, part, prop);
}

lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    // The low 16 bits of a selector hold the state and the next 8 the part: 0x020001 splits into
    // state 0x0001 and part 0x020000.
    return static_cast<lv_state_t>(selector & 0xFFFF);
}
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}

// The kind given for a property selects one of these pairs, and so the member of the value that is
// written and read. Setter and getter must use the same member.
#define SETV_NUM(x, v) x.num = (int32_t)(v)
#define SETV_PTR(x, v) x.ptr = (const void *)(v)
#define SETV_COLOR(x, v) x.color = (v)
#define GETV_NUM(type, x) (type)(x.num)
#define GETV_PTR(type, x) (type)(x.ptr)
#define GETV_COLOR(type, x) (x.color)

// Makes three functions per property by pasting names together. For width they are
// lv_style_set_width, lv_obj_set_style_width and lv_obj_get_style_width, all tied to
// LV_STYLE_WIDTH. The getter returns the resolved value, with states, inheritance and defaults
// applied, not just what was set on the object.
#define LV_LITE_STYLE_IMPL(NAME, name, type, kind)                                          \
    void lv_style_set_##name(lv_style_t *style, type value) {                               \
        lv_style_value_t v{};                                                               \
        SETV_##kind(v, value);                                                              \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                       \
    }                                                                                       \
    void lv_obj_set_style_##name(lv_obj_t *obj, type value, lv_style_selector_t selector) { \
        lv_style_value_t v{};                                                               \
        SETV_##kind(v, value);                                                              \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                     \
    }                                                                                       \
    type lv_obj_get_style_##name(const lv_obj_t *obj, uint32_t part) {                      \
        lv_style_value_t v = lvl::getProp(obj, part, LV_STYLE_##NAME);                      \
        return GETV_##kind(type, v);                                                        \
    }
// A property added to this list gets its accessors here, but inheritance and a nonzero default
// still need entries in inheritable and lv_style_prop_get_default.
LV_LITE_STYLE_PROPS(LV_LITE_STYLE_IMPL)
#undef LV_LITE_STYLE_IMPL

void lv_style_set_size(lv_style_t *style, lv_coord_t value) {
    // Width and height share one value, so this makes a square.
    lv_style_set_width(style, value);
    lv_style_set_height(style, value);
}
void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value) {
    // Expands to four separate properties, each taking its own entry towards
    // LV_LITE_STYLE_CAPACITY. A later call for one side overrides just that side.
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value) {
    // The gap is the space between rows and between columns, kept apart from the four side
    // paddings, so lv_style_set_pad_all does not change it.
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector) {
    // The first call creates the local style for this selector if needed and the second reuses it.
    lv_obj_set_style_width(obj, value, selector);
    lv_obj_set_style_height(obj, value, selector);
}
void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector) {
    // Each call reports a style change of its own, so the object is invalidated four times, all
    // for the same area.
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector) {
    // Like its shared counterpart, this leaves the side paddings alone.
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

}  // extern "C"
