/*
 * Builds three on-screen keyboards (letters, digits and a compact paged one) from text maps and
 * turns key presses into edits of a bound textarea. A map is a null-ended list of key texts with
 * "\n" between rows; the set-up functions walk it, create one button per text and store the
 * button's label or picture in the keyboard's record. A key's own text or picture path doubles as
 * its code: the callbacks read it back to decide what to do, and switching layouts only rewrites
 * the labels of the same buttons. The result callback and its serial are shared by the digit and
 * compact keyboards.
 */
#include "ui_keyboard.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ui_page_item.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

// One record per kind of keyboard. Buttons carry its address as event data, so building a second
// keyboard of a kind takes over the record, and keys of the first then act on the new textarea.
KeyboardData_t g_abcKeyboard;
KeyboardData_t g_cusKeyboard;
KeyboardData_t g_digitalKeyboard;
KeyboardResultCb g_resultCb;
unsigned g_resultCbSerial = 0;

constexpr lv_coord_t kMargin = 10;
constexpr lv_coord_t kGap = 5;
constexpr const char *kNewRow = "\n";

// ---- letter keyboard

// clang-format off
const char *const kAbcLower[] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", kNewRow,
                                 " ", "a", "s", "d", "f", "g", "h", "j", "k", "l", " ", kNewRow,
                                 "ABC", "z", "x", "c", "v", "b", "n", "m", LV_SYMBOL_BACKSPACE, kNewRow,
                                 "123", ",", " ", ".", "#+=", "Enter", nullptr};
// Replaces kAbcLower key by key: relabel matches by position, so all four letter-keyboard maps
// need the same 36 keys, 10, 11, 9 and 6 per row, with the backspace and Enter keys in the same
// places.
const char *const kAbcUpper[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", kNewRow,
                                 " ", "A", "S", "D", "F", "G", "H", "J", "K", "L", " ", kNewRow,
                                 "abc", "Z", "X", "C", "V", "B", "N", "M", LV_SYMBOL_BACKSPACE, kNewRow,
                                 "123", ",", " ", ".", "#+=", "Enter", nullptr};
const char *const kAbcDigits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", kNewRow,
                                  " ", "-", "/", ":", ";", "(", ")", "$", "&", "@", " ", kNewRow,
                                  "ABC", "\"", ".", ",", "?", "!", "'", "·", LV_SYMBOL_BACKSPACE, kNewRow,
                                  "abc", ",", " ", ".", "#+=", "Enter", nullptr};
const char *const kAbcSymbols[] = {"[", "]", "{", "}", "#", "%", "^", "*", "+", "=", kNewRow,
                                   " ", "_", "\"", "|", "~", "<", ">", "€", "￡", "¥", " ", kNewRow,
                                   "ABC", "\"", ".", ",", "?", "!", "'", "·", LV_SYMBOL_BACKSPACE, kNewRow,
                                   "abc", ",", " ", ".", "123", "Enter", nullptr};

// Per key of the lower-case map: width units, hidden spacer, function colour.
struct KeyCtrl {
    // A share of the row's width on the letter keyboard, but of the column's height on the digit
    // keypad.
    int units;
    bool hidden;
    bool func;
};
// One entry per key of kAbcLower, newlines not counted, so a key added to the maps needs an entry
// at the same position. The second row adds up to 29 units: 1 for each of the two hidden spacers
// and 3 for each of nine letters, which indents it below the ten keys above.
const KeyCtrl kAbcCtrl[] = {
    {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false},
    {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false},
    {1, true, false},  {3, false, false}, {3, false, false}, {3, false, false}, {3, false, false},
    {3, false, false}, {3, false, false}, {3, false, false}, {3, false, false}, {3, false, false},
    {1, true, false},  {3, false, true},  {2, false, false}, {2, false, false}, {2, false, false},
    {2, false, false}, {2, false, false}, {2, false, false}, {2, false, false}, {3, false, true},
    {3, false, true},  {2, false, false}, {4, false, false}, {2, false, false}, {3, false, true},
    {3, false, true},
};
// clang-format on

