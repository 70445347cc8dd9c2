// Software renderer: anti-aliased rounded rectangles and borders, glyphs and pictures, blended into the
// RGB565 (bytes swapped) buffer of the area being refreshed; and the drawing of an object with its children.
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

using lvl::ext;

namespace lvl {

// Mixes src over dst, channel by channel in RGB565. Opacities at either end of the scale skip the
// arithmetic: nearly opaque stores src as is, nearly transparent leaves dst alone.
void blendPixel(lv_color_t &dst, lv_color_t src, uint8_t opa) {
    if (opa >= LV_OPA_MAX) {
        dst = src;
        return;
    }
    if (opa <= LV_OPA_MIN)
        return;
    // The stored pixel has its bytes swapped, so the channels can be shifted out only after
    // conversion to plain RGB565, and the result is converted back at the end.
    uint16_t d = toRgb565(dst), s = toRgb565(src);
    uint32_t inv = 255u - opa;
    // Adding 127 before dividing by 255 rounds to nearest. Full red 31 over 0 at opacity 128 gives
    // (31 * 128 + 127) / 255 = 16. The two weights add up to 255, so a channel can't exceed its 5
    // or 6 bits.
    uint32_t r = (((s >> 11) & 0x1F) * opa + ((d >> 11) & 0x1F) * inv + 127) / 255;
    uint32_t g = (((s >> 5) & 0x3F) * opa + ((d >> 5) & 0x3F) * inv + 127) / 255;
    uint32_t b = ((s & 0x1F) * opa + (d & 0x1F) * inv + 127) / 255;
    dst = fromRgb565(static_cast<uint16_t>((r << 11) | (g << 5) | b));
}

// Tells how much of pixel (x, y) lies in the rounded area, from 0 (outside) to 255 (inside). Only
// pixels in the four corner squares need a distance; the rest return early. The radius must
// already be clamped to half the shorter side, or the corner squares would overlap.
uint8_t roundedCoverage(const lv_area_t &a, lv_coord_t r, lv_coord_t x, lv_coord_t y) {
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2)
        return 0;
    if (r <= 0)
        return 255;
    float px = x + 0.5f, py = y + 0.5f;
    float cx, cy;
    // Picks the centre of the nearest corner circle. A pixel between the left and right corner
    // columns, or below between the top and bottom corner rows, is fully covered.
    if (px < a.x1 + r)
        cx = static_cast<float>(a.x1 + r);
    else if (px > a.x2 + 1 - r)
        cx = static_cast<float>(a.x2 + 1 - r);
    else
        return 255;
    if (py < a.y1 + r)
        cy = static_cast<float>(a.y1 + r);
    else if (py > a.y2 + 1 - r)
        cy = static_cast<float>(a.y2 + 1 - r);
    else
        return 255;
    float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    // The edge is softened over one pixel, centred on the circle. For an area starting at 0,0 with
    // radius 8, pixel (2,2) is 7.78 from the centre (8,8), so its coverage is 8 - 7.78 + 0.5 =
    // 0.72, returned as 184; pixel (0,0) is 10.6 away and gets 0.
    float cov = static_cast<float>(r) - d + 0.5f;
    if (cov <= 0)
        return 0;
    if (cov >= 1)
        return 255;
    return static_cast<uint8_t>(cov * 255);
}

// Multiplies two opacities on the 0 to 255 scale, rounding down: 255 leaves the other unchanged,
// 128 with 128 gives 64.
static lv_opa_t mul(lv_opa_t a, lv_opa_t b) {
    return static_cast<lv_opa_t>(a * b / 255);
}

// Limits a radius to half the shorter side, so a 40 by 10 area gets at most 5, and turns a
// negative one into 0. This is what makes LV_RADIUS_CIRCLE work.
static lv_coord_t clampRadius(const lv_area_t &a, lv_coord_t r) {
    lv_coord_t m = static_cast<lv_coord_t>(std::min(lv_area_get_width(&a), lv_area_get_height(&a)) / 2);
    return r > m ? m : (r < 0 ? 0 : r);
}

