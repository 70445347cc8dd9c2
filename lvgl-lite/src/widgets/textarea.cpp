// Text area: editable text in a label child, with a cursor (blinking over the cursor part's anim_time),
// one-line mode, password mode (bullets; the newest letters stay readable for pwd_show_time), a limit on the
// number of letters, a list of accepted letters and a placeholder. Every change of the text sends
// LV_EVENT_VALUE_CHANGED, after LV_EVENT_INSERT offered the new text for replacement. The toolkit never
// sends LV_EVENT_LAYOUT_CHANGED to a text area: screens use that code to say that an entry is finished.
#include "internal.h"
#include "widgets/label_private.h"

#include <cstring>
#include <string>

namespace {

// One pointer serves as lv_obj_t, lv_textarea_t and TaLite, so ta has to stay the first member.
// The extra field lies behind it and exists because lv_textarea_class gives sizeof(TaLite) as its
// instance size.
struct TaLite {
    lv_textarea_t ta;
    uint32_t blinkTime;  // the cursor part's anim_time the blinking was started with
};

const char *g_insertReplace = nullptr;  // set from an LV_EVENT_INSERT callback

// Drops const so that the getters, which take a const object, and the setters can share one cast.
// The object has to be a text area, as nothing checks its class.
lv_textarea_t *T(const lv_obj_t *o) {
    return reinterpret_cast<lv_textarea_t *>(const_cast<lv_obj_t *>(o));
}
TaLite *X(const lv_obj_t *o) {
    return reinterpret_cast<TaLite *>(const_cast<lv_obj_t *>(o));
}

// Counts letters, not bytes: cursor positions and max_length are in letters, so "aé" counts 2
// although it takes 3 bytes. A null text counts 0.
uint32_t letters(const char *s) {
    return s ? _lv_txt_get_encoded_length(s) : 0;
}
// Turns a letter index into a byte offset by stepping over whole UTF-8 letters. In "aé", letter 1
// is at byte 1 and letter 2 at byte 3. An index past the end stops at the terminator and gives the
// byte length.
size_t byteOf(const char *s, uint32_t letter) {
    uint32_t i = 0;
    for (uint32_t n = 0; n < letter && s[i]; n++) _lv_txt_encoded_next(s, &i);
    return i;
}
// Writes one code point as UTF-8, in one to four bytes depending on its size. For 0xE9 the second
// branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string encode(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

const char *bulletOf(const lv_textarea_t *ta) {
    return ta->pwd_bullet ? ta->pwd_bullet : LV_SYMBOL_BULLET;
}

// Replaces an owned text with a copy of txt; an empty or missing txt leaves no text.
void replaceOwnedText(char *&slot, const char *txt) {
    // The old text is freed before txt is read, so txt must not point into the slot's own text.
    lv_mem_free(slot);
    slot = nullptr;
    if (txt && txt[0]) {
        slot = static_cast<char *>(lv_mem_alloc(std::strlen(txt) + 1));
        std::strcpy(slot, txt);
    }
}

// Stores the real text of password mode, while the label holds what is shown. The old buffer is
// freed here, so callers that edit the text work on a std::string copy and hand that over.
void setPwdTmp(lv_textarea_t *ta, const std::string &s) {
    lv_mem_free(ta->pwd_tmp);
    ta->pwd_tmp = static_cast<char *>(lv_mem_alloc(s.size() + 1));
    std::memcpy(ta->pwd_tmp, s.c_str(), s.size() + 1);
}

// Every letter of the label becomes a bullet.
void hideChars(lv_obj_t *obj) {
    // The number of bullets comes from pwd_tmp, so that must be up to date first. Cursor positions
    // are applied to both texts, which matches as long as a bullet is a single letter. Outside
    // password mode nothing happens.
    lv_textarea_t *ta = T(obj);
    if (!ta->pwd_mode)
        return;
    std::string shown;
    const char *b = bulletOf(ta);
    for (uint32_t n = letters(ta->pwd_tmp); n > 0; n--) shown += b;
    // The label is left alone when it already shows the right bullets, which spares it a needless
    // text change.
    const char *now = lv_label_get_text(ta->label);
    if (!now || shown != now)
        lv_label_set_text(ta->label, shown.c_str());
}

// Does nothing on each step: the animation is used as a one-shot timer, and this function is the
// key by which lv_anim_del finds it.
void hiderExec(void *, int32_t) {}
// Runs when the show time is over. The object is checked first, because the pointer was stored
// when the animation started and is used only much later.
void hiderReady(lv_anim_t *a) {
    auto *obj = static_cast<lv_obj_t *>(a->var);
    if (lv_obj_is_valid(obj))
        hideChars(obj);
}

// The shown letters turn into bullets after the show time (at once without one).
void hideLater(lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    if (ta->pwd_show_time == 0) {
        // A timer from an earlier, longer show time may still be running. It has nothing left to
        // do once the letters are hidden here.
        lv_anim_del(obj, hiderExec);
        hideChars(obj);
        return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, hiderExec);
    lv_anim_set_time(&a, ta->pwd_show_time);
    lv_anim_set_values(&a, 0, 1);
    lv_anim_set_path_cb(&a, lv_anim_path_step);
    lv_anim_set_ready_cb(&a, hiderReady);
    lv_anim_start(&a);
}

// Called on every animation step, but the value changes only at the ends of a phase, so the redraw
// is asked for only when the cursor really switches.
void blinkExec(void *var, int32_t show) {
    auto *obj = static_cast<lv_obj_t *>(var);
    if (T(obj)->cursor.show != (show != 0)) {
        T(obj)->cursor.show = show != 0;
        lv_obj_invalidate(obj);
    }
}

// Starts the blinking anew with the cursor shown, and notes the time used so that drawCursor can
// tell when the style has changed. A time of 0 means a steady cursor.
void startBlink(lv_obj_t *obj) {
    uint32_t t = lv_obj_get_style_anim_time(obj, LV_PART_CURSOR);
    X(obj)->blinkTime = t;
    if (t == 0) {
        lv_anim_del(obj, blinkExec);
        T(obj)->cursor.show = 1;
    } else {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_exec_cb(&a, blinkExec);
        lv_anim_set_time(&a, t);
        lv_anim_set_playback_time(&a, t);
        // With the step path the value stays at its start until the time is up, so the cursor
        // shows for t and is hidden for t during playback. With t = 400 a full blink takes 800 ms.
        lv_anim_set_values(&a, 1, 0);
        lv_anim_set_path_cb(&a, lv_anim_path_step);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&a);
    }
    lv_obj_invalidate(obj);
}

