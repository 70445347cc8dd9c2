// Screen 48: the levelling board's load cells. Half-auto mode reads the three forces continuously and tells
// which way to turn the two right knobs; full-auto mode runs the board's command sequence around the Z
// levelling move. One 100 ms timer drives a step machine; each board exchange runs on a worker thread and
// its result is taken by a later tick, so a silent board never holds the screen.
#pragma once

#include <QFuture>
#include <QList>
#include <QString>

#include <cstdint>

#include "basicwidget.h"
#include "ui_header.h"

struct AutoLevelMsg {
    QString position;
    QString force;
    QString knob;
};

// 1 check, 2 half-auto reading, 3 full-auto start, 4 levelling move, 5 end poll, 6 and above idle.
extern uint8_t level_step;

class DeviceAutoLevelWidget : public BasicWidget {
    Q_OBJECT
public:
    DeviceAutoLevelWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DeviceAutoLevelWidget() override;

    void initHeader();
    void initBody();
    void initFooterBtn(lv_obj_t *parent, int width, int height);

    static void getSerialDataShow(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);
    static void switchLevelMode_btn_event_cb(lv_event_t *e);
    static void leveling_btn_event_cb(lv_event_t *e);
    static void autoLevel_btn_event_cb(lv_event_t *e);
    void setLevelBtnStyle();

    struct View {
        lv_obj_t *halfBtn, *fullBtn, *leftForce, *rightUForce, *rightUKnob, *rightDForce, *rightDKnob, *levelBtn,
            *autoBtn;
    };
    static View view();
    // For the tests: an exchange with the board is under way.
    static bool exchangeInFlight();
    static uint8_t readDelay();

private:
    // One exchange with the levelling board, run on a worker thread.
    struct Exchange {
        uint8_t step = 0;
        QString cmd;
        bool withBuffer = false;
        int result = -1;
        float values[3] = {0.0f, 0.0f, 0.0f};
    };
    // One exchange of the step (its command is the levelling board's, from the facade) on a worker.
    void launch(uint8_t step, bool withBuffer);
    void apply(const Exchange &x);
    void tick();
    void showReadings();
    void autoLevelIdle();

    UiHeader m_header;
    QList<AutoLevelMsg> *m_msgList = nullptr;
    lv_timer_t *m_timer = nullptr;
    View m_view{};
    uint8_t m_levelMode = 0;         // 0 half-auto, 1 full-auto
    uint8_t m_levelingOn = 0;        // the half-auto button shows its running text
    uint8_t m_autoLevelingOn = 0;    // the full-auto button shows its running text
    uint8_t m_waitLevelMoveEnd = 0;  // until the timer sees the machine idle
    float m_readings[3] = {0.0f, 0.0f, 0.0f};
    QFuture<Exchange> m_pending;
    bool m_inFlight = false;
};
