// The kit's gallery: every control and keyboard on screens of 240x320, 320x240 and 800x480, rendered
// headless to PNG; the theme's colours are read back from the pictures by python3-pil at known points.
// With TESSARON_KIT_GALLERY set to a folder the pictures are also written there, for a look by eye.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "customcontrols.h"
#include "kitfixture.h"
#include "ui_header.h"
#include "ui_keyboard.h"
#include "ui_list_item.h"
#include "ui_page_item.h"
#include "ui_password_input.h"

namespace {

// A point of a picture and the theme colour expected there.
struct Probe {
    // Used as one part of a text split at colons, so it must not contain a colon itself.
    std::string what;
    lv_point_t at;
    lv_color_t colour;
};

// Offsets count from the object's top left corner and the result is in screen coordinates, so the
// layout must be up to date before the call.
lv_point_t inside(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return {static_cast<lv_coord_t>(a.x1 + dx), static_cast<lv_coord_t>(a.y1 + dy)};
}

// The header is built first and so becomes child 0 of the screen, where controlsPage looks for it.
// The UiHeader object ends with this function while its widgets stay on the screen.
lv_obj_t *screenWithTitle(const char *title) {
    lv_obj_t *scr = lv_obj_create(nullptr);
    lv_obj_remove_style_all(scr);
    lv_obj_add_style(scr, &ui_theme_style[UiStyle::FullBody], 0);
    lv_scr_load(scr);
    UiHeader header;
    header.init(scr, nullptr, title, "");
    return scr;
}

// Children flow in rows and wrap, with 6 px around and between them, so one list of controls
// serves all three screen sizes.
lv_obj_t *body(lv_obj_t *scr, lv_coord_t headerHeight) {
    lv_obj_t *b = lv_obj_create(scr);
    lv_obj_remove_style_all(b);
    lv_obj_add_style(b, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_y(b, headerHeight);
    lv_obj_set_flex_flow(b, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_all(b, 6, 0);
    lv_obj_set_style_pad_gap(b, 6, 0);
    return b;
}

// Title bar, list rows, page indicators and the custom controls.
std::vector<Probe> controlsPage(lv_coord_t w, lv_coord_t h) {
    const lv_coord_t t = static_cast<lv_coord_t>(ui_get_header_height(h, g_isHorizontal));
    lv_obj_t *scr = screenWithTitle("Controls of the kit");
    lv_obj_t *b = body(scr, t);
    // Leaves 60 px on the right for the page indicators, which are created on the screen itself
    // and not in this flow.
    lv_obj_set_width(b, w - 60);
    // Rows are capped at 360 px: widths of 240, 320 and 800 give 160, 240 and 360.
    const lv_coord_t rowW = static_cast<lv_coord_t>(w - 80 > 360 ? 360 : w - 80);
    lv_obj_t *file = lv_btn_create(b);
    setFileListItem(file, nullptr, rowW, 70, "benchy_0.05mm.kldlpv4", "S:usbFileIcon.png", "12.4 MB",
                    "S:downloadIcon_unchecked_56.png");
    lv_obj_t *wifi = lv_btn_create(b);
    setWifiListItem(wifi, nullptr, rowW, 44, "Workshop network", "S:wifiTitle_3_connected.png",
                    "S:rightArrow_unchecked_56.png");
    for (int type = 0; type <= 5; ++type) {
        lv_obj_t *btn = lv_btn_create(b);
        lv_obj_set_size(btn, 110, 60);
        lv_button_custom(btn, 110, 24, 80, ("Type " + std::to_string(type)).c_str(), type,
                         "S:returnIcon_enable.png", 6);
    }
    lv_obj_t *sliderArea = lv_obj_create(b);
    lv_obj_remove_style_all(sliderArea);
    lv_obj_set_size(sliderArea, rowW, 100);
    lv_slider_custom(sliderArea, rowW, 100, "Exposure", 55, "s", true);
    lv_switch_custom(b, 0, 0, true);
    lv_obj_t *arcArea = lv_obj_create(b);
    lv_obj_remove_style_all(arcArea);
    lv_obj_set_size(arcArea, 110, 110);
    lv_obj_t *arc = lv_arc_bar_custom(arcArea, 100, 0, 360, 0, 100);
    // The value is set only if an arc was made.
    if (arc) {
        lv_arc_set_value(arc, 40);
    }
    kl_creatPageItem(scr, 42, h - t - 20, -6, t / 2, 1, 3, nullptr, nullptr);
    setCurPageIndexAndTotalPage(2, 3);
    // The probes below read coordinates, which are settled only once the layout has run.
    lv_obj_update_layout(scr);
    lv_obj_t *header = lv_obj_get_child(scr, 0);
    // The points avoid text and pictures: the title bar near its right end, the file row 4 px
    // below its top. The body point at w - 52 lies beyond the flow area; at a width of 320 that is
    // x 268, while the area is 260 wide.
    return {
        {"title bar", inside(header, lv_obj_get_width(header) - 4, t / 2), g_themeColorConfig.headBgColor},
        {"body",
         {static_cast<lv_coord_t>(w - 52), static_cast<lv_coord_t>(h - 4)},
         g_themeColorConfig.bodyBgColor},
        {"file row", inside(file, lv_obj_get_width(file) / 2, 4), g_themeColorConfig.btnBgColor},
    };
}

// An object without styles is transparent, so both the colour and full opacity are needed for the
// probe to find the background. Clearing the scroll flag keeps a drag or an overhanging key from
// moving the panel.
lv_obj_t *panelOn(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_color_t bg) {
    lv_obj_t *p = lv_obj_create(parent);
    lv_obj_remove_style_all(p);
    lv_obj_set_size(p, w, h);
    lv_obj_set_style_bg_color(p, bg, 0);
    lv_obj_set_style_bg_opa(p, LV_OPA_COVER, 0);
    lv_obj_clear_flag(p, LV_OBJ_FLAG_SCROLLABLE);
    return p;
}

// The letter keyboard under a field and the digit keypad beside it (below it on a narrow screen).
std::vector<Probe> keyboardsPage(lv_coord_t w, lv_coord_t h) {
    const lv_coord_t t = static_cast<lv_coord_t>(ui_get_header_height(h, g_isHorizontal));
    lv_obj_t *scr = screenWithTitle("Keyboards");
    lv_obj_t *field = lv_textarea_create(scr);
    lv_obj_set_size(field, w - 20, 40);
    lv_obj_align(field, LV_ALIGN_TOP_MID, 0, t + 4);
    lv_obj_set_style_text_font(field, ui_freetype_font[3].font, 0);
    lv_textarea_set_text(field, "Pass €￡¥·");
    // At 800 px the keypad's 222 px fit beside the letters, which get 800 - 232 = 568. Narrower
    // screens share the height below the field in two halves, and the letter panel is raised by
    // one half to stand above the keypad.
    const bool wide = w >= 480;
    const lv_coord_t abcW = wide ? w - 232 : w;
    const lv_coord_t abcH = wide ? h - t - 50 : (h - t - 50) / 2;
    lv_obj_t *abc = panelOn(scr, abcW, abcH, g_themeColorConfig.keyboardBgColor);
    lv_obj_align(abc, LV_ALIGN_BOTTOM_LEFT, 0, wide ? 0 : -abcH);
    kl_set_keboard_abc(abcW, abcH, abc, field);
    lv_obj_t *digitBody = lv_obj_create(scr);
    lv_obj_remove_style_all(digitBody);
    lv_obj_add_style(digitBody, &ui_theme_style[UiStyle::KeypadBody], 0);
    const lv_coord_t digitH = wide ? 184 : abcH;
    lv_obj_set_height(digitBody, digitH);
    lv_obj_align(digitBody, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    kl_set_keboard_digital(222, digitH, digitBody, field);
    lv_obj_update_layout(scr);
    // Keys are taken by creation order: q is the first and Enter the last of the panel's 36
    // children.
    lv_obj_t *q = lv_obj_get_child(abc, 0);
    lv_obj_t *enter = lv_obj_get_child(abc, 35);
    return {
        {"letter key", inside(q, lv_obj_get_width(q) / 2, 3), g_themeColorConfig.keyBgColor},
        // 3 below the top, clear of its label as on the letter key
        {"function key", inside(enter, 4, 3), g_themeColorConfig.keyFuncBgColor},
        {"keyboard panel", inside(abc, 4, 4), g_themeColorConfig.keyboardBgColor},
    };
}

// The compact password overlay over a screen.
std::vector<Probe> overlayPage(lv_coord_t, lv_coord_t h) {
    lv_obj_t *scr = screenWithTitle("Wi-Fi");
    lv_obj_t *target = lv_textarea_create(scr);
    lv_textarea_set_text(target, "secret");
    kl_cus_creatPasswordInput(nullptr, target, "Workshop network");
    // The overlay has just been added to the top layer, so it is the last child there.
    lv_obj_t *backdrop = lv_obj_get_child(lv_layer_top(), -1);
    lv_obj_update_layout(backdrop);
    lv_obj_t *bodyObj = lv_obj_get_child(backdrop, 2);
    lv_obj_t *keys = lv_obj_get_child(lv_obj_get_child(bodyObj, 1), 0);
    lv_obj_t *key = lv_obj_get_child(keys, 0);
    // The title bar is measured as horizontal whatever the screen's shape, unlike on the other two
    // pages.
    const lv_coord_t t = static_cast<lv_coord_t>(ui_get_header_height(h, true));
    return {
        {"overlay body", inside(bodyObj, 2, 2), g_themeColorConfig.bodyBgColor},
        {"overlay title bar", inside(backdrop, lv_obj_get_width(backdrop) - 4, t / 2),
         g_themeColorConfig.headBgColor},
        {"compact key", inside(key, lv_obj_get_width(key) / 2, 3), g_themeColorConfig.keyBgColor},
    };
}

// LVGL holds the 16-bit colour here with its two bytes swapped, while the script computes it in
// plain order. Pure red is stored as 00F8 and comes out as F800.
unsigned rgb565(lv_color_t c) {
    return static_cast<unsigned>(((c.full & 0xFF) << 8) | (c.full >> 8));
}

// Takes the picture's path and then one argument per probe. The 8-bit channels are cut to 5, 6 and
// 5 bits before the comparison, so it can be exact. All wrong points are printed before the script
// ends with 1.
const char *const kCheckColours = R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
bad = 0
for probe in sys.argv[2:]:
    what, x, y, want = probe.split(":")
    r, g, b = img.getpixel((int(x), int(y)))
    got = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
    if got != int(want, 16):
        print("%s at %s,%s: %04X, want %s" % (what, x, y, got, want))
        bad += 1
sys.exit(1 if bad else 0)
)";

TEST(KitGallery, EveryControlAtThreeSizesWithTheThemesColours) {
    struct Size {
        lv_coord_t w, h;
    } sizes[] = {{240, 320}, {320, 240}, {800, 480}};
    struct Page {
        const char *name;
        std::vector<Probe> (*build)(lv_coord_t, lv_coord_t);
    } pages[] = {{"controls", controlsPage}, {"keyboards", keyboardsPage}, {"overlay", overlayPage}};
    // Null when the variable is not set; the pictures then exist only in the test's temporary
    // root.
    const char *keep = std::getenv("TESSARON_KIT_GALLERY");
    for (const Size &s : sizes) {
        for (const Page &p : pages) {
            const std::string name =
                std::string("kit_") + p.name + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
            SCOPED_TRACE(name);
            // Each picture gets its own root, screen and theme, so nothing of one page or size
            // carries over to the next. The true asks for the shell's pictures, which the controls
            // load by path.
            KitScreen kit(s.w, s.h, true);
            // Probes hold plain points and colours, not objects, so they stay valid whatever
            // happens to the widgets afterwards.
            const std::vector<Probe> probes = p.build(s.w, s.h);
            // Lets the display run and draw before the picture is saved.
            kit.screen->advance(50);
            const std::string png = kit.root.dir() + "/" + name + ".png";
            ASSERT_TRUE(kit.screen->savePng(png));
            if (keep) {
                kit.screen->savePng(std::string(keep) + "/" + name + ".png");
            }
            std::vector<std::string> args{png};
            for (const Probe &probe : probes) {
                // Four hex digits and the closing zero need 5 bytes.
                char want[8];
                std::snprintf(want, sizeof want, "%04X", rgb565(probe.colour));
                // Builds what the script splits again, for instance title bar:236:18:F800. The
                // four parts and their order must match the script's.
                args.push_back(probe.what + ":" + std::to_string(probe.at.x) + ":" +
                               std::to_string(probe.at.y) + ":" + want);
            }
            // A wrong colour does not end the test, so the remaining pages and sizes are still
            // drawn and checked.
            EXPECT_EQ(runPython(kCheckColours, args), 0);
        }
    }
}

}  // namespace