// Gives how far a line of width lineW starts from the left of the label's content. In a content
// width of 200, a line of 50 starts at 75 when centred and at 150 when right-aligned. The result
// is negative if the line is wider than the label.
lv_coord_t alignOffset(lv_obj_t *label, lv_coord_t lineW) {
    lv_coord_t cw = lv_obj_get_content_width(label);
    switch (lv_obj_get_style_text_align(label, LV_PART_MAIN)) {
        case LV_TEXT_ALIGN_CENTER:
            return static_cast<lv_coord_t>((cw - lineW) / 2);
        case LV_TEXT_ALIGN_RIGHT:
            return static_cast<lv_coord_t>(cw - lineW);
        default:
            return 0;
    }
}

// Position of the letter at byte bytePos of the label's text, relative to the label's content area.
lv_point_t letterPos(lv_obj_t *label, size_t bytePos) {
    // Works on the text and lines as the label lays them out, so wrapped lines count as lines too.
    std::string shown;
    std::vector<lvl::TextLine> lines;
    lvl::labelShown(label, &shown, &lines);
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    lv_coord_t lh = lv_font_get_line_height(font), ls = lv_obj_get_style_text_line_space(label, 0);
    // Without lines the cursor stands where an empty line would start, which still depends on the
    // alignment.
    if (lines.empty())
        return lv_point_t{alignOffset(label, 0), 0};
    // Takes the last line that starts at or before the byte. With lines starting at 0 and 6, byte
    // 6 belongs to the second line, so a position on a line break goes to the start of the new
    // line.
    size_t li = 0;
    for (size_t k = 0; k < lines.size(); k++)
        if (lines[k].start <= bytePos)
            li = k;
    // The end is kept inside the shown text, and below it is never put before the line's start, so
    // the measured range cannot run backwards.
    uint32_t end = static_cast<uint32_t>(LV_MIN(bytePos, shown.size()));
    lv_coord_t x = lvl::lineWidth(shown.c_str(), lines[li].start, LV_MAX(end, lines[li].start), font,
                                  lv_obj_get_style_text_letter_space(label, 0), LV_TEXT_FLAG_NONE);
    return lv_point_t{static_cast<lv_coord_t>(x + alignOffset(label, lines[li].width)),
                      static_cast<lv_coord_t>(li * (lh + ls))};
}

// These have no glyph of their own to measure, so cursorArea gives the cursor the width of a space
// on them. Code 0 is the end of the text.
bool nonPrintable(uint32_t c) {
    return c == 0 || c == '\n' || c == '\r';
}

