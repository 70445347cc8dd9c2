#include "updatedownloadwidget.h"

#include <QDebug>

#include "cuslangmanager.h"
#include "customcontrols.h"
#include "firstchoice.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "localupdatethread.h"
#include "printscreenparts.h"

std::atomic<int> g_updateUiState{0};
int g_updateProgress = 0;
int g_updateUiLastState = 0;

namespace {

// The objects the display operations change; they belong to the one screen 20 there is at a time.
updatescreen::TwoAreas s_areas{};
lv_obj_t *s_failedImg = nullptr;
lv_obj_t *s_stopBox = nullptr;
lv_timer_t *s_timer = nullptr;

void setStatus(const char *key) {
    if (s_areas.statusLabel != nullptr) {
        lv_label_set_text(s_areas.statusLabel, g_curLangManager.text(key).toUtf8().constData());
    }
}

void showButton(bool shown, const char *key = nullptr) {
    if (s_areas.button == nullptr) {
        return;
    }
    if (shown) {
        lv_obj_clear_flag(s_areas.button, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(s_areas.button, LV_OBJ_FLAG_HIDDEN);
    }
    if (key != nullptr && s_areas.buttonLabel != nullptr) {
        lv_label_set_text(s_areas.buttonLabel, g_curLangManager.text(key).toUtf8().constData());
    }
}

void deleteTimer() {
    if (s_timer != nullptr) {
        lv_timer_del(s_timer);
        s_timer = nullptr;
    }
}

}  // namespace

UpdateDownloadWidget::UpdateDownloadWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    qDebug() << "enter UpdateDownloadWidget::UpdateDownloadWidget, g_isRemoteUpdate is " << g_isRemoteUpdate;
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    g_updateProgress = 0;
    g_updateUiState = 0;
    g_updateUiLastState = 0;  // a second visit starts as the first
    initBody();
    initHeader();
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    if (g_isRemoteUpdate) {
        g_updateUiState = 1;
        // With this screen as context: the signals reach it on the GUI thread and only while it lives.
        QObject::connect(&controller, &KLController::sigSendPkgDownLoadProcess, this,
                         &UpdateDownloadWidget::downloadProgress);
        QObject::connect(&controller, &KLController::sigBeginOTAUpdate, this, [] { g_updateUiState = 4; });
        QObject::connect(&controller, &KLController::sigSentOTAUpdateMsg, this,
                         [](const QString &) { g_updateUiState = g_updateUiState == 4 ? 5 : 2; });
        KLController::startDownAndUpdateOTA();
    } else {
        m_installer = std::make_unique<LocalUpdateThread>();
        // Runs on the installer thread: it only stores the state.
        QObject::connect(m_installer.get(), &LocalUpdateThread::errUpdateFailed, [] { g_updateUiState = 5; });
        g_updateUiState = 4;
        m_installer->start(QThread::InheritPriority);
    }
    deleteTimer();
    s_timer = lv_timer_create(ui_state_check_handler, 50, nullptr);
    lv_timer_set_repeat_count(s_timer, -1);
}

UpdateDownloadWidget::~UpdateDownloadWidget() {
    qDebug() << "virtual UpdateDownloadWidget::~UpdateDownloadWidget()";
    deleteTimer();
    printscreen::closeBox(s_stopBox);
    if (m_installer) {
        m_installer->wait();  // the installer must not outlive its object
    }
    s_areas = updatescreen::TwoAreas{};
    s_failedImg = nullptr;
}

void UpdateDownloadWidget::initBody() {
    qDebug() << "enter UpdateDownloadWidget::initBody";
    s_areas = updatescreen::buildTwoAreas(
        m_root, m_w, m_h, m_headerHeight, updatePkgVersion,
        g_curLangManager.text(g_isRemoteUpdate ? "updatePkgDLingPkgNoShutdown" : "updatePkgSysUpgradePleNoShutdown"),
        g_curLangManager.text("updatePkgCancelDL"), false, sure_btn_event_cb);
    s_failedImg = lv_img_create(s_areas.progressArea);
    lv_img_set_src(s_failedImg, "S:downloadFailedIcon.png");
    lv_obj_center(s_failedImg);
    lv_obj_add_flag(s_failedImg, LV_OBJ_FLAG_HIDDEN);
    showButton(g_isRemoteUpdate);
}

void UpdateDownloadWidget::initHeader() { m_header.init(m_root, return_event_cb, "", ""); }

