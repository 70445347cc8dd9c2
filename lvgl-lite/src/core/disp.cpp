// Displays: screens and layers, invalidated areas, and the refresh that renders them into the driver's draw
// buffer (rotated in software when asked) and hands them to the flush callback.
#include "internal.h"
#include "widgets/label_private.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using lvl::ext;

namespace {

// State of one display that hangs on its lite pointer, made in lv_disp_drv_register and deleted in
// lv_disp_remove.
struct DispLite {
    std::vector<lv_obj_t *> screens;
    // Clipped to the display, with inclusive corners. While invAll is set the list stays empty, as
    // the whole display is drawn anyway.
    std::vector<lv_area_t> inv;
    bool invAll = false;
    // Holds one stripe in logical orientation before copyOut; kept between stripes so that its
    // memory is reused.
    std::vector<lv_color_t> scratch;
};

std::vector<lv_disp_t *> g_displays;
// Stands in wherever a caller passes a null display; null itself while no display is registered.
lv_disp_t *g_default = nullptr;

DispLite *lite(lv_disp_t *d) {
    return static_cast<DispLite *>(d->lite);
}

// Corners are inclusive: 320 by 240 gives 0, 0, 319, 239. The size is the logical one, after
// rotation.
lv_area_t fullArea(lv_disp_t *d) {
    return lv_area_t{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(d) - 1),
                     static_cast<lv_coord_t>(lv_disp_get_ver_res(d) - 1)};
}

