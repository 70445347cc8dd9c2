#include "printfiledownloadwidget.h"

#include <QDebug>
#include <QStringList>
#include <QVariantMap>

#include <cstring>

#include "customcontrols.h"
#include "filelistparts.h"
#include "guiglobals.h"
#include "httpurlfiledown.h"
#include "klcontroller.h"
#include "klprintfilelistmanager.h"
#include "onlinemodel.h"
#include "printscreenparts.h"
#include "ui_theme.h"
#include "usercustominfo.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;
using filelists::requestBack;

bool f_klwEnter = false;
HttpUrlFileDown *m_pDownloadManager = nullptr;
KLPrintFileListManager *m_fileDownloadHadle = nullptr;
std::atomic<int> m_onlineFileDownStatus{0};
std::atomic<int> m_nProgress{0};
std::atomic<bool> b_signalDownloadProcess{false};
std::atomic<bool> b_signalDownloadError{false};
std::atomic<bool> b_signalReplyFinished{false};
bool loadReturn = false;
int txt_count = 3;

namespace {

QString g_curFileName;
lv_obj_t *g_arc = nullptr;
lv_obj_t *g_failedImg = nullptr;
lv_obj_t *g_nameLabel = nullptr;
lv_obj_t *g_statusLabel = nullptr;
lv_obj_t *g_button = nullptr;
lv_obj_t *g_buttonLabel = nullptr;
lv_obj_t *g_stopBox = nullptr;
lv_timer_t *g_countDownTimer = nullptr;
lv_timer_t *g_pollTimer = nullptr;
// The transfer has failed: the button leads back instead of onwards.
bool g_failed = false;

const char kUdisk[] = "/mnt/UDISK/";

void setText(lv_obj_t *label, const std::string &text) {
    if (label != nullptr) {
        lv_label_set_text(label, text.c_str());
    }
}

void deleteCountDown() {
    if (g_countDownTimer != nullptr) {
        lv_timer_del(g_countDownTimer);
        g_countDownTimer = nullptr;
    }
}

void deletePoll() {
    if (g_pollTimer != nullptr) {
        lv_timer_del(g_pollTimer);
        g_pollTimer = nullptr;
    }
}

std::string finishText() { return trKey(f_klwEnter ? "downloadPkgDLFinComma" : "downloadPkgImportFin"); }
std::string nextText() { return trKey(f_klwEnter ? "downloadPkgIntoPrintPage" : "downloadPkgIntoPrintList"); }

void showCount(int seconds) {
    setText(g_statusLabel, finishText() + "#17CC5F " + std::to_string(seconds) + "s# " + nextText());
}

// The import is cancelled and its thread given a bounded time; a stalled read is not waited for.
void dropCopyManager() {
    if (m_fileDownloadHadle == nullptr) {
        return;
    }
    KLPrintFileListManager::delUiData();
    filelists::finishThread(m_fileDownloadHadle, PrintFileDownloadWidget::kLeaveWaitMs);
    m_fileDownloadHadle = nullptr;
}

void dropDownloader() {
    if (m_pDownloadManager == nullptr) {
        return;
    }
    if (m_pDownloadManager->isRunning()) {
        qDebug() << "m_pDownloadManager->isRunning ";
        m_pDownloadManager->closeDownload();
    }
    filelists::finishThread(m_pDownloadManager, PrintFileDownloadWidget::kLeaveWaitMs);
    m_pDownloadManager = nullptr;
}

QStringList printSuffixes() {
    QStringList suffixes = {"kldlp", "klline", "kldlpv4", "ctb"};
    for (QString alias : {g_userCustomInfo.kldlpAlias, g_userCustomInfo.kllineAlias, g_userCustomInfo.kldlpv4Alias}) {
        if (alias.startsWith('.')) {
            alias.remove(0, 1);
        }
        if (!alias.isEmpty()) {
            suffixes << alias;
        }
    }
    return suffixes;
}

}  // namespace

QString PrintFileDownloadWidget::downloadTargetName(const QString &modelName, const QString &address) {
    const int dot = address.lastIndexOf('.');
    const QString suffix = dot < 0 ? address : address.mid(dot + 1);
    if (!printSuffixes().contains(suffix, Qt::CaseInsensitive)) {
        return QString();
    }
    QString name = modelName;
    name.remove(QChar(0));
    name = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    if (name.isEmpty() || name.contains("..")) {
        return QString();
    }
    return name + "." + suffix;
}

