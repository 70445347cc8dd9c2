/*
 * Shows a firmware update from start to end, either downloaded through the controller or installed
 * from USB. Controller signals, the installer's callback and the network check only store a state;
 * a 50 ms timer reads it in checkState() and does the drawing. This keeps widget calls off the
 * installer thread. The state and progress are globals that survive the screen, so the constructor
 * resets them before anything starts. The single button means cancel during the download and OK
 * after a failure.
 */
#include "klWidgets/updatedownloadwidget.h"

#include <QDebug>

#include "config/cuslangmanager.h"
#include "config/machinestates.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_update.h"
#include "system/updatechoice.h"
#include "klWidgets/printscreenparts.h"
#include "screenrecord.h"
#include "logging.h"
#include "screenrow.h"

// Atomic because the installer's callback stores it from its own thread while the timer reads it
// on the GUI thread.
std::atomic<int> g_updateUiState{stateNumber(UpdateUiState::None)};
int g_updateProgress = 0;
// The state drawn last; checkState() compares against it so that a state other than Downloading is
// drawn once, not on every tick.
int g_updateUiLastState = stateNumber(UpdateUiState::None);

namespace {

UpdateUiState uiState() {
    return stateFromNumber<UpdateUiState>(g_updateUiState);
}
void setUiState(UpdateUiState s) { g_updateUiState = stateNumber(s); }

void setStatus(const updatescreen::TwoAreas &areas, const char *key) {
    if (areas.statusLabel != nullptr) {
        lv_label_set_text(areas.statusLabel, g_curLangManager.text(key).toUtf8().constData());
    }
}

// A null key changes only the visibility and keeps the button's text.
void showButton(const updatescreen::TwoAreas &areas, bool shown, const char *key = nullptr) {
    if (areas.button == nullptr) {
        return;
    }
    if (shown) {
        lv_obj_clear_flag(areas.button, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(areas.button, LV_OBJ_FLAG_HIDDEN);
    }
    if (key != nullptr && areas.buttonLabel != nullptr) {
        lv_label_set_text(areas.buttonLabel, g_curLangManager.text(key).toUtf8().constData());
    }
}

// Every status the screen can show, the one shown first at the front.
QStringList statusTexts(const char *first) {
    // The loop adds this text again under its own key, so the list has six entries, and with
    // "updatePkgDLingPkgNoShutdown" as first the front two are equal.
    QStringList texts{g_curLangManager.text(first)};
    for (const char *key : {"updatePkgDLingPkgNoShutdown", "updatePkgDLFinUpgrade", "updatePkgSysUpgradePleNoShutdown",
                            "updatePkgSysUpgradeErr", "downloadPkgDLErrRetPreMenu"}) {
        texts.append(g_curLangManager.text(key));
    }
    return texts;
}

}  // namespace

SCREEN_ROW(UpdateDownloadWidget, EN_WIDGET_UPDATE_DOWNLOAD, "update_download")

UpdateDownloadWidget::UpdateDownloadWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    qCDebug(lcGui) << "enter UpdateDownloadWidget::UpdateDownloadWidget, g_isRemoteUpdate is " << g_isRemoteUpdate;
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    g_updateProgress = 0;
    setUiState(UpdateUiState::None);
    g_updateUiLastState = stateNumber(UpdateUiState::None);  // a second visit starts as the first
    screenOwnerAttach(this);
    initBody();
    initHeader();
    // The way back is dimmed and off while the update runs; the two failure handlers turn it on
    // again at full opacity.
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    if (g_isRemoteUpdate) {
        // Set before the download is started, so that a failure reported during the start is not
        // overwritten.
        setUiState(UpdateUiState::Downloading);
        // With this screen as context: the signals reach it on the GUI thread and only while it lives.
        QObject::connect(&controller, &KLController::sigSendPkgDownLoadProcess, this,
                         &UpdateDownloadWidget::downloadProgress);
        QObject::connect(&controller, &KLController::sigBeginOTAUpdate, this,
                         [] { setUiState(UpdateUiState::Upgrading); });
        QObject::connect(&controller, &KLController::sigSentOTAUpdateMsg, this, [](const QString &) {
            // The message's text is not used: its arrival alone means failure, and the state at
            // that moment tells which step failed. Anything but Upgrading, Downloaded included,
            // counts as a failed download.
            setUiState(uiState() == UpdateUiState::Upgrading ? UpdateUiState::UpgradeFailed
                                                             : UpdateUiState::DownloadFailed);
        });
        KLController::startDownAndUpdateOTA();
    } else {
        // Runs on the installer thread: it only stores the state.
        m_installer = std::make_unique<UsbFirmwareInstall>([] { setUiState(UpdateUiState::UpgradeFailed); });
        // Must come before start(): the installer thread may fail at once, and its UpgradeFailed
        // would be lost if this were stored after it.
        setUiState(UpdateUiState::Upgrading);
        m_installer->start();
    }
    m_timer = lv_timer_create(ui_state_check_handler, 50, this);
    lv_timer_set_repeat_count(m_timer, -1);
}

