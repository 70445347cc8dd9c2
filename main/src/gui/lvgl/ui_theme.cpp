/*
 * Fills the global style and font arrays that screens point their objects at, from one colour
 * table and the font file chosen by the configured language. ui_theme_style_init drives a build:
 * fonts first, because the styles store font pointers, then each group of styles, and last a
 * notice to LVGL that styles have changed. A rebuild rewrites the styles at the same addresses, so
 * existing objects pick up the new look without being given new styles. The layout styles stand
 * apart from the rebuild, and the image helpers at the end only calculate a zoom from an image's
 * size and the space it has.
 */
#include "ui_theme.h"

#include <QDebug>
#include <QString>

#include <map>
#include <string>
#include <utility>

#include "config/cussetting.h"
#include "devroot.h"
#include "guiglobals.h"
#include "logging.h"

// Fields with equal values, such as accentColor, btnCheckedBgColor and arcIndicatorColor, are
// independent: changing one leaves the others as they are.
ThemeColorConfig::ThemeColorConfig()
    : accentColor(lv_color_hex(0x17CC5F)), bodyBgColor(lv_color_hex(0x101216)), headBgColor(lv_color_hex(0x24272C)),
      btnBgColor(lv_color_hex(0x24272C)), btnCheckedBgColor(lv_color_hex(0x17CC5F)),
      headBorderColor(lv_color_hex(0x464C56)), btnBorderColor(lv_color_hex(0x464C56)),
      textColor(lv_color_hex(0xFFFFFF)), spareColor1(lv_color_hex(0x101216)), sliderBgColor(lv_color_hex(0x363636)),
      spareColor2(lv_color_hex(0x3A3D42)), sliderIndicatorColor(lv_color_hex(0xFF9C40)),
      spareColor3(lv_color_hex(0x17CC5F)), sliderKnobOutlineColor(lv_color_hex(0x5A5D60)),
      sliderKnobColor(lv_color_hex(0x3A3D42)), arcBgColor(lv_color_hex(0x24272C)), spareColor4(lv_color_hex(0x24272C)),
      arcIndicatorColor(lv_color_hex(0x17CC5F)), spareColor5(lv_color_hex(0x17CC5F)),
      waitingBgColor(lv_color_hex(0x5A5D60)), listBgColor(lv_color_hex(0x5A5D60)),
      warningTextColor(lv_color_hex(0xFF9100)), keyboardBgColor(lv_color_hex(0x3A3D42)),
      keyBgColor(lv_color_hex(0x696F75)), keyFuncBgColor(lv_color_hex(0x515A64)) {}

// The styles store colour values and not references to these fields, so a change made here shows
// only after the style functions have run again.
ThemeColorConfig g_themeColorConfig;

lv_style_t ui_theme_style[12];
// In the msyh and Korean arrays only the Label entry, the list Text entry and font slot 3 are
// filled by this code; the other entries stay zeroed.
lv_style_t ui_theme_style_msyh[12];
lv_style_t ui_theme_style_korea[12];
lv_style_t ui_slider_style[4];
lv_style_t ui_arc_bar_style[2];
lv_style_t ui_list_style[3];
lv_style_t ui_list_style_korea[3];
lv_style_t ui_list_style_msyh[3];
lv_ft_info_t ui_freetype_font[6];
lv_ft_info_t ui_freetype_font_korea[6];
lv_ft_info_t ui_freetype_font_msyh[6];