// Makes a screen and turns it into a layer. The new object lands on the default display, so
// lv_disp_drv_register makes d the default before calling this.
lv_obj_t *makeLayer(lv_disp_t *d) {
    lv_obj_t *o = lv_obj_create(nullptr);
    auto &s = lite(d)->screens;
    // Layers are not screens: lv_disp_remove deletes them separately, after the screens list is
    // empty.
    s.erase(std::remove(s.begin(), s.end(), o), s.end());
    // Without styles the layer paints no background over the screen below it, and without the
    // clickable flag it does not take presses meant for that screen.
    lv_obj_remove_style_all(o);
    lv_obj_clear_flag(o, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

// Copies one rendered logical stripe into the driver's buffer in panel orientation; returns the panel area.
lv_area_t copyOut(lv_disp_t *d, const lv_area_t &l, const lv_color_t *src, lv_color_t *dst) {
    lv_disp_drv_t *drv = d->driver;
    lv_coord_t w = lv_area_get_width(&l), h = lv_area_get_height(&l);
    lv_coord_t lw = lv_disp_get_hor_res(d), lh = lv_disp_get_ver_res(d);
    lv_area_t p{};
    // Only sw_rotate turns the pixels here. Without it the stripe is copied as it is and its
    // logical area goes to the driver.
    switch (drv->sw_rotate ? drv->rotated : static_cast<uint32_t>(LV_DISP_ROT_NONE)) {
        case LV_DISP_ROT_NONE:
            std::memcpy(dst, src, sizeof(lv_color_t) * static_cast<size_t>(w) * static_cast<size_t>(h));
            return l;
        case LV_DISP_ROT_180:
            p = lv_area_t{static_cast<lv_coord_t>(lw - 1 - l.x2), static_cast<lv_coord_t>(lh - 1 - l.y2),
                          static_cast<lv_coord_t>(lw - 1 - l.x1), static_cast<lv_coord_t>(lh - 1 - l.y1)};
            break;
        // Example: with lw = 240 the stripe 0, 0 to 239, 9 becomes the panel area 0, 0 to 9, 239.
        case LV_DISP_ROT_90:  // logical (x, y) shows at panel (y, lw - 1 - x)
            p = lv_area_t{l.y1, static_cast<lv_coord_t>(lw - 1 - l.x2), l.y2,
                          static_cast<lv_coord_t>(lw - 1 - l.x1)};
            break;
        default:  // 270: logical (x, y) shows at panel (lh - 1 - y, x)
            p = lv_area_t{static_cast<lv_coord_t>(lh - 1 - l.y2), l.x1,
                          static_cast<lv_coord_t>(lh - 1 - l.y1), l.x2};
            break;
    }
    // For 90 and 270 degrees the panel area is as wide as the stripe is high. The number of pixels
    // stays the same, so the rotated stripe still fits the buffer.
    lv_coord_t pw = lv_area_get_width(&p);
    for (lv_coord_t y = 0; y < h; y++) {
        for (lv_coord_t x = 0; x < w; x++) {
            lv_coord_t lx = l.x1 + x, ly = l.y1 + y, px, py;
            switch (drv->rotated) {
                case LV_DISP_ROT_180:
                    px = lw - 1 - lx;
                    py = lh - 1 - ly;
                    break;
                case LV_DISP_ROT_90:
                    px = ly;
                    py = lw - 1 - lx;
                    break;
                default:
                    px = lh - 1 - ly;
                    py = lx;
                    break;
            }
            // Both sides are packed without gaps, each with its own row width. In the 90 degree
            // example above, logical (0, 0) shows at panel (0, 239) and goes to index 239 * 10 =
            // 2390.
            dst[(py - p.y1) * pw + (px - p.x1)] = src[y * w + x];
        }
    }
    return p;
}

// Draws the area in stripes of as many whole rows as the draw buffer holds: 3200 pixels and a
// width of 320 give 10 rows each. lastArea marks the final area of the refresh, so the driver can
// tell when the picture is complete.
void renderArea(lv_disp_t *d, const lv_area_t &area, bool lastArea) {
    lv_disp_drv_t *drv = d->driver;
    lv_disp_draw_buf_t *db = drv->draw_buf;
    if (!db || !db->buf1 || db->size == 0)
        return;
    lv_coord_t w = lv_area_get_width(&area);
    // A narrow area would give more rows than a coordinate holds.
    lv_coord_t rows = static_cast<lv_coord_t>(
        std::min<uint32_t>(std::max<uint32_t>(1, db->size / static_cast<uint32_t>(w)), LV_COORD_MAX));
    if (static_cast<uint32_t>(w) > db->size)
        return;  // buffer narrower than one row: nothing sensible to do
    DispLite *dl = lite(d);
    for (lv_coord_t y = area.y1; y <= area.y2; y = static_cast<lv_coord_t>(y + rows)) {
        // The last stripe may be shorter, as it ends at the lower edge of the area.
        lv_area_t s{area.x1, y, area.x2, static_cast<lv_coord_t>(std::min<int>(area.y2, y + rows - 1))};
        size_t n = lv_area_get_size(&s);
        dl->scratch.resize(n);
        // White is what remains where neither the screen nor a layer draws, for example after the
        // active screen was deleted.
        lv_color_t white = lv_color_white();
        std::fill(dl->scratch.begin(), dl->scratch.begin() + static_cast<long>(n), white);
        lvl::DrawCtx ctx{dl->scratch.data(), s, s};
        // Painted from back to front: the active screen, then the top layer, then the system layer
        // over both.
        if (d->act_scr)
            lvl::drawObj(ctx, d->act_scr, LV_OPA_COVER);
        lvl::drawObj(ctx, d->top_layer, LV_OPA_COVER);
        lvl::drawObj(ctx, d->sys_layer, LV_OPA_COVER);
        // Single buffer: wait until the panel took the previous part, as LVGL does.
        while (db->flushing) {
            // The flag is cleared by lv_disp_flush_ready. Without a wait_cb this loop spins until
            // that call comes from elsewhere.
            if (drv->wait_cb)
                drv->wait_cb(drv);
        }
        // Has to come after the wait: the panel may still be reading buf1, while drawing into
        // scratch could go on meanwhile.
        lv_area_t p = copyOut(d, s, dl->scratch.data(), static_cast<lv_color_t *>(db->buf1));
        bool last = lastArea && s.y2 == area.y2;
        // All flags are set before flush_cb, because a driver may call lv_disp_flush_is_last and
        // lv_disp_flush_ready from inside it.
        db->flushing = 1;
        db->flushing_last = last;
        db->last_area = lastArea;
        db->last_part = s.y2 == area.y2;
        db->buf_act = db->buf1;
        if (drv->flush_cb)
            drv->flush_cb(drv, &p, static_cast<lv_color_t *>(db->buf1));
        else
            db->flushing = 0;
    }
}

// Walks the tree with parents before children and appends one line per shown text. A hidden object
// ends the walk for its whole subtree.
void collectTexts(lv_obj_t *obj, std::string &out) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    std::string shown;
    if (lv_obj_has_class(obj, &lv_label_class)) {
        std::vector<lvl::TextLine> lines;
        lvl::labelShown(obj, &shown, &lines);
    } else if (lv_obj_has_class(obj, &lv_img_class)) {
        const void *src = lv_img_get_src(obj);
        // Only a file source is a readable path; for other kinds the pointer must not be read as a
        // file name.
        if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE)
            shown = std::string("image:") + static_cast<const char *>(src);
    }
    // An object that is not visible adds no line itself, but its children are still visited.
    if (!shown.empty() && lv_obj_is_visible(obj)) {
        // Four ints of up to 11 characters, their separators and the final zero need 49 bytes.
        char place[64];
        std::snprintf(place, sizeof(place), "%d %d %d %d\t", obj->coords.x1, obj->coords.y1, obj->coords.x2,
                      obj->coords.y2);
        out += place;
        // A line break inside a text is written as two characters, so each entry stays on one
        // line.
        for (char c : shown) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        out += '\n';
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++)
        collectTexts(lv_obj_get_child(obj, static_cast<int32_t>(i)), out);
}