void UpdateDownloadWidget::downloadProgress(float process) {
    qDebug() << "void UpdateDownloadWidget::downloadProgress(float)";
    g_updateProgress = static_cast<int>(process * 100);
}

void UpdateDownloadWidget::ui_state_check_handler(lv_timer_t *timer) {
    Q_UNUSED(timer);
    if (get_currWidget() != EN_WIDGET_UPDATE_DOWNLOAD) {
        qDebug() << "UpdateDownloadWidget::ui_state_check_handler get_currWidget is EN_WIDGET_UPDATE_DOWNLOAD";
        deleteTimer();
        return;
    }
    // Only the download needs the network: once installation has begun a lost network changes nothing.
    if (g_isRemoteUpdate && !g_isConnectNetwork && (g_updateUiState == 1 || g_updateUiState == 3)) {
        g_updateUiState = 2;
    }
    const int state = g_updateUiState;
    if (g_updateUiLastState != 1 && g_updateUiLastState == state) {
        return;
    }
    g_updateUiLastState = state;
    switch (state) {
        case 1: currentCopyProValueSlot(g_updateProgress); break;
        case 2: downloadFaileSlot(); break;
        case 3:
            g_updateProgress = 100;
            currentCopyProValueSlot(100);
            showButton(false);
            break;
        case 4: beginUpgrade(); break;
        case 5: updateFailedSlot(); break;
        default: break;
    }
    if (g_updateUiState == 2 || g_updateUiState == 5) {
        g_updateUiLastState = 0;
        deleteTimer();
    }
}

void UpdateDownloadWidget::currentCopyProValueSlot(int percent) {
    // The arc never reaches 100, so its done mark does not appear before the installation.
    if (percent <= 98) {
        setStatus("updatePkgDLingPkgNoShutdown");
    } else {
        percent = 99;
        g_updateUiState = 3;
        setStatus("updatePkgDLFinUpgrade");
    }
    if (s_areas.arc != nullptr) {
        lv_arc_set_value(s_areas.arc, static_cast<int16_t>(std::max(0, percent)));
    }
}

void UpdateDownloadWidget::beginUpgrade() {
    qDebug() << "static void UpdateDownloadWidget::beginUpgrade()";
    showButton(false);
    setStatus("updatePkgSysUpgradePleNoShutdown");
}

void UpdateDownloadWidget::updateFailedSlot() {
    qDebug() << "static void UpdateDownloadWidget::updateFailedSlot()";
    showButton(true, "updatePkgOk");
    setStatus("updatePkgSysUpgradeErr");
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

void UpdateDownloadWidget::downloadFaileSlot() {
    qDebug() << "static void UpdateDownloadWidget::downloadFaileSlot()";
    if (s_areas.progressArea != nullptr) {
        // The arc's percentage label and done mark stand beside it in the progress area.
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(s_areas.progressArea); ++i) {
            lv_obj_add_flag(lv_obj_get_child(s_areas.progressArea, static_cast<int32_t>(i)), LV_OBJ_FLAG_HIDDEN);
        }
    }
    if (s_failedImg != nullptr) {
        lv_obj_clear_flag(s_failedImg, LV_OBJ_FLAG_HIDDEN);
    }
    showButton(true, "updatePkgOk");
    setStatus("downloadPkgDLErrRetPreMenu");
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
    KLController::closeDwonload();
}

void UpdateDownloadWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }

void UpdateDownloadWidget::sure_btn_event_cb(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    if (g_updateUiState == 1) {
        printscreen::closeBox(s_stopBox);
        s_stopBox = printscreen::openBox("downloadPkgCfmStopDL", {"downloadPkgCfm", "downloadPkgCancel"},
                                         select_fileDownload_msgbox_event_cb);
        return;
    }
    requestReturn();
}

void UpdateDownloadWidget::select_fileDownload_msgbox_event_cb(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    const bool stop = lv_msgbox_custom_get_btn_id() == 0;
    printscreen::closeBox(s_stopBox);
    if (stop) {
        KLController::closeDwonload();
        requestReturn();
    }
}

UpdateDownloadWidget::View UpdateDownloadWidget::view() {
    return View{s_areas.arc,    s_failedImg,           s_areas.versionLabel, s_areas.statusLabel,
                s_areas.button, s_areas.buttonLabel,   s_stopBox,            s_timer};
}