// Address of a screen pixel in the buffer. Nothing here checks bounds: the drawing functions stay
// inside the buffer because they cut their loops to ctx.clip, which must therefore lie within
// ctx.bufArea.
static inline lv_color_t *px(DrawCtx &ctx, lv_coord_t x, lv_coord_t y) {
    return ctx.buf + (y - ctx.bufArea.y1) * lv_area_get_width(&ctx.bufArea) + (x - ctx.bufArea.x1);
}
// Start of buffer row y; index it with (x - ctx.bufArea.x1).
static inline lv_color_t *rowOf(DrawCtx &ctx, lv_coord_t y) {
    return ctx.buf + (y - ctx.bufArea.y1) * lv_area_get_width(&ctx.bufArea);
}

void drawRect(DrawCtx &ctx, const lv_area_t &area, lv_coord_t radius, lv_color_t color, lv_opa_t opa) {
    if (opa <= LV_OPA_MIN)
        return;
    lv_area_t c;
    if (!_lv_area_intersect(&c, &area, &ctx.clip))
        return;
    lv_coord_t r = clampRadius(area, radius);
    for (lv_coord_t y = c.y1; y <= c.y2; y++) {
        lv_color_t *row = rowOf(ctx, y);
        // Coverage is worked out just for pixels in the corner squares. Rows outside the top and
        // bottom bands, and the middle of rows inside them, are filled directly.
        bool band = r > 0 && (y < area.y1 + r || y > area.y2 - r);
        for (lv_coord_t x = c.x1; x <= c.x2; x++) {
            lv_color_t &d = row[x - ctx.bufArea.x1];
            if (band && (x < area.x1 + r || x > area.x2 - r)) {
                uint8_t cov = roundedCoverage(area, r, x, y);
                blendPixel(d, color, static_cast<uint8_t>(opa * cov / 255));
            } else if (opa >= LV_OPA_MAX) {
                d = color;
            } else {
                blendPixel(d, color, opa);
            }
        }
    }
}

// Draws the border as the outer rounded shape minus an inner one, which smooths both edges with
// the same coverage function.
void drawBorder(DrawCtx &ctx, const lv_area_t &area, lv_coord_t radius, lv_coord_t width,
                lv_border_side_t side, lv_color_t color, lv_opa_t opa) {
    if (opa <= LV_OPA_MIN || width <= 0 || side == LV_BORDER_SIDE_NONE)
        return;
    lv_area_t c;
    if (!_lv_area_intersect(&c, &area, &ctx.clip))
        return;
    lv_coord_t r = clampRadius(area, radius);
    lv_area_t in = area;
    // Only the chosen sides move inwards. On the others the inner edge coincides with the outer
    // one, so the two coverages cancel along that straight edge and nothing is drawn.
    if (side & LV_BORDER_SIDE_LEFT)
        in.x1 += width;
    if (side & LV_BORDER_SIDE_RIGHT)
        in.x2 -= width;
    if (side & LV_BORDER_SIDE_TOP)
        in.y1 += width;
    if (side & LV_BORDER_SIDE_BOTTOM)
        in.y2 -= width;
    // The inner curve shares its centre with the outer one: radius 8 and width 2 leave 6. A border
    // wider than the radius gets square inner corners.
    lv_coord_t ri = static_cast<lv_coord_t>(std::max(0, r - width));
    // When the border is so thick that no inner area is left, nothing is subtracted and the whole
    // shape is filled.
    bool hasInner = in.x1 <= in.x2 && in.y1 <= in.y2;
    if (hasInner)
        ri = clampRadius(in, ri);
    for (lv_coord_t y = c.y1; y <= c.y2; y++) {
        lv_color_t *row = rowOf(ctx, y);
        // Rows well inside the inner area have only the two side strips to draw.
        bool plainRow =
            hasInner && y >= in.y1 + ri && y <= in.y2 - ri && y >= area.y1 + r && y <= area.y2 - r;
        for (lv_coord_t x = c.x1; x <= c.x2; x++) {
            if (plainRow && x >= in.x1 + ri && x <= in.x2 - ri) {
                // Jumps over the empty middle. For an area 0 to 99 wide with width 2 and inner
                // radius 6, x goes from 8 to 91 and the loop's increment resumes at 92. The
                // skipped pixels have equal outer and inner coverage, so the result is the same.
                x = static_cast<lv_coord_t>(in.x2 - ri);
                continue;
            }
            int cov = roundedCoverage(area, r, x, y);
            if (hasInner)
                cov -= roundedCoverage(in, ri, x, y);
            if (cov <= 0)
                continue;
            blendPixel(row[x - ctx.bufArea.x1], color, static_cast<uint8_t>(opa * cov / 255));
        }
    }
}

