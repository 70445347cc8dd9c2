// Label: text with long modes (wrap, dots, scroll back and forth, circular scroll, clip), recolouring and
// alignment. The label is as large as its text unless sized otherwise.
#include "widgets/label_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Lays out and draws text that wraps, ends in dots or scrolls. Setters go through textChanged,
// which raises version and restarts scrolling; linesFor then breaks the text again when it is next
// asked for lines. Measuring, drawing and scrolling all get their lines from it. draw asks
// labelShown for the visible text and puts an overflowing label in a scroll mode on the ticker,
// whose tickScroll works out scrollOfs from the time since scrollStart. static_txt records whether
// the text belongs to the caller or to the label.
struct LabelLite {
    // Starts apart from cacheVersion, so the first call of linesFor fills the cache.
    uint32_t version = 1;
    // Lines cached for one wrapping width.
    uint32_t cacheVersion = 0;
    // -1 stands for text that is not wrapped, so the initial value has to be a different one.
    lv_coord_t cacheWidth = -2;
    const lv_font_t *cacheFont = nullptr;
    std::vector<lvl::TextLine> lines;
    uint32_t scrollStart = 0;
    lv_coord_t scrollOfs = 0;
};

struct lv_label_t {
    lv_obj_t obj;
    char *text;
    LabelLite *lite;
    lv_label_long_mode_t long_mode;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
};

void constructor(const lv_obj_class_t *, lv_obj_t *obj);
void destructor(const lv_obj_class_t *, lv_obj_t *obj);
void event(const lv_obj_class_t *, lv_event_t *e);
void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa);

lv_label_t *L(const lv_obj_t *obj) {
    return reinterpret_cast<lv_label_t *>(const_cast<lv_obj_t *>(obj));
}

lv_text_flag_t flags(const lv_obj_t *obj) {
    return L(obj)->recolor ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;
}

// Clip mode wraps as well; what does not fit the object is cut off in drawing. The scroll modes
// keep their lines at full length.
bool wraps(const lv_obj_t *obj) {
    lv_label_long_mode_t m = L(obj)->long_mode;
    return m == LV_LABEL_LONG_WRAP || m == LV_LABEL_LONG_DOT || m == LV_LABEL_LONG_CLIP;
}

// Returns a reference into the label's cache. A later call with another width, font or version
// overwrites the lines, so copy them if they must last, as labelShown does.
const std::vector<lvl::TextLine> &linesFor(const lv_obj_t *obj, lv_coord_t width) {
    lv_label_t *l = L(obj);
    const lv_font_t *font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    lv_coord_t wrapW = wraps(obj) ? width : -1;
    LabelLite *x = l->lite;
    if (x->cacheVersion != x->version || x->cacheWidth != wrapW || x->cacheFont != font) {
        x->lines = lvl::breakLines(l->text ? l->text : "", font, lv_obj_get_style_text_letter_space(obj, 0),
                                   wrapW, flags(obj));
        x->cacheVersion = x->version;
        x->cacheWidth = wrapW;
        x->cacheFont = font;
    }
    return x->lines;
}

lv_coord_t textWidth(const std::vector<lvl::TextLine> &lines) {
    lv_coord_t w = 0;
    for (auto &ln : lines) w = LV_MAX(w, ln.width);
    return w;
}

// Everything that alters the text or how it is broken must end here, or the cached lines stay in
// use. Scrolling starts over from the left edge.
void textChanged(lv_obj_t *obj) {
    L(obj)->lite->version++;
    L(obj)->lite->scrollStart = lv_tick_get();
    L(obj)->lite->scrollOfs = 0;
    lvl::markLayoutDirty();
    lv_obj_invalidate(obj);
}