lv_style_t g_abcKeyStyle;
lv_style_t g_abcBackspaceStyle;
lv_style_t g_digitalKeyStyle;
lv_style_t g_digitalBackspaceStyle;
lv_style_t g_cusKeyStyle;
// Objects keep pointers to their styles, and initialising a style again would wipe one in use, so
// each is set up once. Theme colours and fonts are therefore those of the first build.
bool g_abcStylesReady = false;
bool g_digitalStylesReady = false;
bool g_cusStyleReady = false;

void initKeyStyles(lv_style_t *key, lv_style_t *backspace) {
    for (lv_style_t *s : {key, backspace}) {
        lv_style_init(s);
        lv_style_set_bg_color(s, g_themeColorConfig.keyBgColor);
        lv_style_set_bg_opa(s, LV_OPA_COVER);
        lv_style_set_radius(s, 5);
        lv_style_set_text_color(s, lv_color_white());
    }
    lv_style_set_text_font(key, ui_freetype_font[2].font);
    // LV_SYMBOL_BACKSPACE is a glyph of LVGL's built-in Montserrat fonts, which is why the delete
    // key has a style of its own.
    lv_style_set_text_font(backspace, &lv_font_montserrat_24);
}

bool isNewRow(const char *t) {
    return std::strcmp(t, kNewRow) == 0;
}

// Keys and width units per row of a map (a last row without a newline counts too).
struct MapShape {
    std::vector<int> keysPerRow;
    std::vector<int> unitsPerRow;
};

// Starts with one open row, and each newline opens another. key skips newlines so that it stays in
// step with ctrl; a null ctrl counts each key as one unit. kAbcLower gives 10, 11, 9 and 6 keys
// and 10, 29, 20 and 17 units.
MapShape shapeOf(const char *const *map, const KeyCtrl *ctrl) {
    MapShape shape{{0}, {0}};
    int key = 0;
    for (int i = 0; map[i]; ++i) {
        if (isNewRow(map[i])) {
            shape.keysPerRow.push_back(0);
            shape.unitsPerRow.push_back(0);
            continue;
        }
        ++shape.keysPerRow.back();
        shape.unitsPerRow.back() += ctrl ? ctrl[key].units : 1;
        ++key;
    }
    return shape;
}

lv_obj_t *makeKey(lv_obj_t *panel, lv_style_t *style, lv_coord_t x, lv_coord_t y, lv_coord_t w,
                  lv_coord_t h) {
    lv_obj_t *btn = lv_btn_create(panel);
    lv_obj_remove_style_all(btn);
    lv_obj_add_style(btn, style, 0);
    lv_obj_set_size(btn, w, h);
    lv_obj_align(btn, LV_ALIGN_TOP_LEFT, x, y);
    lv_obj_add_style(btn, &ui_theme_style[UiStyle::ButtonPressed], LV_STATE_PRESSED);
    return btn;
}

lv_obj_t *keyLabel(lv_obj_t *btn, const char *text) {
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, text);
    // A word wider than its key ("Enter" on a narrow panel) takes the next smaller letters.
    lv_point_t size;
    // Measured without a width limit, so the text is not wrapped. The comparison below uses the
    // width set by makeKey, because the laid-out width is not known until LVGL runs a layout.
    lv_txt_get_size(&size, text, lv_obj_get_style_text_font(label, LV_PART_MAIN), 0, 0, LV_COORD_MAX,
                    LV_TEXT_FLAG_NONE);
    if (size.x > lv_obj_get_style_width(btn, LV_PART_MAIN) && ui_freetype_font[1].font != nullptr) {
        lv_obj_set_style_text_font(label, ui_freetype_font[1].font, 0);
    }
    lv_obj_center(label);
    return label;
}

// Both events share one callback, so a held key repeats, function keys included.
void attachKeyCb(lv_obj_t *btn, lv_event_cb_t cb, KeyboardData_t *kb) {
    lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, kb);
    lv_obj_add_event_cb(btn, cb, LV_EVENT_LONG_PRESSED_REPEAT, kb);
}

// Relies on the label or picture being the button's first child. For a picture the text is its
// source path, which is what onCusKey compares with. The pointer belongs to the widget, so callers
// copy it before relabel can replace the label's text.
const char *keyText(lv_event_t *e) {
    lv_obj_t *content = lv_obj_get_child(lv_event_get_target(e), 0);
    if (!content) {
        return "";
    }
    if (lv_obj_check_type(content, &lv_img_class)) {
        const void *src = lv_img_get_src(content);
        return src ? static_cast<const char *>(src) : "";
    }
    return lv_label_get_text(content);
}