// Blends a glyph whose bitmap holds one coverage byte per pixel, in rows of box_w bytes without
// padding. x and y are the box's top left corner, not the baseline.
void drawGlyph(DrawCtx &ctx, lv_coord_t x, lv_coord_t y, const lv_font_glyph_dsc_t &g, const uint8_t *bitmap,
               lv_color_t color, lv_opa_t opa) {
    if (!bitmap || g.box_w == 0 || g.box_h == 0)
        return;
    lv_area_t a{x, y, static_cast<lv_coord_t>(x + g.box_w - 1), static_cast<lv_coord_t>(y + g.box_h - 1)};
    lv_area_t c;
    if (!_lv_area_intersect(&c, &a, &ctx.clip))
        return;
    for (lv_coord_t yy = c.y1; yy <= c.y2; yy++) {
        // Offsets are taken from the unclipped origin, so a glyph cut off at the top or left
        // starts in the middle of its bitmap.
        const uint8_t *src = bitmap + (yy - y) * g.box_w;
        lv_color_t *row = rowOf(ctx, yy);
        for (lv_coord_t xx = c.x1; xx <= c.x2; xx++) {
            uint8_t a8 = src[xx - x];
            if (a8)
                blendPixel(row[xx - ctx.bufArea.x1], color, static_cast<uint8_t>(a8 * opa / 255));
        }
    }
}

lv_area_t pictureDrawnArea(const lv_area_t &dest, int w, int h, uint16_t zoom, lv_point_t pivot) {
    // The picture sits at dest's top left and is scaled around the pivot.
    float z = zoom / 256.0f;
    // Solves for the scaled picture's origin so that the pivot stays where it is on screen. With
    // dest.x1 = 10, pivot.x = 50 and zoom 128 (half size), the left edge is 10 + 50 - 25 = 35; a
    // picture 100 wide then ends at 35 + 50 - 1 = 84. Rounding goes outwards so that partly
    // covered edge pixels are included.
    float ox = dest.x1 + pivot.x - pivot.x * z, oy = dest.y1 + pivot.y - pivot.y * z;
    return lv_area_t{static_cast<lv_coord_t>(std::floor(ox)), static_cast<lv_coord_t>(std::floor(oy)),
                     static_cast<lv_coord_t>(std::ceil(ox + w * z) - 1), static_cast<lv_coord_t>(std::ceil(oy + h * z) - 1)};
}

