/*
 * Places plain boxes, labels and buttons and compares the resulting coordinates with positions
 * worked out by hand. The cases go from alignment to a parent or another object, through percent
 * and content sizes, to flex layouts and scrolling. Style and position changes are followed by
 * lv_obj_update_layout before coordinates are read, except where a scroll call moves the children
 * directly. The coords fields are screen positions with inclusive ends, so a 100 px box at 0 ends
 * at 99, while lv_obj_get_x and lv_obj_get_y count from the parent's content area.
 */
#include "fixture.h"

#include <string>

namespace {

// The expected x and y are relative to a content box; the tests add the box's own origin before
// comparing with screen coordinates.
struct AlignCase {
    lv_align_t align;
    lv_coord_t x, y;
};

class LayoutTest : public LvTest {};

TEST_F(LayoutTest, AlignPlacesChildInsideParentContentArea) {
    // Expected positions inside the content area (180 x 80, starting 10 px in).
    const AlignCase cases[] = {
        {LV_ALIGN_DEFAULT, 3, 4},         {LV_ALIGN_TOP_LEFT, 3, 4},     {LV_ALIGN_TOP_MID, 83, 4},
        {LV_ALIGN_TOP_RIGHT, 163, 4},     {LV_ALIGN_BOTTOM_LEFT, 3, 74}, {LV_ALIGN_BOTTOM_MID, 83, 74},
        {LV_ALIGN_BOTTOM_RIGHT, 163, 74}, {LV_ALIGN_LEFT_MID, 3, 39},    {LV_ALIGN_RIGHT_MID, 163, 39},
        {LV_ALIGN_CENTER, 83, 39},
    };
    // The child is 20 x 10 and the offset is (3, 4). In the 180 x 80 content area the middle is
    // (180 - 20) / 2 + 3 = 83 and (80 - 10) / 2 + 4 = 39; right is 180 - 20 + 3 = 163 and bottom
    // is 80 - 10 + 4 = 74.
    lv_obj_t *parent = box(200, 100);
    lv_obj_set_pos(parent, 10, 20);
    lv_obj_set_style_pad_all(parent, 5, 0);
    lv_obj_set_style_border_width(parent, 5, 0);  // content area: 180 x 80 starting at (10, 10)
    lv_obj_t *child = box(20, 10, parent);
    // One child is used for the whole table, so each alignment must fully replace the one before.
    for (const AlignCase &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        lv_obj_align(child, c.align, 3, 4);
        lv_obj_update_layout(child);
        // The first 10 is the parent's position, the second its border plus padding.
        EXPECT_EQ(child->coords.x1, 10 + 10 + c.x);
        EXPECT_EQ(child->coords.y1, 20 + 10 + c.y);
        EXPECT_EQ(lv_obj_get_width(child), 20);
        EXPECT_EQ(lv_obj_get_x(child), c.x);  // relative to the parent's content area
        EXPECT_EQ(lv_obj_get_y(child), c.y);
    }
}

TEST_F(LayoutTest, AlignToPlacesNextToBase) {
    struct Case {
        lv_align_t align;
        lv_coord_t x, y;
    } cases[] = {
        {LV_ALIGN_OUT_BOTTOM_MID, 100 + 25 - 5, 50 + 30 + 2},
        {LV_ALIGN_OUT_TOP_LEFT, 100, 50 - 10 + 2},
        {LV_ALIGN_OUT_RIGHT_MID, 150, 50 + 15 - 5 + 2},
        {LV_ALIGN_OUT_LEFT_TOP, 90, 52},
        {LV_ALIGN_CENTER, 100 + 20, 50 + 10 + 2},
        {LV_ALIGN_OUT_RIGHT_BOTTOM, 150, 50 + 20 + 2},
    };
    // The base covers x 100 to 149 and y 50 to 79. With the 10 x 10 object and offset (0, 2),
    // OUT_LEFT_TOP gives x 100 - 10 = 90 and y 50 + 2 = 52, and CENTER gives x 100 + (50 - 10) / 2
    // = 120 and y 50 + (30 - 10) / 2 + 2 = 62.
    lv_obj_t *base = box(50, 30);
    lv_obj_set_pos(base, 100, 50);
    lv_obj_t *obj = box(10, 10);
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        lv_obj_align_to(obj, base, c.align, 0, 2);
        lv_obj_update_layout(obj);
        EXPECT_EQ(obj->coords.x1, c.x);
        EXPECT_EQ(obj->coords.y1, c.y);
    }
}