// Gives the n-th key the n-th text of the map; image keys keep their picture.
void relabel(KeyboardData_t &kb, const char *const *map) {
    size_t key = 0;
    for (int i = 0; map[i] && key < kb.keys.size(); ++i) {
        if (isNewRow(map[i])) {
            continue;
        }
        // The index advances for picture keys as well; otherwise the texts after a picture would
        // land one key too early.
        lv_obj_t *content = kb.keys[key++];
        if (lv_obj_check_type(content, &lv_label_class)) {
            lv_label_set_text(content, map[i]);
        }
    }
}

void typeInto(lv_obj_t *textarea, const char *text) {
    if (std::strcmp(text, LV_SYMBOL_BACKSPACE) == 0) {
        lv_textarea_del_char(textarea);
    } else {
        lv_textarea_add_text(textarea, text);
    }
}

// The callback is copied first: it may replace or clear itself, or delete the keyboard.
void reportResult(int code, lv_obj_t *textarea) {
    if (!g_resultCb) {
        return;
    }
    KeyboardResultCb cb = g_resultCb;
    // A textarea that no longer exists is reported with an empty text instead of being read.
    cb(code, lv_obj_is_valid(textarea) ? lv_textarea_get_text(textarea) : "");
}

void onAbcKey(lv_event_t *e) {
    auto *kb = static_cast<KeyboardData_t *>(lv_event_get_user_data(e));
    const std::string text = keyText(e);
    // Switching is decided by the label alone, so a mode name such as "123" cannot also be a text
    // to type.
    if (text == "ABC") {
        relabel(*kb, kAbcUpper);
    } else if (text == "123") {
        relabel(*kb, kAbcDigits);
    } else if (text == "#+=") {
        relabel(*kb, kAbcSymbols);
    } else if (text == "abc") {
        relabel(*kb, kAbcLower);
    } else if (text == "Enter") {
        // Enter does not go through the result callback here: the panel is hidden and the textarea
        // receives LV_EVENT_LAYOUT_CHANGED, so whoever waits for the input must listen on the
        // textarea.
        lv_obj_add_flag(kb->panel, LV_OBJ_FLAG_HIDDEN);
        lv_event_send(kb->textarea, LV_EVENT_LAYOUT_CHANGED, nullptr);
    } else {
        typeInto(kb->textarea, text.c_str());
    }
}

// ---- digit keypad (read in columns)

// clang-format off
const char *const kDigitalMap[] = {"7", "4", "1", "0", kNewRow, "8", "5", "2", ".", kNewRow,
                                   "9", "6", "3", "-", kNewRow, LV_SYMBOL_BACKSPACE, "ESC", "OK", nullptr};
// One entry per key of kDigitalMap. The last column has only three keys, so OK takes two units and
// all four columns add up to 4.
const KeyCtrl kDigitalCtrl[] = {
    {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false},
    {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false},
    {1, false, false}, {1, false, false}, {1, false, false}, {1, false, false}, {2, false, false},
};
// clang-format on

void onDigitalKey(lv_event_t *e) {
    auto *kb = static_cast<KeyboardData_t *>(lv_event_get_user_data(e));
    const std::string text = keyText(e);
    const bool esc = text == "ESC";
    const bool ok = text == "OK";
    // Codes and pass words are typed here: only the function keys are named in the log.
    if (esc || ok || text == LV_SYMBOL_BACKSPACE) {
        qCDebug(lcGui) << "txt===============" << (text == LV_SYMBOL_BACKSPACE ? "backspace" : text.c_str());
    }
    if (esc || ok) {
        // Held in a local because the callback may build another keypad and rebind the record. The
        // textarea typed into is the one cleared, provided the callback has not deleted it.
        lv_obj_t *textarea = kb->textarea;
        // The text is handed over before it is cleared, for ESC (code 0) as well as OK (code 1).
        reportResult(ok ? 1 : 0, textarea);
        if (lv_obj_is_valid(textarea)) {
            lv_textarea_set_text(textarea, "");
        }
        return;
    }
    typeInto(kb->textarea, text.c_str());
}