// Walks the screen pixels and maps each back into the picture, so enlarging leaves no holes.
// Sampling, opacity and recolouring happen per pixel before the blend.
void drawPicture(DrawCtx &ctx, const Picture &pic, const lv_area_t &dest, uint16_t zoom, lv_point_t pivot,
                 lv_opa_t opa, lv_color_t recolor, lv_opa_t recolorOpa) {
    // Zero zoom has to be refused here, since the mapping below divides by it.
    if (pic.w <= 0 || pic.h <= 0 || zoom == 0 || opa <= LV_OPA_MIN)
        return;
    float z = zoom / 256.0f;
    float ox = dest.x1 + pivot.x - pivot.x * z, oy = dest.y1 + pivot.y - pivot.y * z;
    lv_area_t drawn = pictureDrawnArea(dest, pic.w, pic.h, zoom, pivot);
    lv_area_t c;
    if (!_lv_area_intersect(&c, &drawn, &ctx.clip))
        return;
    uint32_t rc = lv_color_to32(recolor);
    for (lv_coord_t y = c.y1; y <= c.y2; y++) {
        lv_color_t *row = rowOf(ctx, y);
        // Maps the pixel's centre, not its corner, into picture coordinates; the final half pixel
        // makes whole numbers fall on the centres of picture pixels.
        float sy = (y + 0.5f - oy) / z - 0.5f;
        for (lv_coord_t x = c.x1; x <= c.x2; x++) {
            float sx = (x + 0.5f - ox) / z - 0.5f;
            float rgba[4] = {0, 0, 0, 0};
            if (zoom == LV_IMG_ZOOM_NONE) {
                int ix = static_cast<int>(std::lround(sx)), iy = static_cast<int>(std::lround(sy));
                if (ix < 0 || iy < 0 || ix >= pic.w || iy >= pic.h)
                    continue;
                const uint8_t *p = &pic.rgba[(static_cast<size_t>(iy) * pic.w + ix) * 4];
                for (int k = 0; k < 4; k++) rgba[k] = p[k];
            } else {  // bilinear, with the colour weighted by alpha
                int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
                float fx = sx - x0, fy = sy - y0;
                for (int k = 0; k < 4; k++) {
                    // The low bit of k picks the left or right neighbour, the next bit the upper
                    // or lower one. Neighbours outside the picture add nothing, which fades the
                    // scaled edges instead of repeating the border pixels.
                    int ix = x0 + (k & 1), iy = y0 + (k >> 1);
                    if (ix < 0 || iy < 0 || ix >= pic.w || iy >= pic.h)
                        continue;
                    float wgt = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                    const uint8_t *p = &pic.rgba[(static_cast<size_t>(iy) * pic.w + ix) * 4];
                    // Weighting the colour by alpha keeps invisible pixels from tinting the edge.
                    // Halfway between opaque red and a transparent black pixel, red stays 255
                    // after the division below and alpha becomes 127.5.
                    float a = p[3] * wgt;
                    rgba[0] += p[0] * a;
                    rgba[1] += p[1] * a;
                    rgba[2] += p[2] * a;
                    rgba[3] += a;
                }
                // Also guards the division that follows, as the alpha sum is zero when all
                // neighbours are transparent or outside.
                if (rgba[3] <= 0)
                    continue;
                for (int k = 0; k < 3; k++) rgba[k] /= rgba[3];
            }
            uint8_t a = static_cast<uint8_t>(std::min(255.0f, rgba[3]) * opa / 255);
            if (a <= LV_OPA_MIN)
                continue;
            uint32_t r = static_cast<uint32_t>(rgba[0]), g = static_cast<uint32_t>(rgba[1]),
                     b = static_cast<uint32_t>(rgba[2]);
            // Recolouring mixes the picture's colour towards recolor and leaves its alpha alone,
            // so the shape is kept; at 255 the picture becomes a silhouette in that colour.
            if (recolorOpa > LV_OPA_MIN) {
                r = (((rc >> 16) & 0xFF) * recolorOpa + r * (255 - recolorOpa)) / 255;
                g = (((rc >> 8) & 0xFF) * recolorOpa + g * (255 - recolorOpa)) / 255;
                b = ((rc & 0xFF) * recolorOpa + b * (255 - recolorOpa)) / 255;
            }
            blendPixel(
                row[x - ctx.bufArea.x1],
                lv_color_make(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), a);
        }
    }
}

// ---- objects

static std::unordered_map<const lv_obj_class_t *, DrawFn> &drawFns() {
    // Function-local, so the map exists on first use even if a registration runs during static
    // initialisation of another source file.
    static std::unordered_map<const lv_obj_class_t *, DrawFn> m;
    return m;
}
// Registering a class again replaces its earlier function.
void registerWidgetDraw(const lv_obj_class_t *cls, DrawFn fn) {
    drawFns()[cls] = fn;
}
static std::unordered_map<const lv_obj_class_t *, DrawFn> &postDrawFns() {
    static std::unordered_map<const lv_obj_class_t *, DrawFn> m;
    return m;
}
void registerWidgetPostDraw(const lv_obj_class_t *cls, DrawFn fn) {
    postDrawFns()[cls] = fn;
}
// Walks from the class to its bases and returns the first match, so a derived widget inherits its
// base's function unless it registers one, which then replaces the base's rather than adding to
// it.
static DrawFn postDrawFn(const lv_obj_class_t *cls) {
    for (; cls; cls = cls->base_class) {
        auto it = postDrawFns().find(cls);
        if (it != postDrawFns().end())
            return it->second;
    }
    return nullptr;
}
DrawFn widgetDrawFn(const lv_obj_class_t *cls) {
    for (; cls; cls = cls->base_class) {
        auto it = drawFns().find(cls);
        if (it != drawFns().end())
            return it->second;
    }
    return nullptr;
}

