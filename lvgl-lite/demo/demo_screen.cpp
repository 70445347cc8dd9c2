/*
 * Draws PNG icons into a directory tree, links a font there, and builds an LVGL screen that uses
 * both. seedRoot() has to run before build(), which names the pictures and the font by path. The
 * two font records and the click count are state shared at file level: build() fills the records,
 * the click callback raises the count, and releaseFonts() resets them all. Widgets keep pointers
 * to the fonts, so the fonts must outlive the screen.
 */
#include "demo_screen.h"

#include <devroot.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace demo {
namespace {

const char *kCjkFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
// Kept at file level because the styles set in build() go on pointing to these fonts after it has
// returned.
lv_ft_info_t g_font14{}, g_font18{};
int g_clicks = 0;

// Creates each prefix that ends at a slash or at the end of the path: "/tmp/r/usr" makes "/tmp",
// "/tmp/r" and "/tmp/r/usr". The result of mkdir() is ignored because it also fails for a
// directory that already exists.
void makeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

// A round icon of size s: a coloured disc with a white mark drawn by `mark` (coordinates 0..1).
bool writeIcon(const std::string &file, int s, uint32_t rgb, const std::function<bool(float, float)> &mark) {
    std::vector<uint8_t> px(static_cast<size_t>(s) * s * 4);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
            int disc = 0, white = 0;
            // Sixteen samples on a 4 by 4 grid smooth the edges. For k = 6 the sample lies (2 +
            // 0.5) / 4 = 0.625 of a pixel across and (1 + 0.5) / 4 = 0.375 down.
            for (int k = 0; k < 16; k++) {
                float u = (x + (k % 4 + 0.5f) / 4) / s, v = (y + (k / 4 + 0.5f) / 4) / s;
                bool in = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) <= 0.25f;
                disc += in;
                // Counting the mark only inside the disc keeps white <= disc, so wf stays within
                // 0..1.
                white += in && mark(u, v);
            }
            uint8_t *p = &px[(static_cast<size_t>(y) * s + x) * 4];
            // White is taken as a share of the covered samples, not of all 16, because alpha alone
            // carries the coverage. An edge pixel with disc = 8 and white = 0 gets the plain icon
            // colour and alpha 8 * 255 / 16 = 127.
            float wf = disc ? static_cast<float>(white) / disc : 0;
            p[0] = static_cast<uint8_t>(((rgb >> 16) & 0xFF) * (1 - wf) + 255 * wf);
            p[1] = static_cast<uint8_t>(((rgb >> 8) & 0xFF) * (1 - wf) + 255 * wf);
            p[2] = static_cast<uint8_t>((rgb & 0xFF) * (1 - wf) + 255 * wf);
            p[3] = static_cast<uint8_t>(disc * 255 / 16);
        }
    png_image img;
    // libpng's simplified API expects the structure to be zeroed before the version and the other
    // fields are set.
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(s);
    img.height = static_cast<png_uint_32>(s);
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr) != 0;
}

bool box(float u, float v, float x1, float y1, float x2, float y2) {
    return u >= x1 && u <= x2 && v >= y1 && v <= y2;
}

lv_obj_t *iconButton(lv_obj_t *parent, const char *icon, const char *text, lv_coord_t w, lv_coord_t h) {
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, w, h);
    lv_obj_set_style_pad_all(btn, 4, 0);
    lv_obj_set_style_radius(btn, 10, 0);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x24272C), 0);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x17CC5F), LV_STATE_PRESSED);
    lv_obj_set_style_border_color(btn, lv_color_hex(0x464C56), 0);
    lv_obj_set_style_border_width(btn, 1, 0);
    lv_obj_t *img = lv_img_create(btn);
    lv_img_set_src(img, icon);
    lv_img_header_t hd;
    lv_coord_t iconSize = static_cast<lv_coord_t>(h * 5 / 10);
    // A zoom of 256 is full size. In a button 60 px high iconSize is 30, so a 64 px picture gets
    // 30 * 256 / 64 = 120.
    if (lv_img_decoder_get_info(icon, &hd) == LV_RES_OK && hd.w > 0)
        lv_img_set_zoom(img, static_cast<uint16_t>(iconSize * 256 / static_cast<lv_coord_t>(hd.w)));
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0,
                 static_cast<lv_coord_t>(-(static_cast<lv_coord_t>(hd.h) - iconSize) / 2));
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, text);
    lv_obj_align(label, LV_ALIGN_BOTTOM_MID, 0, 0);
    return btn;
}

