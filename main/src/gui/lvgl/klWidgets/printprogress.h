// What the two print progress screens (the standard layout, screen 5, and the custom layout, screen 47)
// share: the page record that outlives a screen, the selection of the file, the 50 ms poll of the print
// record, the print states with their overlays and notices, the buttons' actions and the message boxes.
// Each screen keeps one instance for the whole run (its objects survive a rebuild) and supplies its button
// looks and its layout. GUI thread only.
#pragma once

#include <QString>

#include "basicwidget.h"
#include "lvgl.h"
#include "config/machinestates.h"

// What a print screen shows, kept for the whole run so a rebuild (back from the parameters) shows it again.
struct PrintPageData {
    QString fileName;
    QString usedVolumeText;
    QString remainTimeText;
    QString previewImgPath;
    QString errorText;
    quint16 curLayer = 0;
    quint16 totalLayer = 0;
    float layerThickness = 0.05f;
};

// What a print screen keeps for the whole run, across its instances: the page record and the please-wait
// overlay, which may outlive the instance that opened it until the next state change closes it.
struct PrintKept {
    explicit PrintKept(const char *initialRemainText) { page.remainTimeText = initialRemainText; }
    PrintPageData page;
    lv_obj_t *pleaseWait = nullptr;
};

class PrintProgress {
public:
    // The objects of the shown screen; null when the screen has none of a kind.
    struct Handles {
        lv_obj_t *startBtn = nullptr;
        lv_obj_t *stopBtn = nullptr;
        lv_obj_t *setBtn = nullptr;
        lv_obj_t *volumeLabel = nullptr;
        lv_obj_t *remainLabel = nullptr;
        lv_obj_t *usedTimeLabel = nullptr;
        lv_obj_t *percentLabel = nullptr;
        lv_obj_t *layerLabel = nullptr;
        lv_obj_t *thicknessLabel = nullptr;
        lv_obj_t *errorLabel = nullptr;
        lv_obj_t *bar = nullptr;
        lv_obj_t *preview = nullptr;
        // The preview is scaled down to fit this size.
        unsigned previewW = 136;
        unsigned previewH = 190;
    };
    // The overlays, on the top layer; the please-wait one is kept (PrintKept) and filled in by overlays().
    struct Overlays {
        lv_obj_t *loading = nullptr;
        lv_obj_t *pleaseWait = nullptr;
        lv_obj_t *paraBox = nullptr;
        lv_obj_t *oneBtnBox = nullptr;
        lv_obj_t *stopBox = nullptr;
    };

    PrintProgress(PrintKept &kept, EnumWidget screen, EnumWidget parameterScreen, const char *initialRemainText,
                  bool compactTime, const char *logName);
    virtual ~PrintProgress() = default;
    PrintProgress(const PrintProgress &) = delete;
    PrintProgress &operator=(const PrintProgress &) = delete;

    PrintPageData &page;  // the kept record
    Handles h;
    Overlays o;  // those of this instance (pleaseWait unused here)
    int curPrintState = stateNumber(PrintState::General);

    // The instance's overlays with the kept please-wait one.
    Overlays overlays() const;

    // Construction, first half: the file name from the selection, and on a fresh visit the selection of the
    // file. False when a fresh selection made no job.
    bool begin();
    // Construction, second half, after the layout: the loading overlay of a fresh selection on the printer,
    // the error display when no job was made, the refreshed texts on a rebuild; starts the poll timer, whose
    // user data is this instance.
    lv_timer_t *finish(bool selected, lv_timer_cb_t poll);
    // Back during a print: the buttons as the print stands.
    void restoreButtons();
    // The title bar's return button as the print stands.
    void returnButtonByStatus();
    // The destructor's part: the boxes and the loading overlay go, the please-wait overlay stays.
    void closeOnLeave();

    void ui_state_check(lv_timer_t *timer);
    void currentPrintStateSetting(int state);
    void initChangedPrintMsgTxt();
    void currentLayerThicknessSet();
    void currentPrintLayerSetting();
    void currentPrintUsedVolume(float millilitres);
    void currentPrintRemainTimeSetting(double milliseconds);
    void currentPrintUserTimerSetting(double seconds);
    void parseErrorMsgSlot(const QString &text);
    void notice(const char *textKey);

    void onStart(lv_event_t *e);
    void onStop(lv_event_t *e);
    void onParameters(lv_event_t *e);
    void onReturn();

    static void setPrintBottonEnableAndOpa(lv_obj_t *btn, unsigned char opa, bool enabled);
    static void setIcon(lv_obj_t *btn, const char *src);

protected:
    virtual void printStartStateWidgetStyle() = 0;
    virtual void printPausedStateWidgetStyle() = 0;
    virtual void printStopStateWidgetStyle() = 0;
    // Whether a parsed file of this print-file type asks which parameters to use.
    virtual bool asksParameterSource(int type) const = 0;
    // A screen's own step at the end of every poll.
    virtual void extraTick() {}
    // The label texts: caption + ":" + value.
    virtual QString caption(const char *key) const;

private:
    static void select_para_msgbox_event_cb(lv_event_t *e);
    static void select_print_msgbox_event_cb(lv_event_t *e);
    static void select_stop_msgbox_event_cb(lv_event_t *e);
    bool maintenanceNotice();
    void failureNotice();
    void endActions();

    PrintKept &m_kept;
    EnumWidget m_screen;
    EnumWidget m_parameterScreen;
    const char *m_initialRemainText;
    bool m_compactTime;
    const char *m_logName;
};
