// Screen 25: the resin feeding system. Automatic feeding during prints ("AutoFeedSwitch") with its two delays
// ("FeedDelayValue", "FeedBackDelayValue") and a manual pump run forwards or backwards. Portrait has sliders
// and limits manual runs with the manual feed timer; landscape has step buttons and no time limit.
#pragma once

#include <atomic>

#include "basicwidget.h"
#include "menurows.h"
#include "ui_header.h"

extern int curFeedModel;
extern int curFeedModel_hor;

class DeviceFeedingSystemWidget : public BasicWidget {
    Q_OBJECT
public:
    DeviceFeedingSystemWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceFeedingSystemWidget() override;

    void initItemData();
    void initHeader();
    void initBody();

    // Portrait.
    void verticalCommponet(lv_obj_t *body);
    void addTopBtnCommponet(lv_obj_t *parent, int w);
    void addMiddleItemCommponet(lv_obj_t *parent, int w, int h);
    void addSliderCommponet(lv_obj_t *parent, int w);
    void addBottomBtnCommponet(lv_obj_t *parent, int w);
    void feedingSystemModelSetStyle();
    static void select_feed_system_model_event_cb(lv_event_t *e);
    static void select_ok_btn_event_cb(lv_event_t *e);
    static void select_reset_btn_event_cb(lv_event_t *e);
    static void select_feed_btn_event_cb(lv_event_t *e);
    static void select_back_btn_event_cb(lv_event_t *e);
    static void select_manual_model_stop_btn_event_cb(lv_event_t *e);
    static void select_btn_pre_rel_event_cb(lv_event_t *e);

    // Landscape.
    void horizontalCommponet(lv_obj_t *body);
    void addModeBtnCommponet_Hor(lv_obj_t *parent, int w, int h);
    void addAutoModeCommponet_Hor(lv_obj_t *parent, int w, int h);
    void addManualModeCommponet_Hor(lv_obj_t *parent, int w, int h);
    static void btn_mode_set_style_hor(lv_obj_t *btn, bool selected);
    void select_mode_set_right_style_hor();
    static void btn_mode_hor_event_cb(lv_event_t *e);
    static void btn_add_sub_event_cb(lv_event_t *e);
    static void btn_save_hor_event_cb(lv_event_t *e);
    static void btn_reset_hor_event_cb(lv_event_t *e);
    static void btn_start_stop_hor_event_cb(lv_event_t *e);

    static void return_event_cb(lv_event_t *e);

    // The controls of the shown instance, for the tests (portrait and landscape ones; the others null).
    struct View {
        lv_obj_t *autoBtn, *manualBtn, *valueBlock, *feedSlider, *backSlider, *feedValue, *backValue, *picture,
            *feedingAnim, *backAnim, *status, *okRow, *pumpRow, *stopRow, *okBtn, *resetBtn, *feedBtn, *backBtn,
            *stopBtn;
        lv_obj_t *modeBtnHor[3], *hint, *autoPanel, *manualPanel, *feedValueHor, *backValueHor, *minusHor[2],
            *plusHor[2], *saveHor, *resetHor, *manualPicture, *manualAnim, *startStopHor;
    };
    static View view();

private:
    int rowHeight(bool top) const;
    int buttonHeight() const;
    int buttonWidth(int rowW) const;
    int sliderHeight() const { return m_compact ? 70 : 110; }

    UiHeader m_header;
    // The feed delay and the feed-back delay, in this order; both layouts build their controls from them.
    RowTable<ValueRow> m_rows;
    View m_view{};
    bool m_compact = false;  // a small portrait panel
    // The landscape mode button drawn selected last; none before the first press.
    lv_obj_t *m_lastSelectedHor = nullptr;
};