// The event's user data is the counter label that build() passes when it registers this callback.
// All four buttons share one count.
void clicked(lv_event_t *e) {
    auto *counter = static_cast<lv_obj_t *>(lv_event_get_user_data(e));
    lv_label_set_text_fmt(counter, "Clicks: %d", ++g_clicks);
}

}  // namespace

bool seedRoot(const std::string &rootDir) {
    std::string pics = rootDir + "/usr/bin/Tessaron/resistive_img_png";
    std::string fonts = rootDir + "/usr/share/fonts";
    makeDirs(pics);
    makeDirs(fonts);
    bool ok = true;
    // The &= operator does not short-circuit, so the later files are still written after one has
    // failed.
    ok &= writeIcon(pics + "/demo_print.png", 64, 0x17CC5F, [](float u, float v) {
        return box(u, v, 0.3f, 0.25f, 0.7f, 0.45f) || box(u, v, 0.22f, 0.45f, 0.78f, 0.65f) ||
               box(u, v, 0.35f, 0.65f, 0.65f, 0.75f);
    });
    ok &= writeIcon(pics + "/demo_files.png", 64, 0xFF9C40, [](float u, float v) {
        // A folder: cutting the upper right corner out of the box leaves a tab at the upper left.
        return box(u, v, 0.25f, 0.3f, 0.75f, 0.72f) && !box(u, v, 0.5f, 0.3f, 0.75f, 0.38f);
    });
    ok &= writeIcon(pics + "/demo_settings.png", 64, 0x2196F3, [](float u, float v) {
        float d = std::hypot(u - 0.5f, v - 0.5f), a = std::atan2(v - 0.5f, u - 0.5f);
        // A gear: a ring, plus eight teeth where cos(8a) peaks once every 45 degrees. The two
        // ranges overlap between 0.18 and 0.2, so the teeth join the ring without a gap.
        return (d > 0.1f && d < 0.2f) || (d >= 0.18f && d < 0.3f && std::cos(8 * a) > 0.2f);
    });
    ok &= writeIcon(pics + "/demo_wifi.png", 64, 0x9C27B0, [](float u, float v) {
        float d = std::hypot(u - 0.5f, v - 0.72f);
        // The wedge opens upwards at 45 degrees to each side of the point (0.5, 0.72), as v grows
        // downwards. It cuts the two rings into arcs, while the dot at the point stays whole.
        bool wedge = v < 0.72f && std::fabs(u - 0.5f) < 0.72f - v;
        return d < 0.06f || (wedge && ((d > 0.14f && d < 0.22f) || (d > 0.3f && d < 0.38f)));
    });
    std::string font = fonts + "/msyh.ttc";
    // symlink() fails if the name exists, so a link from an earlier run on the same root is
    // removed first.
    unlink(font.c_str());
    ok &= symlink(kCjkFontFile, font.c_str()) == 0;
    return ok;
}