// The cursor's area in absolute coordinates; also notes the byte of the letter under it.
lv_area_t cursorArea(lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    lv_obj_t *label = ta->label;
    const char *txt = lv_label_get_text(label);
    if (!txt)
        txt = "";
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    lv_coord_t lh = lv_font_get_line_height(font), ls = lv_obj_get_style_text_line_space(label, 0);
    // The offset is taken in the label's text, not in lv_textarea_get_text: in password mode a
    // bullet may take more bytes than the letter it hides.
    size_t bytePos = byteOf(txt, ta->cursor.pos);
    uint32_t letter = _lv_txt_encoded_next(txt + bytePos, nullptr);
    lv_coord_t lw = lv_font_get_glyph_width(font, nonPrintable(letter) ? ' ' : letter, 0);
    lv_point_t pos = letterPos(label, bytePos);
    lv_area_t lc;
    lv_obj_get_content_coords(label, &lc);
    // The areas include their last pixel, hence the + 1. With content from 0 to 99, a position of
    // 95 and a width of 8 reach 103, more than 100, so the cursor wraps. One-line text scrolls
    // instead of wrapping.
    if (lc.x1 + pos.x + lw > lc.x2 + 1 && !ta->one_line &&
        lv_obj_get_style_text_align(label, 0) != LV_TEXT_ALIGN_RIGHT) {
        pos.x = 0;  // no room after the last letter of the line: the start of the next one
        pos.y = static_cast<lv_coord_t>(pos.y + lh + ls);
        // The cursor now stands on the first letter of the next line, so the byte and the width
        // move on by one letter. At the end of the text there is none to step over.
        if (letter != 0) {
            uint32_t i = static_cast<uint32_t>(bytePos);
            _lv_txt_encoded_next(txt, &i);
            bytePos = i;
            letter = _lv_txt_encoded_next(txt + bytePos, nullptr);
            lw = lv_font_get_glyph_width(font, nonPrintable(letter) ? ' ' : letter, 0);
        }
    }
    // drawCursor reads this to redraw the letter under the cursor, so it has to call cursorArea
    // first.
    ta->cursor.txt_byte_pos = static_cast<uint32_t>(bytePos);
    lv_coord_t bw = lv_obj_get_style_border_width(obj, LV_PART_CURSOR);
    // Grows the letter's box by the cursor part's padding and border. With pos.x 20, a letter
    // width of 8, padding 1 and no border, x runs from 19 to 28, both included.
    lv_area_t a{
        static_cast<lv_coord_t>(pos.x - lv_obj_get_style_pad_left(obj, LV_PART_CURSOR) - bw),
        static_cast<lv_coord_t>(pos.y - lv_obj_get_style_pad_top(obj, LV_PART_CURSOR) - bw),
        static_cast<lv_coord_t>(pos.x + lv_obj_get_style_pad_right(obj, LV_PART_CURSOR) + bw + lw - 1),
        static_cast<lv_coord_t>(pos.y + lv_obj_get_style_pad_bottom(obj, LV_PART_CURSOR) + bw + lh - 1)};
    // The stored area is relative to the label's content, while the returned copy is moved to
    // screen coordinates.
    ta->cursor.area = a;
    ta->cursor.valid_x = pos.x;
    a.x1 = static_cast<lv_coord_t>(a.x1 + lc.x1);
    a.x2 = static_cast<lv_coord_t>(a.x2 + lc.x1);
    a.y1 = static_cast<lv_coord_t>(a.y1 + lc.y1);
    a.y2 = static_cast<lv_coord_t>(a.y2 + lc.y1);
    return a;
}

// Scrolls the text area the least that shows the cursor.
void scrollToCursor(lv_obj_t *obj) {
    // The text may just have changed, so the label's lines and size have to be settled before the
    // cursor is measured.
    lv_obj_update_layout(obj);
    if (lv_obj_get_content_width(obj) <= 0)
        return;  // not laid out yet
    lv_area_t cur = cursorArea(obj), c;
    lv_obj_get_content_coords(obj, &c);
    // The far edge is handled first and the near edge after it, so that the left and top of the
    // cursor win if it is larger than the visible area. A cursor ending at 130 with the content
    // ending at 99 gives dx = -31, which moves the text left.
    lv_coord_t dx = 0, dy = 0;
    if (cur.x2 > c.x2)
        dx = static_cast<lv_coord_t>(c.x2 - cur.x2);
    if (cur.x1 + dx < c.x1)
        dx = static_cast<lv_coord_t>(c.x1 - cur.x1);
    if (cur.y2 > c.y2)
        dy = static_cast<lv_coord_t>(c.y2 - cur.y2);
    if (cur.y1 + dy < c.y1)
        dy = static_cast<lv_coord_t>(c.y1 - cur.y1);
    // Never scroll past the start of the text.
    if (lv_obj_get_scroll_x(obj) - dx < 0)
        dx = lv_obj_get_scroll_x(obj);
    if (lv_obj_get_scroll_y(obj) - dy < 0)
        dy = lv_obj_get_scroll_y(obj);
    if (dx || dy)
        lv_obj_scroll_by(obj, dx, dy, LV_ANIM_OFF);
}

