// Screen 27: the print mode, "Normal" or the fast mode "Velox" with its variant "Velox+" behind a switch. A tap
// changes the mode in memory at once (the member PrintMode of the print parameters); only the return button
// writes it to the machine-parameter store ("PrintMode"). A card shows the picture and caption of the mode.
#pragma once

#include <QObject>

#include "basicwidget.h"
#include "ui_header.h"

// Sizes of the screen for w x h. Everything scales with the unit, which is a tenth of the 800 x 480 screen's,
// capped so that the column and the card fit across narrower panels; a panel taller than wide stacks them.
struct PrintModeLayout {
    bool stacked;  // the buttons in a row over the card (a panel taller than wide)
    int unit, gap;
    int columnW, columnH, columnGap, columnInset;
    int btnW, btnH, tickSize;
    int cardX, cardY, cardW, cardH, cardRadius;
    int captionW, captionH, captionX, captionY;
    int pictureSize, pictureX, pictureY;
    int switchW, switchH, switchX, switchY;
    int plusW, plusH, plusX, plusY;
};
PrintModeLayout printModeLayout(int w, int h, int headerHeight);

class PrintModeWidget : public BasicWidget {
    Q_OBJECT
public:
    PrintModeWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintModeWidget() override;

    void initHeader();
    void initBody();
    void addModeBtnCommponet(lv_obj_t *column, int btnWidth, int btnHeight, int iconSize);

    static void btn_normal_mode_event_cb(lv_event_t *e);
    static void btn_velox_mode_event_cb(lv_event_t *e);
    static void switch_event_cb_handler(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);
    static void btn_mode_set_style_hor(lv_obj_t *btn, bool selected);

    // For the tests: the controls of the shown instance (null when no instance is shown).
    struct View {
        lv_obj_t *normalBtn, *veloxBtn, *card, *picture, *caption, *switchArea, *switchIcon, *plusLabel;
    };
    static View view();

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    lv_obj_t *m_body = nullptr;
    View *m_view = nullptr;  // the controls, on the root object
};