// Inside alignments against another object use its content box (padding and border), as LVGL does;
// outside ones stay at its outer edges.
TEST_F(LayoutTest, AlignToInsideUsesTheBaseContentBox) {
    // For the 10 x 10 object the middle is (100 - 10) / 2 = 45 across and (60 - 10) / 2 = 25 down;
    // the far corner is (90, 50).
    const AlignCase inside[] = {  // relative to the content box, 100 x 60
        {LV_ALIGN_TOP_LEFT, 0, 0},
        {LV_ALIGN_TOP_MID, 45, 0},
        {LV_ALIGN_CENTER, 45, 25},
        {LV_ALIGN_BOTTOM_RIGHT, 90, 50},
    };
    // Created without a size, since the loop below sets it for each border width.
    lv_obj_t *base = box(0, 0);
    lv_obj_set_pos(base, 20, 30);
    lv_obj_set_style_pad_all(base, 12, 0);
    lv_obj_t *obj = box(10, 10);
    for (lv_coord_t border : {0, 2}) {
        lv_obj_set_style_border_width(base, border, 0);
        // The outer size grows with the border so that the content box stays 100 x 60: 124 - 2 *
        // 12 without a border, 128 - 2 * 14 with one of 2. The same table therefore serves both
        // rounds.
        lv_obj_set_size(base, static_cast<lv_coord_t>(124 + 2 * border), static_cast<lv_coord_t>(84 + 2 * border));
        // Distance from the outer edge to the content box: 12, then 14.
        const lv_coord_t in = static_cast<lv_coord_t>(12 + border);
        for (const AlignCase &c : inside) {
            SCOPED_TRACE(std::to_string(c.align) + " border " + std::to_string(border));
            lv_obj_align_to(obj, base, c.align, 0, 0);
            lv_obj_update_layout(obj);
            EXPECT_EQ(obj->coords.x1, 20 + in + c.x);  // TOP_LEFT with padding 12: 32, not 20
            EXPECT_EQ(obj->coords.y1, 30 + in + c.y);
        }
        // Outside alignment ignores that distance. The object starts at the base's outer left edge
        // and right below its outer height, at y 114 and then 118.
        lv_obj_align_to(obj, base, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 0);
        lv_obj_update_layout(obj);
        EXPECT_EQ(obj->coords.x1, 20);
        EXPECT_EQ(obj->coords.y1, 30 + 84 + 2 * border);
    }
}

TEST_F(LayoutTest, PercentSizesFollowParentContentSize) {
    lv_obj_t *parent = box(220, 120);
    lv_obj_set_style_pad_hor(parent, 10, 0);
    lv_obj_set_style_pad_ver(parent, 10, 0);  // content 200 x 100
    lv_obj_t *child = box(LV_PCT(50), LV_PCT(25), parent);
    lv_obj_update_layout(child);
    EXPECT_EQ(lv_obj_get_width(child), 100);
    EXPECT_EQ(lv_obj_get_height(child), 25);
    // The content width becomes 320 - 20 = 300, and half of it is 150. The child's own size
    // setting is not touched.
    lv_obj_set_width(parent, 320);  // follows the parent
    lv_obj_update_layout(child);
    EXPECT_EQ(lv_obj_get_width(child), 150);
    // The limit applies after the percentage is resolved: 150 is cut to 120.
    lv_obj_set_style_max_width(child, 120, 0);
    lv_obj_update_layout(child);
    EXPECT_EQ(lv_obj_get_width(child), 120);
}

