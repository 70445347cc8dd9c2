// Text: glyph lookup with fallback fonts, line breaking (words, and anywhere between CJK characters),
// "#RRGGBB text#" recolouring, and drawing of the lines.
#include "internal.h"

#include <cstring>

namespace {

// breakLines may wrap on either side of these letters, since such text has no blanks between
// words.
bool isCjk(uint32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

// A line may end after one of these; the character itself stays on the line it closes.
bool isBreakChar(uint32_t cp) {
    return cp == ' ' || cp == ',' || cp == '.' || cp == ';' || cp == ':' || cp == '-' || cp == '_' ||
           cp == ')' || cp == ']' || cp == '}';
}

int hexVal(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // consume relies on the negative value to reject a "#" that is not followed by six hex digits.
    return -1;
}

// Recolour commands: "#" opens (followed by 6 hex digits and a blank) or closes a coloured run.
struct Recolor {
    bool active = false;
    bool colored = false;
    lv_color_t color{};
    // True when the byte at text[*i] starts a command; consumes it.
    bool consume(const char *text, uint32_t *i) {
        if (!active || text[*i] != '#')
            return false;
        // The caller then decodes the first "#" as a letter and skips the second. Tested before
        // the closing case, so a doubled "#" inside a coloured run does not end it.
        if (text[*i + 1] == '#') {  // "##" is a literal "#"
            return false;
        }
        if (colored) {
            colored = false;
            (*i)++;
            return true;
        }
        int v[6];
        for (int k = 0; k < 6; k++) {
            // The terminator yields -1 and ends the loop, so nothing past the end of a short
            // string is read.
            v[k] = text[*i + 1 + k] ? hexVal(text[*i + 1 + k]) : -1;
            if (v[k] < 0)
                return false;
        }
        // Two digits make one channel: "1F" gives 1 * 16 + 15 = 31.
        color = lv_color_make(static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                              static_cast<uint8_t>(v[4] * 16 + v[5]));
        // Skips the "#", the six digits and one blank; a second blank is drawn as text.
        colored = true;
        *i += 7;
        if (text[*i] == ' ')
            (*i)++;
        return true;
    }
};

// A letter without a glyph still has the placeholder's width; 0 is returned when the lookup fails
// altogether.
lv_coord_t glyphW(const lv_font_t *font, uint32_t cp, uint32_t next) {
    lv_font_glyph_dsc_t g{};
    return lv_font_get_glyph_dsc(font, &g, cp, next) ? static_cast<lv_coord_t>(g.adv_w) : 0;
}

}  // namespace

namespace lvl {

// start and end are byte offsets into text, end exclusive. Recolour commands are stepped over and
// add no width, matching what drawText does.
lv_coord_t lineWidth(const char *text, uint32_t start, uint32_t end, const lv_font_t *font, lv_coord_t ls,
                     lv_text_flag_t flags) {
    Recolor rc;
    rc.active = flags & LV_TEXT_FLAG_RECOLOR;
    int w = 0, trailing = 0;
    uint32_t i = start;
    while (i < end && text[i]) {
        if (rc.consume(text, &i))
            continue;
        uint32_t cp = _lv_txt_encoded_next(text, &i);
        if (cp == '#' && rc.active && text[i] == '#')
            i++;
        lv_coord_t g = glyphW(font, cp, 0);
        w += g + ls;
        // Sums the current run of blanks; another letter resets it. With 10 px glyphs and ls 2,
        // "ab" plus two blanks gives w 48 and trailing 24, so the result is 24 - 2 = 22.
        trailing = cp == ' ' ? trailing + g + ls : 0;
    }
    w -= trailing;  // closing blanks do not count, so centred lines stay centred
    // Spacing goes between letters, so the one added after the last letter is taken off.
    if (w > 0)
        w -= ls;
    return static_cast<lv_coord_t>(w < 0 ? 0 : w);
}

std::vector<TextLine> breakLines(const char *text, const lv_font_t *font, lv_coord_t ls, lv_coord_t maxWidth,
                                 lv_text_flag_t flags) {
    std::vector<TextLine> lines;
    if (!text)
        return lines;
    // A negative width turns wrapping off; only line ends in the text split it then.
    if (flags & LV_TEXT_FLAG_EXPAND)
        maxWidth = -1;
    uint32_t pos = 0;
    Recolor rc;
    rc.active = flags & LV_TEXT_FLAG_RECOLOR;
    for (;;) {
        // lastBreak is a usable wrap position only once it lies beyond start.
        uint32_t start = pos, i = pos, end = 0, lastBreak = 0;
        int w = 0;
        bool broke = false;
        while (text[i] && text[i] != '\n' && text[i] != '\r') {
            if (rc.consume(text, &i))
                continue;
            uint32_t prev = i;
            uint32_t cp = _lv_txt_encoded_next(text, &i);
            if (cp == '#' && rc.active && text[i] == '#')
                i++;
            if (isCjk(cp) && prev > start)
                lastBreak = prev;
            int cw = glyphW(font, cp, 0);
            // The prev > start test makes a line take something even when one letter is wider than
            // maxWidth, so the loop always advances. A blank never wraps; it hangs over the edge
            // and lineWidth drops it. With maxWidth 22, 10 px letters and ls 2, the second letter
            // fits (12 + 10) and the third wraps (24 + 10).
            if (maxWidth >= 0 && prev > start && cp != ' ' && w + cw > maxWidth) {
                // With no break position in this line, the word is cut before the letter that does
                // not fit.
                end = lastBreak > start ? lastBreak : prev;
                broke = true;
                break;
            }
            w += cw + ls;
            if (isBreakChar(cp) || isCjk(cp))
                lastBreak = i;
        }
        if (!broke)
            end = i;
        lines.push_back(TextLine{start, end, lineWidth(text, start, end, font, ls, flags)});
        pos = end;
        if (broke) {
            while (text[pos] == ' ') pos++;  // a wrapped line does not start with the blank it broke at
            continue;
        }
        if (!text[pos])
            break;
        // "\r\n" counts as one line end, and so does either character alone.
        if (text[pos] == '\r')
            pos++;
        if (text[pos] == '\n')
            pos++;
        if (!text[pos]) {  // a closing newline opens an empty last line
            lines.push_back(TextLine{pos, pos, 0});
            break;
        }
    }
    return lines;
}

// Lines passed in hold byte offsets, so they must have been broken from this same text; without
// them the text is wrapped to the area's width.
void drawText(DrawCtx &ctx, const lv_area_t &area, const char *text, const TextStyle &st, lv_coord_t ofsX,
              lv_coord_t ofsY, const std::vector<TextLine> *given) {
    if (!text || !st.font || st.opa <= LV_OPA_MIN)
        return;
    std::vector<TextLine> own;
    if (!given) {
        own = breakLines(text, st.font, st.letterSpace, lv_area_get_width(&area), st.flags);
        given = &own;
    }
    lv_coord_t lh = lv_font_get_line_height(st.font);
    lv_coord_t y = static_cast<lv_coord_t>(area.y1 + ofsY);
    lv_coord_t aw = lv_area_get_width(&area);
    for (const TextLine &ln : *given) {
        if (y > ctx.clip.y2)
            break;
        if (y + lh >= ctx.clip.y1) {
            lv_coord_t x = static_cast<lv_coord_t>(area.x1 + ofsX);
            // A line wider than the area gets a negative shift and sticks out evenly on both
            // sides.
            if (st.align == LV_TEXT_ALIGN_CENTER)
                x += (aw - ln.width) / 2;
            if (st.align == LV_TEXT_ALIGN_RIGHT)
                x += aw - ln.width;
            Recolor rc;
            rc.active = st.flags & LV_TEXT_FLAG_RECOLOR;
            uint32_t i = ln.start;
            while (i < ln.end && text[i]) {
                if (rc.consume(text, &i))
                    continue;
                uint32_t cp = _lv_txt_encoded_next(text, &i);
                if (cp == '#' && rc.active && text[i] == '#')
                    i++;
                lv_font_glyph_dsc_t g{};
                if (!lv_font_get_glyph_dsc(st.font, &g, cp, 0))
                    continue;
                if (x > ctx.clip.x2)
                    break;
                if (x + g.adv_w >= ctx.clip.x1 && !g.is_placeholder && g.box_w > 0) {
                    // The bitmap must come from the font that supplied the descriptor, which may
                    // be a fallback of st.font.
                    const lv_font_t *f = g.resolved_font ? g.resolved_font : st.font;
                    const uint8_t *bmp = lv_font_get_glyph_bitmap(f, cp);
                    lv_coord_t gy = static_cast<lv_coord_t>(y + (f->line_height - f->base_line) - g.box_h -
                                                            g.ofs_y + (lh - f->line_height) / 2);
                    drawGlyph(ctx, static_cast<lv_coord_t>(x + g.ofs_x), gy, g, bmp,
                              rc.colored ? rc.color : st.color, st.opa);
                }
                x += g.adv_w + st.letterSpace;
            }
        }
        // Runs for lines skipped above the clip too, so later ones keep their place.
        y += lh + st.lineSpace;
    }
}

}  // namespace lvl

extern "C" {

// The first font in the chain that has the letter wins. True is also returned for a placeholder,
// so callers that draw must check is_placeholder.
bool lv_font_get_glyph_dsc(const lv_font_t *font_p, lv_font_glyph_dsc_t *dsc_out, uint32_t letter,
                           uint32_t letter_next) {
    *dsc_out = lv_font_glyph_dsc_t{};
    for (const lv_font_t *f = font_p; f; f = f->fallback) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    // Control characters and these two code points take no room when no font has them.
    if (!font_p || letter < 0x20 || letter == 0x200C || letter == 0xF8FF)
        return false;
    // Unknown letter: keep its room so the text does not collapse, draw nothing.
    dsc_out->box_w = static_cast<uint16_t>(font_p->line_height / 2);
    // A line height of 30 gives a 15 px box and an advance of 17.
    dsc_out->adv_w = static_cast<uint16_t>(dsc_out->box_w + 2);
    dsc_out->is_placeholder = 1;
    dsc_out->resolved_font = font_p;
    return true;
}

// Asks this font only, without walking the fallbacks; pass the descriptor's resolved_font.
const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font_p, uint32_t letter) {
    return font_p && font_p->get_glyph_bitmap ? font_p->get_glyph_bitmap(font_p, letter) : nullptr;
}

uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next) {
    return static_cast<uint16_t>(glyphW(font, letter, letter_next));
}

lv_coord_t lv_font_get_line_height(const lv_font_t *font_p) {
    return font_p ? font_p->line_height : 0;
}
const lv_font_t *lv_font_default(void) {
    return LV_FONT_DEFAULT;
}

void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (!text || !font)
        return;
    // Zero means no limit here, while breakLines would take it as a real width and wrap at nearly
    // every letter.
    if (max_width <= 0 || (flag & LV_TEXT_FLAG_EXPAND))
        max_width = -1;
    auto lines = lvl::breakLines(text, font, letter_space, max_width, flag);
    lv_coord_t lh = lv_font_get_line_height(font);
    for (const auto &l : lines) size_res->x = LV_MAX(size_res->x, l.width);
    size_t n = lines.empty() ? 1 : lines.size();
    // Line space counts only between lines: three lines of 30 with a space of 5 make 100.
    size_res->y = static_cast<lv_coord_t>(n * lh + (n - 1) * line_space);
}

// length is in bytes, not letters, and a newline does not end the measuring.
lv_coord_t lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                            lv_text_flag_t flag) {
    if (!txt || !font)
        return 0;
    return lvl::lineWidth(txt, 0, length, font, letter_space, flag);
}

}  // extern "C"