// Host simulation: with LV_LITE_TEXT_FILE set, each refresh that drew something leaves the texts on the
// panel in that file (screen, then top and system layer), so a run driven from outside can read what the
// user reads. One visible label a line, "x1 y1 x2 y2<TAB>text" with line breaks as "\n", and each picture
// from a file as "image:" and its source; replaced whole.
void writeShownTexts(lv_disp_t *d) {
    const char *path = std::getenv("LV_LITE_TEXT_FILE");
    if (path == nullptr || *path == '\0')
        return;
    std::string out;
    if (d->act_scr)
        collectTexts(d->act_scr, out);
    collectTexts(d->top_layer, out);
    collectTexts(d->sys_layer, out);
    // Written under another name and then renamed, so a reader does not meet a half-written file.
    const std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Closing can report a late write error. The rename happens only if writing and closing both
    // worked; otherwise the previous file stays in place.
    if (std::fclose(f) == 0 && written)
        std::rename(tmp.c_str(), path);
}

}  // namespace

namespace lvl {

std::vector<lv_disp_t *> &displays() {
    return g_displays;
}
std::vector<lv_obj_t *> &screensOf(lv_disp_t *disp) {
    return lite(disp)->screens;
}

// Clears each pointer the displays hold to a deleted screen or layer. lv_disp_remove deletes
// screens until the list is empty, so deleting a screen has to shorten this list or that loop
// would not end.
void screenDeleted(lv_obj_t *scr) {
    for (lv_disp_t *d : g_displays) {
        auto &s = lite(d)->screens;
        s.erase(std::remove(s.begin(), s.end(), scr), s.end());
        if (d->act_scr == scr)
            d->act_scr = nullptr;
        if (d->prev_scr == scr)
            d->prev_scr = nullptr;
        if (d->scr_to_load == scr)
            d->scr_to_load = nullptr;
        if (d->top_layer == scr)
            d->top_layer = nullptr;
        if (d->sys_layer == scr)
            d->sys_layer = nullptr;
    }
}

// Notes an area for the next refresh. An overlap with a noted area grows that one to the box
// around both: 0, 0, 9, 9 and 5, 5, 19, 19 become 0, 0, 19, 19.
void invalidateArea(lv_disp_t *d, const lv_area_t &area) {
    DispLite *dl = lite(d);
    if (dl->invAll)
        return;
    lv_area_t full = fullArea(d), a;
    // Parts outside the display are cut off, and an area wholly outside needs no drawing.
    if (!_lv_area_intersect(&a, &area, &full))
        return;
    for (lv_area_t &e : dl->inv) {
        lv_area_t tmp;
        if (_lv_area_intersect(&tmp, &a, &e)) {  // overlapping: draw the union once
            e.x1 = std::min(e.x1, a.x1);
            e.y1 = std::min(e.y1, a.y1);
            e.x2 = std::max(e.x2, a.x2);
            e.y2 = std::max(e.y2, a.y2);
            // The grown area is not compared with the others again; refreshDisplay drops those it
            // has come to cover.
            return;
        }
    }
    // Keeps the list and its search short: with 32 separate areas noted, one more makes the whole
    // display due.
    if (dl->inv.size() >= 32) {
        dl->invAll = true;
        dl->inv.clear();
        return;
    }
    dl->inv.push_back(a);
}

// Draws what is due on one display; called by its refresh timer and by lv_refr_now. With nothing
// invalidated it draws nothing and leaves the text file alone.
void refreshDisplay(lv_disp_t *d) {
    // Done before the areas are taken, so what the layout invalidates is still drawn in this run.
    if (layoutDirty())
        layoutAll();
    DispLite *dl = lite(d);
    std::vector<lv_area_t> areas;
    // With full_refresh the driver wants complete pictures, so even one small area makes
    // everything due.
    if (d->driver->full_refresh && (dl->invAll || !dl->inv.empty()))
        dl->invAll = true;
    if (dl->invAll)
        areas.push_back(fullArea(d));
    else
        areas.swap(dl->inv);
    // Reset before drawing, so that an area invalidated while drawing is kept for the next refresh
    // instead of being lost.
    dl->invAll = false;
    dl->inv.clear();
    // Areas that grew into each other after merging are drawn once.
    for (size_t i = 0; i < areas.size(); i++) {
        bool covered = false;
        // An area inside a larger one is dropped. Of two equal areas only the later goes, as j < i
        // holds for just one of them; without that both would vanish.
        for (size_t j = 0; j < areas.size() && !covered; j++)
            covered = j != i && _lv_area_is_in(&areas[i], &areas[j], 0) &&
                      (lv_area_get_size(&areas[i]) < lv_area_get_size(&areas[j]) || j < i);
        if (covered)
            areas.erase(areas.begin() + static_cast<long>(i--));
    }
    for (size_t i = 0; i < areas.size(); i++) renderArea(d, areas[i], i + 1 == areas.size());
    if (!areas.empty())
        writeShownTexts(d);
}

void refrTimerCb(lv_timer_t *t) {
    refreshDisplay(static_cast<lv_disp_t *>(t->user_data));
}

}  // namespace lvl

