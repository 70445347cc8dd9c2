// Anti-aliased arcs of a ring: the coverage of each pixel is that of the ring (outer and inner edge) times
// that of the angle span (both radial edges), or that of a round end cap, whichever is larger.
#include "internal.h"

#include <algorithm>
#include <cmath>

namespace lvl {

namespace {
constexpr float kPi = 3.14159265358979f;

float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
}  // namespace

void drawArc(DrawCtx &ctx, lv_coord_t cx, lv_coord_t cy, lv_coord_t r, lv_coord_t w, int32_t start,
             int32_t end, lv_color_t color, lv_opa_t opa, bool rounded) {
    if (opa <= LV_OPA_MIN || r <= 0 || w <= 0)
        return;
    if (w > r)
        w = r;
    int32_t e = end;
    while (e < start) e += 360;
    int32_t span = e - start;
    if (span == 0)
        return;
    bool full = span >= 360;
    lv_area_t box{static_cast<lv_coord_t>(cx - r), static_cast<lv_coord_t>(cy - r),
                  static_cast<lv_coord_t>(cx + r), static_cast<lv_coord_t>(cy + r)};
    lv_area_t c;
    if (!_lv_area_intersect(&c, &box, &ctx.clip))
        return;
    // The ring's centre line is at radius rm; the pixel centre (cx, cy) is the arc's centre.
    float fcx = cx + 0.5f, fcy = cy + 0.5f;
    float ro = static_cast<float>(r), ri = static_cast<float>(r - w), rm = (ro + ri) / 2, hw = w / 2.0f;
    float mid = static_cast<float>(start) + span / 2.0f, half = span / 2.0f;
    float capX[2], capY[2];
    for (int k = 0; k < 2; k++) {
        float a = static_cast<float>(k == 0 ? start : e) * kPi / 180;
        capX[k] = fcx + rm * std::cos(a);
        capY[k] = fcy + rm * std::sin(a);
    }
    for (lv_coord_t y = c.y1; y <= c.y2; y++) {
        lv_color_t *row = ctx.buf + (y - ctx.bufArea.y1) * lv_area_get_width(&ctx.bufArea) - ctx.bufArea.x1;
        float py = y + 0.5f;
        for (lv_coord_t x = c.x1; x <= c.x2; x++) {
            float px = x + 0.5f;
            float dx = px - fcx, dy = py - fcy;
            float d = std::sqrt(dx * dx + dy * dy);
            if (d > ro + 1 || d < ri - 1)
                continue;
            float ring = clamp01(ro - d + 0.5f) * clamp01(d - ri + 0.5f);
            float cov = ring;
            if (!full && ring > 0) {
                float a = std::atan2(dy, dx) * 180 / kPi;
                // -180 .. 180; mid may lie a turn or more ahead of atan2's -180 .. 180 (a rotated arc)
                float delta = std::fmod(a - mid, 360.0f);
                if (delta < -180) {
                    delta += 360;
                } else if (delta >= 180) {
                    delta -= 360;
                }
                float inside = (half - std::fabs(delta)) * kPi / 180 * std::max(d, 1.0f);
                cov = ring * clamp01(inside + 0.5f);
            }
            if (rounded && !full) {
                for (int k = 0; k < 2; k++) {
                    float ex = px - capX[k], ey = py - capY[k];
                    cov = std::max(cov, clamp01(hw - std::sqrt(ex * ex + ey * ey) + 0.5f));
                }
            }
            if (cov <= 0)
                continue;
            blendPixel(row[x], color, static_cast<uint8_t>(opa * cov));
        }
    }
}

}  // namespace lvl
