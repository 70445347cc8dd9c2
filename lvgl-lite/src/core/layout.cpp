// Position, size, alignment, flex layout and scrolling. Any change only marks the layout dirty; the whole
// tree is laid out again before drawing or when asked (lv_obj_update_layout), top-down: an object's size
// is known before its children are placed, content sizes are measured bottom-up on the way.
#include "internal.h"

#include <algorithm>
#include <unordered_map>

using lvl::ext;

namespace {

// One flag covers the trees of all displays, so a change to a single object makes the next
// layoutAll walk everything. It starts true so that the first request does a full layout.
bool g_dirty = true;
// Guards layoutAll against re-entry: event handlers run while it is set, and their layout requests
// return at once instead of starting a nested walk.
bool g_inLayout = false;
// Objects whose width or height changed in the current pass. setCoords fills it and layoutAll
// empties it, sending the events only after the walk.
std::vector<lv_obj_t *> g_sizeChanged;

struct Size {
    lv_coord_t w;
    lv_coord_t h;
};

// The four inset helpers below add this to the padding, so the content box starts inside both.
// Only the main part's style counts.
lv_coord_t border(const lv_obj_t *o) {
    return lv_obj_get_style_border_width(o, LV_PART_MAIN);
}
lv_coord_t inL(const lv_obj_t *o) {
    return lv_obj_get_style_pad_left(o, LV_PART_MAIN) + border(o);
}
lv_coord_t inR(const lv_obj_t *o) {
    return lv_obj_get_style_pad_right(o, LV_PART_MAIN) + border(o);
}
lv_coord_t inT(const lv_obj_t *o) {
    return lv_obj_get_style_pad_top(o, LV_PART_MAIN) + border(o);
}
lv_coord_t inB(const lv_obj_t *o) {
    return lv_obj_get_style_pad_bottom(o, LV_PART_MAIN) + border(o);
}

// Turns a style value into pixels. Percentages are tested first because they are encoded as
// special values too and would otherwise end up as 0. The product is taken in 32 bits before
// dividing, and the result is truncated: 33% of 240 is 7920 / 100 = 79. LV_SIZE_CONTENT gives 0
// here, so a caller that supports it must check for it beforehand, as measure does.
lv_coord_t resolve(lv_coord_t v, lv_coord_t ref) {
    if (LV_COORD_IS_PCT(v))
        return static_cast<lv_coord_t>(static_cast<int32_t>(ref) * LV_COORD_GET_PCT(v) / 100);
    if (LV_COORD_IS_SPEC(v))
        return 0;
    return v;
}

bool isFlex(const lv_obj_t *o) {
    return lv_obj_get_style_layout(o, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

// Decides which children a flex parent places. The rest keep their own position and alignment, and
// both contentSize and arrange handle them separately.
bool isLayoutItem(const lv_obj_t *child) {
    return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
}

// Size of what the widget itself shows (text, picture), limited to maxW when it wraps.
Size selfSize(const lv_obj_t *obj, lv_coord_t maxW) {
    // Stays 0 x 0 if no handler fills it in, so a plain container has no size of its own.
    lv_point_t p{0, 0};
    // The event parameter has room only for the answer, so the wrap limit travels through this
    // shared variable. It must be set right before each send, because measuring another object
    // overwrites it.
    lvl::selfSizeMaxWidth() = maxW;
    lv_event_send(const_cast<lv_obj_t *>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return Size{p.x, p.y};
}

// Limits v to the style's minimum and maximum, with percentages taken from ref. The minimum is
// applied last and so wins a conflict: v = 50 with max 40 and min 60 gives 60. The result is never
// negative.
lv_coord_t clampDim(const lv_obj_t *o, lv_coord_t v, lv_coord_t ref, bool width) {
    lv_coord_t mn = width ? lv_obj_get_style_min_width(o, 0) : lv_obj_get_style_min_height(o, 0);
    lv_coord_t mx = width ? lv_obj_get_style_max_width(o, 0) : lv_obj_get_style_max_height(o, 0);
    mn = resolve(mn, ref);
    // LV_COORD_MAX means no limit and is passed through without being resolved.
    mx = mx == LV_COORD_MAX ? LV_COORD_MAX : resolve(mx, ref);
    if (v > mx)
        v = mx;
    if (v < mn)
        v = mn;
    return v < 0 ? 0 : v;
}

// Declared early because measure, contentSize and flexLayout call each other down the tree.
Size measure(const lv_obj_t *obj, lv_coord_t pcw, lv_coord_t pch);

// One child during flex layout. Main is the direction of the flow and cross the other one, so for
// a row main is the width and for a column the height. Positions are relative to the parent's
// content box, before scrolling.
struct FlexItem {
    lv_obj_t *obj;
    lv_coord_t main;
    lv_coord_t cross;
    // Share of the free main space; 0 keeps the measured size.
    uint8_t grow;
    lv_coord_t mainPos;
    lv_coord_t crossPos;
};

struct FlexResult {
    std::vector<FlexItem> items;
    lv_coord_t mainSize;   // widest track
    lv_coord_t crossSize;  // all tracks and the gaps between them
};

// Spreads the space left over among cnt items or tracks. It adds to *start and *gap, so the caller
// must preset them to the origin and the normal gap. With 30 px free and 3 items, SPACE_BETWEEN
// widens the gaps by 15, SPACE_AROUND widens them by 10 and starts at 5, and SPACE_EVENLY uses 30
// / 4 = 7 for both.
void placeContent(lv_flex_align_t place, lv_coord_t maxSize, lv_coord_t contentSize, size_t cnt,
                  lv_coord_t *start, lv_coord_t *gap) {
    // The space-sharing modes come last in the enum, so this comparison catches all three. A lone
    // item is centered instead, which also keeps the divisions by cnt - 1 and cnt below from
    // dividing by zero.
    if (cnt <= 1 && place >= LV_FLEX_ALIGN_SPACE_EVENLY)
        place = LV_FLEX_ALIGN_CENTER;
    // Negative when the content is larger than the box; centering then lets it stick out on both
    // sides.
    lv_coord_t free = static_cast<lv_coord_t>(maxSize - contentSize);
    switch (place) {
        case LV_FLEX_ALIGN_CENTER:
            *start += free / 2;
            break;
        case LV_FLEX_ALIGN_END:
            *start += free;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            *gap += free / static_cast<lv_coord_t>(cnt - 1);
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap += free / static_cast<lv_coord_t>(cnt);
            *start += (free / static_cast<lv_coord_t>(cnt)) / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap += free / static_cast<lv_coord_t>(cnt + 1);
            *start += free / static_cast<lv_coord_t>(cnt + 1);
            break;
        default:
            break;
    }
}

// Lays the flex items of obj out in a content box of cw x ch (-1: not known yet, the box fits the items).
FlexResult flexLayout(const lv_obj_t *obj, lv_coord_t cw, lv_coord_t ch) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, 0);
    bool row = !(flow & _LV_FLEX_COLUMN), wrap = flow & _LV_FLEX_WRAP, rev = flow & _LV_FLEX_REVERSE;
    // The gap between neighbours in a row is the column padding, and the gap between stacked rows
    // is the row padding. For a column flow the two swap.
    lv_coord_t gapMain = row ? lv_obj_get_style_pad_column(obj, 0) : lv_obj_get_style_pad_row(obj, 0);
    lv_coord_t gapCross = row ? lv_obj_get_style_pad_row(obj, 0) : lv_obj_get_style_pad_column(obj, 0);
    lv_coord_t mainAvail = row ? cw : ch, crossAvail = row ? ch : cw;

    FlexResult res{};
    for (lv_obj_t *c : ext(obj)->children) {
        if (!isLayoutItem(c))
            continue;
        // A percentage of a size not known yet counts as 0, otherwise parent and child would
        // depend on each other.
        Size s = measure(c, cw < 0 ? 0 : cw, ch < 0 ? 0 : ch);
        uint8_t grow = lv_obj_get_style_flex_grow(c, 0);
        res.items.push_back(FlexItem{c, row ? s.w : s.h, row ? s.h : s.w, grow, 0, 0});
    }
    // Reversed before the split into tracks, so with wrapping the last child opens the first
    // track.
    if (rev)
        std::reverse(res.items.begin(), res.items.end());

    // Split into tracks.
    std::vector<std::pair<size_t, size_t>> tracks;
    // Greedy split into half-open index ranges. With 100 px available, a gap of 10 and items of
    // 40, 40 and 30, the first two use 90; the third would make it 130, so the tracks are [0, 2)
    // and [2, 3).
    size_t first = 0;
    lv_coord_t used = 0;
    for (size_t i = 0; i < res.items.size(); i++) {
        lv_coord_t add = (i == first) ? res.items[i].main : gapMain + res.items[i].main;
        // i > first keeps a track from being empty: an item wider than the box gets a track of its
        // own. With an unknown main size nothing wraps and all items form one track.
        if (wrap && mainAvail >= 0 && i > first && used + add > mainAvail) {
            tracks.emplace_back(first, i);
            first = i;
            used = res.items[i].main;
        } else {
            used += add;
        }
    }
    if (first < res.items.size())
        tracks.emplace_back(first, res.items.size());

    std::vector<lv_coord_t> trackCross(tracks.size(), 0), trackMain(tracks.size(), 0);
    for (size_t t = 0; t < tracks.size(); t++) {
        size_t a = tracks[t].first, b = tracks[t].second;
        int growSum = 0;
        // Main space that is not up for sharing: the gaps plus the items that do not grow. A track
        // holds at least one item, so b - a - 1 cannot go below zero.
        lv_coord_t fixed = static_cast<lv_coord_t>(gapMain * static_cast<lv_coord_t>(b - a - 1));
        for (size_t i = a; i < b; i++) {
            growSum += res.items[i].grow;
            if (!res.items[i].grow)
                fixed += res.items[i].main;
        }
        // Growing needs a known main size. While the parent is still being measured by its
        // content, growing items keep their measured size.
        if (growSum > 0 && mainAvail >= 0) {
            // If the fixed items already overfill the track, the growing ones shrink to 0 rather
            // than going negative.
            lv_coord_t free = std::max<lv_coord_t>(0, mainAvail - fixed), given = 0;
            int seen = 0;
            for (size_t i = a; i < b; i++) {
                if (!res.items[i].grow)
                    continue;
                seen += res.items[i].grow;
                // Each item gets the difference between two running totals, so rounding loses no
                // pixel. 100 px over three items of grow 1 gives totals of 33, 66 and 100, hence
                // sizes of 33, 33 and 34.
                lv_coord_t upTo = static_cast<lv_coord_t>(free * seen / growSum);
                res.items[i].main = static_cast<lv_coord_t>(upTo - given);
                given = upTo;
            }
        }
        for (size_t i = a; i < b; i++) {
            // Summed after growing, because placeContent must see the final sizes to work out what
            // is left over.
            trackMain[t] += res.items[i].main + (i > a ? gapMain : 0);
            trackCross[t] = std::max(trackCross[t], res.items[i].cross);
        }
        res.mainSize = std::max(res.mainSize, trackMain[t]);
    }
    // A single track without wrapping takes the full cross size, so centered or end-aligned items
    // line up with the whole box and not just with the tallest item.
    if (!wrap && tracks.size() == 1 && crossAvail > 0)
        trackCross[0] = std::max(trackCross[0], crossAvail);
    for (size_t t = 0; t < tracks.size(); t++) res.crossSize += trackCross[t] + (t ? gapCross : 0);

    lv_coord_t crossPos = 0, crossGap = gapCross;
    // With an unknown cross size the box will fit the tracks, so there is no free space to
    // distribute and they start at 0.
    if (crossAvail >= 0)
        placeContent(lv_obj_get_style_flex_track_place(obj, 0), crossAvail, res.crossSize, tracks.size(),
                     &crossPos, &crossGap);
    lv_flex_align_t mainPlace = lv_obj_get_style_flex_main_place(obj, 0);
    lv_flex_align_t crossPlace = lv_obj_get_style_flex_cross_place(obj, 0);
    for (size_t t = 0; t < tracks.size(); t++) {
        lv_coord_t mainPos = 0, gap = gapMain;
        if (mainAvail >= 0)
            placeContent(mainPlace, mainAvail, trackMain[t], tracks[t].second - tracks[t].first, &mainPos,
                         &gap);
        for (size_t i = tracks[t].first; i < tracks[t].second; i++) {
            FlexItem &it = res.items[i];
            it.mainPos = mainPos;
            // Offset within the track: in a track 60 high, an item of 20 gets 20 when centered and
            // 40 at the end. Any other placement leaves it at the start.
            lv_coord_t off = 0;
            if (crossPlace == LV_FLEX_ALIGN_CENTER)
                off = (trackCross[t] - it.cross) / 2;
            if (crossPlace == LV_FLEX_ALIGN_END)
                off = trackCross[t] - it.cross;
            it.crossPos = static_cast<lv_coord_t>(crossPos + off);
            mainPos += it.main + gap;
        }
        crossPos += trackCross[t] + crossGap;
    }
    return res;
}

// Alignments for which x counts from the left edge, so that x plus the width tells how far a child
// reaches. topAligned is the same for y.
bool leftAligned(lv_align_t a) {
    return a == LV_ALIGN_DEFAULT || a == LV_ALIGN_TOP_LEFT || a == LV_ALIGN_BOTTOM_LEFT ||
           a == LV_ALIGN_LEFT_MID;
}
bool topAligned(lv_align_t a) {
    return a == LV_ALIGN_DEFAULT || a == LV_ALIGN_TOP_LEFT || a == LV_ALIGN_TOP_MID ||
           a == LV_ALIGN_TOP_RIGHT;
}

// Content size of obj: its own content and its children, plus padding and border. knownW / knownH are
// the object's own size where fixed (-1 where it depends on the content).
Size contentSize(const lv_obj_t *obj, lv_coord_t knownW, lv_coord_t knownH) {
    lv_coord_t l = inL(obj), r = inR(obj), t = inT(obj), b = inB(obj);
    // -1 must survive the subtraction as the mark for unknown, while a known size smaller than its
    // insets becomes 0 and not a negative number that would look unknown.
    lv_coord_t cw = knownW >= 0 ? std::max<lv_coord_t>(0, knownW - l - r) : -1;
    lv_coord_t ch = knownH >= 0 ? std::max<lv_coord_t>(0, knownH - t - b) : -1;
    // With a fixed width the text wraps at it and the height follows from the wrapped lines; -1
    // leaves the width unlimited.
    Size self = selfSize(obj, cw);
    lv_coord_t exW = 0, exH = 0;
    if (isFlex(obj)) {
        FlexResult f = flexLayout(obj, cw, ch);
        bool row = !(lv_obj_get_style_flex_flow(obj, 0) & _LV_FLEX_COLUMN);
        exW = row ? f.mainSize : f.crossSize;
        exH = row ? f.crossSize : f.mainSize;
    }
    for (lv_obj_t *c : ext(obj)->children) {
        if (lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        // Flex items are already counted in the flexLayout result. Children with IGNORE_LAYOUT go
        // on and can still enlarge the parent.
        if (isFlex(obj) && isLayoutItem(c))
            continue;
        Size s = measure(c, cw < 0 ? 0 : cw, ch < 0 ? 0 : ch);
        lv_align_t al = lv_obj_get_style_align(c, 0);
        lv_coord_t x = resolve(lv_obj_get_style_x(c, 0), cw < 0 ? 0 : cw);
        lv_coord_t y = resolve(lv_obj_get_style_y(c, 0), ch < 0 ? 0 : ch);
        // A left-aligned child at x = 10 with width 50 needs 60. A centered or right-aligned one
        // needs just its width, and with a non-zero offset it does not count at all, as its
        // position depends on the parent width being computed here. The height works the same way.
        if (leftAligned(al))
            exW = std::max<lv_coord_t>(exW, x + s.w);
        else if (x == 0)
            exW = std::max(exW, s.w);
        if (topAligned(al))
            exH = std::max<lv_coord_t>(exH, y + s.h);
        else if (y == 0)
            exH = std::max(exH, s.h);
    }
    // The widget's own content and its children share the same box, so the larger one counts and
    // not the sum.
    return Size{static_cast<lv_coord_t>(std::max(self.w, exW) + l + r),
                static_cast<lv_coord_t>(std::max(self.h, exH) + t + b)};
}

// Works out the outer size of obj without changing any coordinates. pcw and pch are the parent's
// content size and serve as the reference for percentages. A dimension set to LV_SIZE_CONTENT
// stays -1 until contentSize has walked the subtree; a fixed one is clamped first and handed down,
// so children and text see the real limit.
Size measure(const lv_obj_t *obj, lv_coord_t pcw, lv_coord_t pch) {
    lv_coord_t ws = lv_obj_get_style_width(obj, 0), hs = lv_obj_get_style_height(obj, 0);
    bool wc = ws == LV_SIZE_CONTENT, hc = hs == LV_SIZE_CONTENT;
    lv_coord_t w = wc ? -1 : clampDim(obj, resolve(ws, pcw), pcw, true);
    lv_coord_t h = hc ? -1 : clampDim(obj, resolve(hs, pch), pch, false);
    if (wc || hc) {
        Size c = contentSize(obj, w, h);
        if (wc)
            w = clampDim(obj, c.w, pcw, true);
        if (hc)
            h = clampDim(obj, c.h, pch, false);
    }
    return Size{w, h};
}

// The only place here that writes coords during layout. An unchanged area returns early, which
// avoids redrawing it and sending events.
void setCoords(lv_obj_t *obj, const lv_area_t &a) {
    lv_area_t old = obj->coords;
    if (old.x1 == a.x1 && old.y1 == a.y1 && old.x2 == a.x2 && old.y2 == a.y2)
        return;
    // Invalidated before and after the change: the first call covers the place the object leaves,
    // the second the place it now takes.
    lv_obj_invalidate(obj);
    obj->coords = a;
    lv_obj_invalidate(obj);
    // A pure move is not recorded. The event waits in the list because a handler called now would
    // see a tree that is only partly placed.
    if (lv_area_get_width(&old) != lv_area_get_width(&a) ||
        lv_area_get_height(&old) != lv_area_get_height(&a))
        g_sizeChanged.push_back(obj);
}

// Places the children of obj and then recurses into each. obj->coords must already be final,
// because the content box and all child positions derive from it.
void arrange(lv_obj_t *obj) {
    lvl::ObjExt *x = ext(obj);
    if (x->children.empty())
        return;
    lv_coord_t cx = obj->coords.x1 + inL(obj), cy = obj->coords.y1 + inT(obj);
    lv_coord_t cw = std::max<lv_coord_t>(0, lv_area_get_width(&obj->coords) - inL(obj) - inR(obj));
    lv_coord_t ch = std::max<lv_coord_t>(0, lv_area_get_height(&obj->coords) - inT(obj) - inB(obj));
    // Keyed by child because a reversed flow lists the items in another order than children. It
    // stays empty without flex, and then every child takes the second branch below.
    std::unordered_map<lv_obj_t *, FlexItem> flex;
    bool row = true;
    if (isFlex(obj)) {
        row = !(lv_obj_get_style_flex_flow(obj, 0) & _LV_FLEX_COLUMN);
        // Runs with the real content box this time, so growing, wrapping and alignment take effect
        // even if the parent was measured by its content.
        for (const FlexItem &it : flexLayout(obj, cw, ch).items) flex.emplace(it.obj, it);
    }
    for (size_t i = 0; i < x->children.size(); i++) {
        lv_obj_t *c = x->children[i];
        lv_coord_t px, py, w, h;
        auto f = flex.find(c);
        if (f != flex.end()) {
            w = row ? f->second.main : f->second.cross;
            h = row ? f->second.cross : f->second.main;
            // Subtracting the scroll offset is what moves the content: with scroll_x = 20 the
            // children sit 20 px further left.
            px = static_cast<lv_coord_t>(cx - x->scroll_x + (row ? f->second.mainPos : f->second.crossPos));
            py = static_cast<lv_coord_t>(cy - x->scroll_y + (row ? f->second.crossPos : f->second.mainPos));
        } else {
            // Floating children are placed against the parent's outer area and without the scroll
            // offset, so they stay put while the content scrolls.
            bool floating = lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING);
            lv_coord_t ox = floating ? obj->coords.x1 : static_cast<lv_coord_t>(cx - x->scroll_x);
            lv_coord_t oy = floating ? obj->coords.y1 : static_cast<lv_coord_t>(cy - x->scroll_y);
            lv_coord_t rw = floating ? lv_area_get_width(&obj->coords) : cw;
            lv_coord_t rh = floating ? lv_area_get_height(&obj->coords) : ch;
            Size s = measure(c, cw, ch);
            w = s.w;
            h = s.h;
            lv_coord_t ax = resolve(lv_obj_get_style_x(c, 0), cw), ay = resolve(lv_obj_get_style_y(c, 0), ch);
            // The alignment picks the reference point and the style's x and y are added as an
            // offset to it. The default and top left alignments need no correction.
            switch (lv_obj_get_style_align(c, 0)) {
                case LV_ALIGN_TOP_MID:
                    ax += rw / 2 - w / 2;
                    break;
                case LV_ALIGN_TOP_RIGHT:
                    ax += rw - w;
                    break;
                case LV_ALIGN_BOTTOM_LEFT:
                    ay += rh - h;
                    break;
                case LV_ALIGN_BOTTOM_MID:
                    ax += rw / 2 - w / 2;
                    ay += rh - h;
                    break;
                case LV_ALIGN_BOTTOM_RIGHT:
                    ax += rw - w;
                    ay += rh - h;
                    break;
                case LV_ALIGN_LEFT_MID:
                    ay += rh / 2 - h / 2;
                    break;
                case LV_ALIGN_RIGHT_MID:
                    ax += rw - w;
                    ay += rh / 2 - h / 2;
                    break;
                case LV_ALIGN_CENTER:
                    ax += rw / 2 - w / 2;
                    ay += rh / 2 - h / 2;
                    break;
                default:
                    break;
            }
            px = static_cast<lv_coord_t>(ox + ax);
            py = static_cast<lv_coord_t>(oy + ay);
        }
        // Percentages refer to the child's own size: -50% of a width of 80 shifts it by -40. The
        // shift comes after placement, so it affects neither the siblings nor the measured content
        // size of the parent.
        px += resolve(lv_obj_get_style_translate_x(c, 0), w);
        py += resolve(lv_obj_get_style_translate_y(c, 0), h);
        // Areas include their last pixel: px = 10 with w = 50 ends at 59, and a width of 0 gives
        // x2 = x1 - 1.
        lv_area_t a{px, py, static_cast<lv_coord_t>(px + w - 1), static_cast<lv_coord_t>(py + h - 1)};
        // Must come before arrange(c), which reads the coordinates stored here.
        setCoords(c, a);
        arrange(c);
    }
}

// Gives a screen or layer the whole display, whatever size or position its style holds: 320 x 240
// becomes 0..319 by 0..239. A missing root is skipped.
void layoutRoot(lv_obj_t *root, lv_disp_t *d) {
    if (!root)
        return;
    lv_area_t a{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(d) - 1),
                static_cast<lv_coord_t>(lv_disp_get_ver_res(d) - 1)};
    setCoords(root, a);
    arrange(root);
}

}  // namespace