extern "C" {

// The size counts pixels, not bytes. The second buffer is only stored here; renderArea draws
// through buf1 alone.
void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt) {
    std::memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    draw_buf->size = size_in_px_cnt;
}

// Fills in defaults and clears the rest, so it must run before the caller sets callbacks, draw
// buffer or resolution.
void lv_disp_drv_init(lv_disp_drv_t *driver) {
    std::memset(driver, 0, sizeof(*driver));
    driver->hor_res = 320;
    driver->ver_res = 240;
    driver->physical_hor_res = -1;
    driver->physical_ver_res = -1;
    driver->antialiasing = 1;
    driver->dpi = LV_DPI_DEF;
    driver->color_chroma_key = lv_color_hex(0x00FF00);
}

// Keeps the driver's pointer, not a copy: the record and its draw buffer must live as long as the
// display, and later changes to it take effect directly.
lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver) {
    lv_init();
    auto *d = new lv_disp_t();
    d->driver = driver;
    d->lite = new DispLite();
    g_displays.push_back(d);
    lv_disp_t *oldDefault = g_default;
    g_default = d;  // screens and layers below belong to this display
    d->refr_timer = lv_timer_create(lvl::refrTimerCb, LV_DISP_DEF_REFR_PERIOD, d);
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = makeLayer(d);
    d->sys_layer = makeLayer(d);
    // The first display registered stays the default; later ones are the default only while their
    // screens are made.
    if (oldDefault)
        g_default = oldDefault;
    lvl::markLayoutDirty();
    // Nothing is on the panel yet, so the first refresh draws everything.
    lite(d)->invAll = true;
    return d;
}

// Size and rotation may differ with the new driver, so layout and picture are both redone.
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv) {
    disp->driver = new_drv;
    lvl::markLayoutDirty();
    lite(disp)->invAll = true;
}

// Takes the display apart while it is still in g_displays, because screenDeleted looks there for
// the pointers to clear. An unknown display is ignored.
void lv_disp_remove(lv_disp_t *disp) {
    auto it = std::find(g_displays.begin(), g_displays.end(), disp);
    if (it == g_displays.end())
        return;
    while (!lite(disp)->screens.empty()) lv_obj_del(lite(disp)->screens.back());
    if (disp->top_layer)
        lv_obj_del(disp->top_layer);
    if (disp->sys_layer)
        lv_obj_del(disp->sys_layer);
    // The timer carries the display as its user data, so it must go before the display does.
    lv_timer_del(disp->refr_timer);
    // Input devices outlive the display and must not keep a pointer to it.
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i))
        if (i->driver->disp == disp)
            i->driver->disp = nullptr;
    // Searched again, as deleting objects can run event handlers that change the list and make the
    // earlier iterator invalid.
    g_displays.erase(std::find(g_displays.begin(), g_displays.end(), disp));
    if (g_default == disp)
        g_default = g_displays.empty() ? nullptr : g_displays.front();
    delete lite(disp);
    delete disp;
}

void lv_disp_set_default(lv_disp_t *disp) {
    g_default = disp;
}
lv_disp_t *lv_disp_get_default(void) {
    return g_default;
}

// Null starts the walk at the first display; the last one, or one that is not registered, gives
// null.
lv_disp_t *lv_disp_get_next(lv_disp_t *disp) {
    if (!disp)
        return g_displays.empty() ? nullptr : g_displays.front();
    auto it = std::find(g_displays.begin(), g_displays.end(), disp);
    if (it == g_displays.end() || ++it == g_displays.end())
        return nullptr;
    return *it;
}