namespace {

// In pixels per second, the unit of LVGL's animation speed; it sets how fast text too long for its
// label scrolls.
constexpr uint32_t kScrollSpeed = 90;

// Fonts are kept per file and size for the whole run: a rebuild after a language change reuses what is
// loaded, so memory does not grow with each change and no font is freed under an object still showing it.
// Never destroyed, so the fonts stay reachable (and in use) until the process has ended.
using FontCache = std::map<std::pair<std::string, int>, lv_font_t *>;
FontCache &g_fonts = *new FontCache;

// Fills the descriptor and takes the font from the cache, or loads and caches it. A failure leaves
// a null font and is not cached, so the next theme build tries that file and size again.
bool loadFont(lv_ft_info_t &info, const char *file, int size) {
    // The descriptor holds a bare pointer to the name. Map nodes do not move when others are
    // added, and emplace keeps an existing entry, so a pointer handed out once stays valid.
    static std::map<std::string, std::string> names;  // stable storage for the descriptors' file names
    info.name = names.emplace(file, file).first->second.c_str();
    // With no memory buffer given, the font is read from the named file.
    info.mem = nullptr;
    info.mem_size = 0;
    // The FreeType descriptor carries the font size in its weight field.
    info.weight = static_cast<uint16_t>(size);
    info.style = FT_FONT_STYLE_NORMAL;
    const auto key = std::make_pair(devroot::path(file), size);
    const auto it = g_fonts.find(key);
    if (it != g_fonts.end()) {
        info.font = it->second;
        return info.font != nullptr;
    }
    if (!lv_ft_font_init(&info)) {
        info.font = nullptr;
        return false;
    }
    g_fonts[key] = info.font;
    return true;
}

// The reset frees the property block of the previous build; a bare init would only zero the
// pointer and leak that block on each rebuild. The first build finds static zeroed memory, with
// nothing to free.
void fresh(lv_style_t &style) {
    lv_style_reset(&style);
    lv_style_init(&style);
}

void labelStyle(lv_style_t &s, const lv_font_t *font) {
    fresh(s);
    lv_style_set_bg_color(&s, g_themeColorConfig.headBgColor);
    lv_style_set_border_opa(&s, LV_OPA_0);
    lv_style_set_radius(&s, 0);
    lv_style_set_text_color(&s, g_themeColorConfig.textColor);
    lv_style_set_text_font(&s, font);
    lv_style_set_text_align(&s, LV_TEXT_ALIGN_CENTER);
    lv_style_set_anim_speed(&s, kScrollSpeed);
}

// Unlike labelStyle it has a transparent background, so a row's own colour, such as the pressed
// one, shows behind the text.
void listTextStyle(lv_style_t &s, const lv_font_t *font) {
    fresh(s);
    lv_style_set_bg_opa(&s, LV_OPA_0);
    lv_style_set_text_color(&s, g_themeColorConfig.textColor);
    lv_style_set_text_font(&s, font);
    lv_style_set_text_align(&s, LV_TEXT_ALIGN_CENTER);
    lv_style_set_anim_speed(&s, kScrollSpeed);
}

}  // namespace

// Initialised once and not passed through fresh, so measures a screen has set survive a theme
// rebuild. Kinds 0 to 6 give a style; a negative kind, or Count (7) and above, gives null.
lv_style_t *ui_layout_style(int kind) {
    static lv_style_t styles[UiLayoutStyle::Count];
    static bool made = false;
    if (!made) {
        for (lv_style_t &style : styles) {
            lv_style_init(&style);
        }
        made = true;
    }
    return kind >= 0 && kind < UiLayoutStyle::Count ? &styles[kind] : nullptr;
}

// A build with the msyh file gives 6: its sizes 10, 12, 14, 18 and 32, plus Korean size 12.
// Changing to Korean adds sizes 10, 14, 18 and 32 of that file, making 10, and later changes
// between the two add none.
int ui_theme_loaded_font_count() {
    int n = 0;
    for (const auto &f : g_fonts) {
        n += f.second != nullptr;
    }
    return n;
}

// The same height can give different results by orientation: 480 is 70 when horizontal but falls
// to the default 40 when vertical. A new panel height needs its own case here, or it gets 40.
int ui_get_header_height(int screenHeight, bool horizontal) {
    if (horizontal) {
        switch (screenHeight) {
            case 240: return 36;
            case 480: return 70;
            case 600: return 90;
            default: return 40;
        }
    }
    switch (screenHeight) {
        case 800: return 88;
        case 1024: return 90;
        default: return 40;
    }
}