namespace lvl {

// Wrap limit for the LV_EVENT_GET_SELF_SIZE being handled, returned by reference so that selfSize
// can set it. A value of -1 means no limit.
lv_coord_t &selfSizeMaxWidth() {
    static lv_coord_t w = -1;
    return w;
}

void markLayoutDirty() {
    g_dirty = true;
}
bool layoutDirty() {
    return g_dirty;
}

// Lays out all displays, then reports the size changes. Handlers may change things again, so it
// repeats while the layout is dirty, but at most 4 times, so that handlers that keep changing
// sizes cannot loop forever. If it is still dirty after that, the flag stays set for the next
// call.
void layoutAll() {
    if (g_inLayout)
        return;
    g_inLayout = true;
    for (int pass = 0; pass < 4 && g_dirty; pass++) {
        // Cleared before the walk and not after it, so a change made during the pass or by a
        // handler leads to another pass.
        g_dirty = false;
        for (lv_disp_t *d : displays()) {
            for (lv_obj_t *s : screensOf(d)) layoutRoot(s, d);
            layoutRoot(d->top_layer, d);
            layoutRoot(d->sys_layer, d);
        }
        std::vector<lv_obj_t *> changed;
        // Swapped out so that the loop runs over a list of its own, and sizes recorded later
        // belong to the next pass.
        changed.swap(g_sizeChanged);
        for (lv_obj_t *o : changed) lv_event_send(o, LV_EVENT_SIZE_CHANGED, nullptr);
    }
    g_inLayout = false;
}

// Based on the coordinates of the last layout, so a caller that has just changed something must
// update the layout first. Insets larger than the object give 0.
lv_coord_t contentWidthOf(const lv_obj_t *obj) {
    return std::max<lv_coord_t>(0, lv_area_get_width(&obj->coords) - inL(obj) - inR(obj));
}
lv_coord_t contentHeightOf(const lv_obj_t *obj) {
    return std::max<lv_coord_t>(0, lv_area_get_height(&obj->coords) - inT(obj) - inB(obj));
}

// Moves the content by dx, dy without checking any limits. The offset runs against the movement:
// dx = 5 lowers scroll_x by 5, and arrange then puts the children 5 px further right. The event
// goes out after the layout so that handlers see the new positions. When called from within a
// layout, the children move in a following pass instead.
void scrollByRaw(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy) {
    if (dx == 0 && dy == 0)
        return;
    ext(obj)->scroll_x = static_cast<lv_coord_t>(ext(obj)->scroll_x - dx);
    ext(obj)->scroll_y = static_cast<lv_coord_t>(ext(obj)->scroll_y - dy);
    g_dirty = true;
    layoutAll();
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_SCROLL, nullptr);
}

}  // namespace lvl

