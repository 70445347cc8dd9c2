// Screen 7: brings one print file onto local storage and shows the progress. A selected name that is a web
// address is downloaded (then, after a three-second count-down, the print screen opens with type 3); any
// other name is imported from the root of the USB stick (then the count-down returns to the list).
#pragma once

#include <QString>

#include <atomic>

#include "basicwidget.h"
#include "ui_header.h"

class HttpUrlFileDown;
class KLPrintFileListManager;

extern bool f_klwEnter;
extern HttpUrlFileDown *m_pDownloadManager;
extern KLPrintFileListManager *m_fileDownloadHadle;
// Written by the downloader's thread, read by the screen's poll.
extern std::atomic<int> m_onlineFileDownStatus;
extern std::atomic<int> m_nProgress;
extern std::atomic<bool> b_signalDownloadProcess;
extern std::atomic<bool> b_signalDownloadError;
extern std::atomic<bool> b_signalReplyFinished;
extern bool loadReturn;
extern int txt_count;

class PrintFileDownloadWidget : public BasicWidget {
public:
    PrintFileDownloadWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~PrintFileDownloadWidget() override;

    void initHeader();
    void initBody();
    void initKLWModelDownload();
    void initFileListCopy();

    static void state_check_handler(lv_timer_t *timer);
    static void currentCopyProValueSlot(int value);
    static void copyFailedSlot();
    static void copyFinishedSlot();
    static void slot_countDownTime_setMsgTxt(lv_timer_t *timer);
    static void sure_btn_event_cb(lv_event_t *e);
    static void select_fileDownload_msgbox_event_cb(lv_event_t *e);
    static void return_event_cb(lv_event_t *e);
    static void freeMemoryJumpPrintWidget();
    static bool usbCheck();

    // The local file name of a download: the model's name reduced to a bare name, a dot and the address's
    // suffix when that is a print-file suffix; empty when no such name can be made.
    static QString downloadTargetName(const QString &modelName, const QString &address);

    // Longest wait for a transfer thread when the screen is left; a later end is cleaned up by itself.
    static constexpr int kLeaveWaitMs = 2000;

    struct View {
        lv_obj_t *arc, *failedImg, *nameLabel, *statusLabel, *button, *stopBox;
        bool countingDown;
    };
    static View view();

private:
    UiHeader *m_header = nullptr;
    QString m_url;
};