// Scroll position of a scrolling label at time `now` (0 while the text fits).
void tickScroll(lv_obj_t *obj, uint32_t now) {
    lv_label_t *l = L(obj);
    if (l->long_mode != LV_LABEL_LONG_SCROLL && l->long_mode != LV_LABEL_LONG_SCROLL_CIRCULAR)
        return;
    lv_coord_t cw = lv_obj_get_content_width(obj);
    lv_coord_t tw = textWidth(linesFor(obj, cw));
    lv_coord_t ofs = 0;
    if (tw > cw && cw > 0) {
        uint32_t speed = lv_obj_get_style_anim_speed(obj, 0);
        if (speed == 0)
            speed = static_cast<uint32_t>(lv_disp_dpx(lv_obj_get_disp(obj), 40));
        // Unsigned subtraction, so the result stays right when the tick counter wraps.
        uint32_t el = now - l->lite->scrollStart;
        if (l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
            const lv_font_t *font = lv_obj_get_style_text_font(obj, 0);
            // One round is the text plus the gap before its second copy. With 200 px of text, a 15
            // px gap and speed 50, span is 215 and period 4300 ms; after 5000 ms the offset is
            // -35. The gap has to match the one in draw.
            uint32_t span = static_cast<uint32_t>(tw + lv_font_get_glyph_width(font, ' ', ' ') *
                                                           LV_LABEL_WAIT_CHAR_COUNT);
            uint32_t period = span * 1000 / speed;
            ofs = static_cast<lv_coord_t>(-static_cast<int32_t>((el % period) * speed / 1000));
        } else {
            // Back and forth: move, rest at the end, move back, rest at the start. With text 200
            // wide in 120, speed 40 and line height 20, travel is 80, move 2000 ms and pause 750
            // ms, a cycle of 5500 ms. At 1000 ms d is 40, at 2500 it is 80, at 3750 it is back to
            // 40, and from 4750 it is 0.
            uint32_t travel = static_cast<uint32_t>(tw - cw);
            uint32_t move = travel * 1000 / speed;
            uint32_t pause =
                static_cast<uint32_t>(lv_font_get_line_height(lv_obj_get_style_text_font(obj, 0))) * 1500 /
                speed;
            uint32_t t = el % (2 * (move + pause));
            int32_t d;
            if (t < move)
                d = static_cast<int32_t>(t * speed / 1000);
            else if (t < move + pause)
                d = static_cast<int32_t>(travel);
            else if (t < 2 * move + pause)
                d = static_cast<int32_t>(travel) - static_cast<int32_t>((t - move - pause) * speed / 1000);
            else
                d = 0;
            ofs = static_cast<lv_coord_t>(-d);
        }
    }
    // Redraws only when the offset moves by a whole pixel, so the pauses cost no drawing.
    if (ofs != l->lite->scrollOfs) {
        l->lite->scrollOfs = ofs;
        lv_obj_invalidate(obj);
    }
}

void constructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_label_t *l = L(obj);
    // Has to exist before lv_label_set_text below, which ends in textChanged and writes to it.
    l->lite = new LabelLite();
    l->long_mode = LV_LABEL_LONG_WRAP;
    l->text = nullptr;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_text(obj, "Text");
}

void destructor(const lv_obj_class_t *, lv_obj_t *obj) {
    lv_label_t *l = L(obj);
    // Static text belongs to the caller and is left alone.
    if (!l->static_txt)
        lv_mem_free(l->text);
    l->text = nullptr;
    delete l->lite;
    l->lite = nullptr;
}

void event(const lv_obj_class_t *cls, lv_event_t *e) {
    if (lv_obj_event_base(cls, e) != LV_RES_OK)
        return;
    lv_obj_t *obj = e->current_target;
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        auto *p = static_cast<lv_point_t *>(e->param);
        // Measures against the widest the label may become, not its present width, since its own
        // size is what is being asked for.
        lv_coord_t maxW = lvl::selfSizeMaxWidth();
        const auto &lines = linesFor(obj, maxW);
        const lv_font_t *font = lv_obj_get_style_text_font(obj, 0);
        lv_coord_t ls = lv_obj_get_style_text_line_space(obj, 0);
        // Empty text still takes one line's height. n lines have n - 1 gaps: 3 lines of 20 with
        // spacing 4 make 68.
        size_t n = lines.empty() ? 1 : lines.size();
        p->x = LV_MAX(p->x, textWidth(lines));
        p->y = LV_MAX(p->y, static_cast<lv_coord_t>(n * lv_font_get_line_height(font) + (n - 1) * ls));
    } else if (e->code == LV_EVENT_SIZE_CHANGED || e->code == LV_EVENT_STYLE_CHANGED) {
        // A new width or style changes how far the text has to travel, so scrolling begins again.
        L(obj)->lite->scrollStart = lv_tick_get();
        lv_obj_invalidate(obj);
    }
}