extern "C" {

// Position and size are stored as local style values. The coordinates follow when the tree is laid
// out, so the getters below may still return the old ones right after a set.
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y) {
    lv_obj_set_style_y(obj, y, 0);
}
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h) {
    lv_obj_set_style_height(obj, h, 0);
}
// Adds the insets as they are now: 100 with a padding of 10 and a border of 2 on both sides sets a
// width of 124. w must be in pixels, and a later change of the padding does not adjust the stored
// width.
void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w) {
    lv_obj_set_width(obj, static_cast<lv_coord_t>(w + inL(obj) + inR(obj)));
}
void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h) {
    lv_obj_set_height(obj, static_cast<lv_coord_t>(h + inT(obj) + inB(obj)));
}
void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), 0);
}
// True when the parent's flex layout decides the position; arrange then ignores the object's x, y
// and alignment.
bool lv_obj_is_layout_positioned(const lv_obj_t *obj) {
    return obj && obj->parent && isFlex(obj->parent) && isLayoutItem(obj);
}
void lv_obj_mark_layout_as_dirty(lv_obj_t *obj) {
    (void)obj;
    g_dirty = true;
}
// Updates every tree, not just the one obj belongs to, and costs next to nothing when nothing has
// changed. Inside a layout event it returns without doing anything, as layoutAll is already
// running.
void lv_obj_update_layout(const lv_obj_t *obj) {
    (void)obj;
    if (g_dirty)
        lvl::layoutAll();
}