// Draws the vertical scrollbar from the scroll distances left above and below, with look and
// position taken from the scrollbar part's style.
static void drawScrollbar(DrawCtx &ctx, lv_obj_t *obj, lv_opa_t opa) {
    lv_scrollbar_mode_t mode = ext(obj)->scrollbar_mode;
    if (mode == LV_SCROLLBAR_MODE_OFF || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE))
        return;
    if (mode == LV_SCROLLBAR_MODE_ACTIVE && !lv_obj_is_scrolling(obj))
        return;
    lv_opa_t bopa = mul(opa, lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR));
    if (bopa <= LV_OPA_MIN)
        return;
    lv_coord_t top = lv_obj_get_scroll_top(obj), bottom = lv_obj_get_scroll_bottom(obj);
    // While the content is pulled past an end, the distance there turns negative; treating it as 0
    // keeps the bar inside its track.
    if (top < 0)
        top = 0;
    if (bottom < 0)
        bottom = 0;
    lv_coord_t h = lv_obj_get_height(obj), content = static_cast<lv_coord_t>(h + top + bottom);
    if (content <= h && mode == LV_SCROLLBAR_MODE_AUTO)
        return;
    lv_coord_t thick = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if (LV_COORD_IS_SPEC(thick) || thick <= 0)
        thick = 4;
    lv_coord_t side = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    lv_coord_t ends = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    lv_coord_t track = static_cast<lv_coord_t>(h - 2 * ends);
    // The bar takes the share of the track that the visible height has of the content. With h =
    // 100, top = 30, bottom = 70 and ends = 3, the track is 94, the bar 94 * 100 / 200 = 47 and
    // its position 47 * 30 / 100 = 14. The next line keeps a bar for very long content at least
    // twice as long as thick.
    lv_coord_t len = content > 0 ? static_cast<lv_coord_t>(track * h / content) : track;
    len = std::max<lv_coord_t>(len, thick * 2);
    lv_coord_t pos = (top + bottom) > 0 ? static_cast<lv_coord_t>((track - len) * top / (top + bottom)) : 0;
    lv_area_t a{static_cast<lv_coord_t>(obj->coords.x2 - side - thick + 1),
                static_cast<lv_coord_t>(obj->coords.y1 + ends + pos),
                static_cast<lv_coord_t>(obj->coords.x2 - side),
                static_cast<lv_coord_t>(obj->coords.y1 + ends + pos + len - 1)};
    drawRect(ctx, a, lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR),
             lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR), bopa);
}

static std::unordered_map<const lv_obj_class_t *, ExtDrawFn> &extDrawFns() {
    static std::unordered_map<const lv_obj_class_t *, ExtDrawFn> m;
    return m;
}
void registerWidgetExtDraw(const lv_obj_class_t *cls, ExtDrawFn fn) {
    extDrawFns()[cls] = fn;
}
// Room a shadow of the main part takes outside the object.
static lv_coord_t shadowExt(const lv_obj_t *obj) {
    lv_coord_t sw = lv_obj_get_style_shadow_width(obj, 0);
    if (sw <= 0)
        return 0;
    // One margin serves all four sides, so the larger offset counts for each. Width 20, offset 4
    // and spread 2 give 10 + 1 + 4 + 2 = 17.
    lv_coord_t ofs = static_cast<lv_coord_t>(
        LV_MAX(LV_ABS(lv_obj_get_style_shadow_ofs_x(obj, 0)), LV_ABS(lv_obj_get_style_shadow_ofs_y(obj, 0))));
    return static_cast<lv_coord_t>(sw / 2 + 1 + ofs + LV_MAX(0, lv_obj_get_style_shadow_spread(obj, 0)));
}