// ---- compact keyboard

const char *const kCapitalKey = "S:keyboard_abc_switch.png";
const char *const kEnterKey = "S:keyboard_join.png";
const char *const kDelKey = "S:keyboard_del.png";

// clang-format off
#define CUS_LAST_ROW(mode) kNewRow, "capital_letter", mode, "del", "Enter", nullptr
// The seven compact pages each hold 19 keys, 15 texts plus the four of the last row, because
// relabel reuses the buttons laid out from this page. Unused places are filled with " ", which
// onCusKey ignores, so this keyboard types no space.
const char *const kCusLetters1[] = {"q", "w", "e", "r", "t", kNewRow, "y", "u", "i", "o", "p", kNewRow,
                                    "a", "s", "d", "f", "g", CUS_LAST_ROW("1#")};
const char *const kCusLetters2[] = {"h", "j", "k", "l", "z", kNewRow, "x", "c", "v", "b", "n", kNewRow,
                                    "m", " ", " ", " ", " ", CUS_LAST_ROW("1#")};
const char *const kCusCapitals1[] = {"Q", "W", "E", "R", "T", kNewRow, "Y", "U", "I", "O", "P", kNewRow,
                                     "A", "S", "D", "F", "G", CUS_LAST_ROW("1#")};
const char *const kCusCapitals2[] = {"H", "J", "K", "L", "Z", kNewRow, "X", "C", "V", "B", "N", kNewRow,
                                     "M", " ", " ", " ", " ", CUS_LAST_ROW("1#")};
const char *const kCusSymbols1[] = {"1", "2", "3", "4", "5", kNewRow, "6", "7", "8", "9", "0", kNewRow,
                                    "-", "/", ":", ";", "(", CUS_LAST_ROW("abc")};
const char *const kCusSymbols2[] = {")", "$", "&", "@", "\"", kNewRow, ".", ",", "?", "!", "'", kNewRow,
                                    ".", "[", "]", "{", "}", CUS_LAST_ROW("abc")};
const char *const kCusSymbols3[] = {"#", "%", "^", "*", "+", kNewRow, "=", "_", "\\", "|", "~", kNewRow,
                                    "<", ">", "€", "￡", "¥", CUS_LAST_ROW("abc")};
#undef CUS_LAST_ROW
// clang-format on

enum class CusMode { Letters, Symbols };
// Mode and capitals choose the set of pages, while the page number is kept by the page item. A
// change of set must therefore also reset the page number and the page count.
CusMode g_cusMode = CusMode::Letters;
bool g_cusCapitals = false;

// Null means the key gets a text label. Once built, a picture key is recognised by the path
// returned here, no longer by its name in the map.
const char *imageKeySrc(const char *name) {
    if (std::strcmp(name, "capital_letter") == 0) {
        return kCapitalKey;
    }
    if (std::strcmp(name, "Enter") == 0) {
        return kEnterKey;
    }
    if (std::strcmp(name, "del") == 0) {
        return kDelKey;
    }
    return nullptr;
}

// In letter mode any page other than 1 shows the second one. In symbol mode page 3 picks
// symbols[2], and a number outside 1 to 3 leaves the keys as they are.
void showCusPage(int page) {
    const char *const *map = nullptr;
    if (g_cusMode == CusMode::Letters) {
        if (g_cusCapitals) {
            map = page == 1 ? kCusCapitals1 : kCusCapitals2;
        } else {
            map = page == 1 ? kCusLetters1 : kCusLetters2;
        }
    } else if (page >= 1 && page <= 3) {
        const char *const *symbols[] = {kCusSymbols1, kCusSymbols2, kCusSymbols3};
        map = symbols[page - 1];
    }
    if (!map) {
        qCDebug(lcGui) << "==============pptxt_kb= nullptr";
        return;
    }
    relabel(g_cusKeyboard, map);
}

void onCusPageUp(lv_event_t *e) {
    // On the first page there is nothing to go back to.
    if (getcurPageIndex() < 2) {
        return;
    }
    // The pressed button is the first argument here and the second in onCusPageDown, with the
    // event's user data in the other place; keep that order when editing either.
    pagesItmeBtnSetStyle(lv_event_get_target(e), static_cast<lv_obj_t *>(lv_event_get_user_data(e)), false);
    showCusPage(getcurPageIndex());
}

