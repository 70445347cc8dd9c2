/*
 * Runs the toolkit on a headless display, plays a pointer and inspects the resulting objects and
 * pixels. A Screen holds the pointer's point and state; its input methods change them and let time
 * pass, so that the toolkit polls them through the read callback. Callers use logical coordinates,
 * and one mapping turns them into panel coordinates for both input and pixels. The free functions
 * search the object tree for text and work out where text and pictures really appear, settling the
 * layout before they measure.
 */
#include "lv_test.h"

#include "lv_lite_host.h"
#include "widgets/label_private.h"

#include <cmath>

namespace lvtest {

// The display comes first because the pointer driver refers to it. The driver keeps this Screen's
// address, so a Screen must stay in place while it lives.
Screen::Screen(lv_coord_t hor, lv_coord_t ver, lv_disp_rot_t rotation) {
    lv_init();
    m_disp = lv_lite_headless_create(hor, ver, rotation);
    lv_disp_set_default(m_disp);
    lv_indev_drv_init(&m_indevDrv);
    m_indevDrv.type = LV_INDEV_TYPE_POINTER;
    m_indevDrv.read_cb = read;
    m_indevDrv.user_data = this;
    m_indevDrv.disp = m_disp;
    m_indev = lv_indev_drv_register(&m_indevDrv);
}

Screen::~Screen() {
    // The pointer goes before the display it is attached to.
    lv_indev_delete(m_indev);
    lv_lite_headless_delete(m_disp);
}

// Where logical (x, y) is on the panel: how the display shows it, and the frame pointer drivers report in.
static lv_point_t panelPoint(lv_disp_t *disp, lv_coord_t x, lv_coord_t y) {
    lv_coord_t lw = lv_disp_get_hor_res(disp), lh = lv_disp_get_ver_res(disp);
    switch (lv_disp_get_rotation(disp)) {
        case LV_DISP_ROT_90:
            // On a logical screen of 320 x 240, point (10, 20) becomes (20, 309) here, (309, 219)
            // at 180 degrees and (219, 10) at 270.
            return {y, static_cast<lv_coord_t>(lw - 1 - x)};
        case LV_DISP_ROT_180:
            return {static_cast<lv_coord_t>(lw - 1 - x), static_cast<lv_coord_t>(lh - 1 - y)};
        case LV_DISP_ROT_270:
            return {static_cast<lv_coord_t>(lh - 1 - y), x};
        default:
            return {x, y};
    }
}

void Screen::read(lv_indev_drv_t *drv, lv_indev_data_t *data) {
    auto *self = static_cast<Screen *>(drv->user_data);
    data->point = panelPoint(self->m_disp, self->m_point.x, self->m_point.y);
    data->state = self->m_pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
}

// Moves the clock in steps of 5 ms and runs the timers after each, so that animations and input
// polling go through their stages. Times are rounded up: 12 gives 15 ms.
void Screen::advance(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

void Screen::press(lv_coord_t x, lv_coord_t y) {
    m_point = lv_point_t{x, y};
    m_pressed = true;
    // Waits one read period so that the toolkit polls the new state before the method returns.
    advance(LV_INDEV_DEF_READ_PERIOD);
}

void Screen::release() {
    m_pressed = false;
    advance(LV_INDEV_DEF_READ_PERIOD);
}

void Screen::click(lv_coord_t x, lv_coord_t y, uint32_t holdMs) {
    press(x, y);
    // The press has already taken one read period. With a period of 30 and holdMs 100, another 70
    // ms pass.
    if (holdMs > LV_INDEV_DEF_READ_PERIOD)
        advance(holdMs - LV_INDEV_DEF_READ_PERIOD);
    release();
}

// Moves in equal steps, from 10 to 50 in 4 steps by way of 20, 30 and 40. The pointer stays
// pressed at the end, so the caller has to release it.
void Screen::drag(lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2, int steps) {
    press(x1, y1);
    for (int i = 1; i <= steps; i++)
        press(static_cast<lv_coord_t>(x1 + (x2 - x1) * i / steps),
              static_cast<lv_coord_t>(y1 + (y2 - y1) * i / steps));
}

// Draws what is pending and returns the display's own pixels, laid out as on the panel and not
// turned to the logical view.
const lv_color_t *Screen::render() {
    lv_refr_now(m_disp);
    return lv_lite_headless_pixels(m_disp);
}

uint32_t Screen::pixel(lv_coord_t x, lv_coord_t y) {
    const lv_color_t *px = render();
    lv_coord_t w = lv_disp_get_physical_hor_res(m_disp);
    lv_point_t p = panelPoint(m_disp, x, y);
    // Rows are as long as the physical width, which differs from the logical one at 90 and 270
    // degrees. The mask drops the alpha byte and leaves 0xRRGGBB.
    return lv_color_to32(px[p.y * w + p.x]) & 0xFFFFFF;
}

bool Screen::savePng(const std::string &path) {
    const lv_color_t *px = render();
    return lv_lite_save_png(path.c_str(), px, lv_disp_get_physical_hor_res(m_disp),
                            lv_disp_get_physical_ver_res(m_disp));
}

// Unlike savePng, which writes the panel's layout, this looks up each logical pixel on the panel,
// so that the picture is upright in any rotation.
bool Screen::saveLogicalPng(const std::string &path) {
    render();
    const lv_coord_t w = lv_disp_get_hor_res(m_disp), h = lv_disp_get_ver_res(m_disp);
    std::vector<lv_color_t> logical(static_cast<size_t>(w) * h);
    const lv_color_t *px = lv_lite_headless_pixels(m_disp);
    const lv_coord_t pw = lv_disp_get_physical_hor_res(m_disp);
    for (lv_coord_t y = 0; y < h; y++)
        for (lv_coord_t x = 0; x < w; x++) {
            const lv_point_t p = panelPoint(m_disp, x, y);
            logical[static_cast<size_t>(y) * w + x] = px[p.y * pw + p.x];
        }
    return lv_lite_save_png(path.c_str(), logical.data(), w, h);
}

static void collect(lv_obj_t *o, const std::string &text, std::vector<lv_obj_t *> &out) {
    if (lv_obj_has_class(o, &lv_label_class)) {
        const char *t = lv_label_get_text(o);
        // Either the label's full text or the text as displayed may match, so a shortened label is
        // found by both.
        if ((t && text == t) || shownText(o) == text)
            out.push_back(o);
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(o); i++)
        collect(lv_obj_get_child(o, static_cast<int32_t>(i)), text, out);
}

std::vector<lv_obj_t *> findAllByText(lv_obj_t *root, const std::string &text) {
    std::vector<lv_obj_t *> out;
    if (root)
        collect(root, text, out);
    return out;
}

// Returns the first match with parents before children, or null if there is none. Hidden labels
// are found too.
lv_obj_t *findByText(lv_obj_t *root, const std::string &text) {
    auto all = findAllByText(root, text);
    return all.empty() ? nullptr : all.front();
}

// For a label, the text as laid out. For other objects, the texts of their children that aren't
// hidden, joined by line breaks: "A", a hidden "B" and "C" give "A\nC".
std::string shownText(lv_obj_t *obj) {
    lv_obj_update_layout(obj);
    if (lv_obj_has_class(obj, &lv_label_class)) {
        std::string s;
        std::vector<lvl::TextLine> lines;
        lvl::labelShown(obj, &s, &lines);
        return s;
    }
    std::string out;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++) {
        lv_obj_t *c = lv_obj_get_child(obj, static_cast<int32_t>(i));
        if (lv_obj_has_flag(c, LV_OBJ_FLAG_HIDDEN))
            continue;
        std::string t = shownText(c);
        if (t.empty())
            continue;
        if (!out.empty())
            out += "\n";
        out += t;
    }
    return out;
}

bool isShown(const lv_obj_t *obj) {
    lv_obj_update_layout(obj);
    return lv_obj_is_visible(obj);
}

lv_point_t centreOf(lv_obj_t *obj) {
    lv_obj_update_layout(obj);
    return lv_point_t{static_cast<lv_coord_t>((obj->coords.x1 + obj->coords.x2) / 2),
                      static_cast<lv_coord_t>((obj->coords.y1 + obj->coords.y2) / 2)};
}

// Cuts the object's area down by each ancestor in turn, except those that let children overflow.
// *out is written only when something is left.
bool visibleArea(const lv_obj_t *obj, lv_area_t *out) {
    lv_obj_update_layout(obj);
    if (!lv_obj_is_visible(obj))
        return false;
    lv_area_t a = obj->coords;
    for (const lv_obj_t *p = lv_obj_get_parent(obj); p; p = lv_obj_get_parent(p)) {
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE))
            continue;
        if (!_lv_area_intersect(&a, &a, &p->coords))
            return false;
    }
    *out = a;
    return true;
}