// Tells whether one more letter c may be added. max_length 0 and a null list each mean no such
// limit. With both set, the letter has to pass both.
bool accepted(lv_obj_t *obj, uint32_t c) {
    lv_textarea_t *ta = T(obj);
    if (!ta->accepted_chars && ta->max_length == 0)
        return true;
    // Counts the real text, so in password mode the bullets don't matter. The letter is refused
    // once the text already has max_length letters.
    if (ta->max_length > 0 && letters(lv_textarea_get_text(obj)) >= ta->max_length)
        return false;
    if (ta->accepted_chars) {
        uint32_t i = 0;
        while (ta->accepted_chars[i])
            if (_lv_txt_encoded_next(ta->accepted_chars, &i) == c)
                return true;
        return false;
    }
    return true;
}

// Offers txt through LV_EVENT_INSERT; false when it is dropped, else *out is what to insert.
bool offerInsert(lv_obj_t *obj, const char *txt, std::string *out) {
    // Clears a replacement set outside of this offer, so that it can't be taken for an answer to
    // this one.
    g_insertReplace = nullptr;
    // A result other than LV_RES_OK can mean that a callback deleted the object, so callers return
    // on false without touching it again.
    if (lv_event_send(obj, LV_EVENT_INSERT, const_cast<char *>(txt)) != LV_RES_OK)
        return false;
    *out = txt;
    if (g_insertReplace) {
        *out = g_insertReplace;
        // The replacement has been copied to *out by now. Clearing it keeps it from being applied
        // to a later insertion. An empty replacement rejects the text.
        g_insertReplace = nullptr;
        if (out->empty())
            return false;
    }
    return true;
}

// Puts text (already checked) at the cursor and moves the cursor after it.
void insertAtCursor(lv_obj_t *obj, const std::string &text) {
    // Expects text that has passed the one-line filter and the limits. The label and, in password
    // mode, pwd_tmp get the same insertion at the same letter index, which keeps their positions
    // matched.
    lv_textarea_t *ta = T(obj);
    uint32_t pos = ta->cursor.pos;
    if (ta->pwd_mode)
        hideChars(obj);  // only the newest letters are readable
    lv_label_ins_text(ta->label, pos, text.c_str());
    if (ta->pwd_mode) {
        // The real text is changed before the cursor is set, because lv_textarea_set_cursor_pos
        // limits the position to the length of pwd_tmp. In the other order the cursor would stop
        // short of the new text.
        std::string p = ta->pwd_tmp ? ta->pwd_tmp : "";
        p.insert(byteOf(p.c_str(), pos), text);
        setPwdTmp(ta, p);
        hideLater(obj);
    }
    lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(pos + letters(text.c_str())));
    // Sent last, so that a callback finds both the text and the cursor in their new state.
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    ta->pwd_mode = 0;
    ta->pwd_tmp = nullptr;
    ta->pwd_bullet = nullptr;
    ta->pwd_show_time = LV_TEXTAREA_DEF_PWD_SHOW_TIME;
    ta->accepted_chars = nullptr;
    ta->max_length = 0;
    ta->cursor.show = 1;
    ta->cursor.pos = 1;  // so that the first set_cursor_pos(0) below takes effect
    ta->cursor.click_pos = 1;
    ta->cursor.valid_x = 0;
    ta->one_line = 0;
    ta->placeholder_txt = nullptr;
    // The label has to exist before lv_textarea_set_cursor_pos below, which reads its text and
    // measures the cursor in it.
    ta->label = lv_label_create(obj);
    lv_obj_set_width(ta->label, lv_pct(100));
    lv_label_set_text(ta->label, "");
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_textarea_set_cursor_pos(obj, 0);
    startBlink(obj);
}

// Frees the texts the text area owns. accepted_chars is not among them: it is the caller's
// pointer.
void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    lv_mem_free(ta->pwd_tmp);
    lv_mem_free(ta->pwd_bullet);
    lv_mem_free(ta->placeholder_txt);
    ta->pwd_tmp = ta->pwd_bullet = ta->placeholder_txt = nullptr;
}