void ui_freetype_fonts_style_init(const char *fontFile) {
    // Both are loaded whatever the current language, because the msyh and Korean label and list
    // styles are rebuilt from them each time. A failed load is logged and the remaining fonts are
    // still tried.
    if (!loadFont(ui_freetype_font_korea[3], UI_THEME_KOREAN_FONT, 12)) {
        qCWarning(lcGui) << "create  ui_freetype_font_korea.freetype_fonts_28 failed!";
    }
    if (!loadFont(ui_freetype_font_msyh[3], UI_THEME_MSYH_FONT, 12)) {
        qCWarning(lcGui) << "create  ui_freetype_font_msyh.freetype_fonts_28 failed!";
    }
    // Styles pick a font by slot number, so the order matters. Slots 2 and 3 have the same size,
    // so the second is found in the cache and both point to one font.
    static const struct {
        int size;
        const char *failure;
    } fontSlots[6] = {{10, "create  freetype_fonts_18 failed!"}, {12, "create  freetype_fonts_20 failed!"},
                  {14, "create  freetype_fonts_24 failed!"}, {14, "create  freetype_fonts_28 failed!"},
                  {18, "create  freetype_fonts_36 failed!"}, {32, "create  freetype_fonts_48 failed!"}};
    for (int i = 0; i < 6; ++i) {
        if (!loadFont(ui_freetype_font[i], fontFile, fontSlots[i].size)) {
            qCWarning(lcGui) << fontSlots[i].failure;
        }
    }
}

void ui_head_body_style_init(short w, short headerHeight) {
    lv_style_t &s = ui_theme_style[UiStyle::TitleBar];
    fresh(s);
    lv_style_set_bg_color(&s, g_themeColorConfig.headBgColor);
    lv_style_set_bg_opa(&s, LV_OPA_COVER);
    lv_style_set_width(&s, w);
    lv_style_set_height(&s, headerHeight);
    lv_style_set_text_color(&s, lv_color_white());
    lv_style_set_text_font(&s, ui_freetype_font[3].font);
    lv_style_set_text_align(&s, LV_TEXT_ALIGN_CENTER);
    lv_style_set_border_color(&s, g_themeColorConfig.headBorderColor);
    // 127 of 255, a half-transparent border.
    lv_style_set_border_opa(&s, 127);
    lv_style_set_border_width(&s, 1);
    lv_style_set_anim_speed(&s, kScrollSpeed);
}

void ui_head_return_btn_style_init(short w, short headerHeight) {
    lv_style_t &s = ui_theme_style[UiStyle::TitleReturn];
    fresh(s);
    lv_style_set_bg_color(&s, lv_palette_main(LV_PALETTE_BLUE));
    // Fully transparent, so the blue stays unseen; the style in effect gives the return area only
    // its size.
    lv_style_set_bg_opa(&s, LV_OPA_0);
    lv_style_set_width(&s, w);
    lv_style_set_height(&s, headerHeight);
}

void ui_main_body_style_init(short w, short bodyHeight, short screenHeight) {
    lv_style_t &full = ui_theme_style[UiStyle::FullBody];
    fresh(full);
    lv_style_set_bg_color(&full, g_themeColorConfig.bodyBgColor);
    lv_style_set_bg_opa(&full, LV_OPA_COVER);
    lv_style_set_width(&full, w);
    lv_style_set_height(&full, screenHeight);
    // Body and FullBody differ only in height: Body leaves out the title bar, so an object using
    // it has to be placed below the header by its screen.
    lv_style_t &body = ui_theme_style[UiStyle::Body];
    fresh(body);
    lv_style_set_bg_color(&body, g_themeColorConfig.bodyBgColor);
    lv_style_set_bg_opa(&body, LV_OPA_COVER);
    lv_style_set_width(&body, w);
    lv_style_set_height(&body, bodyHeight);
}

