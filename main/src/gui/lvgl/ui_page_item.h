// Page turning for lists: the page indicator (up button, "page/count" label, down button) and the label-less
// touch page indicator of the customised file list. Each keeps its state in process-wide statics that point
// at the indicator created last, so one of each is live at a time. When those objects are deleted with their
// screen the statics go back to null, and until the next indicator is created the operations touch no object.
// Screens create an indicator with page 1, then set the real page and count; a page callback passes its
// target and user data (the two buttons) to pagesItmeBtnSetStyle and shows getcurPageIndex(). GUI thread
// only.
#pragma once

#include "lvgl.h"

// Indicator w x h placed right-middle of parent with the offsets, at curPage of total.
void kl_creatPageItem(lv_obj_t *parent, int w, int h, short xOfs, short yOfs, int curPage, int total,
                      void (*pageUpCb)(lv_event_t *), void (*pageDownCb)(lv_event_t *));
int getcurPageIndex();
// One page forward (down) or back (up), then buttons and label show the new page.
void pagesItmeBtnSetStyle(lv_obj_t *upBtn, lv_obj_t *downBtn, bool forward);
void setCurPageIndexAndTotalPage(int curPage, int total);
// true locks the indicator (grey, not clickable) while the screen runs an operation; false releases it.
void setPageItemEnable(bool lock);

// Touch indicator w x h right-middle of parent; a single page hides it.
void kl_touch_creatPageItem(lv_obj_t *parent, int w, int h, int curPage, int total,
                            void (*pageUpCb)(lv_event_t *), void (*pageDownCb)(lv_event_t *));
int kl_touch_getcurPageIndex();
void kl_touch_pagesItmeBtnSetStyle(bool forward);
void kl_touch_setCurPageIndexAndTotalPage(int curPage, int total);
void kl_touch_refreshPageBtnIcons();