// The letter under the point (screen coordinates), counted from the start of the text.
uint32_t letterAt(lv_obj_t *obj, const lv_point_t &p) {
    // Picks the line by height, then walks its letters adding up widths. It is the counterpart of
    // letterPos and uses the same alignment offset.
    lv_obj_t *label = T(obj)->label;
    std::string shown;
    std::vector<lvl::TextLine> lines;
    lvl::labelShown(label, &shown, &lines);
    if (lines.empty())
        return 0;
    const lv_font_t *font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    lv_coord_t lh = lv_font_get_line_height(font), ls = lv_obj_get_style_text_line_space(label, 0);
    lv_coord_t letterSpace = lv_obj_get_style_text_letter_space(label, 0);
    lv_area_t lc;
    lv_obj_get_content_coords(label, &lc);
    int32_t li = (p.y - lc.y1) / (lh + ls);
    li = LV_CLAMP(0, li, static_cast<int32_t>(lines.size()) - 1);
    const lvl::TextLine &ln = lines[static_cast<size_t>(li)];
    int32_t x = p.x - lc.x1 - alignOffset(label, ln.width), acc = 0;
    uint32_t i = ln.start;
    while (i < ln.end && shown[i] && shown[i] != '\n' && shown[i] != '\r') {
        uint32_t prev = i;
        uint32_t c = _lv_txt_encoded_next(shown.c_str(), &i);
        int32_t w = lv_font_get_glyph_width(font, c, 0) + letterSpace;
        // The left half of a letter puts the cursor before it, the right half after it. With
        // letters 10 wide, x = 14 is below 10 + 5 and gives position 1, while x = 16 gives 2.
        if (x < acc + w / 2) {
            i = prev;
            break;
        }
        acc += w;
    }
    // i is a byte offset, so the part before it is counted again in letters, the unit of the
    // cursor position.
    return letters(shown.substr(0, i).c_str());
}

// Lets the base class handle the event first, then moves the cursor to the pointer while it is
// pressed. Setting click_pos to false turns this off.
void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    lv_textarea_t *ta = T(obj);
    if ((e->code == LV_EVENT_PRESSED || e->code == LV_EVENT_PRESSING) && ta->cursor.click_pos) {
        lv_indev_t *indev = lv_indev_get_act();
        // While a scroll is under way the pointer is dragging the content, so the cursor stays
        // where it is.
        if (!indev || lv_indev_get_scroll_obj(indev))
            return;
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(letterAt(obj, p)));
    }
}

// Drawn in the label's place as long as the label is empty. The clip is cut down to the text area,
// since the text may be longer than the box.
void drawPlaceholder(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_textarea_t *ta = T(obj);
    const char *txt = lv_label_get_text(ta->label);
    if (!ta->placeholder_txt || !ta->placeholder_txt[0] || (txt && txt[0]))
        return;
    lvl::TextStyle st = lvl::textStyleOf(obj, LV_PART_TEXTAREA_PLACEHOLDER, opa);
    // One-line mode keeps the placeholder from wrapping, like the text itself.
    if (ta->one_line)
        st.flags |= LV_TEXT_FLAG_EXPAND;
    lv_area_t a;
    lv_obj_get_content_coords(ta->label, &a);
    lvl::DrawCtx sub = ctx;
    if (!_lv_area_intersect(&sub.clip, &ctx.clip, &obj->coords))
        return;
    lvl::drawText(sub, a, ta->placeholder_txt, st, 0, 0);
}

void drawCursor(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_textarea_t *ta = T(obj);
    if (lv_obj_get_style_anim_time(obj, LV_PART_CURSOR) != X(obj)->blinkTime)
        startBlink(obj);  // the blink time was styled after the cursor started
    if (!ta->cursor.show)
        return;
    // Also refreshes txt_byte_pos, which the code below relies on.
    lv_area_t a = cursorArea(obj);
    lvl::DrawCtx sub = ctx;
    if (!_lv_area_intersect(&sub.clip, &ctx.clip, &obj->coords))
        return;
    lvl::drawPart(sub, obj, LV_PART_CURSOR, a, opa);
    // The letter under a solid cursor is drawn again in the cursor's text style.
    const char *txt = lv_label_get_text(ta->label);
    if (!txt || !txt[ta->cursor.txt_byte_pos] || txt[ta->cursor.txt_byte_pos] == '\n')
        return;
    // A cursor that lets the background through leaves the letter below it readable, so redrawing
    // is needed only for a fully opaque one.
    if (lv_obj_get_style_bg_opa(obj, LV_PART_CURSOR) < LV_OPA_COVER)
        return;
    // Steps over one whole letter to find its end, so that all bytes of a multi-byte letter are
    // copied.
    uint32_t i = ta->cursor.txt_byte_pos;
    _lv_txt_encoded_next(txt, &i);
    std::string letter(txt + ta->cursor.txt_byte_pos, i - ta->cursor.txt_byte_pos);
    lv_coord_t bw = lv_obj_get_style_border_width(obj, LV_PART_CURSOR);
    lv_area_t t = a;
    // Takes the padding and border off again, so the box starts exactly where the letter does.
    t.x1 = static_cast<lv_coord_t>(t.x1 + lv_obj_get_style_pad_left(obj, LV_PART_CURSOR) + bw);
    t.y1 = static_cast<lv_coord_t>(t.y1 + lv_obj_get_style_pad_top(obj, LV_PART_CURSOR) + bw);
    lvl::TextStyle st = lvl::textStyleOf(obj, LV_PART_CURSOR, opa);
    // The letter has to cover the one in the label, so it uses the label's font. Left alignment is
    // right because the box already starts at the letter.
    st.font = lv_obj_get_style_text_font(ta->label, LV_PART_MAIN);
    st.align = LV_TEXT_ALIGN_LEFT;
    // Makes the box at least two spaces wide. With t.x1 = 20 and a space of 4, it reaches to 28 or
    // further.
    t.x2 = static_cast<lv_coord_t>(LV_MAX(t.x2, t.x1 + lv_font_get_glyph_width(st.font, ' ', 0) * 2));
    lvl::drawText(sub, t, letter.c_str(), st, 0, 0);
}

}  // namespace