TEST_F(LayoutTest, ContentSizeWrapsChildrenAndPadding) {
    lv_obj_t *parent = box(LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(parent, 4, 0);
    lv_obj_set_style_border_width(parent, 1, 0);
    // Reaches x 40 and y 25 inside the content area. Its position counts, unlike that of the
    // aligned box below.
    lv_obj_t *a = box(30, 20, parent);
    lv_obj_set_pos(a, 10, 5);
    lv_obj_t *b = box(50, 8, parent);
    lv_obj_align(b, LV_ALIGN_BOTTOM_RIGHT, 0, 0);  // counts by its size only
    // Far larger than the others, so the sizes checked below would be plainly wrong if hidden
    // children counted.
    lv_obj_t *hidden = box(500, 500, parent);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(parent);
    // b is 50 wide against a's reach of 40. Padding adds 4 on each side and the border 1.
    EXPECT_EQ(lv_obj_get_width(parent), 50 + 8 + 2);   // widest: b
    EXPECT_EQ(lv_obj_get_height(parent), 25 + 8 + 2);  // lowest: a
    // b's place depends on the parent's width, which itself comes from b. It must end inside the
    // right padding and border, 4 + 1 px from the edge.
    EXPECT_EQ(b->coords.x2, parent->coords.x2 - 5);

    // A label is as large as its text; a button around it adds its padding.
    lv_obj_t *btn = lv_btn_create(lv_scr_act());
    // Removes the button's other styles, so that the 6 px padding is all that it adds to the
    // label.
    lv_obj_remove_style_all(btn);
    lv_obj_set_style_pad_all(btn, 6, 0);
    lv_obj_t *label = lv_label_create(btn);
    lv_label_set_text(label, "OK");
    lv_obj_update_layout(btn);
    lv_point_t text;
    // Measures the text apart from the label; LV_COORD_MAX as the width limit keeps it on one
    // line.
    lv_txt_get_size(&text, "OK", LV_FONT_DEFAULT, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(lv_obj_get_width(label), text.x);
    EXPECT_EQ(lv_obj_get_height(label), lv_font_get_line_height(LV_FONT_DEFAULT));
    EXPECT_EQ(lv_obj_get_width(btn), text.x + 12);
    // A new text must make the button grow too, not only the label. Three times "OK" with spaces
    // between, plus the padding, is wider than three measured texts.
    lv_label_set_text(label, "OK OK OK");
    lv_obj_update_layout(btn);
    EXPECT_GT(lv_obj_get_width(btn), text.x * 3);
}

TEST_F(LayoutTest, FlexRowPlacesWithGapsAndSpace) {
    lv_obj_t *row = box(200, 50);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 10, 0);
    lv_obj_t *items[3];
    for (auto &i : items) i = box(40, 20, row);
    // Stays at its own position 0 and takes no slot and no gap in the row.
    lv_obj_t *ignored = box(10, 10, row);
    lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_update_layout(row);
    EXPECT_EQ(items[0]->coords.x1, 0);
    EXPECT_EQ(items[1]->coords.x1, 50);
    EXPECT_EQ(items[2]->coords.x1, 100);
    EXPECT_EQ(ignored->coords.x1, 0);

    // The items use 120 of 200 px and the remaining 80 are split into two spaces of 40, so the
    // second item starts at 40 + 40 = 80. Across, (50 - 20) / 2 = 15.
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    EXPECT_EQ(items[0]->coords.x1, 0);
    EXPECT_EQ(items[1]->coords.x1, 80);
    EXPECT_EQ(items[2]->coords.x2, 199);
    EXPECT_EQ(items[1]->coords.y1, 15);  // centred across

    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    // Three items and two gaps take 3 * 40 + 2 * 10 = 140, which leaves 30 on either side.
    EXPECT_EQ(items[0]->coords.x1, (200 - 140) / 2);
    EXPECT_EQ(items[0]->coords.y2, 49);

    lv_obj_add_flag(items[1], LV_OBJ_FLAG_HIDDEN);  // hidden items leave no hole
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_update_layout(row);
    // The third item moves up to the second slot, after one item and one gap.
    EXPECT_EQ(items[2]->coords.x1, 50);
}

TEST_F(LayoutTest, FlexColumnGrowAndWrap) {
    lv_obj_t *col = box(60, 100);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(col, 4, 0);
    lv_obj_t *fixed = box(60, 20, col);
    lv_obj_t *grow1 = box(60, 5, col);
    lv_obj_t *grow2 = box(60, 5, col);
    // Growing items lose their own height of 5. What the fixed box and two gaps of 4 leave, 72, is
    // shared 1 to 3: 18 and 54.
    lv_obj_set_flex_grow(grow1, 1);
    lv_obj_set_flex_grow(grow2, 3);
    lv_obj_update_layout(col);
    EXPECT_EQ(lv_obj_get_height(fixed), 20);
    EXPECT_EQ(lv_obj_get_height(grow1) + lv_obj_get_height(grow2), 100 - 20 - 8);
    EXPECT_EQ(lv_obj_get_height(grow1), 18);
    // The last item starts at 20 + 4 + 18 + 4 = 46 and fills the column to its final row.
    EXPECT_EQ(grow2->coords.y2, 99);

    lv_obj_t *wrap = box(100, LV_SIZE_CONTENT);
    lv_obj_set_y(wrap, 120);
    lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_column(wrap, 10, 0);
    lv_obj_set_style_pad_row(wrap, 5, 0);
    lv_obj_t *w[3];
    for (auto &i : w) i = box(40, 20, wrap);
    lv_obj_update_layout(wrap);
    EXPECT_EQ(w[1]->coords.y1, 120);  // 40 + 10 + 40 fits in 100
    EXPECT_EQ(w[2]->coords.x1, 0);    // the third goes to the next track
    // The second track starts below the first and the row gap: 120 + 20 + 5.
    EXPECT_EQ(w[2]->coords.y1, 145);
    EXPECT_EQ(lv_obj_get_height(wrap), 45);  // content height: two tracks and the gap
}

TEST_F(LayoutTest, ScrollRangeScrollToViewAndFloating) {
    lv_obj_t *cont = box(100, 100);
    lv_obj_t *items[5];
    for (int i = 0; i < 5; i++) {
        items[i] = box(100, 60, cont);
        lv_obj_set_y(items[i], static_cast<lv_coord_t>(i * 60));
    }
    // Sits in the corner of the container itself and must neither scroll nor add to the scroll
    // range.
    lv_obj_t *floating = box(10, 10, cont);
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(floating, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    lv_obj_update_layout(cont);
    // Five items of 60 make 300 px of content in a view of 100, so 200 remain below.
    EXPECT_EQ(lv_obj_get_scroll_bottom(cont), 200);
    EXPECT_EQ(lv_obj_get_scroll_top(cont), 0);

    lv_obj_scroll_to_view(items[3], LV_ANIM_OFF);  // y 180..239: its end comes to the bottom edge
    // The item ends at 240, and 240 - 100 = 140 is the smallest scroll that shows it whole.
    EXPECT_EQ(lv_obj_get_scroll_y(cont), 140);
    EXPECT_EQ(items[3]->coords.y2, 99);
    EXPECT_EQ(floating->coords.y2, 99);  // floating children do not scroll

    lv_obj_scroll_to_view(items[0], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(cont), 0);
    // A negative distance moves the content up and so raises the scroll position; the 1000 asked
    // for is cut to the 200 there is.
    lv_obj_scroll_by_bounded(cont, 0, -1000, LV_ANIM_OFF);  // cannot scroll past the end
    EXPECT_EQ(lv_obj_get_scroll_y(cont), 200);
    EXPECT_EQ(lv_obj_get_scroll_bottom(cont), 0);
}

}  // namespace
