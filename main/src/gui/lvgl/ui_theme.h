// The look every screen draws with: the theme colours, the general, slider, arc and list styles, the FreeType
// fonts made from the language's font file, the title-bar height rule and the image-fitting helpers.
// GUI thread only.
#pragma once

#include "lvgl.h"

#define UI_THEME_MSYH_FONT "/usr/share/fonts/msyh.ttc"
#define UI_THEME_KOREAN_FONT "/usr/share/fonts/NotoSansKR-Regular.otf"

struct ThemeColorConfig {
    ThemeColorConfig();

    lv_color_t accentColor;
    lv_color_t bodyBgColor;
    lv_color_t headBgColor;
    lv_color_t btnBgColor;
    lv_color_t btnCheckedBgColor;
    lv_color_t headBorderColor;
    lv_color_t btnBorderColor;
    lv_color_t textColor;
    lv_color_t spareColor1;
    lv_color_t sliderBgColor;
    lv_color_t spareColor2;
    lv_color_t sliderIndicatorColor;
    lv_color_t spareColor3;
    lv_color_t sliderKnobOutlineColor;
    lv_color_t sliderKnobColor;
    lv_color_t arcBgColor;
    lv_color_t spareColor4;
    lv_color_t arcIndicatorColor;
    lv_color_t spareColor5;
    lv_color_t waitingBgColor;
    lv_color_t listBgColor;
    lv_color_t warningTextColor;
    lv_color_t keyboardBgColor;
    lv_color_t keyBgColor;
    lv_color_t keyFuncBgColor;
};

extern ThemeColorConfig g_themeColorConfig;

// Entries of the theme's style arrays by role (the msyh and Korean arrays are laid out as ui_theme_style).
namespace UiStyle {
enum : int {
    TitleBar = 0,      // the title bar
    TitleReturn = 1,   // the title bar's return area
    Body = 2,          // the screen body under the title bar
    Label = 3,         // the standard label
    SmallLabel = 4,    // as Label with the small font
    Button = 5,        // the standard button
    ButtonPressed = 6, // a pressed or checked button
    Underline = 7,     // the selection underline
    FileRowText = 8,   // a file-list row's text
    FullBody = 9,      // a full-screen body without title bar
    PlainText = 10,    // plain text
    KeypadBody = 11,   // the digit keypad's body
};
}
namespace UiSliderStyle {
enum : int { Track = 0, Indicator = 1, Knob = 2, PressedIndicator = 3 };
}
namespace UiArcStyle {
enum : int { Background = 0, Indicator = 1 };
}
namespace UiListStyle {
enum : int { Background = 0, PressedRow = 1, Text = 2 };
}

// Layout styles of single screens, one per kind: made at first use and kept for the run (a screen's objects
// hold theirs until the next screen loads). A screen sets its measures at every build, since the panel the style
// was first made for need not be this one.
namespace UiLayoutStyle {
enum : int {
    SettingsGrid = 0,    // the settings menu's tiles
    PrintSetGrid,        // the print settings menu's tiles
    OtherSettingsGrid,   // the other settings menu's tiles
    SettingsPages,       // the paged settings menu's tiles
    DetailList,          // the device information rows
    LanguageList,        // the language list
    LanguageRegionRows,  // the language and region rows
    Count
};
}

extern lv_style_t ui_theme_style[12];
extern lv_style_t ui_theme_style_msyh[12];
extern lv_style_t ui_theme_style_korea[12];
extern lv_style_t ui_slider_style[4];
extern lv_style_t ui_arc_bar_style[2];
extern lv_style_t ui_list_style[3];
extern lv_style_t ui_list_style_korea[3];
extern lv_style_t ui_list_style_msyh[3];
extern lv_ft_info_t ui_freetype_font[6];
extern lv_ft_info_t ui_freetype_font_korea[6];
extern lv_ft_info_t ui_freetype_font_msyh[6];

// Builds the whole theme for a screen of w x h; the last two arguments have no effect.
void ui_theme_style_init(short w, short h, short, short);
// The layout style of a kind (UiLayoutStyle); the theme's rebuilds leave it alone.
lv_style_t *ui_layout_style(int kind);
int ui_get_header_height(int screenHeight, bool horizontal);
void ui_freetype_fonts_style_init(const char *fontFile);

void ui_head_body_style_init(short w, short headerHeight);
void ui_head_return_btn_style_init(short w, short headerHeight);
void ui_main_body_style_init(short w, short bodyHeight, short screenHeight);
void ui_main_body_btn_style_init();
void ui_main_body_label_style_init();
void ui_slider_style_init();
void ui_arc_bar_style_init();
void ui_list_style_init();
void ui_file_list_btn_style_init();
void ui_digital_keypad_body_style_init();

// Shrinks img so that src fits maxWidth x maxHeight, keeping the aspect ratio; never enlarges.
void lv_obj_img_png_set_zoom(lv_obj_t *img, const char *src, unsigned int maxWidth, unsigned int maxHeight);
// An image child of holder showing src, fitted to the size of the holder's parent and centred.
void ui_set_img_src(lv_obj_t *holder, const char *src);

// How many distinct font faces the theme has loaded in this run (each file and size once).
int ui_theme_loaded_font_count();