// The default size is two LV_DPI_DEF wide and one high. lv_textarea_set_one_line goes back to that
// height when the mode is turned off.
extern "C" const lv_obj_class_t lv_textarea_class = {&lv_obj_class,
                                                     constructor,
                                                     destructor,
                                                     nullptr,
                                                     event,
                                                     LV_DPI_DEF * 2,
                                                     LV_DPI_DEF,
                                                     LV_OBJ_CLASS_EDITABLE_TRUE,
                                                     LV_OBJ_CLASS_GROUP_DEF_TRUE,
                                                     sizeof(TaLite)};

// Registers the drawing while static objects are initialised, so no setup call is needed. The
// cursor goes in the post-draw step because it redraws a letter on top of the label.
static const bool kRegistered = (lvl::registerWidgetDraw(&lv_textarea_class, drawPlaceholder),
                                 lvl::registerWidgetPostDraw(&lv_textarea_class, drawCursor), true);

extern "C" {

lv_obj_t *lv_textarea_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_textarea_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Adds one code point. Line breaks are dropped in one-line mode before anything is offered, and
// the limits are checked after the offer.
void lv_textarea_add_char(lv_obj_t *obj, uint32_t c) {
    lv_textarea_t *ta = T(obj);
    if (ta->one_line && (c == '\n' || c == '\r'))
        return;
    std::string letter = encode(c), text;
    if (!offerInsert(obj, letter.c_str(), &text))
        return;
    // A replacement may have several letters, so it takes the route for whole texts. There it is
    // offered again and meets the same filters.
    if (text != letter) {
        lv_textarea_add_text(obj, text.c_str());
        return;
    }
    if (!accepted(obj, c))
        return;
    insertAtCursor(obj, text);
}

void lv_textarea_add_text(lv_obj_t *obj, const char *txt) {
    lv_textarea_t *ta = T(obj);
    if (!txt)
        return;
    if (ta->pwd_mode)
        hideChars(obj);
    // With a limit set, each letter is offered and checked by itself: letters that aren't accepted
    // are left out and the others still go in. Each one that goes in sends its own
    // LV_EVENT_VALUE_CHANGED.
    if (ta->accepted_chars || ta->max_length) {
        uint32_t i = 0;
        while (txt[i]) lv_textarea_add_char(obj, _lv_txt_encoded_next(txt, &i));
        return;
    }
    std::string text;
    if (!offerInsert(obj, txt, &text))
        return;
    // Filtering byte by byte is sound in UTF-8, where the bytes of longer letters are all 0x80 or
    // above. If only line breaks were given, nothing changes and no change is reported.
    if (ta->one_line) {
        std::string kept;
        for (char ch : text)
            if (ch != '\n' && ch != '\r')
                kept += ch;
        text = kept;
        if (text.empty())
            return;
    }
    insertAtCursor(obj, text);
}

// Deletes the letter before the cursor. At position 0 there is none, and no event is sent.
void lv_textarea_del_char(lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    uint32_t pos = ta->cursor.pos;
    if (pos == 0)
        return;
    // A deletion is offered as the character 127. If a callback replaces it, the replacement is
    // inserted and nothing is deleted.
    const char del[2] = {127, 0};
    std::string text;
    if (!offerInsert(obj, del, &text))
        return;
    if (text != del) {
        lv_textarea_add_text(obj, text.c_str());
        return;
    }
    lv_label_cut_text(ta->label, pos - 1, 1);
    if (ta->pwd_mode) {
        std::string p = ta->pwd_tmp ? ta->pwd_tmp : "";
        // For "aé" with the cursor at 2, a is 1 and b is 3, so both bytes of the last letter go.
        size_t a = byteOf(p.c_str(), pos - 1), b = byteOf(p.c_str(), pos);
        p.erase(a, b - a);
        setPwdTmp(ta, p);
    }
    lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(pos - 1));
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// Steps over the letter after the cursor and deletes backwards. At the end of the text the
// position is clamped and doesn't change, so nothing is deleted.
void lv_textarea_del_char_forward(lv_obj_t *obj) {
    uint32_t cp = lv_textarea_get_cursor_pos(obj);
    lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(cp + 1));
    if (cp != lv_textarea_get_cursor_pos(obj))
        lv_textarea_del_char(obj);
}