void lv_obj_set_align(lv_obj_t *obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}
// The offsets are stored as x and y, which arrange adds to the aligned position. The alignment
// therefore holds when the parent changes size, unlike with lv_obj_align_to.
void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t *obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Aligns once: the position is computed from the current coordinates and stored as a plain top
// left offset, so obj does not follow if base moves or either one changes size later. Without a
// base the parent is used.
void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs,
                     lv_coord_t y_ofs) {
    if (!obj || !obj->parent)
        return;
    // The sizes and coordinates read below must be current, or the result would rest on the
    // previous layout.
    lv_obj_update_layout(obj);
    if (!base)
        base = obj->parent;
    lv_coord_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    lv_coord_t bw = lv_obj_get_width(base), bh = lv_obj_get_height(base);
    // Inside alignments place within the base's content box (padding and border), outside ones around
    // its outer edges, as LVGL does.
    lv_coord_t bl = inL(base), bt = inT(base);
    lv_coord_t cw = lvl::contentWidthOf(base), ch = lvl::contentHeightOf(base);
    lv_coord_t x = 0, y = 0;
    // x and y are first worked out relative to the outer top left corner of base. For
    // OUT_BOTTOM_MID with a base 100 wide and an object 40 wide, x = 50 - 20 = 30 and y is the
    // height of base.
    switch (align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT:
            x = bl;
            y = bt;
            break;
        case LV_ALIGN_CENTER:
            x = static_cast<lv_coord_t>(cw / 2 - w / 2 + bl);
            y = static_cast<lv_coord_t>(ch / 2 - h / 2 + bt);
            break;
        case LV_ALIGN_TOP_MID:
            x = static_cast<lv_coord_t>(cw / 2 - w / 2 + bl);
            y = bt;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x = static_cast<lv_coord_t>(cw - w + bl);
            y = bt;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            x = bl;
            y = static_cast<lv_coord_t>(ch - h + bt);
            break;
        case LV_ALIGN_BOTTOM_MID:
            x = static_cast<lv_coord_t>(cw / 2 - w / 2 + bl);
            y = static_cast<lv_coord_t>(ch - h + bt);
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x = static_cast<lv_coord_t>(cw - w + bl);
            y = static_cast<lv_coord_t>(ch - h + bt);
            break;
        case LV_ALIGN_LEFT_MID:
            x = bl;
            y = static_cast<lv_coord_t>(ch / 2 - h / 2 + bt);
            break;
        case LV_ALIGN_RIGHT_MID:
            x = static_cast<lv_coord_t>(cw - w + bl);
            y = static_cast<lv_coord_t>(ch / 2 - h / 2 + bt);
            break;
        case LV_ALIGN_OUT_TOP_LEFT:
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_MID:
            x = bw / 2 - w / 2;
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_RIGHT:
            x = bw - w;
            y = -h;
            break;
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_MID:
            x = bw / 2 - w / 2;
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            x = bw - w;
            y = bh;
            break;
        case LV_ALIGN_OUT_LEFT_TOP:
            x = -w;
            break;
        case LV_ALIGN_OUT_LEFT_MID:
            x = -w;
            y = bh / 2 - h / 2;
            break;
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            x = -w;
            y = bh - h;
            break;
        case LV_ALIGN_OUT_RIGHT_TOP:
            x = bw;
            break;
        case LV_ALIGN_OUT_RIGHT_MID:
            x = bw;
            y = bh / 2 - h / 2;
            break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            x = bw;
            y = bh - h;
            break;
        default:
            break;
    }
    const lv_obj_t *p = obj->parent;
    // Converts from the corner of base to the parent's scrolled content box, the exact reverse of
    // what arrange does. With base at 60, the parent at 10, an inset of 5 and no scrolling, x = 0
    // becomes 45, and arrange later gives 10 + 5 + 45 = 60.
    x = static_cast<lv_coord_t>(x + x_ofs + base->coords.x1 - p->coords.x1 + ext(p)->scroll_x - inL(p));
    y = static_cast<lv_coord_t>(y + y_ofs + base->coords.y1 - p->coords.y1 + ext(p)->scroll_y - inT(p));
    // The stored position counts from the top left, so any earlier alignment has to be replaced or
    // it would be added on top.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords) {
    *coords = obj->coords;
}

