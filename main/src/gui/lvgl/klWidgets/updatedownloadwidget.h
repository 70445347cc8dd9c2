// Screen 20, the end of the firmware update flow. From the cloud it has the facade download and install the
// newer package and shows the download's progress; from a stick it runs the local installer. A 50 ms timer
// turns one shared state number into the display:
// 0 nothing started, 1 downloading, 2 download failed, 3 download finished, 4 upgrading, 5 upgrade failed.
// While it upgrades, the ring shows how far the system's updater has installed the firmware.
#pragma once

#include <atomic>
#include <memory>

#include "basicwidget.h"
#include "ui_header.h"
#include "klWidgets/updatescreenparts.h"

class UsbFirmwareInstall;

// Written on the GUI thread and, in local mode, on the installer thread.
extern std::atomic<int> g_updateUiState;
extern int g_updateProgress;
extern int g_updateUiLastState;

class UpdateDownloadWidget : public BasicWidget {
public:
    UpdateDownloadWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~UpdateDownloadWidget() override;

    void initBody();
    void initHeader();
    void downloadProgress(float process);

    static void ui_state_check_handler(lv_timer_t *timer);
    void currentCopyProValueSlot(int percent);
    void downloadFaileSlot();
    void updateFailedSlot();
    void beginUpgrade();

    static void return_event_cb(lv_event_t *e);
    static void sure_btn_event_cb(lv_event_t *e);
    static void select_fileDownload_msgbox_event_cb(lv_event_t *e);

    struct View {
        lv_obj_t *arc, *failedImg, *versionLabel, *statusLabel, *button, *buttonLabel, *stopBox;
        lv_timer_t *timer;
    };
    static View view();

private:
    short m_w = 0;
    short m_h = 0;
    UiHeader m_header;
    std::unique_ptr<UsbFirmwareInstall> m_installer;
    // The objects the display operations change.
    updatescreen::TwoAreas m_areas{};
    lv_obj_t *m_failedImg = nullptr;
    lv_obj_t *m_stopBox = nullptr;
    lv_timer_t *m_timer = nullptr;

    void checkState();
    // The install's share done on the ring (from the system's updater, while it runs).
    void showInstallProgress();
    void deleteTimer();
};