// Called from the timer's own tick as well as from the destructor; clearing the pointer makes a
// second call do nothing.
void UpdateDownloadWidget::deleteTimer() {
    if (m_timer != nullptr) {
        lv_timer_del(m_timer);
        m_timer = nullptr;
    }
}

UpdateDownloadWidget::~UpdateDownloadWidget() {
    qCDebug(lcGui) << "virtual UpdateDownloadWidget::~UpdateDownloadWidget()";
    // The timer carries a raw pointer to this object, so it has to go with it.
    deleteTimer();
    screenOwnerDetach(this);
    printscreen::closeBox(m_stopBox);
    if (m_installer) {
        m_installer->wait();  // the installer must not outlive its object
    }
}

void UpdateDownloadWidget::initBody() {
    qCDebug(lcGui) << "enter UpdateDownloadWidget::initBody";
    m_areas = updatescreen::buildTwoAreas(
        m_root, m_w, m_h, m_headerHeight, updatePkgVersion,
        statusTexts(g_isRemoteUpdate ? "updatePkgDLingPkgNoShutdown" : "updatePkgSysUpgradePleNoShutdown"),
        g_curLangManager.text("updatePkgCancelDL"), false, sure_btn_event_cb);
    // Lies in the same area as the arc, hidden until downloadFaileSlot() swaps the two.
    m_failedImg = lv_img_create(m_areas.progressArea);
    lv_img_set_src(m_failedImg, "S:downloadFailedIcon.png");
    lv_obj_center(m_failedImg);
    lv_obj_add_flag(m_failedImg, LV_OBJ_FLAG_HIDDEN);
    // Only a download can be cancelled; an installation from USB starts with the button hidden.
    showButton(m_areas, g_isRemoteUpdate);
}

void UpdateDownloadWidget::initHeader() { m_header.init(m_root, return_event_cb, "", ""); }

void UpdateDownloadWidget::downloadProgress(float process) {
    qCDebug(lcGui) << "void UpdateDownloadWidget::downloadProgress(float)";
    // The signal carries a fraction, and the cast cuts off the rest: 0.5 gives 50 and 0.985 gives
    // 98, which still counts as downloading.
    g_updateProgress = static_cast<int>(process * 100);
}

void UpdateDownloadWidget::ui_state_check_handler(lv_timer_t *timer) {
    static_cast<UpdateDownloadWidget *>(timer->user_data)->checkState();
}

void UpdateDownloadWidget::checkState() {
    if (get_currWidget() != EN_WIDGET_UPDATE_DOWNLOAD) {
        qCDebug(lcGui) << "UpdateDownloadWidget::ui_state_check_handler get_currWidget is EN_WIDGET_UPDATE_DOWNLOAD";
        deleteTimer();
        return;
    }
    // Only the download needs the network: once installation has begun a lost network changes nothing.
    if (g_isRemoteUpdate && !g_isConnectNetwork && isDownloadingUpdate(uiState())) {
        // The state is read again just below, so the failure is drawn in this same tick.
        setUiState(UpdateUiState::DownloadFailed);
    }
    const UpdateUiState state = uiState();
    // The ring follows the install from the updater's progress while it runs.
    if (state == UpdateUiState::Upgrading) {
        // Runs on each tick, ahead of the check that lets a state be drawn only once.
        showInstallProgress();
    }
    // The progress keeps being shown while the download runs; every other state once.
    if (state != UpdateUiState::Downloading && stateFromNumber<UpdateUiState>(g_updateUiLastState) == state) {
        return;
    }
    // Stored before the switch because drawing can itself move the state on. At 99 percent this
    // tick records Downloading while currentCopyProValueSlot() stores Downloaded; the next tick
    // sees the difference and draws it.
    g_updateUiLastState = stateNumber(state);
    switch (state) {
        case UpdateUiState::Downloading: currentCopyProValueSlot(g_updateProgress); break;
        case UpdateUiState::DownloadFailed: downloadFaileSlot(); break;
        case UpdateUiState::Downloaded:
            g_updateProgress = 100;
            currentCopyProValueSlot(100);
            showButton(m_areas, false);
            break;
        case UpdateUiState::Upgrading: beginUpgrade(); break;
        case UpdateUiState::UpgradeFailed: updateFailedSlot(); break;
        case UpdateUiState::None: break;
    }
    if (isUpdateFailed(uiState())) {
        g_updateUiLastState = stateNumber(UpdateUiState::None);
        deleteTimer();
    }
}