PrintFileDownloadWidget::PrintFileDownloadWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    Q_UNUSED(parent);
    m_header = new UiHeader();
    set_ui_size(w, h, false);
    loadReturn = false;
    txt_count = 3;
    m_onlineFileDownStatus = 0;
    m_nProgress = 0;
    b_signalDownloadProcess = false;
    b_signalDownloadError = false;
    b_signalReplyFinished = false;
    g_failed = false;
    g_curFileName = QString::fromStdString(getSlectFileName());

    if (g_curFileName.contains("https://", Qt::CaseInsensitive) ||
        g_curFileName.contains("http://", Qt::CaseInsensitive)) {
        f_klwEnter = true;
        m_onlineFileDownStatus = 1;
        m_url = g_curFileName;
        // The scheme counts in any letter case; the downloader knows it in small letters only.
        for (const char *scheme : {"https://", "http://"}) {
            if (m_url.startsWith(scheme, Qt::CaseInsensitive)) {
                m_url.replace(0, static_cast<int>(strlen(scheme)), scheme);
                break;
            }
        }
        const QString model =
            g_pOnlineModel != nullptr ? g_pOnlineModel->m_modelInfo.value("name").toString() : QString();
        g_curFileName = downloadTargetName(model, m_url);
        initBody();
        initHeader();
        initKLWModelDownload();
    } else {
        f_klwEnter = false;
        initBody();
        initHeader();
        initFileListCopy();
    }
    qDebug() << "curFileName  == " << g_curFileName << f_klwEnter;
    if (!g_failed) {
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    g_pollTimer = lv_timer_create(state_check_handler, 100, nullptr);
    lv_timer_set_repeat_count(g_pollTimer, -1);
}

PrintFileDownloadWidget::~PrintFileDownloadWidget() {
    qDebug() << "virtual PrintFileDownloadWidget::~PrintFileDownloadWidget()";
    deletePoll();
    deleteCountDown();
    closeBox(g_stopBox);
    dropCopyManager();
    dropDownloader();
    g_arc = g_failedImg = g_nameLabel = g_statusLabel = g_button = g_buttonLabel = nullptr;
    delete m_header;
}

void PrintFileDownloadWidget::initHeader() {
    m_header->init(m_root, return_event_cb, trKey(f_klwEnter ? "downloadPkgDLModel" : "downloadPkgImportModel"), "");
}

void PrintFileDownloadWidget::initBody() {
    const int W = m_width;
    const int H = m_height;
    const int hh = ui_get_header_height(H, g_isHorizontal);
    lv_obj_t *body = printscreen::body(m_root, W, H, hh);
    lv_obj_t *progressBox = nullptr;
    lv_obj_t *textBox = nullptr;
    int arcSize = 0;
    int textW = 0;
    int u = 0;
    if (g_isHorizontal) {
        u = W / 40;
        progressBox = printscreen::area(body, W / 2, 2 * H / 3);
        arcSize = 2 * H / 3;
        textW = W - W / 2 - 3 * u;
        textBox = printscreen::area(body, textW, 2 * H / 3);
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    } else {
        u = W / 24;
        // 3W/4 high, unless the name, one status line and the button would then not fit below it.
        const int progressH = std::max(40, std::min(3 * W / 4, H - 2 * hh - 6 * u - 44));
        progressBox = printscreen::area(body, W - 2 * u, progressH);
        arcSize = progressH;
        textW = W - 2 * u;
        textBox = printscreen::area(body, textW, std::max(1, H - progressH - hh - 3 * u));
        lv_obj_align(progressBox, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(u));
        lv_obj_align_to(textBox, progressBox, LV_ALIGN_OUT_BOTTOM_MID, 0, static_cast<lv_coord_t>(u));
    }
    g_arc = lv_arc_bar_custom(progressBox, arcSize, 0, 360, 0, 100);
    g_failedImg = lv_img_create(progressBox);
    lv_img_set_src(g_failedImg, "S:downloadFailedIcon.png");
    lv_obj_center(g_failedImg);
    lv_obj_add_flag(g_failedImg, LV_OBJ_FLAG_HIDDEN);

    g_nameLabel = lv_label_create(textBox);
    filelists::setTextFont(g_nameLabel, 3);
    lv_label_set_text(g_nameLabel, g_curFileName.toStdString().c_str());
    lv_label_set_long_mode(g_nameLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(g_nameLabel, static_cast<lv_coord_t>(textW));
    lv_obj_set_style_text_color(g_nameLabel, g_themeColorConfig.accentColor, 0);
    lv_obj_align(g_nameLabel, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(g_isHorizontal ? 2 * u : 0));

    g_statusLabel = lv_label_create(textBox);
    filelists::setTextFont(g_statusLabel, 2);
    lv_label_set_long_mode(g_statusLabel, g_isHorizontal ? LV_LABEL_LONG_WRAP : LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(g_statusLabel, static_cast<lv_coord_t>(textW));
    lv_obj_set_style_text_color(g_statusLabel, g_themeColorConfig.textColor, 0);
    lv_label_set_text(g_statusLabel,
                      trKey(f_klwEnter ? "downloadPkgDLModelPleWait" : "downloadPkgImportingModelPleWait").c_str());
    lv_obj_align_to(g_statusLabel, g_nameLabel, LV_ALIGN_OUT_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(u));

    g_button = lv_btn_create(textBox);
    const int btnW = g_isHorizontal ? H / 2 : W - 3 * u;
    lv_obj_set_size(g_button, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(hh));
    g_buttonLabel = lv_button_custom(g_button, btnW, 0, g_isHorizontal ? H / 2 - 20 : btnW - 20,
                                     trKey(f_klwEnter ? "downloadPkgCancelDL" : "downloadPkgOk").c_str(), 0, nullptr,
                                     0);
    lv_obj_align(g_button, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(g_isHorizontal ? 0 : -u));
    lv_obj_add_event_cb(g_button, sure_btn_event_cb, LV_EVENT_CLICKED, nullptr);
    if (!f_klwEnter) {
        lv_obj_add_flag(g_button, LV_OBJ_FLAG_HIDDEN);
    }
}

void PrintFileDownloadWidget::initKLWModelDownload() {
    if (g_curFileName.isEmpty()) {
        // No bare name with a print-file suffix: nothing is written anywhere.
        qDebug() << "download refused, no usable file name for" << m_url;
        m_onlineFileDownStatus = 0;
        copyFailedSlot();
        return;
    }
    m_pDownloadManager = new HttpUrlFileDown(nullptr);
    // Run on the downloader's thread; they only leave their result for the poll.
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalDownloadProcess, [](qint64 received, qint64 total) {
        if (total > 0) {  // without a known size there is no percentage
            m_nProgress = static_cast<int>(received * 100 / total);
            m_onlineFileDownStatus = 1;
            b_signalDownloadProcess = true;
        }
    });
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalDownloadError, [] {
        qDebug() << "signalDownloadError : ";
        m_onlineFileDownStatus = 2;
        b_signalDownloadError = true;
    });
    QObject::connect(m_pDownloadManager, &HttpUrlFileDown::signalReplyFinished, [](int code) {
        qDebug() << "stateCOde : " << code;
        m_onlineFileDownStatus = 3;
        b_signalReplyFinished = true;
    });
    setSlectFileName(g_curFileName.toStdString());
    const QString path = kUdisk + g_curFileName;
    qDebug() << "filePath  == " << path;
    m_pDownloadManager->setDownInto(true);
    m_pDownloadManager->setUrl(m_url);
    m_pDownloadManager->setFileName(path);
    m_pDownloadManager->setDownloadFileType(1);
    m_pDownloadManager->start(QThread::InheritPriority);
}