void ui_main_body_btn_style_init() {
    lv_style_t &btn = ui_theme_style[UiStyle::Button];
    fresh(btn);
    lv_style_set_bg_color(&btn, g_themeColorConfig.btnBgColor);
    lv_style_set_bg_opa(&btn, LV_OPA_COVER);
    lv_style_set_radius(&btn, 4);
    lv_style_set_border_color(&btn, g_themeColorConfig.btnBorderColor);
    lv_style_set_border_opa(&btn, 127);
    lv_style_set_border_width(&btn, 1);
    lv_style_set_anim_speed(&btn, kScrollSpeed);
    lv_style_set_text_color(&btn, lv_color_white());
    lv_style_set_text_font(&btn, ui_freetype_font[3].font);
    // Sets only the background colour and the scroll speed. Opacity, radius, border and font have
    // to come from the style it is laid over, normally Button.
    lv_style_t &checked = ui_theme_style[UiStyle::ButtonPressed];
    fresh(checked);
    lv_style_set_bg_color(&checked, g_themeColorConfig.btnCheckedBgColor);
    lv_style_set_anim_speed(&checked, kScrollSpeed);
    lv_style_t &underline = ui_theme_style[UiStyle::Underline];
    fresh(underline);
    lv_style_set_radius(&underline, 0);
    lv_style_set_bg_opa(&underline, LV_OPA_0);
    // A fixed value equal to the default accent colour; changing accentColor does not alter the
    // underline.
    lv_style_set_border_color(&underline, lv_color_hex(0x17CC5F));
    lv_style_set_border_width(&underline, 2);
    lv_style_set_border_opa(&underline, LV_OPA_COVER);
    lv_style_set_border_side(&underline, LV_BORDER_SIDE_BOTTOM);
}

void ui_main_body_label_style_init() {
    labelStyle(ui_theme_style[UiStyle::Label], ui_freetype_font[3].font);
    labelStyle(ui_theme_style[UiStyle::SmallLabel], ui_freetype_font[1].font);
    // These two use slot 3 of their own arrays, which is size 12, while the standard label's slot
    // 3 is size 14.
    labelStyle(ui_theme_style_msyh[UiStyle::Label], ui_freetype_font_msyh[3].font);
    labelStyle(ui_theme_style_korea[UiStyle::Label], ui_freetype_font_korea[3].font);
}

void ui_slider_style_init() {
    lv_style_t &track = ui_slider_style[UiSliderStyle::Track];
    fresh(track);
    lv_style_set_bg_opa(&track, LV_OPA_COVER);
    lv_style_set_bg_color(&track, g_themeColorConfig.sliderBgColor);
    lv_style_set_radius(&track, LV_RADIUS_CIRCLE);
    lv_style_set_pad_ver(&track, 0);
    lv_style_set_border_color(&track, g_themeColorConfig.sliderKnobColor);
    lv_style_set_border_width(&track, 0);
    lv_style_set_pad_all(&track, 0);
    lv_style_t &indicator = ui_slider_style[UiSliderStyle::Indicator];
    fresh(indicator);
    lv_style_set_bg_opa(&indicator, LV_OPA_COVER);
    lv_style_set_bg_color(&indicator, g_themeColorConfig.sliderIndicatorColor);
    lv_style_set_radius(&indicator, LV_RADIUS_CIRCLE);
    lv_style_set_pad_all(&indicator, 0);
    lv_style_t &knob = ui_slider_style[UiSliderStyle::Knob];
    fresh(knob);
    lv_style_set_bg_opa(&knob, LV_OPA_COVER);
    lv_style_set_bg_color(&knob, g_themeColorConfig.sliderKnobColor);
    lv_style_set_border_color(&knob, g_themeColorConfig.sliderKnobColor);
    lv_style_set_border_width(&knob, 2);
    lv_style_set_radius(&knob, LV_RADIUS_CIRCLE);
    // Negative padding makes the knob smaller than the track is thick, and the outline is drawn
    // around it: on a 20 pixel track the knob is 12 across, and 28 with the 8 pixel outline on
    // both sides.
    lv_style_set_pad_all(&knob, -4);
    lv_style_set_outline_color(&knob, g_themeColorConfig.sliderKnobOutlineColor);
    lv_style_set_outline_width(&knob, 8);
    lv_style_t &pressed = ui_slider_style[UiSliderStyle::PressedIndicator];
    fresh(pressed);
    lv_style_set_bg_color(&pressed, lv_palette_darken(LV_PALETTE_CYAN, 2));
}