// Width as the widgets see it: a 320 by 240 panel turned by 90 or 270 degrees is 240 wide. This
// does not depend on sw_rotate.
lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    if (!disp)
        return 0;
    bool swap = disp->driver->rotated == LV_DISP_ROT_90 || disp->driver->rotated == LV_DISP_ROT_270;
    return swap ? disp->driver->ver_res : disp->driver->hor_res;
}
lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    if (!disp)
        return 0;
    bool swap = disp->driver->rotated == LV_DISP_ROT_90 || disp->driver->rotated == LV_DISP_ROT_270;
    return swap ? disp->driver->hor_res : disp->driver->ver_res;
}
// The panel's own width without the swap for rotation, read from hor_res and not from the driver's
// physical_hor_res field.
lv_coord_t lv_disp_get_physical_hor_res(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->driver->hor_res : 0;
}
lv_coord_t lv_disp_get_physical_ver_res(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->driver->ver_res : 0;
}
lv_coord_t lv_disp_get_dpi(const lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? static_cast<lv_coord_t>(disp->driver->dpi) : LV_DPI_DEF;
}
// Scales a length given for 160 dpi, rounded to the nearest pixel: 10 at 130 dpi gives 1380 / 160
// = 8. A nonzero length gives at least 1, so thin lines do not vanish.
lv_coord_t lv_disp_dpx(const lv_disp_t *disp, lv_coord_t n) {
    return n == 0 ? 0 : static_cast<lv_coord_t>(LV_MAX(((lv_disp_get_dpi(disp) * n + 80) / 160), 1));
}

// Stored in the driver record, where the size getters and copyOut read it. A quarter turn swaps
// width and height, so the layout must be redone too.
void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation) {
    if (!disp)
        disp = g_default;
    if (!disp)
        return;
    disp->driver->rotated = rotation;
    lvl::markLayoutDirty();
    lite(disp)->invAll = true;
}
lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? static_cast<lv_disp_rot_t>(disp->driver->rotated) : LV_DISP_ROT_NONE;
}

// For the driver to call once it no longer reads the buffer; renderArea then overwrites it with
// the next stripe.
void lv_disp_flush_ready(lv_disp_drv_t *disp_drv) {
    disp_drv->draw_buf->flushing = 0;
    disp_drv->draw_buf->flushing_last = 0;
}
// To be asked before lv_disp_flush_ready, which clears the flag.
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv) {
    return disp_drv->draw_buf->flushing_last;
}

lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->act_scr : nullptr;
}
lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->prev_scr : nullptr;
}
lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->top_layer : nullptr;
}
lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? disp->sys_layer : nullptr;
}

void lv_disp_load_scr(lv_obj_t *scr) {
    lv_scr_load_anim(scr, LV_SCR_LOAD_ANIM_NONE, 0, 0, false);
}

// Every load completes at once; the animation kinds are accepted and not played.
void lv_scr_load_anim(lv_obj_t *scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay,
                      bool auto_del) {
    (void)anim_type, (void)time, (void)delay;
    if (!scr)
        return;
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (!d)
        return;
    lv_obj_t *old = d->act_scr;
    // Loading the screen that is already active sends no events and redraws nothing.
    if (old == scr)
        return;
    if (old)
        lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // Switched between the two load events, so a handler of LV_EVENT_SCREEN_LOADED already finds
    // the new screen active.
    d->act_scr = scr;
    d->prev_scr = nullptr;
    lvl::markLayoutDirty();
    lite(d)->invAll = true;
    lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    // A handler of the events above may have deleted the old screen, so it is checked before it is
    // used again.
    if (old && lv_obj_is_valid(old)) {
        lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
        if (auto_del)
            lv_obj_del(old);
    }
}

uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    return disp ? lv_tick_elaps(disp->last_activity_time) : 0;
}
void lv_disp_trig_activity(lv_disp_t *disp) {
    if (!disp)
        disp = g_default;
    if (disp)
        disp->last_activity_time = lv_tick_get();
}

// Draws at once instead of waiting for the refresh timer; null means every display, not the
// default one.
void lv_refr_now(lv_disp_t *disp) {
    if (disp) {
        lvl::refreshDisplay(disp);
        return;
    }
    for (lv_disp_t *d : g_displays) lvl::refreshDisplay(d);
}

lv_obj_t *lv_scr_act(void) {
    return lv_disp_get_scr_act(nullptr);
}
lv_obj_t *lv_layer_top(void) {
    return lv_disp_get_layer_top(nullptr);
}
lv_obj_t *lv_layer_sys(void) {
    return lv_disp_get_layer_sys(nullptr);
}
void lv_scr_load(lv_obj_t *scr) {
    lv_disp_load_scr(scr);
}

}  // extern "C"