// Position within the parent's content box with scrolling taken out, as last laid out. It includes
// alignment and translation, so it can differ from the x set in the style. An object without a
// parent returns its absolute coordinate.
lv_coord_t lv_obj_get_x(const lv_obj_t *obj) {
    const lv_obj_t *p = obj->parent;
    if (!p)
        return obj->coords.x1;
    return static_cast<lv_coord_t>(obj->coords.x1 - p->coords.x1 + ext(p)->scroll_x - inL(p));
}
lv_coord_t lv_obj_get_y(const lv_obj_t *obj) {
    const lv_obj_t *p = obj->parent;
    if (!p)
        return obj->coords.y1;
    return static_cast<lv_coord_t>(obj->coords.y1 - p->coords.y1 + ext(p)->scroll_y - inT(p));
}
// One past the last pixel, unlike coords.x2: x = 10 with a width of 50 gives 60.
lv_coord_t lv_obj_get_x2(const lv_obj_t *obj) {
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}
lv_coord_t lv_obj_get_y2(const lv_obj_t *obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}
// The raw style value, which may be an encoded percentage rather than pixels.
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t *obj) {
    return lv_obj_get_style_x(obj, 0);
}
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t *obj) {
    return lv_obj_get_style_y(obj, 0);
}
lv_coord_t lv_obj_get_width(const lv_obj_t *obj) {
    return lv_area_get_width(&obj->coords);
}
lv_coord_t lv_obj_get_height(const lv_obj_t *obj) {
    return lv_area_get_height(&obj->coords);
}
lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj) {
    return lvl::contentWidthOf(obj);
}
lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj) {
    return lvl::contentHeightOf(obj);
}
// Absolute coordinates including the last pixel. Unlike contentWidthOf this is not limited, so
// with large insets x2 can end up below x1.
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area) {
    area->x1 = static_cast<lv_coord_t>(obj->coords.x1 + inL(obj));
    area->y1 = static_cast<lv_coord_t>(obj->coords.y1 + inT(obj));
    area->x2 = static_cast<lv_coord_t>(obj->coords.x2 - inR(obj));
    area->y2 = static_cast<lv_coord_t>(obj->coords.y2 - inB(obj));
}
// Asks the widget with the current content width as the wrap limit, so the matching height is that
// of the wrapped text.
lv_coord_t lv_obj_get_self_width(const lv_obj_t *obj) {
    return selfSize(obj, lvl::contentWidthOf(obj)).w;
}
lv_coord_t lv_obj_get_self_height(const lv_obj_t *obj) {
    return selfSize(obj, lvl::contentWidthOf(obj)).h;
}
bool lv_obj_refresh_self_size(lv_obj_t *obj) {
    (void)obj;
    g_dirty = true;
    return true;
}

