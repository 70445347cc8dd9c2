// Private parts of lvgl-lite shared by its source files. Everything runs on the GUI thread only.
#pragma once

#include "lvgl.h"

#include <memory>
#include <string>
#include <vector>

// Where drive "S:" lives on the device; mapped through the device root on a host.
#ifndef LV_LITE_FS_STDIO_LETTER
#define LV_LITE_FS_STDIO_LETTER 'S'
#endif
#ifndef LV_LITE_FS_STDIO_PATH
#define LV_LITE_FS_STDIO_PATH "/usr/bin/Tessaron/resistive_img_png/"
#endif

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void *user_data;
    lv_event_code_t filter;
};

namespace lvl {

struct StyleRef {
    lv_style_t *style;
    lv_style_selector_t selector;
    bool local;
};

// What LVGL keeps in its private object attributes.
struct ObjExt {
    std::vector<lv_obj_t *> children;
    std::vector<StyleRef> styles;  // highest priority first: local styles, then the latest added
    std::vector<std::unique_ptr<lv_event_dsc_t>> events;
    lv_coord_t scroll_x = 0;  // how far the content is moved left / up
    lv_coord_t scroll_y = 0;
    lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    lv_coord_t ext_click = 0;
    lv_disp_t *disp = nullptr;  // set on screens and layers
    bool deleting = false;
};

inline ObjExt *ext(const lv_obj_t *obj) {
    return static_cast<ObjExt *>(obj->spec_attr);
}

// ---- core
bool initialized();
void registerObj(lv_obj_t *obj);
void unregisterObj(lv_obj_t *obj);

// ---- styles
lv_style_value_t getProp(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);
void styleChanged(lv_obj_t *obj);
void freeLocalStyles(lv_obj_t *obj);
void themeApply(lv_obj_t *obj);

// ---- layout
void markLayoutDirty();
bool layoutDirty();
void layoutAll();
lv_coord_t contentWidthOf(const lv_obj_t *obj);
// Width a widget may use for its own content while it is measured (-1: as wide as it likes).
lv_coord_t &selfSizeMaxWidth();
lv_coord_t contentHeightOf(const lv_obj_t *obj);
// Scrolls without bounds; sends LV_EVENT_SCROLL and redraws.
void scrollByRaw(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy);

// ---- events
void markEventsDeleted(lv_obj_t *obj);
lv_res_t classEvent(const lv_obj_class_t *class_p, lv_event_t *e);

// ---- display and refresh
void invalidateArea(lv_disp_t *disp, const lv_area_t &area);
void refreshDisplay(lv_disp_t *disp);
void refrTimerCb(lv_timer_t *t);
std::vector<lv_disp_t *> &displays();
std::vector<lv_obj_t *> &screensOf(lv_disp_t *disp);
void screenDeleted(lv_obj_t *scr);

// ---- input
void indevObjDeleted(lv_obj_t *obj);
void deinitIndevs();

// ---- timers
void deinitTimers();
void cancelTimersWithUserData(lv_timer_cb_t cb, void *user_data);

// ---- drawing
struct DrawCtx {
    lv_color_t *buf;
    lv_area_t bufArea;  // absolute coordinates the buffer covers
    lv_area_t clip;     // where drawing may happen, inside bufArea
};

inline uint16_t toRgb565(lv_color_t c) {
    return static_cast<uint16_t>((c.full >> 8) | (c.full << 8));
}
inline lv_color_t fromRgb565(uint16_t v) {
    lv_color_t c;
    c.full = static_cast<uint16_t>((v >> 8) | (v << 8));
    return c;
}
void blendPixel(lv_color_t &dst, lv_color_t src, uint8_t opa);
void drawRect(DrawCtx &ctx, const lv_area_t &area, lv_coord_t radius, lv_color_t color, lv_opa_t opa);
void drawBorder(DrawCtx &ctx, const lv_area_t &area, lv_coord_t radius, lv_coord_t width,
                lv_border_side_t side, lv_color_t color, lv_opa_t opa);
// Coverage (0..255) of pixel (x, y) by a rounded rectangle.
uint8_t roundedCoverage(const lv_area_t &a, lv_coord_t radius, lv_coord_t x, lv_coord_t y);
void drawGlyph(DrawCtx &ctx, lv_coord_t x, lv_coord_t y, const lv_font_glyph_dsc_t &g, const uint8_t *bitmap,
               lv_color_t color, lv_opa_t opa);

struct TextStyle {
    const lv_font_t *font;
    lv_color_t color;
    lv_opa_t opa;
    lv_coord_t letterSpace;
    lv_coord_t lineSpace;
    lv_text_align_t align;
    lv_text_flag_t flags;
};
struct TextLine {
    uint32_t start;
    uint32_t end;
    lv_coord_t width;
};
std::vector<TextLine> breakLines(const char *text, const lv_font_t *font, lv_coord_t letterSpace,
                                 lv_coord_t maxWidth, lv_text_flag_t flags);
lv_coord_t lineWidth(const char *text, uint32_t start, uint32_t end, const lv_font_t *font,
                     lv_coord_t letterSpace, lv_text_flag_t flags);
// Draws the text in the area (x offset for scrolling labels), clipped to ctx.clip.
void drawText(DrawCtx &ctx, const lv_area_t &area, const char *text, const TextStyle &st, lv_coord_t ofsX,
              lv_coord_t ofsY, const std::vector<TextLine> *lines = nullptr);

// RGBA pixels of a decoded picture.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgba;
};
std::shared_ptr<const Picture> decodeImage(const void *src);
std::string resolveFsPath(const char *path);
void clearImageCache();
void drawPicture(DrawCtx &ctx, const Picture &pic, const lv_area_t &dest, uint16_t zoom, lv_point_t pivot,
                 lv_opa_t opa, lv_color_t recolor, lv_opa_t recolorOpa);