// A soft shadow around the object's rounded area (not under it): the core is the area moved by the offset
// and grown by the spread; the shadow fades out over `width` pixels across the core's edge.
static void drawShadow(DrawCtx &ctx, lv_obj_t *obj, lv_coord_t radius, lv_opa_t opa) {
    lv_coord_t sw = lv_obj_get_style_shadow_width(obj, 0);
    lv_opa_t so = mul(opa, lv_obj_get_style_shadow_opa(obj, 0));
    if (sw <= 0 || so <= LV_OPA_MIN)
        return;
    lv_coord_t spread = lv_obj_get_style_shadow_spread(obj, 0);
    lv_area_t core = obj->coords;
    core.x1 = static_cast<lv_coord_t>(core.x1 + lv_obj_get_style_shadow_ofs_x(obj, 0) - spread);
    core.x2 = static_cast<lv_coord_t>(core.x2 + lv_obj_get_style_shadow_ofs_x(obj, 0) + spread);
    core.y1 = static_cast<lv_coord_t>(core.y1 + lv_obj_get_style_shadow_ofs_y(obj, 0) - spread);
    core.y2 = static_cast<lv_coord_t>(core.y2 + lv_obj_get_style_shadow_ofs_y(obj, 0) + spread);
    // A negative spread can shrink the core to nothing, which leaves no shadow to draw.
    if (core.x1 > core.x2 || core.y1 > core.y2)
        return;
    lv_coord_t r = clampRadius(core, static_cast<lv_coord_t>(radius + LV_MAX(0, spread)));
    // The fade reaches zero half the width outside the core, so nothing beyond this box needs
    // visiting; the margin matches the one in shadowExt.
    lv_coord_t grow = static_cast<lv_coord_t>(sw / 2 + 1);
    lv_area_t box{static_cast<lv_coord_t>(core.x1 - grow), static_cast<lv_coord_t>(core.y1 - grow),
                  static_cast<lv_coord_t>(core.x2 + grow), static_cast<lv_coord_t>(core.y2 + grow)};
    lv_area_t c;
    if (!_lv_area_intersect(&c, &box, &ctx.clip))
        return;
    lv_color_t color = lv_obj_get_style_shadow_color(obj, 0);
    float cx = (core.x1 + core.x2 + 1) / 2.0f, cy = (core.y1 + core.y2 + 1) / 2.0f;
    // Half sizes of the core without its rounding. The loop measures the distance to this smaller
    // box and subtracts r, which gives the distance to the rounded edge.
    float hx = (core.x2 - core.x1 + 1) / 2.0f - r, hy = (core.y2 - core.y1 + 1) / 2.0f - r;
    lv_coord_t objR = clampRadius(obj->coords, radius);
    for (lv_coord_t y = c.y1; y <= c.y2; y++) {
        lv_color_t *row = rowOf(ctx, y);
        for (lv_coord_t x = c.x1; x <= c.x2; x++) {
            uint8_t covered = roundedCoverage(obj->coords, objR, x, y);
            if (covered == 255)
                continue;
            float qx = std::fabs(x + 0.5f - cx) - hx, qy = std::fabs(y + 0.5f - cy) - hy;
            float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
            // Signed distance to the core's rounded edge, negative inside. The first term handles
            // points outside the smaller box, the second those within it.
            float d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
            // Falls from 1 at half the width inside the edge to 0 at half the width outside. With
            // width 20, a point 5 pixels outside gets 0.25, which the smoothing below lowers to
            // about 0.16.
            float a = 0.5f - d / sw;
            if (a <= 0)
                continue;
            a = std::min(a, 1.0f);
            a = a * a * (3 - 2 * a);  // smooth fall-off
            // Scaling by the uncovered share lets the shadow meet the object's smoothed corners
            // without a gap and keeps it from showing through a translucent background.
            blendPixel(row[x - ctx.bufArea.x1], color, static_cast<uint8_t>(so * a * (255 - covered) / 255));
        }
    }
}