Screen build() {
    Screen s;
    // Both sizes come from the default display, which therefore has to exist before build() is
    // called.
    lv_coord_t W = lv_disp_get_hor_res(nullptr), H = lv_disp_get_ver_res(nullptr);
    lv_coord_t titleH = static_cast<lv_coord_t>(H <= 240 ? 36 : 70);
    lv_coord_t small = static_cast<lv_coord_t>(H <= 240 ? 14 : 20);
    g_font14 = lv_ft_info_t{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, static_cast<uint16_t>(small),
                            FT_FONT_STYLE_NORMAL};
    g_font18 =
        lv_ft_info_t{"/usr/share/fonts/msyh.ttc", nullptr, 0, nullptr, static_cast<uint16_t>(small + 4),
                     FT_FONT_STYLE_NORMAL};
    lv_ft_font_init(&g_font14);
    lv_ft_font_init(&g_font18);
    // Without a loaded font the record's pointer is null, and the screen falls back to LVGL's
    // default font.
    const lv_font_t *body = g_font14.font ? g_font14.font : LV_FONT_DEFAULT;
    const lv_font_t *head = g_font18.font ? g_font18.font : LV_FONT_DEFAULT;

    s.scr = lv_obj_create(nullptr);
    lv_obj_set_style_bg_color(s.scr, lv_color_hex(0x101216), 0);
    lv_obj_set_style_text_color(s.scr, lv_color_white(), 0);
    lv_obj_set_style_text_font(s.scr, body, 0);

    lv_obj_t *bar = lv_obj_create(s.scr);
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, W, titleH);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x24272C), 0);
    // Removing all styles left the background transparent, so the colour shows only once the
    // opacity is set.
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_border_color(bar, lv_color_hex(0x464C56), 0);
    lv_obj_set_style_border_width(bar, 1, 0);
    lv_obj_set_style_border_side(bar, LV_BORDER_SIDE_BOTTOM, 0);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);

    s.back = lv_btn_create(bar);
    lv_obj_remove_style_all(s.back);
    lv_obj_set_size(s.back, titleH, titleH);
    lv_obj_t *arrow = lv_label_create(s.back);
    lv_label_set_text(arrow, LV_SYMBOL_LEFT);
    lv_obj_set_style_text_font(arrow, &lv_font_montserrat_24, 0);
    lv_obj_center(arrow);

    s.title = lv_label_create(bar);
    lv_label_set_text(s.title, "Tessaron");
    lv_obj_set_style_text_font(s.title, head, 0);
    lv_obj_center(s.title);

    lv_obj_t *wifi = lv_label_create(bar);
    lv_label_set_text(wifi, LV_SYMBOL_WIFI " " LV_SYMBOL_OK);
    lv_obj_set_style_text_font(wifi, &lv_font_montserrat_24, 0);
    lv_obj_set_style_text_color(wifi, lv_color_hex(0x17CC5F), 0);
    lv_obj_align(wifi, LV_ALIGN_RIGHT_MID, -6, 0);

    lv_obj_t *grid = lv_obj_create(s.scr);
    lv_obj_remove_style_all(grid);
    lv_obj_set_size(grid, W, LV_SIZE_CONTENT);
    lv_obj_set_pos(grid, 0, static_cast<lv_coord_t>(titleH + 6));
    lv_obj_set_flex_flow(grid, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_flex_align(grid, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_row(grid, 6, 0);
    // At 320x240 a button is 320 / 4 - 10 = 70 px wide and 60 px high. Four of them take 280 px,
    // and the even spacing shares out the other 40.
    lv_coord_t bw = static_cast<lv_coord_t>(W / 4 - 10), bh = static_cast<lv_coord_t>(H / 4);
    const char *icons[] = {"S:demo_print.png", "S:demo_files.png", "S:demo_settings.png", "S:demo_wifi.png"};
    const char *texts[] = {"Print", "Files", "Settings", "Wi-Fi"};

    // Created before the buttons because their callbacks receive this label as user data.
    s.counter = lv_label_create(s.scr);
    lv_label_set_text(s.counter, "Clicks: 0");
    lv_obj_set_style_text_color(s.counter, lv_color_hex(0xFF9100), 0);

    for (int i = 0; i < 4; i++) {
        s.buttons[i] = iconButton(grid, icons[i], texts[i], bw, bh);
        lv_obj_add_event_cb(s.buttons[i], clicked, LV_EVENT_CLICKED, s.counter);
    }

    lv_obj_t *text = lv_obj_create(s.scr);
    lv_obj_remove_style_all(text);
    lv_obj_set_size(text, static_cast<lv_coord_t>(W - 16), LV_SIZE_CONTENT);
    lv_obj_align_to(text, grid, LV_ALIGN_OUT_BOTTOM_MID, 0, 6);
    lv_obj_set_flex_flow(text, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(text, 4, 0);

    s.wrapped = lv_label_create(text);
    lv_obj_set_width(s.wrapped, LV_PCT(100));
    lv_label_set_text(
        s.wrapped,
        "Resin level is low. Fill the vat up to the #17CC5F MAX# mark before the next print starts.");
    // Turns "#17CC5F MAX#" into a green "MAX"; with recolouring off, the marks would appear as
    // text.
    lv_label_set_recolor(s.wrapped, true);

    s.scrolling = lv_label_create(text);
    // The fixed width is what makes the long line overflow; a label sized to its content would
    // have nothing to scroll.
    lv_obj_set_width(s.scrolling, LV_PCT(100));
    lv_label_set_long_mode(s.scrolling, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_anim_speed(s.scrolling, 90, 0);
    lv_label_set_text(s.scrolling, "Printing: dental_model_v3_final_supports.kldlpv4 - layer 120 of 860");

    s.cjk = lv_label_create(text);
    lv_label_set_text(s.cjk, "打印机 プリンター 프린터");
    lv_obj_set_style_text_color(s.cjk, lv_color_hex(0x8BC34A), 0);

    lv_obj_align_to(s.counter, text, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 4);
    lv_scr_load(s.scr);
    // The counter is placed below the text block once that block's height is known.
    lv_obj_update_layout(s.scr);
    lv_obj_align_to(s.counter, text, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 4);
    return s;
}

void releaseFonts() {
    lv_ft_font_destroy(g_font14.font);
    lv_ft_font_destroy(g_font18.font);
    g_font14.font = nullptr;
    g_font18.font = nullptr;
    // The next build() starts its label at "Clicks: 0", so the count has to start there too.
    g_clicks = 0;
}

}  // namespace demo
