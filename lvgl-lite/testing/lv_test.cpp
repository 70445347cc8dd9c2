#include "lv_test.h"

#include "lv_lite_host.h"
#include "widgets/label_private.h"

namespace lvtest {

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
    lv_indev_delete(m_indev);
    lv_lite_headless_delete(m_disp);
}

// Where logical (x, y) is on the panel: how the display shows it, and the frame pointer drivers report in.
static lv_point_t panelPoint(lv_disp_t *disp, lv_coord_t x, lv_coord_t y) {
    lv_coord_t lw = lv_disp_get_hor_res(disp), lh = lv_disp_get_ver_res(disp);
    switch (lv_disp_get_rotation(disp)) {
        case LV_DISP_ROT_90:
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

void Screen::advance(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

void Screen::press(lv_coord_t x, lv_coord_t y) {
    m_point = lv_point_t{x, y};
    m_pressed = true;
    advance(LV_INDEV_DEF_READ_PERIOD);
}

void Screen::release() {
    m_pressed = false;
    advance(LV_INDEV_DEF_READ_PERIOD);
}

void Screen::click(lv_coord_t x, lv_coord_t y, uint32_t holdMs) {
    press(x, y);
    if (holdMs > LV_INDEV_DEF_READ_PERIOD)
        advance(holdMs - LV_INDEV_DEF_READ_PERIOD);
    release();
}

void Screen::drag(lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2, int steps) {
    press(x1, y1);
    for (int i = 1; i <= steps; i++)
        press(static_cast<lv_coord_t>(x1 + (x2 - x1) * i / steps),
              static_cast<lv_coord_t>(y1 + (y2 - y1) * i / steps));
}

const lv_color_t *Screen::render() {
    lv_refr_now(m_disp);
    return lv_lite_headless_pixels(m_disp);
}

uint32_t Screen::pixel(lv_coord_t x, lv_coord_t y) {
    const lv_color_t *px = render();
    lv_coord_t w = lv_disp_get_physical_hor_res(m_disp);
    lv_point_t p = panelPoint(m_disp, x, y);
    return lv_color_to32(px[p.y * w + p.x]) & 0xFFFFFF;
}

bool Screen::savePng(const std::string &path) {
    const lv_color_t *px = render();
    return lv_lite_save_png(path.c_str(), px, lv_disp_get_physical_hor_res(m_disp),
                            lv_disp_get_physical_ver_res(m_disp));
}

static void collect(lv_obj_t *o, const std::string &text, std::vector<lv_obj_t *> &out) {
    if (lv_obj_has_class(o, &lv_label_class)) {
        const char *t = lv_label_get_text(o);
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

lv_obj_t *findByText(lv_obj_t *root, const std::string &text) {
    auto all = findAllByText(root, text);
    return all.empty() ? nullptr : all.front();
}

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

}  // namespace lvtest
