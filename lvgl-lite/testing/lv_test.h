// Helpers for screen tests on lvgl-lite: a headless display with a pointer that the test drives, the clock
// advanced in the main loop's 5 ms steps, objects found by their label text, and the picture as PNG.
#pragma once

#include "lvgl.h"

#include <string>
#include <vector>

namespace lvtest {

class Screen {
public:
    // Initialises the library (when needed) and registers a hor x ver display with a pointer device.
    Screen(lv_coord_t hor = 320, lv_coord_t ver = 240, lv_disp_rot_t rotation = LV_DISP_ROT_NONE);
    ~Screen();
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    lv_disp_t *disp() const { return m_disp; }
    lv_indev_t *pointer() const { return m_indev; }

    // Runs the timers while the clock moves on by ms, in steps of 5 ms.
    void advance(uint32_t ms);
    // Puts the finger down (or moves it) at logical (x, y), then lets one input period pass.
    void press(lv_coord_t x, lv_coord_t y);
    void release();
    // Press, hold for holdMs, release.
    void click(lv_coord_t x, lv_coord_t y, uint32_t holdMs = 60);
    // Drags from one point to another in `steps` moves, without releasing.
    void drag(lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2, int steps = 8);

    // Draws what changed and returns the panel's pixels (panel orientation).
    const lv_color_t *render();
    // The colour at a logical point after render(), as 0xRRGGBB.
    uint32_t pixel(lv_coord_t x, lv_coord_t y);
    bool savePng(const std::string &path);
    // The picture as the user sees it (logical orientation, turned back from the panel's).
    bool saveLogicalPng(const std::string &path);

private:
    static void read(lv_indev_drv_t *drv, lv_indev_data_t *data);
    lv_disp_t *m_disp = nullptr;
    lv_indev_drv_t m_indevDrv{};
    lv_indev_t *m_indev = nullptr;
    lv_point_t m_point{0, 0};
    bool m_pressed = false;
};

// Objects below root (root included) whose label text, or whose shown text, equals text.
std::vector<lv_obj_t *> findAllByText(lv_obj_t *root, const std::string &text);
lv_obj_t *findByText(lv_obj_t *root, const std::string &text);
// The text an object shows: a label's text as drawn (with dots where it is cut); for any other object the
// shown texts of its visible labels, joined by "\n".
std::string shownText(lv_obj_t *obj);
// Not hidden itself or through an ancestor, and inside every ancestor's area.
bool isShown(const lv_obj_t *obj);
// The centre of an object in screen coordinates (after layout).
lv_point_t centreOf(lv_obj_t *obj);

// What a layout check asks of an object, after layout.
// The part of obj that its ancestors let be drawn (each clips its children unless it lets them overflow);
// false when nothing of it shows.
bool visibleArea(const lv_obj_t *obj, lv_area_t *out);
// Where a label's text is drawn: its content area narrowed to the lines' extent and alignment (before any
// clipping). False for an empty text.
bool textArea(const lv_obj_t *label, lv_area_t *out);
// A label whose text does not fit its own content area and which neither scrolls nor ends in dots.
bool textCut(const lv_obj_t *label);
// The whole text shows in the label's content area as it stands, without scrolling and without dots.
bool textFitsUnmoved(const lv_obj_t *label);
// Where an image's (or an animation's) picture is drawn, its zoom and pivot applied; false when the source
// does not load.
bool pictureArea(const lv_obj_t *img, lv_area_t *out);
// Something answers a touch on obj: an event handler of its own, or a widget that acts on touch itself.
bool pressable(const lv_obj_t *obj);

}  // namespace lvtest