// Replaces the whole text and puts the cursor at its end. Without limits no LV_EVENT_INSERT is
// sent. With them each letter goes through lv_textarea_add_char, and one more
// LV_EVENT_VALUE_CHANGED follows at the end.
void lv_textarea_set_text(lv_obj_t *obj, const char *txt) {
    lv_textarea_t *ta = T(obj);
    if (!txt)
        txt = "";
    if (ta->accepted_chars || ta->max_length) {
        // Letter by letter, so that the limits apply.
        lv_label_set_text(ta->label, "");
        if (ta->pwd_mode)
            setPwdTmp(ta, "");
        // Set directly, since the text is already empty and the first letter has to go in at 0.
        ta->cursor.pos = 0;
        uint32_t i = 0;
        while (txt[i]) lv_textarea_add_char(obj, _lv_txt_encoded_next(txt, &i));
    } else {
        std::string text = txt;
        if (ta->one_line) {
            std::string kept;
            for (char ch : text)
                if (ch != '\n' && ch != '\r')
                    kept += ch;
            text = kept;
        }
        lv_label_set_text(ta->label, text.c_str());
        if (ta->pwd_mode)
            setPwdTmp(ta, text);
    }
    lv_textarea_set_cursor_pos(obj, LV_TEXTAREA_CURSOR_LAST);
    // The new text stands readable in the label until this turns it into bullets after the show
    // time.
    if (ta->pwd_mode)
        hideLater(obj);
    lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void lv_textarea_set_placeholder_text(lv_obj_t *obj, const char *txt) {
    replaceOwnedText(T(obj)->placeholder_txt, txt);
    lv_obj_invalidate(obj);
}

// Sets the cursor in letters, limited to the text. Negative values count from the end: with 5
// letters, -1 gives 5 and -2 gives 4. Values out of range on either side end up at the end.
void lv_textarea_set_cursor_pos(lv_obj_t *obj, int32_t pos) {
    lv_textarea_t *ta = T(obj);
    int32_t len = static_cast<int32_t>(letters(lv_textarea_get_text(obj)));
    if (pos < 0)
        pos = len + pos + 1;
    if (pos > len || pos == LV_TEXTAREA_CURSOR_LAST || pos < 0)
        pos = len;
    ta->cursor.pos = static_cast<uint32_t>(pos);
    scrollToCursor(obj);
    startBlink(obj);  // a moved cursor shows at once
}

void lv_textarea_set_cursor_click_pos(lv_obj_t *obj, bool en) {
    T(obj)->cursor.click_pos = en;
}

// Moves the real text between the label and pwd_tmp. pwd_mode has to be set before hideChars,
// which does nothing without it.
void lv_textarea_set_password_mode(lv_obj_t *obj, bool en) {
    lv_textarea_t *ta = T(obj);
    if (ta->pwd_mode == en)
        return;
    ta->pwd_mode = en;
    if (en) {
        const char *t = lv_label_get_text(ta->label);
        // The text is saved before hideChars overwrites the label with bullets.
        setPwdTmp(ta, t ? t : "");
        hideChars(obj);
    } else {
        lv_anim_del(obj, hiderExec);
        // The label gets the real text back before pwd_tmp, which holds it, is freed.
        lv_label_set_text(ta->label, ta->pwd_tmp ? ta->pwd_tmp : "");
        lv_mem_free(ta->pwd_tmp);
        ta->pwd_tmp = nullptr;
    }
    lv_obj_invalidate(obj);
}

// A null or empty bullet brings back the default one through bulletOf. In password mode the shown
// text changes at once.
void lv_textarea_set_password_bullet(lv_obj_t *obj, const char *bullet) {
    replaceOwnedText(T(obj)->pwd_bullet, bullet);
    hideChars(obj);
}

void lv_textarea_set_one_line(lv_obj_t *obj, bool en) {
    lv_textarea_t *ta = T(obj);
    if (ta->one_line == en)
        return;
    ta->one_line = en;
    if (en) {
        const lv_font_t *font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        lv_coord_t bw = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
        // The label now grows with its text, so a long line scrolls sideways instead of wrapping.
        // The minimum of 100% keeps it filling the box, which alignment needs when the text is
        // short.
        lv_obj_set_width(ta->label, LV_SIZE_CONTENT);
        lv_obj_set_style_min_width(ta->label, lv_pct(100), 0);
        // With a line height of 16, paddings of 8 and a border of 2, the height is 16 + 16 + 4 =
        // 36. It is worked out once, so later style changes don't alter it.
        lv_obj_set_height(obj,
                          static_cast<lv_coord_t>(lv_font_get_line_height(font) +
                                                  lv_obj_get_style_pad_top(obj, LV_PART_MAIN) +
                                                  lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + 2 * bw));
        lv_obj_scroll_to(obj, 0, 0, LV_ANIM_OFF);
    } else {
        lv_obj_set_width(ta->label, lv_pct(100));
        lv_obj_remove_local_style_prop(ta->label, LV_STYLE_MIN_WIDTH, 0);
        lv_obj_set_height(obj, LV_DPI_DEF);
        lv_obj_scroll_to(obj, 0, 0, LV_ANIM_OFF);
    }
}

// Keeps the pointer, not a copy: the list must live as long as it is set. Null accepts every
// letter. Text already present is not checked again.
void lv_textarea_set_accepted_chars(lv_obj_t *obj, const char *list) {
    T(obj)->accepted_chars = list;
}

// Counted in letters, with 0 for no limit. A longer text already present is not cut.
void lv_textarea_set_max_length(lv_obj_t *obj, uint32_t num) {
    T(obj)->max_length = num;
}

// For use inside an LV_EVENT_INSERT callback. The text must stay valid until the event has been
// sent, when offerInsert copies it. An empty text rejects the insertion.
void lv_textarea_set_insert_replace(lv_obj_t *obj, const char *txt) {
    (void)obj;
    g_insertReplace = txt;
}

// In milliseconds, read by hideLater, so a timer already running keeps its old time.
void lv_textarea_set_password_show_time(lv_obj_t *obj, uint16_t time) {
    T(obj)->pwd_show_time = time;
}

// Set on the label, because alignOffset and the drawn text take the alignment from there.
void lv_textarea_set_align(lv_obj_t *obj, lv_text_align_t align) {
    lv_obj_set_style_text_align(T(obj)->label, align, 0);
}

// Returns the real text even in password mode, where the label has bullets. The pointer belongs to
// the text area and must not be kept across a change of the text.
const char *lv_textarea_get_text(const lv_obj_t *obj) {
    lv_textarea_t *ta = T(obj);
    if (ta->pwd_mode)
        return ta->pwd_tmp ? ta->pwd_tmp : "";
    const char *t = lv_label_get_text(ta->label);
    return t ? t : "";
}
const char *lv_textarea_get_placeholder_text(lv_obj_t *obj) {
    return T(obj)->placeholder_txt ? T(obj)->placeholder_txt : "";
}
lv_obj_t *lv_textarea_get_label(const lv_obj_t *obj) {
    return T(obj)->label;
}
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *obj) {
    return T(obj)->cursor.pos;
}
bool lv_textarea_get_cursor_click_pos(lv_obj_t *obj) {
    return T(obj)->cursor.click_pos;
}
bool lv_textarea_get_password_mode(const lv_obj_t *obj) {
    return T(obj)->pwd_mode;
}
const char *lv_textarea_get_password_bullet(lv_obj_t *obj) {
    return bulletOf(T(obj));
}
bool lv_textarea_get_one_line(const lv_obj_t *obj) {
    return T(obj)->one_line;
}
const char *lv_textarea_get_accepted_chars(lv_obj_t *obj) {
    return T(obj)->accepted_chars;
}
uint32_t lv_textarea_get_max_length(lv_obj_t *obj) {
    return T(obj)->max_length;
}
uint16_t lv_textarea_get_password_show_time(lv_obj_t *obj) {
    return T(obj)->pwd_show_time;
}
void lv_textarea_clear_selection(lv_obj_t *obj) {
    (void)obj;  // no text selection in this toolkit
}
// At the end of the text the position is clamped, so the cursor stays there.
void lv_textarea_cursor_right(lv_obj_t *obj) {
    lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(lv_textarea_get_cursor_pos(obj) + 1));
}
void lv_textarea_cursor_left(lv_obj_t *obj) {
    uint32_t p = lv_textarea_get_cursor_pos(obj);
    // Without this check position 0 would become -1, which means the end of the text.
    if (p > 0)
        lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(p - 1));
}

}  // extern "C"