// The pixels a w x h picture covers when drawn at dest's top left, scaled by zoom around pivot.
lv_area_t pictureDrawnArea(const lv_area_t &dest, int w, int h, uint16_t zoom, lv_point_t pivot);

// Draws obj and its children into ctx.
void drawObj(DrawCtx &ctx, lv_obj_t *obj, lv_opa_t parentOpa);

// Widgets hook their drawing in here (called after the background and before the children).
using DrawFn = void (*)(DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa);
DrawFn widgetDrawFn(const lv_obj_class_t *cls);
void registerWidgetDraw(const lv_obj_class_t *cls, DrawFn fn);
// Drawing over the children (a text area's cursor over its label).
void registerWidgetPostDraw(const lv_obj_class_t *cls, DrawFn fn);

// Periodic work of widgets (label scrolling); a later animation module builds on this too.
using TickFn = void (*)(lv_obj_t *obj, uint32_t now);
void tickerAdd(lv_obj_t *obj, TickFn fn);
void tickerRemove(lv_obj_t *obj);
void deinitTickers();

void freetypeDeinit();

// ---- animations
void deinitAnims();

// Room a widget draws outside its area (a slider's knob, a part's outline); added to the outline of the
// main part when the object is invalidated or culled.
using ExtDrawFn = lv_coord_t (*)(const lv_obj_t *obj);
void registerWidgetExtDraw(const lv_obj_class_t *cls, ExtDrawFn fn);
lv_coord_t extDrawSize(const lv_obj_t *obj);

// Background, border and outline of one part of an object, drawn in area with the part's styles.
void drawPart(DrawCtx &ctx, lv_obj_t *obj, lv_part_t part, const lv_area_t &area, lv_opa_t opa);
// An arc of a ring around (cx, cy): outer radius r, width w, from start to end degrees (0 at 3 o'clock,
// clockwise), anti-aliased, with round ends when asked.
void drawArc(DrawCtx &ctx, lv_coord_t cx, lv_coord_t cy, lv_coord_t r, lv_coord_t w, int32_t start,
             int32_t end, lv_color_t color, lv_opa_t opa, bool rounded);
// The text style of one part of an object (font, colour, spacing, alignment) with the given opacity.
TextStyle textStyleOf(const lv_obj_t *obj, lv_part_t part, lv_opa_t opa);

}  // namespace lvl
