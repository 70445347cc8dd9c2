/*
 * Draws a sample screen of the toolkit's widgets and encodes the animated GIF that the screen
 * shows. seedRoot makes the directories under a given root and has writeGif fill in the file;
 * build then creates the widgets, hands the GIF widget the drive path kGifSrc and loads the
 * finished screen. Seeding has to come before build, because build passes on only a path and never
 * checks that the file is there. Handles to the main widgets go back in a Screen, while captions
 * and the second samples can be reached only through the object tree.
 */
#include "gallery_screen.h"

#include <devroot.h>
#include <gif_lib.h>
#include <sys/stat.h>

#include <cstring>

namespace gallery {

// The name after the drive letter has to stay the same as the one seedRoot writes, or the widget
// has no picture to show.
const char *const kGifSrc = "S:gallery_waiting.gif";
const char *const kQrText = "P1\nAABBCCDDEEFF";

namespace {

// Makes each parent before its child: for "/a/b" it makes "/a" and then "/a/b". Results of mkdir
// are ignored, so existing directories do no harm and a real failure shows only when the file is
// opened.
void makeDirs(const std::string &path) {
    // Starting at 1 skips the empty prefix before a leading slash; running up to size() itself
    // adds the last directory, which has no slash after it.
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

// The label belongs to parent and goes when parent is deleted, so callers may drop the returned
// pointer.
lv_obj_t *caption(lv_obj_t *parent, const char *text, lv_coord_t x, lv_coord_t y) {
    lv_obj_t *l = lv_label_create(parent);
    lv_label_set_text(l, text);
    lv_obj_set_style_text_color(l, lv_color_hex(0x9E9E9E), 0);
    lv_obj_set_pos(l, x, y);
    return l;
}

}  // namespace

// Follows the order of the GIF format: screen descriptor with the shared palette, loop block, then
// for each frame a control block, an image descriptor and h rows. The first failure clears ok,
// which skips further writing but still reaches the clean-up at the end.
bool writeGif(const std::string &file, int w, int h, const std::vector<uint32_t> &colours, int delayCs,
              int loops) {
    int err = 0;
    // The false turns off giflib's check for an existing file, so an old one is overwritten.
    GifFileType *gif = EGifOpenFileName(file.c_str(), false, &err);
    if (!gif)
        return false;
    // Palette: 0 white, then the frame colours.
    GifColorType cols[256] = {};
    cols[0] = GifColorType{255, 255, 255};
    // Index 0 is taken, so 255 colours have a slot. Each 0xRRGGBB is cut into bytes: 0x17CC5F
    // gives 0x17, 0xCC and 0x5F.
    for (size_t i = 0; i < colours.size() && i < 255; i++)
        cols[i + 1] =
            GifColorType{static_cast<GifByteType>(colours[i] >> 16),
                         static_cast<GifByteType>(colours[i] >> 8), static_cast<GifByteType>(colours[i])};
    // giflib accepts only powers of two as the size, hence all 256 entries. A null result is
    // caught by the test of map on the next line.
    ColorMapObject *map = GifMakeMapObject(256, cols);
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    EGifSetGifVersion(gif, true);
    if (ok && loops >= 0) {
        const char app[] = "NETSCAPE2.0";
        // Sub-block number 1, then the count with its low byte first: 300 loops become 0x2C, 0x01.
        unsigned char sub[3] = {1, static_cast<unsigned char>(loops & 0xFF),
                                static_cast<unsigned char>(loops >> 8)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, app) == GIF_OK && EGifPutExtensionBlock(gif, 3, sub) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    // A third of the height, but at least 1, so a picture under 3 pixels high still gets a mark; h
    // = 60 gives 20.
    int side = h / 3 > 0 ? h / 3 : 1;
    for (size_t f = 0; ok && f < colours.size(); f++) {
        GraphicsControlBlock gcb{};
        // Each frame covers the whole picture, so the frame before it can stay in place without
        // showing through.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = delayCs;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        // The null colour map makes the frame use the shared palette.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        // Moves the square by its own width and wraps it so that it stays inside. With w = 60 and
        // side = 20 the modulus is 41, and frames 0 to 5 start at 0, 20, 40, 19, 39 and 18. A
        // picture no wider than the square gets modulus 1, which pins it to 0.
        int sx = static_cast<int>(f) * side % (w > side ? w - side + 1 : 1);
        for (int y = 0; ok && y < h; y++) {
            for (int x = 0; x < w; x++) {
                bool mark = x >= sx && x < sx + side && y >= h / 3 && y < h / 3 + side;
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(mark ? 0 : f + 1);
            }
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    // giflib made its own copy of the map for the file, so this one is still ours to free.
    GifFreeMapObject(map);
    // The close stands before ok so that it runs after a failure too; it also writes the end of
    // the file, so its result counts.
    return EGifCloseFile(gif, &err) == GIF_OK && ok;
}

bool seedRoot(const std::string &rootDir) {
    std::string dir = rootDir + "/usr/bin/Tessaron/resistive_img_png";
    makeDirs(dir);
    // Six frames 0.12 s apart, so one round lasts 0.72 s.
    return writeGif(dir + "/gallery_waiting.gif", 60, 60,
                    {0x17CC5F, 0x2196F3, 0xFF9C40, 0xF44336, 0x9C27B0, 0x009688}, 12, 0);
}

Screen build() {
    Screen s;
    // A null parent makes a separate screen, which stays out of sight until it is loaded at the
    // end.
    s.scr = lv_obj_create(nullptr);
    lv_obj_set_style_bg_color(s.scr, lv_color_hex(0x101216), 0);
    // Text colour is inherited, so labels that set none of their own, such as the "65%" one, come
    // out white.
    lv_obj_set_style_text_color(s.scr, lv_color_white(), 0);

    // Column 1: bar, slider, switch, checkbox.
    caption(s.scr, "Bar", 20, 10);
    s.bar = lv_bar_create(s.scr);
    lv_obj_set_size(s.bar, 220, 16);
    lv_obj_set_pos(s.bar, 20, 44);
    lv_bar_set_value(s.bar, 40, LV_ANIM_OFF);

    caption(s.scr, "Slider", 20, 76);
    s.slider = lv_slider_create(s.scr);
    lv_obj_set_size(s.slider, 220, 28);
    lv_obj_set_pos(s.slider, 28, 114);
    // The screens' slider look: dark track, orange indicator, knob with an outline.
    lv_obj_set_style_bg_color(s.slider, lv_color_hex(0x363636), LV_PART_MAIN);
    lv_obj_set_style_bg_color(s.slider, lv_color_hex(0xFF9C40), LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(s.slider, lv_color_hex(0x3A3D42), LV_PART_KNOB);
    lv_obj_set_style_border_color(s.slider, lv_color_hex(0x3A3D42), LV_PART_KNOB);
    lv_obj_set_style_border_width(s.slider, 2, LV_PART_KNOB);
    // Negative padding shrinks the knob below the track height: 28 - 2 * 4 = 20 pixels, with the 8
    // pixel outline drawn around that.
    lv_obj_set_style_pad_all(s.slider, -4, LV_PART_KNOB);
    lv_obj_set_style_outline_color(s.slider, lv_color_hex(0x5A5D60), LV_PART_KNOB);
    lv_obj_set_style_outline_width(s.slider, 8, LV_PART_KNOB);
    // The range has to come before the value: a new slider runs from 0 to 100 and would cut 120
    // down to 100.
    lv_slider_set_range(s.slider, 10, 240);
    lv_slider_set_value(s.slider, 120, LV_ANIM_OFF);

    caption(s.scr, "Switch", 20, 160);
    s.sw = lv_switch_create(s.scr);
    lv_obj_set_size(s.sw, 75, 38);
    lv_obj_set_pos(s.sw, 20, 194);
    lv_obj_set_style_bg_color(s.sw, lv_color_hex(0x3A3D42), LV_PART_MAIN);
    // Part and state are combined in one selector, so the orange applies only while the switch is
    // on.
    lv_obj_set_style_bg_color(s.sw, lv_color_hex(0xFF9C40), LV_PART_INDICATOR | LV_STATE_CHECKED);
    lv_obj_add_state(s.sw, LV_STATE_CHECKED);
    lv_obj_t *off = lv_switch_create(s.scr);
    lv_obj_set_pos(off, 120, 198);

    s.checkbox = lv_checkbox_create(s.scr);
    lv_checkbox_set_text(s.checkbox, "Checked");
    lv_obj_set_pos(s.checkbox, 20, 250);
    lv_obj_add_state(s.checkbox, LV_STATE_CHECKED);
    lv_obj_t *cb2 = lv_checkbox_create(s.scr);
    lv_checkbox_set_text(cb2, "Not checked");
    lv_obj_set_pos(cb2, 20, 290);

    // A button of the print screen's look: dark, with a green shadow below it.
    lv_obj_t *btn = lv_btn_create(s.scr);
    lv_obj_set_size(btn, 120, 44);
    lv_obj_set_pos(btn, 120, 390);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x3A3D42), 0);
    lv_obj_set_style_shadow_color(btn, lv_color_hex(0x17CC5F), 0);
    lv_obj_set_style_shadow_width(btn, 12, 0);
    lv_obj_set_style_shadow_ofs_y(btn, 6, 0);
    lv_obj_t *bl = lv_label_create(btn);
    lv_label_set_text(bl, "Start");
    lv_obj_center(bl);

    caption(s.scr, "Spinner", 20, 340);
    s.spinner = lv_spinner_create(s.scr, 1000, 60);
    lv_obj_set_size(s.spinner, 70, 70);
    lv_obj_set_pos(s.spinner, 20, 374);

    // Column 2: the progress arc, text areas.
    caption(s.scr, "Arc", 280, 10);
    s.arc = lv_arc_create(s.scr);
    lv_obj_set_size(s.arc, 150, 150);
    lv_obj_set_pos(s.arc, 280, 40);
    // A null style matches all styles of the part, so the knob disappears and the arc reads as a
    // progress ring.
    lv_obj_remove_style(s.arc, nullptr, LV_PART_KNOB);
    lv_obj_clear_flag(s.arc, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_arc_color(s.arc, lv_color_hex(0x24272C), LV_PART_MAIN);
    lv_obj_set_style_arc_color(s.arc, lv_color_hex(0x17CC5F), LV_PART_INDICATOR);
    lv_obj_set_style_arc_width(s.arc, 24, LV_PART_MAIN);
    lv_obj_set_style_arc_width(s.arc, 24, LV_PART_INDICATOR);
    // Angle 0 is at the right, so a turn of 270 degrees clockwise starts the ring at the top; 65
    // of 100 then fills 234 degrees.
    lv_arc_set_rotation(s.arc, 270);
    lv_arc_set_bg_angles(s.arc, 0, 360);
    lv_arc_set_range(s.arc, 0, 100);
    lv_arc_set_value(s.arc, 65);
    lv_obj_t *pct = lv_label_create(s.scr);
    lv_label_set_text(pct, "65%");
    // Aligns once, against the arc's present place, so the arc must be positioned and the text set
    // before. The label is no child of the arc and would not follow it.
    lv_obj_align_to(pct, s.arc, LV_ALIGN_CENTER, 0, 0);

    caption(s.scr, "Text areas", 280, 210);
    s.textarea = lv_textarea_create(s.scr);
    lv_textarea_set_one_line(s.textarea, true);
    lv_obj_set_width(s.textarea, 220);
    lv_obj_set_pos(s.textarea, 280, 244);
    lv_textarea_set_text(s.textarea, "Tessaron");
    lv_obj_set_style_bg_color(s.textarea, lv_color_hex(0x17CC5F), LV_PART_CURSOR);
    // Background opacity starts at 0 in LVGL, so without this the cursor colour would not fill
    // anything.
    lv_obj_set_style_bg_opa(s.textarea, LV_OPA_COVER, LV_PART_CURSOR);
    lv_obj_set_style_pad_left(s.textarea, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_right(s.textarea, 1, LV_PART_CURSOR);
    lv_obj_set_style_pad_top(s.textarea, 2, LV_PART_CURSOR);
    lv_obj_set_style_text_color(s.textarea, lv_color_hex(0x212121), 0);

    s.password = lv_textarea_create(s.scr);
    lv_textarea_set_one_line(s.password, true);
    lv_textarea_set_password_mode(s.password, true);
    lv_obj_set_width(s.password, 220);
    lv_obj_set_pos(s.password, 280, 304);
    lv_textarea_set_text(s.password, "secret12");
    lv_obj_set_style_text_color(s.password, lv_color_hex(0x212121), 0);

    lv_obj_t *ph = lv_textarea_create(s.scr);
    lv_textarea_set_one_line(ph, true);
    lv_obj_set_width(ph, 220);
    lv_obj_set_pos(ph, 280, 364);
    // A placeholder shows only while the area is empty, which is why this one gets no text.
    lv_textarea_set_placeholder_text(ph, "Range 10~300");

    // Column 3: list, GIF, QR code.
    s.list = lv_list_create(s.scr);
    lv_obj_set_size(s.list, 240, 170);
    lv_obj_set_pos(s.list, 540, 10);
    lv_list_add_text(s.list, "Network");
    lv_list_add_btn(s.list, LV_SYMBOL_WIFI, "Wi-Fi");
    lv_list_add_btn(s.list, LV_SYMBOL_SETTINGS, "Settings");
    lv_list_add_btn(s.list, LV_SYMBOL_DOWNLOAD, "Update");

    caption(s.scr, "GIF", 540, 196);
    s.gif = lv_gif_create(s.scr);
    lv_gif_set_src(s.gif, kGifSrc);
    lv_obj_set_pos(s.gif, 540, 230);

    s.qr = lv_qrcode_create(s.scr, 150, lv_color_black(), lv_color_white());
    // strlen leaves out the terminating null, so 2 + 1 + 12 = 15 bytes are encoded.
    lv_qrcode_update(s.qr, kQrText, static_cast<uint32_t>(std::strlen(kQrText)));
    // The white border widens the light margin that scanners need around a code.
    lv_obj_set_style_border_color(s.qr, lv_color_white(), 0);
    lv_obj_set_style_border_width(s.qr, 8, 0);
    lv_obj_set_pos(s.qr, 620, 300);

    lv_scr_load(s.scr);
    return s;
}

}  // namespace gallery