void lv_obj_set_ext_click_area(lv_obj_t *obj, lv_coord_t size) {
    ext(obj)->ext_click = size;
}
// Grows the area on all sides: with an extra of 10, 100..149 becomes 90..159. Only hit testing
// uses it; layout and drawing keep the real coordinates.
void lv_obj_get_click_area(const lv_obj_t *obj, lv_area_t *area) {
    lv_coord_t e = ext(obj)->ext_click;
    *area = obj->coords;
    area->x1 -= e;
    area->y1 -= e;
    area->x2 += e;
    area->y2 += e;
}
// Tests a plain rectangle, as the radius passed is 0. Whether the object is hidden is not
// considered here.
bool lv_obj_hit_test(lv_obj_t *obj, const lv_point_t *point) {
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    return _lv_area_is_point_on(&a, point, 0);
}

// Extra room drawn outside the object's area (outline, widget parts).
static lv_coord_t extDraw(const lv_obj_t *obj) {
    return lvl::extDrawSize(obj);
}

// Passes an area in absolute coordinates on for redrawing, but only if it can show: the object's
// screen must be the active one or one of the two layers of its display.
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area) {
    if (!obj)
        return;
    lv_obj_t *scr = lv_obj_get_screen(obj);
    lv_disp_t *d = ext(scr)->disp;
    if (!d || (scr != d->act_scr && scr != d->top_layer && scr != d->sys_layer))
        return;
    // A hidden ancestor hides the whole subtree, so the walk goes up to the screen.
    for (const lv_obj_t *o = obj; o; o = o->parent)
        if (o->flags & LV_OBJ_FLAG_HIDDEN)
            return;
    lvl::invalidateArea(d, *area);
}

