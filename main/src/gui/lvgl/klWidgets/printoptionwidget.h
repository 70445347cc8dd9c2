// Screen 43: edits one print parameter, handed over by the paged parameter list with setOptionInfo. "-" and
// "+" step by a tenth (the exposure) or one; the value box opens a digit keypad. OK saves (asking first
// during a print), reset brings the parameter back to its factory value; both keep the other eight as they
// stand at the press.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <string>

#include "basicwidget.h"
#include "ui_header.h"

class PrintOptionWidget : public BasicWidget {
    Q_OBJECT
public:
    PrintOptionWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintOptionWidget() override;

    static void setOptionInfo(const QString &title, const QString &unit, const QVariant &value,
                              const QVariant &minimum, const QVariant &maximum, const int &optionIndex,
                              bool floatFlag);

    void initHeader();
    void initBody();
    void initKeyPad();

    struct State;  // what one shown instance owns, on its root object

    static void saveConfig(State &st);
    static void changePrintParaValue(State &st, int optionIndex, QVariant value);
    static void eventCallBack(int code, std::string text);
    static void returnEventCb(lv_event_t *e);
    static void paramSaveMsgBoxEventCb(lv_event_t *e);
    static void paramTipsSaveMsgBoxEventCb(lv_event_t *e);
    static void increaseBtnEventCb(lv_event_t *e);
    static void decreaseBtnEventCb(lv_event_t *e);
    static void selectItemPressReleaseCb(lv_event_t *e);
    static void inputDigitalBtnEventCb(lv_event_t *e);
    static void sureBtnEventCb(lv_event_t *e);
    static void resetBtnEventCb(lv_event_t *e);

    // For the tests: the controls and the open boxes (null when closed).
    struct View {
        lv_obj_t *minusBtn, *plusBtn, *valueBox, *valueLabel, *okBtn, *resetBtn, *keypad, *input;
        lv_obj_t *leaveBox, *tipsBox;
        lv_obj_t *editor[2];  // the value row's and the buttons' areas, set aside while the keypad shows
    };
    static View view();
    static bool changed();

private:
    static State *shownState();

    UiHeader *m_header = nullptr;
    State *m_state = nullptr;
};