void draw(lvl::DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_label_t *l = L(obj);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    // Narrows the clip on a copy, leaving the caller's context as it was. The limit is the whole
    // object, so text may run into the padding but not past the edge.
    lvl::DrawCtx sub = ctx;
    if (!_lv_area_intersect(&sub.clip, &ctx.clip, &obj->coords))
        return;
    lvl::TextStyle st{lv_obj_get_style_text_font(obj, 0),
                      lv_obj_get_style_text_color(obj, 0),
                      static_cast<lv_opa_t>(lv_obj_get_style_text_opa(obj, 0) * opa / 255),
                      lv_obj_get_style_text_letter_space(obj, 0),
                      lv_obj_get_style_text_line_space(obj, 0),
                      lv_obj_get_style_text_align(obj, 0),
                      flags(obj)};
    lv_coord_t cw = lv_area_get_width(&c);
    std::string shown;
    std::vector<lvl::TextLine> lines;
    lvl::labelShown(obj, &shown, &lines);
    lv_coord_t tw = textWidth(lines);
    bool scrolling =
        (l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) && tw > cw;
    if (scrolling) {
        st.align = LV_TEXT_ALIGN_LEFT;  // a moving text starts at the left edge
        // Scrolling is started from drawing, so a label that has not been drawn is not ticked.
        lvl::tickerAdd(obj, tickScroll);
    }
    lvl::drawText(sub, c, shown.c_str(), st, l->lite->scrollOfs, 0, &lines);
    if (scrolling && l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        lv_coord_t gap =
            static_cast<lv_coord_t>(lv_font_get_glyph_width(st.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT);
        // The second copy follows at one text width plus the gap. When the first has moved left by
        // that much, the second stands at 0, exactly where the first starts over, so the jump is
        // not seen.
        lvl::drawText(sub, c, shown.c_str(), st, static_cast<lv_coord_t>(l->lite->scrollOfs + tw + gap), 0,
                      &lines);
    }
}

}  // namespace

extern "C" const lv_obj_class_t lv_label_class = {&lv_obj_class,
                                                  constructor,
                                                  destructor,
                                                  nullptr,
                                                  event,
                                                  LV_SIZE_CONTENT,
                                                  LV_SIZE_CONTENT,
                                                  LV_OBJ_CLASS_EDITABLE_FALSE,
                                                  LV_OBJ_CLASS_GROUP_DEF_FALSE,
                                                  sizeof(lv_label_t)};

static const bool kDrawRegistered = (lvl::registerWidgetDraw(&lv_label_class, draw), true);

namespace lvl {

// Gives the text as drawn and its lines, whose start and end are byte offsets into shown. Outside
// dot mode this is the full text.
void labelShown(const lv_obj_t *obj, std::string *shown, std::vector<TextLine> *outLines) {
    lv_label_t *l = L(obj);
    const char *text = l->text ? l->text : "";
    lv_coord_t cw = lv_obj_get_content_width(obj);
    const auto &lines = linesFor(obj, cw);
    *shown = text;
    *outLines = lines;
    if (l->long_mode != LV_LABEL_LONG_DOT || lines.empty())
        return;
    // Dots: when the lines do not fit the height, the last line that fits ends in "...".
    const lv_font_t *font = lv_obj_get_style_text_font(obj, 0);
    lv_coord_t lh = lv_font_get_line_height(font), ls = lv_obj_get_style_text_line_space(obj, 0);
    lv_coord_t ch = lv_obj_get_content_height(obj);
    // The last line needs no spacing below it, hence the extra ls: with height 50, lines of 20 and
    // spacing 4, 54 / 24 gives 2. At least one line is shown even in a label that is too low.
    size_t fit = static_cast<size_t>(LV_MAX(1, (ch + ls) / (lh + ls)));
    // A single line that could not be broken to fit the width needs dots as well.
    bool tooWide = lines.size() == 1 && lines[0].width > cw;
    if (lines.size() <= fit && !tooWide)
        return;
    size_t last = LV_MIN(fit, lines.size()) - 1;
    // head is everything before the last visible line and stays unchanged, so the earlier lines'
    // offsets still hold in the new text.
    std::string head(text, lines[last].start);
    std::string tail(text + lines[last].start, lines[last].end - lines[last].start);
    lv_coord_t letter = lv_obj_get_style_text_letter_space(obj, 0);
    lv_text_flag_t fl = flags(obj);
    // Takes one letter at a time off the end until the rest fits together with the dots. If not
    // even one letter fits, the line is the dots alone.
    while (!tail.empty()) {
        std::string probe = tail + "...";
        if (lineWidth(probe.c_str(), 0, static_cast<uint32_t>(probe.size()), font, letter, fl) <= cw)
            break;
        size_t cut = tail.size() - 1;
        // UTF-8 continuation bytes have the top bits 10. For 61 C3 A9, cut steps from A9 back to
        // C3, and erasing from there leaves 61.
        while (cut > 0 && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80)
            cut--;  // whole UTF-8 letters
        tail.erase(cut);
    }
    *shown = head + tail + "...";
    *outLines = breakLines(shown->c_str(), font, letter, -1, fl);
    // Keep the earlier lines as they were wrapped; the last one is the shortened one.
    std::vector<TextLine> fixed(lines.begin(), lines.begin() + static_cast<long>(last));
    fixed.push_back(TextLine{static_cast<uint32_t>(head.size()), static_cast<uint32_t>(shown->size()),
                             lineWidth(shown->c_str(), static_cast<uint32_t>(head.size()),
                                       static_cast<uint32_t>(shown->size()), font, letter, fl)});
    *outLines = fixed;
}

}  // namespace lvl