void onCusPageDown(lv_event_t *e) {
    pagesItmeBtnSetStyle(static_cast<lv_obj_t *>(lv_event_get_user_data(e)), lv_event_get_target(e), true);
    showCusPage(getcurPageIndex());
}

void onCusKey(lv_event_t *e) {
    auto *kb = static_cast<KeyboardData_t *>(lv_event_get_user_data(e));
    const std::string text = keyText(e);
    if (text == "abc" || text == "1#") {
        // "abc" and "1#" are the labels the mode key shows in the other mode, so each names the
        // set to go to. A new set starts at page 1 without capitals, with 2 pages of letters or 3
        // of symbols.
        g_cusMode = text == "abc" ? CusMode::Letters : CusMode::Symbols;
        g_cusCapitals = false;
        setCurPageIndexAndTotalPage(1, g_cusMode == CusMode::Letters ? 2 : 3);
        showCusPage(1);
    } else if (text == kCapitalKey) {
        // Symbols have no capitals; without this return the page count would drop to 2 while
        // symbols are showing.
        if (g_cusMode == CusMode::Symbols) {
            return;
        }
        g_cusCapitals = !g_cusCapitals;
        setCurPageIndexAndTotalPage(1, 2);
        showCusPage(1);
    } else if (text == kEnterKey) {
        lv_obj_t *textarea = kb->textarea;
        // The textarea's handlers run before the callback, and reportResult checks that the
        // textarea survived them. Code 0 means Enter here, while the digit keypad uses 0 for ESC.
        lv_event_send(textarea, LV_EVENT_LAYOUT_CHANGED, nullptr);
        reportResult(0, textarea);
    } else if (text == kDelKey) {
        lv_textarea_del_char(kb->textarea);
    } else if (text != " ") {
        lv_textarea_add_text(kb->textarea, text.c_str());
    }
}

}  // namespace

void kl_set_keboard_abc(int w, int h, lv_obj_t *panel, lv_obj_t *textarea) {
    if (!panel || !textarea) {
        return;
    }
    KeyboardData_t &kb = g_abcKeyboard;
    // Only the list is emptied. Buttons of an earlier build belong to their panel and are not
    // deleted here.
    kb.keys.clear();
    kb.panel = panel;
    kb.textarea = textarea;
    if (!g_abcStylesReady) {
        initKeyStyles(&g_abcKeyStyle, &g_abcBackspaceStyle);
        g_abcStylesReady = true;
    }
    const MapShape shape = shapeOf(kAbcLower, kAbcCtrl);
    const int rows = static_cast<int>(shape.keysPerRow.size());
    // A keyboard a little too low for its delete symbol gives its top and bottom margins to the keys first.
    const int tallest = lv_font_get_line_height(&lv_font_montserrat_24);
    // Pixels left for each margin once all rows have the full symbol height. Supposing a line
    // height of 27, h = 140 gives (140 - 4 * 32) / 2 = 6, so the margin is 6 and the keys are 128
    // / 4 - 5 = 27 high. With h = 200 the margin is the usual 10 and the keys are 40. Below 5
    // spare pixels the usual margin is kept and the keys become lower than the symbol.
    const int spare = (h - rows * (tallest + kGap)) / 2;
    const lv_coord_t margin = static_cast<lv_coord_t>(spare >= kGap ? std::min<int>(kMargin, spare) : kMargin);
    const lv_coord_t keyHeight = static_cast<lv_coord_t>((h - 2 * margin) / rows - kGap);
    lv_coord_t y = margin;
    int key = 0;
    size_t row = 0;
    lv_coord_t x = 12;
    for (int i = 0; kAbcLower[i]; ++i) {
        if (isNewRow(kAbcLower[i])) {
            ++row;
            x = 12;
            y = static_cast<lv_coord_t>(y + keyHeight + kGap);
            continue;
        }
        const KeyCtrl &ctrl = kAbcCtrl[key++];
        const bool backspace = std::strcmp(kAbcLower[i], LV_SYMBOL_BACKSPACE) == 0;
        // Multiplying before dividing keeps the rounding loss below one pixel per key. For w = 480
        // the keys share 460: a top-row key gets 46 - 5 = 41, a second-row letter 3 * 460 / 29 - 5
        // = 42 and a hidden spacer 15 - 5 = 10.
        const lv_coord_t width =
            static_cast<lv_coord_t>(ctrl.units * (w - 2 * kMargin) / shape.unitsPerRow[row] - kGap);
        lv_obj_t *btn =
            makeKey(panel, backspace ? &g_abcBackspaceStyle : &g_abcKeyStyle, x, y, width, keyHeight);
        // Hidden spacers are stored too, so that a position in keys equals the position in the
        // map.
        kb.keys.push_back(keyLabel(btn, kAbcLower[i]));
        attachKeyCb(btn, onAbcKey, &kb);
        if (ctrl.hidden) {
            lv_obj_add_flag(btn, LV_OBJ_FLAG_HIDDEN);
        }
        if (ctrl.func) {
            lv_obj_set_style_bg_color(btn, g_themeColorConfig.keyFuncBgColor, 0);
        }
        x = static_cast<lv_coord_t>(x + width + kGap);
    }
}