void UpdateDownloadWidget::currentCopyProValueSlot(int percent) {
    // The arc never reaches 100, so its done mark does not appear before the installation.
    if (percent <= 98) {
        setStatus(m_areas, "updatePkgDLingPkgNoShutdown");
    } else {
        // Anything from 99 up shows as 99, including the 100 passed for the Downloaded state, and
        // storing Downloaded a second time changes nothing.
        percent = 99;
        setUiState(UpdateUiState::Downloaded);
        setStatus(m_areas, "updatePkgDLFinUpgrade");
    }
    if (m_areas.arc != nullptr) {
        lv_arc_set_value(m_areas.arc, static_cast<int16_t>(std::max(0, percent)));
    }
}

void UpdateDownloadWidget::showInstallProgress() {
    const int percent = updatefront::installPercent();
    // A negative percentage leaves the arc as it is, and an unchanged one is not set again, since
    // this runs every 50 ms.
    if (percent >= 0 && m_areas.arc != nullptr && lv_arc_get_value(m_areas.arc) != percent) {
        lv_arc_set_value(m_areas.arc, static_cast<int16_t>(percent));
    }
}

void UpdateDownloadWidget::beginUpgrade() {
    qCDebug(lcGui) << "static void UpdateDownloadWidget::beginUpgrade()";
    // From here on there is nothing left to cancel.
    showButton(m_areas, false);
    setStatus(m_areas, "updatePkgSysUpgradePleNoShutdown");
}

void UpdateDownloadWidget::updateFailedSlot() {
    qCDebug(lcGui) << "static void UpdateDownloadWidget::updateFailedSlot()";
    // With the state no longer Downloading, a click on this button goes straight to
    // requestReturn().
    showButton(m_areas, true, "updatePkgOk");
    setStatus(m_areas, "updatePkgSysUpgradeErr");
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

void UpdateDownloadWidget::downloadFaileSlot() {
    qCDebug(lcGui) << "static void UpdateDownloadWidget::downloadFaileSlot()";
    if (m_areas.progressArea != nullptr) {
        // The arc's percentage label and done mark stand beside it in the progress area.
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(m_areas.progressArea); ++i) {
            // This hides the failure picture too, as it is a child of the same area, so it has to
            // be shown after the loop.
            lv_obj_add_flag(lv_obj_get_child(m_areas.progressArea, static_cast<int32_t>(i)),
                            LV_OBJ_FLAG_HIDDEN);
        }
    }
    if (m_failedImg != nullptr) {
        lv_obj_clear_flag(m_failedImg, LV_OBJ_FLAG_HIDDEN);
    }
    showButton(m_areas, true, "updatePkgOk");
    setStatus(m_areas, "downloadPkgDLErrRetPreMenu");
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
    KLController::closeDwonload();
}

void UpdateDownloadWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void UpdateDownloadWidget::sure_btn_event_cb(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    auto *self = screenOwner<UpdateDownloadWidget>(e);
    // Only a running download needs a question first; in any other state the button simply leaves
    // the screen.
    if (uiState() == UpdateUiState::Downloading && self != nullptr) {
        // m_stopBox holds one box, so an earlier one is closed before its pointer is replaced.
        printscreen::closeBox(self->m_stopBox);
        self->m_stopBox =
            printscreen::openBox("downloadPkgCfmStopDL", {"downloadPkgCfm", "downloadPkgCancel"},
                                 select_fileDownload_msgbox_event_cb, self);
        return;
    }
    requestReturn();
}

void UpdateDownloadWidget::select_fileDownload_msgbox_event_cb(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    // The answer is read before the box is closed. Button 0 is the first key given to openBox(),
    // the one that confirms the stop.
    const bool stop = lv_msgbox_custom_get_btn_id() == 0;
    auto *self = static_cast<UpdateDownloadWidget *>(lv_event_get_user_data(e));
    if (self != nullptr) {
        // Either answer closes the box; after a cancel the download just goes on.
        printscreen::closeBox(self->m_stopBox);
    }
    if (stop) {
        KLController::closeDwonload();
        requestReturn();
    }
}

// Hands out the live widget pointers, good only while the screen stands, or a default View when
// another screen is shown.
UpdateDownloadWidget::View UpdateDownloadWidget::view() {
    auto *shown = shownScreen<UpdateDownloadWidget>();
    if (shown == nullptr) {
        return View{};
    }
    const updatescreen::TwoAreas &a = shown->m_areas;
    return View{a.arc,    shown->m_failedImg, a.versionLabel,   a.statusLabel,
                a.button, a.buttonLabel,      shown->m_stopBox, shown->m_timer};
}