void PrintFileDownloadWidget::initFileListCopy() {
    if (g_curFileName.isEmpty()) {
        copyFailedSlot();
        return;
    }
    if (m_fileDownloadHadle == nullptr) {
        m_fileDownloadHadle = new KLPrintFileListManager(nullptr);
        m_fileDownloadHadle->copyUsbFileToLocalInThread("/mnt/exUDISK/" + g_curFileName);
    }
}

void PrintFileDownloadWidget::state_check_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (get_currWidget() != EN_WIDGET_PRINT_FILE_DOWNLOAD) {
        deletePoll();
        return;
    }
    if (f_klwEnter) {
        if (b_signalDownloadProcess && m_onlineFileDownStatus == 1) {
            currentCopyProValueSlot(m_nProgress);
            b_signalDownloadProcess = false;
        } else if (b_signalDownloadError && m_onlineFileDownStatus == 2) {
            deletePoll();
            copyFailedSlot();
            m_onlineFileDownStatus = 0;
            b_signalDownloadError = false;
            return;
        } else if (b_signalReplyFinished && m_onlineFileDownStatus == 3) {
            deletePoll();
            currentCopyProValueSlot(100);
            copyFinishedSlot();
            b_signalReplyFinished = false;
            return;
        }
        lv_timer_resume(timer);
        return;
    }
    const std::shared_ptr<FileListManagerUiData> record = KLPrintFileListManager::getUiData();
    if (!record) {
        if (g_failed) {
            deletePoll();
            return;
        }
        lv_timer_resume(timer);
        return;
    }
    const int progress = record->progress;
    const int status = record->status;
    if (progress <= 99 && !usbCheck()) {
        qDebug() << "U disk checked error!!!";
        copyFailedSlot();
        KLPrintFileListManager::delUiData();
        deletePoll();
        return;
    }
    switch (status) {
        case FileListManagerUiData::Copying:
            currentCopyProValueSlot(progress);
            lv_timer_resume(timer);
            return;
        case FileListManagerUiData::Finished: copyFinishedSlot(); break;
        case FileListManagerUiData::Failed: copyFailedSlot(); break;
        case FileListManagerUiData::Created: lv_timer_resume(timer); return;
        default: break;
    }
    KLPrintFileListManager::delUiData();
    deletePoll();
}