void ui_arc_bar_style_init() {
    // The order must match UiArcStyle: background first, then indicator.
    const lv_color_t colors[2] = {g_themeColorConfig.arcBgColor, g_themeColorConfig.arcIndicatorColor};
    for (int i = 0; i < 2; ++i) {
        lv_style_t &s = ui_arc_bar_style[i];
        fresh(s);
        lv_style_set_arc_color(&s, colors[i]);
        lv_style_set_arc_opa(&s, LV_OPA_COVER);
        lv_style_set_arc_rounded(&s, true);
        lv_style_set_arc_width(&s, 24);
        lv_style_set_arc_img_src(&s, nullptr);
    }
}

void ui_list_style_init() {
    lv_style_t &bg = ui_list_style[UiListStyle::Background];
    fresh(bg);
    lv_style_set_radius(&bg, 20);
    lv_style_set_bg_color(&bg, g_themeColorConfig.listBgColor);
    lv_style_set_bg_opa(&bg, LV_OPA_COVER);
    lv_style_t &pressed = ui_list_style[UiListStyle::PressedRow];
    fresh(pressed);
    lv_style_set_bg_opa(&pressed, LV_OPA_COVER);
    lv_style_set_bg_color(&pressed, g_themeColorConfig.accentColor);
    lv_style_set_anim_speed(&pressed, kScrollSpeed);
    listTextStyle(ui_list_style[UiListStyle::Text], ui_freetype_font[3].font);
    listTextStyle(ui_list_style_korea[UiListStyle::Text], ui_freetype_font_korea[3].font);
    listTextStyle(ui_list_style_msyh[UiListStyle::Text], ui_freetype_font_msyh[3].font);
}

void ui_file_list_btn_style_init() {
    lv_style_t &s = ui_theme_style[UiStyle::FileRowText];
    fresh(s);
    lv_style_set_bg_color(&s, g_themeColorConfig.headBgColor);
    lv_style_set_radius(&s, 16);
    lv_style_set_text_font(&s, ui_freetype_font[3].font);
    lv_style_set_pad_all(&s, 0);
    lv_style_set_anim_speed(&s, kScrollSpeed);
}

void ui_digital_keypad_body_style_init() {
    lv_style_t &s = ui_theme_style[UiStyle::KeypadBody];
    fresh(s);
    lv_style_set_bg_color(&s, lv_color_hex(0x000000));
    // 204 of 255 is 80 percent black, so what lies behind the keypad stays faintly visible.
    lv_style_set_bg_opa(&s, 204);
    lv_style_set_width(&s, 222);
}