extern "C" {

lv_obj_t *lv_label_create(lv_obj_t *parent) {
    lv_obj_t *obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t *obj, const char *text) {
    lv_label_t *l = L(obj);
    if (!text) {  // NULL: the current text again
        textChanged(obj);
        return;
    }
    // The caller edited the label's own buffer in place; copying is needless, but the lines have
    // to be broken again.
    if (l->text == text && !l->static_txt) {
        textChanged(obj);
        return;
    }
    // Copied before the old text is freed, because text may point into it.
    char *copy = static_cast<char *>(lv_mem_alloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    if (!l->static_txt)
        lv_mem_free(l->text);
    l->text = copy;
    l->static_txt = 0;
    textChanged(obj);
}

void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    // A va_list cannot be used twice, and the text is formatted twice: once to measure, once to
    // write.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // vsnprintf's count leaves out the terminator: "42%" measures 3 and needs 4 bytes. Formatting
    // goes to a separate buffer, so the arguments may include the label's current text.
    std::string buf(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::vsnprintf(&buf[0], buf.size(), fmt, ap2);
    va_end(ap2);
    lv_label_set_text(obj, buf.c_str());
}

// Keeps the pointer without copying: the text must stay valid while the label uses it. After
// changing it in place, call lv_label_set_text with NULL.
void lv_label_set_text_static(lv_obj_t *obj, const char *text) {
    lv_label_t *l = L(obj);
    if (!l->static_txt)
        lv_mem_free(l->text);
    l->text = const_cast<char *>(text);
    l->static_txt = 1;
    textChanged(obj);
}

void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode) {
    L(obj)->long_mode = long_mode;
    // Scroll modes need nothing here, since draw puts the label on the ticker once its text
    // overflows.
    if (long_mode != LV_LABEL_LONG_SCROLL && long_mode != LV_LABEL_LONG_SCROLL_CIRCULAR)
        lvl::tickerRemove(obj);
    textChanged(obj);
}

void lv_label_set_recolor(lv_obj_t *obj, bool en) {
    L(obj)->recolor = en;
    // Recolour commands are not shown as letters, so switching them changes widths and line
    // breaks.
    textChanged(obj);
}

// Points at the label's own buffer, which the next change of text may free.
char *lv_label_get_text(const lv_obj_t *obj) {
    return L(obj)->text;
}
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj) {
    return L(obj)->long_mode;
}
bool lv_label_get_recolor(const lv_obj_t *obj) {
    return L(obj)->recolor;
}

// Positions count letters, not bytes.
static size_t byteOfLetter(const char *t, uint32_t pos) {
    uint32_t i = 0;
    for (uint32_t n = 0; n < pos && t[i]; n++) _lv_txt_encoded_next(t, &i);
    return i;
}

void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt) {
    // Edits a copy, so lv_label_set_text gets a pointer other than the label's own and replaces
    // the text.
    std::string s = L(obj)->text ? L(obj)->text : "";
    size_t at = pos == LV_LABEL_POS_LAST ? s.size() : byteOfLetter(s.c_str(), pos);
    s.insert(at, txt);
    lv_label_set_text(obj, s.c_str());
}

void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt) {
    std::string s = L(obj)->text ? L(obj)->text : "";
    size_t a = byteOfLetter(s.c_str(), pos);
    // Counted from a onwards: cutting 1 letter at position 1 of "aéb" gives a = 1 and b = 3,
    // leaving "ab". A count past the end cuts to the end.
    size_t b = a + byteOfLetter(s.c_str() + a, cnt);
    s.erase(a, b - a);
    lv_label_set_text(obj, s.c_str());
}

}  // extern "C"