// Furthest distance at which the object draws outside its coordinates. drawObj uses it to decide
// whether the object can be skipped, so a widget that draws further out must register a function
// here. The sources are compared, not added, as each is measured from the object's edge.
lv_coord_t extDrawSize(const lv_obj_t *obj) {
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, 0);
    lv_coord_t e = ow > 0 ? static_cast<lv_coord_t>(ow + lv_obj_get_style_outline_pad(obj, 0)) : 0;
    e = std::max(e, shadowExt(obj));
    for (const lv_obj_class_t *cls = obj->class_p; cls; cls = cls->base_class) {
        auto it = extDrawFns().find(cls);
        if (it != extDrawFns().end()) {
            e = std::max(e, it->second(obj));
            break;
        }
    }
    return e;
}

// Draws background, border and outline of one part in a given area, for widget draw functions that
// work out where their parts lie.
void drawPart(DrawCtx &ctx, lv_obj_t *obj, lv_part_t part, const lv_area_t &area, lv_opa_t opa) {
    lv_opa_t o = mul(opa, lv_obj_get_style_opa(obj, part));
    // Applying the main part's opacity a second time would turn 128 into 64.
    if (part == LV_PART_MAIN)
        o = opa;  // the main part's own opacity is already in opa
    if (o <= LV_OPA_MIN || area.x1 > area.x2 || area.y1 > area.y2)
        return;
    lv_coord_t r = clampRadius(area, lv_obj_get_style_radius(obj, part));
    drawRect(ctx, area, r, lv_obj_get_style_bg_color(obj, part), mul(o, lv_obj_get_style_bg_opa(obj, part)));
    drawBorder(ctx, area, r, lv_obj_get_style_border_width(obj, part),
               lv_obj_get_style_border_side(obj, part), lv_obj_get_style_border_color(obj, part),
               mul(o, lv_obj_get_style_border_opa(obj, part)));
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, part);
    if (ow > 0) {
        lv_coord_t pad = lv_obj_get_style_outline_pad(obj, part);
        lv_area_t outer{
            static_cast<lv_coord_t>(area.x1 - ow - pad), static_cast<lv_coord_t>(area.y1 - ow - pad),
            static_cast<lv_coord_t>(area.x2 + ow + pad), static_cast<lv_coord_t>(area.y2 + ow + pad)};
        // The area and the radius grow by the same amount, so the outline's curve runs parallel to
        // the part's, with a gap of pad left between them.
        drawBorder(ctx, outer, static_cast<lv_coord_t>(r + ow + pad), ow, LV_BORDER_SIDE_FULL,
                   lv_obj_get_style_outline_color(obj, part),
                   mul(o, lv_obj_get_style_outline_opa(obj, part)));
    }
}

// Gathers the text properties of a part. Its opacity is the caller's times the text opacity; the
// part's general opacity isn't read here, so a caller that wants it must include it in opa.
TextStyle textStyleOf(const lv_obj_t *obj, lv_part_t part, lv_opa_t opa) {
    return TextStyle{lv_obj_get_style_text_font(obj, part),
                     lv_obj_get_style_text_color(obj, part),
                     mul(opa, lv_obj_get_style_text_opa(obj, part)),
                     lv_obj_get_style_text_letter_space(obj, part),
                     lv_obj_get_style_text_line_space(obj, part),
                     lv_obj_get_style_text_align(obj, part),
                     LV_TEXT_FLAG_NONE};
}