// Worked example for a horizontal 800 x 480 screen: header 70, return area 800 / 8 = 100 wide,
// body 410 high. For a vertical 480 x 800 one: header 88, return area 480 / 5 = 96, body 712.
void ui_theme_style_init(short w, short h, short, short) {
    const bool horizontal = g_isHorizontal;
    const short headerHeight = static_cast<short>(ui_get_header_height(h, horizontal));
    const short returnWidth = static_cast<short>(horizontal ? w / 8 : w / 5);
    const QString lang = readUiConfig("currentLang").toString();
    qCDebug(lcGui) << "ui_theme_style_init: curLanguage is " << lang;
    // The default for any language value other than the Korean one, including a missing setting.
    const char *fontFile = UI_THEME_MSYH_FONT;
    if (lang == QString::fromUtf8("한글")) {
        fontFile = UI_THEME_KOREAN_FONT;
        qCDebug(lcGui) << "ui_theme_style_init: curLanguage is korea, curLanguage is " << lang;
    }
    // Has to precede the style functions, which copy the font pointers out of the slots; run
    // later, they would keep those of the previous build, or null on the first.
    ui_freetype_fonts_style_init(fontFile);
    ui_head_body_style_init(w, headerHeight);
    ui_head_return_btn_style_init(returnWidth, headerHeight);
    ui_main_body_style_init(w, static_cast<short>(h - headerHeight), h);
    ui_main_body_btn_style_init();
    ui_main_body_label_style_init();
    ui_slider_style_init();
    ui_arc_bar_style_init();
    ui_list_style_init();
    ui_file_list_btn_style_init();
    ui_digital_keypad_body_style_init();
    lv_style_t &text = ui_theme_style[UiStyle::PlainText];
    fresh(text);
    lv_style_set_text_color(&text, g_themeColorConfig.textColor);
    lv_style_set_anim_speed(&text, kScrollSpeed);
    lv_style_set_text_font(&text, ui_freetype_font[2].font);
    // Null stands for any style: LVGL refreshes all objects, so those already on screen are
    // measured and drawn again with the new fonts and sizes.
    lv_obj_report_style_change(nullptr);
}

void lv_obj_img_png_set_zoom(lv_obj_t *img, const char *src, unsigned int maxWidth, unsigned int maxHeight) {
    if (img == nullptr || src == nullptr || src[0] == '\0' || maxWidth == 0 || maxHeight == 0) {
        return;
    }
    lv_img_header_t header{};
    // The decoder reads no GIF file: an animation's size is that of the frame it shows, its own source.
    const void *shown = lv_img_get_src(img);
    if ((lv_img_decoder_get_info(src, &header) != LV_RES_OK || header.w == 0) &&
        (shown == nullptr || shown == src || lv_img_decoder_get_info(shown, &header) != LV_RES_OK)) {
        return;
    }
    // Both sizes are divisors below.
    if (header.w == 0 || header.h == 0) {
        return;
    }
    const unsigned int w = header.w;
    const unsigned int h = header.h;
    // Compares the aspect ratios by cross-multiplying, which avoids fractions. A 400 x 200 image
    // in a 200 x 200 box gives 40000 < 80000, so width is the limit and the zoom is 200 * 256 /
    // 400 = 128, half size, as 256 is full size. A 100 x 400 image takes the other branch and also
    // gets 128, ending as 50 x 200. An image smaller than the box keeps the zoom it has. The limit
    // is at most the image's size, so the result stays within 256 and fits the cast.
    if (h * maxWidth < w * maxHeight) {
        if (maxWidth < w) {
            lv_img_set_zoom(img, static_cast<uint16_t>(maxWidth * 256 / w));
        }
    } else if (maxHeight <= h) {
        lv_img_set_zoom(img, static_cast<uint16_t>(maxHeight * 256 / h));
    }
}

void ui_set_img_src(lv_obj_t *holder, const char *src) {
    lv_obj_t *img = lv_img_create(holder);
    // Set before the zoom is worked out, since the size lookup may fall back on the source the
    // image is showing.
    lv_img_set_src(img, src);
    lv_obj_t *parent = lv_obj_get_parent(holder);
    if (parent != nullptr) {
        // Sizes set since the last refresh are not yet applied, and a new parent could still
        // report zero, which would make the zoom step return without fitting anything.
        lv_obj_update_layout(parent);
        lv_obj_img_png_set_zoom(img, src, static_cast<unsigned int>(lv_obj_get_width(parent)),
                                static_cast<unsigned int>(lv_obj_get_height(parent)));
    }
    // Centred in the holder, although the size limit comes from the holder's parent. A holder
    // without a parent skips the fitting and shows the image at its natural size.
    lv_obj_center(img);
}