// Covers the object plus what it draws outside its area; without that margin a moved object would
// leave traces of its outline behind.
void lv_obj_invalidate(const lv_obj_t *obj) {
    if (!obj)
        return;
    lv_area_t a = obj->coords;
    lv_coord_t e = extDraw(obj);
    a.x1 -= e;
    a.y1 -= e;
    a.x2 += e;
    a.y2 += e;
    lv_obj_invalidate_area(obj, &a);
}

// Cuts *area down in place to the part that lies within obj and all its ancestors. When it returns
// false the area may already be partly cut, so callers should pass a copy, as lv_obj_is_visible
// does. It does not check whether the screen is being shown.
bool lv_obj_area_is_visible(const lv_obj_t *obj, lv_area_t *area) {
    for (const lv_obj_t *o = obj; o; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN)
            return false;
        if (!_lv_area_intersect(area, area, &o->coords))
            return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t *obj) {
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

// Also switches the layout to flex, so no separate lv_obj_set_layout is needed;
// lv_obj_set_flex_align does the same.
void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    g_dirty = true;
}

// ---- scrolling

void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode) {
    ext(obj)->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj) {
    return ext(obj)->scrollbar_mode;
}
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir) {
    ext(obj)->scroll_dir = dir;
}
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj) {
    return ext(obj)->scroll_dir;
}
void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align) {
    (void)obj, (void)align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align) {
    (void)obj, (void)align;
}
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj) {
    return ext(obj)->scroll_x;
}
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj) {
    return ext(obj)->scroll_y;
}
// The scroll offset is exactly the amount of content hidden beyond the top edge, and likewise for
// the left one.
lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj) {
    return ext(obj)->scroll_y;
}
lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj) {
    return ext(obj)->scroll_x;
}