int kl_keyboard_abc_min_height() {
    const int rows = static_cast<int>(shapeOf(kAbcLower, kAbcCtrl).keysPerRow.size());
    // The smallest h at which the spare space in kl_set_keboard_abc still reaches kGap on each
    // side. With a line height of 27 this is 4 * 32 + 10 = 138, which gives keys exactly 27 high.
    return rows * (lv_font_get_line_height(&lv_font_montserrat_24) + kGap) + 2 * kGap;
}

void kl_set_keboard_digital(int w, int h, lv_obj_t *panel, lv_obj_t *textarea) {
    if (!panel || !textarea) {
        return;
    }
    KeyboardData_t &kb = g_digitalKeyboard;
    kb.keys.clear();
    kb.panel = panel;
    kb.textarea = textarea;
    if (!g_digitalStylesReady) {
        initKeyStyles(&g_digitalKeyStyle, &g_digitalBackspaceStyle);
        g_digitalStylesReady = true;
    }
    const MapShape shape = shapeOf(kDigitalMap, kDigitalCtrl);
    // The map's rows are columns here, so a newline moves x instead of y. For w = 320 each of the
    // four columns is 300 / 4 - 5 = 70 wide.
    const lv_coord_t columnWidth =
        static_cast<lv_coord_t>((w - 2 * kMargin) / static_cast<int>(shape.keysPerRow.size()) - kGap);
    lv_coord_t x = kMargin;
    lv_coord_t y = 12;
    int key = 0;
    size_t column = 0;
    for (int i = 0; kDigitalMap[i]; ++i) {
        if (isNewRow(kDigitalMap[i])) {
            ++column;
            y = 12;
            x = static_cast<lv_coord_t>(x + columnWidth + kGap);
            continue;
        }
        const KeyCtrl &ctrl = kDigitalCtrl[key++];
        const bool backspace = std::strcmp(kDigitalMap[i], LV_SYMBOL_BACKSPACE) == 0;
        // For h = 220 a one-unit key is 200 / 4 - 5 = 45 high and OK is 2 * 200 / 4 - 5 = 95,
        // exactly two keys and the gap between them, so its lower edge lines up with the other
        // columns.
        const lv_coord_t height =
            static_cast<lv_coord_t>(ctrl.units * (h - 2 * kMargin) / shape.unitsPerRow[column] - kGap);
        lv_obj_t *btn = makeKey(panel, backspace ? &g_digitalBackspaceStyle : &g_digitalKeyStyle, x, y,
                                columnWidth, height);
        kb.keys.push_back(keyLabel(btn, kDigitalMap[i]));
        attachKeyCb(btn, onDigitalKey, &kb);
        y = static_cast<lv_coord_t>(y + height + kGap);
    }
}