void PrintFileDownloadWidget::currentCopyProValueSlot(int value) {
    if (g_arc != nullptr) {
        lv_arc_set_value(g_arc, static_cast<int16_t>(std::min(100, std::max(0, value))));
    }
    if (!f_klwEnter && value > 99) {
        setText(g_statusLabel, trKey("downloadPkgCheakingFilePleWait"));
    }
}

void PrintFileDownloadWidget::copyFailedSlot() {
    qDebug() << "static void PrintFileDownloadWidget::copyFailedSlot()";
    g_failed = true;
    if (g_arc != nullptr) {
        lv_obj_add_flag(g_arc, LV_OBJ_FLAG_HIDDEN);
        // The arc's percentage label and done mark stand beside it in the progress box.
        lv_obj_t *box = lv_obj_get_parent(g_arc);
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(box); ++i) {
            lv_obj_t *child = lv_obj_get_child(box, static_cast<int32_t>(i));
            if (child != g_failedImg) {
                lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
    if (g_failedImg != nullptr) {
        lv_obj_clear_flag(g_failedImg, LV_OBJ_FLAG_HIDDEN);
    }
    if (g_button != nullptr) {
        lv_obj_clear_flag(g_button, LV_OBJ_FLAG_HIDDEN);
    }
    if (f_klwEnter) {
        setText(g_statusLabel, trKey("downloadPkgDLErrRetPreMenu"));
        setText(g_buttonLabel, trKey("downloadPkgOk"));
    } else {
        setText(g_statusLabel, trKey("downloadPkgImportErrRetPreMenu"));
    }
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

void PrintFileDownloadWidget::copyFinishedSlot() {
    qDebug() << "static void PrintFileDownloadWidget::copyFinishedSlot()";
    if (g_statusLabel != nullptr) {
        lv_label_set_recolor(g_statusLabel, true);
    }
    showCount(txt_count);
    if (f_klwEnter) {
        setText(g_buttonLabel, trKey("downloadPkgOk"));
    }
    if (g_button != nullptr) {
        lv_obj_clear_flag(g_button, LV_OBJ_FLAG_HIDDEN);
    }
    deleteCountDown();
    g_countDownTimer = lv_timer_create(slot_countDownTime_setMsgTxt, 1000, nullptr);
    lv_timer_set_repeat_count(g_countDownTimer, -1);  // deleted by its fourth tick
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

void PrintFileDownloadWidget::slot_countDownTime_setMsgTxt(lv_timer_t *timer) {
    Q_UNUSED(timer);
    qDebug() << "static void PrintFileDownloadWidget::slot_countDownTime_setMsgTxt(lv_timer_t*)";
    if (loadReturn) {
        deleteCountDown();
        return;
    }
    --txt_count;
    if (txt_count >= 0) {
        showCount(txt_count);
        return;
    }
    deleteCountDown();
    freeMemoryJumpPrintWidget();
}

void PrintFileDownloadWidget::sure_btn_event_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    if (f_klwEnter && m_onlineFileDownStatus == 1) {
        if (g_stopBox == nullptr) {
            g_stopBox = openBox("downloadPkgCfmStopDL", {"langSetCfm", "langSetCancel"},
                                select_fileDownload_msgbox_event_cb);
        }
        return;
    }
    if (g_failed) {
        return_event_cb(nullptr);  // nothing was stored: back, never on to the print screen
        return;
    }
    freeMemoryJumpPrintWidget();
}

void PrintFileDownloadWidget::select_fileDownload_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(g_stopBox);
    if (index != 0) {
        return;
    }
    if (m_pDownloadManager != nullptr) {
        m_pDownloadManager->closeDownload();
    }
    deleteCountDown();
    requestBack();
}

void PrintFileDownloadWidget::freeMemoryJumpPrintWidget() {
    deleteCountDown();
    if (!f_klwEnter) {
        return_event_cb(nullptr);
        return;
    }
    KLController::setPrintFileType(3);
    pop_widget();
    filelists::requestScreen(EN_WIDGET_CUS_PRINT);
}

void PrintFileDownloadWidget::return_event_cb(lv_event_t *e) {
    Q_UNUSED(e);
    if (loadReturn) {
        return;
    }
    loadReturn = true;
    dropCopyManager();
    deleteCountDown();
    requestBack();
}

bool PrintFileDownloadWidget::usbCheck() { return filelists::usbStickPresent(); }

PrintFileDownloadWidget::View PrintFileDownloadWidget::view() {
    return View{g_arc, g_failedImg, g_nameLabel, g_statusLabel, g_button, g_stopBox, g_countDownTimer != nullptr};
}