// Draws an object and, recursively, its children, back to front: shadow, background, border,
// outline, widget content, children, post-draw, then scrollbar. Hidden or nearly transparent
// objects end the walk for their whole subtree.
void drawObj(DrawCtx &ctx, lv_obj_t *obj, lv_opa_t parentOpa) {
    if (!obj || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    lv_coord_t ow = lv_obj_get_style_outline_width(obj, 0);
    lv_coord_t opad = ow > 0 ? lv_obj_get_style_outline_pad(obj, 0) : 0;
    lv_coord_t extra = extDrawSize(obj);
    lv_area_t outer = obj->coords;
    outer.x1 -= extra;
    outer.y1 -= extra;
    outer.x2 += extra;
    outer.y2 += extra;
    bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_area_t tmp;
    // An object with visible overflow can't be skipped this way, since its children may reach the
    // clip area even when it doesn't.
    if (!overflow && !_lv_area_intersect(&tmp, &outer, &ctx.clip))
        return;
    // Opacity accumulates down the tree: a child at 128 in a parent at 128 is drawn at 64.
    lv_opa_t opa = mul(parentOpa, lv_obj_get_style_opa(obj, 0));
    if (opa <= LV_OPA_MIN)
        return;

    const lv_area_t &co = obj->coords;
    lv_coord_t radius = lv_obj_get_style_radius(obj, 0);
    lv_coord_t r = clampRadius(co, radius);
    drawShadow(ctx, obj, radius, opa);
    drawRect(ctx, co, r, lv_obj_get_style_bg_color(obj, 0), mul(opa, lv_obj_get_style_bg_opa(obj, 0)));
    // A border marked as post is held back until the children are drawn, so that they can't cover
    // it.
    bool borderPost = lv_obj_get_style_border_post(obj, 0);
    auto border = [&]() {
        drawBorder(ctx, co, r, lv_obj_get_style_border_width(obj, 0), lv_obj_get_style_border_side(obj, 0),
                   lv_obj_get_style_border_color(obj, 0), mul(opa, lv_obj_get_style_border_opa(obj, 0)));
    };
    if (!borderPost)
        border();
    lv_area_t outline{static_cast<lv_coord_t>(co.x1 - ow - opad), static_cast<lv_coord_t>(co.y1 - ow - opad),
                      static_cast<lv_coord_t>(co.x2 + ow + opad), static_cast<lv_coord_t>(co.y2 + ow + opad)};
    if (ow > 0)
        drawBorder(ctx, outline, static_cast<lv_coord_t>(r + ow + opad), ow, LV_BORDER_SIDE_FULL,
                   lv_obj_get_style_outline_color(obj, 0), mul(opa, lv_obj_get_style_outline_opa(obj, 0)));
    if (DrawFn fn = widgetDrawFn(obj->class_p))
        fn(ctx, obj, opa);

    auto &children = ext(obj)->children;
    if (!children.empty()) {
        // The clip is narrowed in a copy, because the late border and the scrollbar still need the
        // original one.
        DrawCtx sub = ctx;
        // With visible overflow the intersection isn't evaluated, and the children keep the
        // parent's clip.
        if (overflow || _lv_area_intersect(&sub.clip, &ctx.clip, &co)) {
            // Clipped corners: keep what lies outside the rounded shape as it was before the children.
            bool clipCorner = r > 0 && lv_obj_get_style_clip_corner(obj, 0);
            std::vector<std::pair<lv_color_t *, lv_color_t>> saved;
            std::vector<std::pair<lv_coord_t, lv_coord_t>> where;
            if (clipCorner) {
                for (lv_coord_t y = sub.clip.y1; y <= sub.clip.y2; y++) {
                    // Just the corner squares are saved, since the rounded edge passes through no
                    // other pixels.
                    if (!(y < co.y1 + r || y > co.y2 - r))
                        continue;
                    for (lv_coord_t x = sub.clip.x1; x <= sub.clip.x2; x++) {
                        if (!(x < co.x1 + r || x > co.x2 - r))
                            continue;
                        lv_color_t *p = px(ctx, x, y);
                        saved.emplace_back(p, *p);
                        where.emplace_back(x, y);
                    }
                }
            }
            // Later children are drawn over earlier ones, so list order is stacking order.
            for (size_t i = 0; i < children.size(); i++) drawObj(sub, children[i], opa);
            for (size_t i = 0; i < saved.size(); i++) {
                uint8_t cov = roundedCoverage(co, r, where[i].first, where[i].second);
                // Puts the old pixel back and blends the children's result over it by the shape's
                // coverage: at 0 the old pixel remains, at 255 the new one, and between them the
                // corner is smoothed.
                lv_color_t now = *saved[i].first;
                *saved[i].first = saved[i].second;
                blendPixel(*saved[i].first, now, cov);
            }
        }
    }
    if (DrawFn fn = postDrawFn(obj->class_p))
        fn(ctx, obj, opa);
    if (borderPost)
        border();
    // Uses the object's own clip and comes last, so the bar lies above the children.
    drawScrollbar(ctx, obj, opa);
}

}  // namespace lvl