bool textArea(const lv_obj_t *label, lv_area_t *out) {
    lv_obj_update_layout(label);
    std::string shown;
    std::vector<lvl::TextLine> lines;
    lvl::labelShown(label, &shown, &lines);
    if (shown.empty() || lines.empty())
        return false;
    lv_area_t c;
    lv_obj_get_content_coords(label, &c);
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_coord_t lineH = lv_font_get_line_height(font);
    const lv_coord_t space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    lv_coord_t width = 0;
    // The widest line sets the width. Two lines of 16 with a space of 4 give a height of 36.
    for (const auto &ln : lines) width = LV_MAX(width, ln.width);
    const lv_coord_t height = static_cast<lv_coord_t>(lines.size() * lineH + (lines.size() - 1) * space);
    const lv_coord_t room = lv_area_get_width(&c);
    lv_coord_t x1 = c.x1;
    const lv_label_long_mode_t mode = lv_label_get_long_mode(label);
    const bool moving = (mode == LV_LABEL_LONG_SCROLL || mode == LV_LABEL_LONG_SCROLL_CIRCULAR) && width > room;
    const lv_text_align_t align = lv_obj_get_style_text_align(label, LV_PART_MAIN);
    if (!moving && align == LV_TEXT_ALIGN_CENTER)
        x1 = static_cast<lv_coord_t>(c.x1 + (room - width) / 2);
    else if (!moving && align == LV_TEXT_ALIGN_RIGHT)
        x1 = static_cast<lv_coord_t>(c.x2 + 1 - width);
    if (moving)  // a moving text stays inside its label
        width = room;
    *out = lv_area_t{x1, c.y1, static_cast<lv_coord_t>(x1 + width - 1), static_cast<lv_coord_t>(c.y1 + height - 1)};
    return true;
}