void kl_set_cus_keyboard_abc(int w, int h, lv_obj_t *panel, lv_obj_t *textarea) {
    if (!panel || !textarea) {
        return;
    }
    constexpr lv_coord_t kCusGap = 2;
    KeyboardData_t &kb = g_cusKeyboard;
    kb.keys.clear();
    // Each build begins with lower-case letters, matching kCusLetters1 laid out below and the page
    // 1 of 2 given to the page item.
    g_cusMode = CusMode::Letters;
    g_cusCapitals = false;
    kb.panel = panel;
    kb.textarea = textarea;
    if (!g_cusStyleReady) {
        lv_style_init(&g_cusKeyStyle);
        lv_style_set_bg_color(&g_cusKeyStyle, g_themeColorConfig.keyBgColor);
        lv_style_set_bg_opa(&g_cusKeyStyle, LV_OPA_COVER);
        lv_style_set_radius(&g_cusKeyStyle, 2);
        lv_style_set_text_color(&g_cusKeyStyle, lv_color_white());
        lv_style_set_text_font(&g_cusKeyStyle, ui_freetype_font[4].font);
        g_cusStyleReady = true;
    }
    lv_obj_t *keyPanel = lv_obj_create(panel);
    lv_obj_remove_style_all(keyPanel);
    lv_obj_set_style_bg_color(keyPanel, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_set_style_bg_opa(keyPanel, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(keyPanel, 2, 0);
    // The keys give up 60 pixels of the width; the page column added below takes 42 of them at the
    // right edge.
    lv_obj_set_size(keyPanel, static_cast<lv_coord_t>(w - 60), static_cast<lv_coord_t>(h - 2));
    lv_obj_clear_flag(keyPanel, LV_OBJ_FLAG_SCROLLABLE);

    const MapShape shape = shapeOf(kCusLetters1, nullptr);
    // Four rows below a 6-pixel top margin, all inside the key panel.
    const lv_coord_t keyHeight = static_cast<lv_coord_t>((h - 2 - 6) / 4 - kCusGap);
    lv_coord_t x = 0;
    // For h = 108 the keys are 100 / 4 - 2 = 23 high, so the rows start at 6, 31, 56 and 81 and
    // the last ends at 104, within the panel's 106.
    lv_coord_t y = 6;
    size_t row = 0;
    for (int i = 0; kCusLetters1[i]; ++i) {
        if (isNewRow(kCusLetters1[i])) {
            ++row;
            x = 0;
            y = static_cast<lv_coord_t>(y + keyHeight + kCusGap);
            continue;
        }
        // Each row is divided by its own key count, so the four function keys are wider: for w =
        // 480 they get 420 / 4 - 2 = 103, the others 420 / 5 - 2 = 82.
        const lv_coord_t width = static_cast<lv_coord_t>((w - 60) / shape.keysPerRow[row] - kCusGap);
        lv_obj_t *btn = makeKey(keyPanel, &g_cusKeyStyle, x, y, width, keyHeight);
        lv_obj_t *content = nullptr;
        if (const char *src = imageKeySrc(kCusLetters1[i])) {
            content = lv_img_create(btn);
            lv_img_set_src(content, src);
            lv_obj_center(content);
        } else {
            content = keyLabel(btn, kCusLetters1[i]);
        }
        // Pictures and labels go into the same list; relabel tells them apart by their widget
        // class.
        kb.keys.push_back(content);
        attachKeyCb(btn, onCusKey, &kb);
        x = static_cast<lv_coord_t>(x + width + kCusGap);
    }

    lv_obj_t *pageColumn = lv_obj_create(panel);
    lv_obj_remove_style_all(pageColumn);
    lv_obj_set_size(pageColumn, 42, static_cast<lv_coord_t>(h));
    lv_obj_clear_flag(pageColumn, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(pageColumn, LV_ALIGN_RIGHT_MID, 0, 0);
    kl_creatPageItem(pageColumn, 42, h, 0, 0, 1, 2, onCusPageUp, onCusPageDown);
}

// The serial rises on each call, also when an empty callback clears the old one, so a caller that
// noted the number can tell whether its callback is still the one set.
void kl_set_keyboard_digital_cb(const KeyboardResultCb &cb) {
    g_resultCb = cb;
    ++g_resultCbSerial;
}

unsigned kl_keyboard_result_cb_serial() {
    return g_resultCbSerial;
}

// Redirects the letter keyboard only. Its keys read the textarea from the record at each press, so
// nothing is rebuilt. Unlike the set-up functions this does not filter null, so pass a live
// textarea while the keys can be pressed.
void changedTextareaItem(lv_obj_t *textarea) {
    g_abcKeyboard.textarea = textarea;
}