// Number of pixels the content reaches below the content box, negative if it ends above the bottom
// edge. Child coordinates already include scrolling: a lowest child ending at 259 in a box ending
// at 199 leaves 60. lv_obj_get_scroll_right does the same for the width.
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj) {
    lv_obj_update_layout(obj);
    // Marks that no child counted; the widget's own content then decides alone. It is an int so
    // that the subtractions cannot overflow a smaller coordinate type.
    int res = LV_COORD_MIN;
    for (lv_obj_t *c : ext(obj)->children)
        if (!lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            res = std::max<int>(res, c->coords.y2);
    if (res != LV_COORD_MIN)
        res -= obj->coords.y2 - inB(obj);
    // The widget's own content has no coordinates, so scrolling is taken off by hand: 300 px of
    // text in a 200 px box scrolled by 40 leaves 60.
    int self = lv_obj_get_self_height(obj) - lvl::contentHeightOf(obj) - ext(obj)->scroll_y;
    return static_cast<lv_coord_t>(std::max(res, self));
}

lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj) {
    lv_obj_update_layout(obj);
    int res = LV_COORD_MIN;
    for (lv_obj_t *c : ext(obj)->children)
        if (!lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            res = std::max<int>(res, c->coords.x2);
    if (res != LV_COORD_MIN)
        res -= obj->coords.x2 - inR(obj);
    int self = lv_obj_get_self_width(obj) - lvl::contentWidthOf(obj) - ext(obj)->scroll_x;
    return static_cast<lv_coord_t>(std::max(res, self));
}

// Jumps at once whatever anim_en says, and sets no limits, so the content can be moved past its
// ends. Use lv_obj_scroll_by_bounded to stop there.
void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en) {
    (void)anim_en;
    lv_obj_update_layout(obj);
    lvl::scrollByRaw(obj, dx, dy);
}

void lv_obj_scroll_by_bounded(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    // dx > 0 moves the content right, which uses up the room on the left.
    lv_coord_t l = lv_obj_get_scroll_left(obj), r = lv_obj_get_scroll_right(obj);
    lv_coord_t t = lv_obj_get_scroll_top(obj), b = lv_obj_get_scroll_bottom(obj);
    // With 30 px hidden on the left and 50 on the right, dx = 80 becomes 30 and dx = -80 becomes
    // -50. Negative room counts as 0, which also keeps the lower bound from exceeding the upper
    // one, as std::clamp requires.
    dx = std::clamp<lv_coord_t>(dx, static_cast<lv_coord_t>(-std::max<lv_coord_t>(0, r)),
                                std::max<lv_coord_t>(0, l));
    dy = std::clamp<lv_coord_t>(dy, static_cast<lv_coord_t>(-std::max<lv_coord_t>(0, b)),
                                std::max<lv_coord_t>(0, t));
    lv_obj_scroll_by(obj, dx, dy, anim_en);
}

// Scrolls each axis on its own, so a change in both sends two scroll events.
void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}
void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en) {
    // The movement is the current offset minus the target: from 30 to 50 gives dx = -20, and
    // scrollByRaw subtracts it to arrive at 50.
    lv_obj_scroll_by(obj, static_cast<lv_coord_t>(ext(obj)->scroll_x - x), 0, anim_en);
}
void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, 0, static_cast<lv_coord_t>(ext(obj)->scroll_y - y), anim_en);
}

// Scrolls the parent the least that brings obj into its content area.
void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en) {
    if (!obj || !obj->parent)
        return;
    lv_obj_update_layout(obj);
    lv_obj_t *p = obj->parent;
    lv_area_t c;
    lv_obj_get_content_coords(p, &c);
    // Movement needed along one axis, for the object a1..a2 in the view a view v1..v2. In the view
    // 0..99, an object at 120..139 moves by -40 to end at 99. One at 120..259 is too long to fit,
    // so it moves by -120 to show its start.
    auto delta = [](lv_coord_t a1, lv_coord_t a2, lv_coord_t v1, lv_coord_t v2) -> lv_coord_t {
        if (a1 >= v1 && a2 <= v2)
            return 0;
        if (a2 - a1 > v2 - v1 || a1 < v1)
            return static_cast<lv_coord_t>(v1 - a1);  // show its start
        return static_cast<lv_coord_t>(v2 - a2);
    };
    lv_coord_t dx = delta(obj->coords.x1, obj->coords.x2, c.x1, c.x2);
    lv_coord_t dy = delta(obj->coords.y1, obj->coords.y2, c.y1, c.y2);
    // Bounded, so an object near the end of the content does not pull the parent past its limit.
    lv_obj_scroll_by_bounded(p, dx, dy, anim_en);
}

// Works from the inside out: each step scrolls one parent to show its direct child, and refreshes
// the layout first, so outer steps see the coordinates left by the inner ones. It stops at the
// screen, which has no parent.
void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en) {
    for (lv_obj_t *o = obj; o && o->parent; o = o->parent) lv_obj_scroll_to_view(o, anim_en);
}

// True only while an input device is scrolling obj; scrolling from code happens at once and does
// not show up here.
bool lv_obj_is_scrolling(const lv_obj_t *obj) {
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i))
        if (lv_indev_get_scroll_obj(i) == obj)
            return true;
    return false;
}

}  // extern "C"