// Modes that shorten or move a long text on purpose don't count as cut. The top needs no check, as
// textArea starts at the content's top.
bool textCut(const lv_obj_t *label) {
    const lv_label_long_mode_t mode = lv_label_get_long_mode(label);
    if (mode == LV_LABEL_LONG_DOT || mode == LV_LABEL_LONG_SCROLL || mode == LV_LABEL_LONG_SCROLL_CIRCULAR)
        return false;
    lv_area_t text, c;
    if (!textArea(label, &text))
        return false;
    lv_obj_get_content_coords(label, &c);
    return text.x1 < c.x1 || text.x2 > c.x2 || text.y2 > c.y2;
}

// Stricter than textCut: the whole text has to fit without dots or movement.
bool textFitsUnmoved(const lv_obj_t *label) {
    lv_obj_update_layout(label);
    std::string shown;
    std::vector<lvl::TextLine> lines;
    lvl::labelShown(label, &shown, &lines);
    const char *text = lv_label_get_text(label);
    // A shortened text would pass the size check below, so it is compared with the full text
    // first.
    if (lv_label_get_long_mode(label) == LV_LABEL_LONG_DOT && shown != (text ? text : ""))
        return false;
    if (lines.empty())
        return true;
    lv_area_t c;
    lv_obj_get_content_coords(label, &c);
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const lv_coord_t space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    lv_coord_t width = 0;
    for (const auto &ln : lines) width = LV_MAX(width, ln.width);
    const lv_coord_t height =
        static_cast<lv_coord_t>(lines.size() * lv_font_get_line_height(font) + (lines.size() - 1) * space);
    return width <= lv_area_get_width(&c) && height <= lv_area_get_height(&c);
}

// Gives the picture's area after zooming, which may differ from the object's. Symbols are text and
// have none.
bool pictureArea(const lv_obj_t *img, lv_area_t *out) {
    lv_obj_t *o = const_cast<lv_obj_t *>(img);
    const void *src = lv_img_get_src(o);
    if (!src || lv_img_src_get_type(src) == LV_IMG_SRC_SYMBOL)
        return false;
    lv_obj_update_layout(img);
    int picW = 0, picH = 0;
    if (lv_obj_check_type(img, &lv_gif_class)) {  // an animation is as large as its frames
        picW = lv_obj_get_content_width(img);
        picH = lv_obj_get_content_height(img);
    } else {
        auto pic = lvl::decodeImage(src);
        if (!pic)
            return false;
        picW = pic->w;
        picH = pic->h;
    }
    if (picW <= 0 || picH <= 0)
        return false;
    lv_area_t c;
    lv_obj_get_content_coords(img, &c);
    const float z = lv_img_get_zoom(o) / 256.0f;
    lv_point_t pivot;
    lv_img_get_pivot(o, &pivot);
    // The pivot stays in place while the rest scales around it. With c.x1 0, pivot 50, a width of
    // 100 and zoom 128, z is 0.5 and ox is 25, so x runs from 25 to 74.
    const float ox = c.x1 + pivot.x - pivot.x * z, oy = c.y1 + pivot.y - pivot.y * z;
    // Pixels whose centre the scaled picture covers (a zoomed edge pixel is only partly covered).
    *out = lv_area_t{static_cast<lv_coord_t>(std::lround(ox)), static_cast<lv_coord_t>(std::lround(oy)),
                     static_cast<lv_coord_t>(std::lround(ox + picW * z) - 1),
                     static_cast<lv_coord_t>(std::lround(oy + picH * z) - 1)};
    return true;
}

// Tells whether a press would have an effect. The clickable flag alone isn't enough: the object
// must be one of the widgets listed, or have a handler for a press-related event.
bool pressable(const lv_obj_t *obj) {
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE))
        return false;
    for (const lv_obj_class_t *cls : {&lv_slider_class, &lv_switch_class, &lv_checkbox_class, &lv_textarea_class})
        if (lv_obj_check_type(obj, cls))
            return true;
    for (const auto &e : lvl::ext(obj)->events) {
        switch (e->filter) {
            // A handler for all events receives presses as well, so it counts.
            case LV_EVENT_ALL:
            case LV_EVENT_PRESSED:
            case LV_EVENT_PRESSING:
            case LV_EVENT_SHORT_CLICKED:
            case LV_EVENT_LONG_PRESSED:
            case LV_EVENT_CLICKED:
            case LV_EVENT_RELEASED:
            case LV_EVENT_VALUE_CHANGED:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace lvtest
