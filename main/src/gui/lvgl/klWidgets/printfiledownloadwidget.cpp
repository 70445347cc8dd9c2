/*
 * Brings one print file onto the printer, from a web address or from the USB stick, and shows how
 * it goes. The constructor tells the two apart by the selected file name, builds the objects and
 * starts the transfer; a timer then polls it every 100 ms. A finished transfer starts a short
 * count-down that leads on to the print screen after a download and back after an import, while a
 * failed one leaves the button and the header's return as ways back. The timers and callbacks
 * share one State through raw pointers, so they must be gone before the widget frees it.
 */
#include "klWidgets/printfiledownloadwidget.h"

#include <QDebug>
#include <QStringList>
#include <QVariantMap>

#include <cstring>

#include "config/machinestates.h"
#include "customcontrols.h"
#include "klWidgets/filelistparts.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_modellibrary.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/usercustominfo.h"
#include "logging.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

// Owned by the widget, while LVGL's timers and event callbacks hold plain pointers to it. The
// object pointers are set by initBody().
struct PrintFileDownloadWidget::State {
    // First the selected name as it came; for a download it is then replaced by the name to store
    // under, which is empty when the address or the model name is refused.
    QString fileName;
    // The address with its scheme in small letters; stays empty for an import.
    QString url;
    bool download = false;  // a web address, else an import from the stick
    bool failed = false;    // the button leads back instead of onwards
    bool leaving = false;   // the way back was taken
    int countDown = 3;      // seconds left before the next screen
    lv_obj_t *arc = nullptr;
    lv_obj_t *failedImg = nullptr;
    lv_obj_t *nameLabel = nullptr;
    lv_obj_t *statusLabel = nullptr;
    lv_obj_t *button = nullptr;
    lv_obj_t *buttonLabel = nullptr;
    lv_obj_t *stopBox = nullptr;
    // Null while no count-down runs, which view() reports and deleteTimer() relies on.
    lv_timer_t *countDownTimer = nullptr;
    lv_timer_t *pollTimer = nullptr;
};

namespace {

using State = PrintFileDownloadWidget::State;

// The file name is appended directly, so the closing slash is needed.
const char kUdisk[] = "/mnt/UDISK/";

// Marks the root as this screen's; its user data is the instance's state.
void onRootMarker(lv_event_t *) {}

// For callbacks that were registered with the state as their user data; stateOn() serves the
// others.
State *stateOf(lv_event_t *e) { return static_cast<State *>(lv_event_get_user_data(e)); }

// The state of the screen the object is on; null on any other screen.
State *stateOn(lv_obj_t *obj) {
    // LVGL finds the user data by the callback's address. A screen on which onRootMarker was not
    // registered gives null, so a foreign state is not taken for this one.
    return obj == nullptr ? nullptr
                          : static_cast<State *>(lv_obj_get_event_user_data(lv_obj_get_screen(obj), onRootMarker));
}

// The room a second status line takes on the portrait panel.
constexpr int kStatusLineH = 24;

void setText(lv_obj_t *label, const std::string &text) {
    if (label != nullptr) {
        lv_label_set_text(label, text.c_str());
    }
}

// Takes the pointer by reference and clears it, so a second call does nothing. LVGL allows a timer
// to be deleted from its own callback, but that callback must not touch it afterwards.
void deleteTimer(lv_timer_t *&timer) {
    if (timer != nullptr) {
        lv_timer_del(timer);
        timer = nullptr;
    }
}

std::string finishText(const State &s) { return trKey(s.download ? "downloadPkgDLFinComma" : "downloadPkgImportFin"); }
std::string nextText(const State &s) {
    return trKey(s.download ? "downloadPkgIntoPrintPage" : "downloadPkgIntoPrintList");
}

void showCount(State &s) {
    // With 3 seconds left the middle part is "#17CC5F 3s# ", LVGL's markup for coloured text. It
    // shows as colour only once recolouring is on, so showFinished() turns that on first.
    setText(s.statusLabel, finishText(s) + "#17CC5F " + std::to_string(s.countDown) + "s# " + nextText(s));
}

QStringList printSuffixes() {
    QStringList suffixes = {"kldlp", "klline", "kldlpv4", "ctb"};
    for (QString alias : {g_userCustomInfo.kldlpAlias, g_userCustomInfo.kllineAlias, g_userCustomInfo.kldlpv4Alias}) {
        // Suffixes are compared without their dot, so ".abc" is added as "abc". An alias that is
        // empty, or just a dot, is left out; otherwise an address ending in a dot would match it.
        if (alias.startsWith('.')) {
            alias.remove(0, 1);
        }
        if (!alias.isEmpty()) {
            suffixes << alias;
        }
    }
    return suffixes;
}

void showRing(State &s, int value) {
    if (s.arc != nullptr) {
        // Holds the value within the ring's range: 120 becomes 100 and -1 becomes 0.
        lv_arc_set_value(s.arc, static_cast<int16_t>(std::min(100, std::max(0, value))));
    }
}

void showProgress(State &s, int value) {
    showRing(s, value);
    // At 100 the import's bytes are copied but its end is not yet reported, so the text changes to
    // the checking message. A download keeps its text until its finish event.
    if (!s.download && value > 99) {
        setText(s.statusLabel, trKey("downloadPkgCheakingFilePleWait"));
    }
}

void showFailed(State &s) {
    qCWarning(lcGui) << "download screen: transfer failed";
    // From here on the button leads back through goBack(), and the constructor leaves the return
    // button enabled.
    s.failed = true;
    if (s.arc != nullptr) {
        lv_obj_add_flag(s.arc, LV_OBJ_FLAG_HIDDEN);
        // The arc's percentage label and done mark stand beside it in the progress box.
        lv_obj_t *box = lv_obj_get_parent(s.arc);
        // Hides the ring's companions through their parent, as no pointers to them are kept. The
        // failure picture is a child of the same box and must be skipped.
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(box); ++i) {
            lv_obj_t *child = lv_obj_get_child(box, static_cast<int32_t>(i));
            if (child != s.failedImg) {
                lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
    if (s.failedImg != nullptr) {
        lv_obj_clear_flag(s.failedImg, LV_OBJ_FLAG_HIDDEN);
    }
    if (s.button != nullptr) {
        lv_obj_clear_flag(s.button, LV_OBJ_FLAG_HIDDEN);
    }
    if (s.download) {
        setText(s.statusLabel, trKey("downloadPkgDLErrRetPreMenu"));
        setText(s.buttonLabel, trKey("downloadPkgOk"));
    } else {
        // The button's caption needs no change here: for an import initBody() already set it to
        // the OK text.
        setText(s.statusLabel, trKey("downloadPkgImportErrRetPreMenu"));
    }
    // Undoes the lock the constructor puts on the return button for the time of the transfer.
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

void goBack(State &s) {
    // The button, the header and the count-down can all lead here. The flag lets the first one
    // through, so the return is requested once.
    if (s.leaving) {
        return;
    }
    s.leaving = true;
    KLController::endUsbImport(PrintFileDownloadWidget::kLeaveWaitMs);
    // Otherwise a tick could still come before the screen is gone.
    deleteTimer(s.countDownTimer);
    requestReturn();
}

void goOn(State &s) {
    deleteTimer(s.countDownTimer);
    // An imported file is not printed from here: the screen goes back to where the user came from.
    if (!s.download) {
        goBack(s);
        return;
    }
    // Type 3 is one of the two for which the print screen's asksParameterSource() says yes. It is
    // set before that screen is requested.
    KLController::setPrintFileType(3);
    BasicWidget::pop_widget();
    requestShowScreen(EN_WIDGET_CUS_PRINT);
}

void onCountDownTick(lv_timer_t *timer) {
    State &s = *static_cast<State *>(timer->user_data);
    qCDebug(lcGui) << "download screen: count-down" << s.countDown;
    if (s.leaving) {
        deleteTimer(s.countDownTimer);
        return;
    }
    // Starting from 3, the ticks show 2, 1 and 0, and the fourth brings -1 and goes on, about four
    // seconds after the transfer ended.
    --s.countDown;
    if (s.countDown >= 0) {
        showCount(s);
        return;
    }
    deleteTimer(s.countDownTimer);
    goOn(s);
}

void showFinished(State &s) {
    qCDebug(lcGui) << "download screen: transfer finished";
    if (s.statusLabel != nullptr) {
        // Must be on before showCount() writes its colour markup, or the marks would be shown as
        // text.
        lv_label_set_recolor(s.statusLabel, true);
    }
    showCount(s);
    if (s.download) {
        // Up to now the download's button read as cancel; a tap on it now goes on at once.
        setText(s.buttonLabel, trKey("downloadPkgOk"));
    }
    if (s.button != nullptr) {
        lv_obj_clear_flag(s.button, LV_OBJ_FLAG_HIDDEN);
    }
    // Removes a count-down that may still run, so that one timer at most changes countDown.
    deleteTimer(s.countDownTimer);
    s.countDownTimer = lv_timer_create(onCountDownTick, 1000, &s);
    lv_timer_set_repeat_count(s.countDownTimer, -1);  // deleted by its fourth tick
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

// Returns true when the poll goes on.
bool pollDownload(State &s) {
    // One event is taken per poll. None and Progress keep the poll going, Failed and Finished end
    // it.
    const PrintFileDownloadEvent event = KLController::takePrintFileDownloadEvent();
    switch (event.kind) {
    case PrintFileDownloadEvent::Progress: showProgress(s, event.progress); return true;
    case PrintFileDownloadEvent::Failed: showFailed(s); return false;
    case PrintFileDownloadEvent::Finished:
        // The last progress event may have been below 100, so the ring is filled before the end is
        // shown.
        showProgress(s, 100);
        showFinished(s);
        return false;
    case PrintFileDownloadEvent::None: break;
    }
    return true;
}

bool pollImport(State &s) {
    const UsbImportStatus record = KLController::usbImportStatus();
    if (!record.present) {
        // No record yet means waiting on. After a failure at the start, such as an empty file
        // name, no import was begun and the poll ends.
        return !s.failed;
    }
    // A stick pulled out counts as a failure only while the copy is under way; at 100 the file has
    // been read, so the record's own state decides.
    if (record.progress <= 99 && !filelists::usbStickPresent()) {
        qCWarning(lcGui) << "U disk checked error!!!";
        showFailed(s);
        KLController::forgetUsbImport();
        return false;
    }
    switch (record.state) {
    case UsbImportStatus::Copying: showProgress(s, record.progress); return true;
    case UsbImportStatus::Finished:
        // A small file ends in fewer steps than its percent: the copy is whole, so the ring says so.
        showRing(s, 100);
        showFinished(s);
        break;
    case UsbImportStatus::Failed: showFailed(s); break;
    case UsbImportStatus::Created: return true;
    default: break;
    }
    // Reached when the import has ended. The record is dropped so that the next import does not
    // find this one's result.
    KLController::forgetUsbImport();
    return false;
}

void onPoll(lv_timer_t *timer) {
    State &s = *static_cast<State *>(timer->user_data);
    lv_timer_pause(timer);
    // Another screen has taken over, so the timer ends itself instead of writing to this screen's
    // objects.
    if (BasicWidget::get_currWidget() != EN_WIDGET_PRINT_FILE_DOWNLOAD) {
        deleteTimer(s.pollTimer);
        return;
    }
    if (s.download ? pollDownload(s) : pollImport(s)) {
        // Only a timer that still exists may be resumed. In the other branch it is deleted, and
        // the local pointer must not be used after that.
        lv_timer_resume(timer);
    } else {
        deleteTimer(s.pollTimer);
    }
}

void onStopAnswered(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    State &s = *stateOf(e);
    // Read before the box is closed, as the answer belongs to the box.
    const int index = lv_msgbox_custom_get_btn_id();
    closeBox(s.stopBox);
    // Index 0 is the first caption given to openBox(), the confirming one. Anything else just
    // closes the question and lets the download run on.
    if (index != 0) {
        return;
    }
    KLController::cancelPrintFileDownload();
    deleteTimer(s.countDownTimer);
    requestReturn();
}

void onButtonClicked(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    State &s = *stateOf(e);
    // While the download runs the button means cancel and asks first. Once it has ended, the same
    // button leads back or onwards below.
    if (s.download && stateFromNumber<DownloadState>(KLController::printFileDownloadState()) ==
                          DownloadState::Downloading) {
        // A second tap must not open another question over the first.
        if (s.stopBox == nullptr) {
            s.stopBox = openBox("downloadPkgCfmStopDL", {"langSetCfm", "langSetCancel"}, onStopAnswered, &s);
        }
        return;
    }
    if (s.failed) {
        goBack(s);  // nothing was stored: back, never on to the print screen
        return;
    }
    // Reached after a finished transfer, this cuts the rest of the count-down short.
    goOn(s);
}

void onReturnClicked(lv_event_t *e) {
    // The header's callback is registered without the state, so it is looked up through the
    // screen; null means the tap is not for this screen.
    if (State *s = stateOn(lv_event_get_target(e))) {
        goBack(*s);
    }
}

}  // namespace

// Joins the model's name with the address's suffix, or returns an empty string as a refusal. Model
// "dir/Cat" and an address ending in "x.CTB" give "Cat.CTB": the suffix is matched in any letter
// case but kept as written. An address ending in "x.ctb?v=1" has the suffix "ctb?v=1" and is
// refused.
QString PrintFileDownloadWidget::downloadTargetName(const QString &modelName, const QString &address) {
    const int dot = address.lastIndexOf('.');
    const QString suffix = dot < 0 ? address : address.mid(dot + 1);
    if (!printSuffixes().contains(suffix, Qt::CaseInsensitive)) {
        return QString();
    }
    QString name = modelName;
    // A zero character would end the name early wherever it is passed on as a C string.
    name.remove(QChar(0));
    // Cuts the path off at the last slash of either kind: in "a/b\c" they stand at 1 and 3, so the
    // name starts at 4. With neither, -1 + 1 = 0 keeps the whole name.
    name = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    // A name that ended in a slash is empty by now. Two dots in a row are refused wherever they
    // stand, so "v1..2" fails as well.
    if (name.isEmpty() || name.contains("..")) {
        return QString();
    }
    return name + "." + suffix;
}

SCREEN_ROW(PrintFileDownloadWidget, EN_WIDGET_PRINT_FILE_DOWNLOAD, "download")

PrintFileDownloadWidget::PrintFileDownloadWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true), m_state(std::make_unique<State>()) {
    Q_UNUSED(parent);
    State &s = *m_state;
    // The callback does nothing; it is registered so that stateOn() and view() can find the state
    // by it.
    lv_obj_add_event_cb(m_root, onRootMarker, LV_EVENT_DELETE, &s);
    m_header = new UiHeader();
    set_ui_size(w, h, false);
    s.fileName = QString::fromStdString(getSlectFileName());

    if (s.fileName.contains("https://", Qt::CaseInsensitive) || s.fileName.contains("http://", Qt::CaseInsensitive)) {
        s.download = true;
        s.url = s.fileName;
        // The scheme counts in any letter case; the downloader knows it in small letters only.
        for (const char *scheme : {"https://", "http://"}) {
            if (s.url.startsWith(scheme, Qt::CaseInsensitive)) {
                s.url.replace(0, static_cast<int>(strlen(scheme)), scheme);
                break;
            }
        }
        const QString model =
            modellibrary::exists() ? modellibrary::modelInfo().value("name").toString() : QString();
        // Set before initBody(), which writes it into the name label. Without a model in the
        // library the name is empty, and the download is refused further on.
        s.fileName = downloadTargetName(model, s.url);
        initBody();
        initHeader();
        // Comes after the body and the header, because a refusal calls showFailed() at once, and
        // that works on their objects.
        initKLWModelDownload();
    } else {
        initBody();
        initHeader();
        initFileListCopy();
    }
    qCDebug(lcGui) << "curFileName  == " << s.fileName << s.download;
    // A transfer refused at the start has already enabled the return button, and locking it again
    // would leave the user no header return.
    if (!s.failed) {
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    }
    s.pollTimer = lv_timer_create(onPoll, 100, &s);
    lv_timer_set_repeat_count(s.pollTimer, -1);
}

PrintFileDownloadWidget::~PrintFileDownloadWidget() {
    qCDebug(lcGui) << "virtual PrintFileDownloadWidget::~PrintFileDownloadWidget()";
    State &s = *m_state;
    // From here on neither stateOn() nor view() can find the state that is about to be freed.
    lv_obj_remove_event_cb(m_root, onRootMarker);
    // Both timers hold a pointer to the state, so they go before the widget's members do.
    deleteTimer(s.pollTimer);
    deleteTimer(s.countDownTimer);
    closeBox(s.stopBox);
    // Both kinds are ended, whichever was started. After goBack() this is the second call for the
    // import.
    KLController::endUsbImport(kLeaveWaitMs);
    KLController::endPrintFileDownload(kLeaveWaitMs);
    delete m_header;
}

void PrintFileDownloadWidget::initHeader() {
    m_header->init(m_root, onReturnClicked,
                   trKey(m_state->download ? "downloadPkgDLModel" : "downloadPkgImportModel"), "");
}

void PrintFileDownloadWidget::initBody() {
    State &s = *m_state;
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
        // For 480 by 320, u is 12, the ring is 213 across and the text gets 480 - 240 - 36 = 204;
        // the three u are left as space around the two areas.
        textW = W - W / 2 - 3 * u;
        textBox = printscreen::area(body, textW, 2 * H / 3);
        lv_obj_set_flex_flow(body, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    } else {
        u = W / 24;
        // 3W/4 high, unless the name, two status lines and the button would then not fit below it.
        const int progressH = std::max(40, std::min(3 * W / 4, H - 2 * hh - 6 * u - 44 - kStatusLineH));
        // The two header heights taken off above stand for the header and the button, which is as
        // high. For 320 by 480 with a header of 48, u is 13 and progressH = min(240, 480 - 96 - 78
        // - 44 - 24) = 238.
        progressBox = printscreen::area(body, W - 2 * u, progressH);
        arcSize = progressH;
        textW = W - 2 * u;
        textBox = printscreen::area(body, textW, std::max(1, H - progressH - hh - 3 * u));
        lv_obj_align(progressBox, LV_ALIGN_TOP_MID, 0, static_cast<lv_coord_t>(u));
        // Places the text area once, from where the progress box stands now, so that box must be
        // aligned first.
        lv_obj_align_to(textBox, progressBox, LV_ALIGN_OUT_BOTTOM_MID, 0, static_cast<lv_coord_t>(u));
    }
    // Must be a child of the progress box beside failedImg, since showFailed() hides what it finds
    // under the ring's parent.
    s.arc = lv_arc_bar_custom(progressBox, arcSize, 0, 360, 0, 100);
    s.failedImg = lv_img_create(progressBox);
    lv_img_set_src(s.failedImg, "S:downloadFailedIcon.png");
    lv_obj_center(s.failedImg);
    lv_obj_add_flag(s.failedImg, LV_OBJ_FLAG_HIDDEN);

    s.nameLabel = lv_label_create(textBox);
    filelists::setTextFont(s.nameLabel, 3);
    lv_label_set_text(s.nameLabel, s.fileName.toStdString().c_str());
    lv_label_set_long_mode(s.nameLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_width(s.nameLabel, static_cast<lv_coord_t>(textW));
    lv_obj_set_style_text_color(s.nameLabel, g_themeColorConfig.accentColor, 0);
    lv_obj_align(s.nameLabel, LV_ALIGN_TOP_LEFT, 0, static_cast<lv_coord_t>(g_isHorizontal ? 2 * u : 0));

    s.statusLabel = lv_label_create(textBox);
    filelists::setTextFont(s.statusLabel, 2);
    lv_label_set_long_mode(s.statusLabel, LV_LABEL_LONG_WRAP);
    lv_obj_set_width(s.statusLabel, static_cast<lv_coord_t>(textW));
    lv_obj_set_style_text_color(s.statusLabel, g_themeColorConfig.textColor, 0);
    lv_label_set_text(s.statusLabel,
                      trKey(s.download ? "downloadPkgDLModelPleWait" : "downloadPkgImportingModelPleWait").c_str());
    // Taken once from the name label's present position; a later move of that label would not
    // carry the status line along.
    lv_obj_align_to(s.statusLabel, s.nameLabel, LV_ALIGN_OUT_BOTTOM_LEFT, 0, static_cast<lv_coord_t>(u));

    s.button = lv_btn_create(textBox);
    const int btnW = g_isHorizontal ? H / 2 : W - 3 * u;
    lv_obj_set_size(s.button, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(hh));
    s.buttonLabel = lv_button_custom(s.button, btnW, 0, g_isHorizontal ? H / 2 - 20 : btnW - 20,
                                     trKey(s.download ? "downloadPkgCancelDL" : "downloadPkgOk").c_str(), 0, nullptr,
                                     0);
    lv_obj_align(s.button, LV_ALIGN_BOTTOM_MID, 0, static_cast<lv_coord_t>(g_isHorizontal ? 0 : -u));
    lv_obj_add_event_cb(s.button, onButtonClicked, LV_EVENT_CLICKED, &s);
    // An import offers no cancel, so its button stays hidden until the transfer has finished or
    // failed.
    if (!s.download) {
        lv_obj_add_flag(s.button, LV_OBJ_FLAG_HIDDEN);
    }
}

void PrintFileDownloadWidget::initKLWModelDownload() {
    State &s = *m_state;
    if (s.fileName.isEmpty()) {
        // No bare name with a print-file suffix: nothing is written anywhere.
        qCWarning(lcGui) << "download refused, no usable file name for" << s.url;
        showFailed(s);
        return;
    }
    // Until now the selected name was the web address; from here on it is the name of the stored
    // file.
    setSlectFileName(s.fileName.toStdString());
    KLController::startPrintFileDownload(s.url, kUdisk + s.fileName);
}

void PrintFileDownloadWidget::initFileListCopy() {
    State &s = *m_state;
    if (s.fileName.isEmpty()) {
        // Nothing is started. The poll finds no record together with the failed flag and ends.
        showFailed(s);
        return;
    }
    KLController::startUsbImport("/mnt/exUDISK/" + s.fileName);
}

PrintFileDownloadWidget::View PrintFileDownloadWidget::view() {
    // Works from the active screen, not from an instance, so it can be called at any time; on
    // another screen the marker is not found and the view is empty.
    lv_obj_t *screen = lv_scr_act();
    const State *s = screen == nullptr ? nullptr
                                       : static_cast<const State *>(lv_obj_get_event_user_data(screen, onRootMarker));
    if (s == nullptr) {
        return View{};
    }
    // Filled by position, so the order has to follow the fields of View. The last value tells
    // whether the count-down is running.
    return View{s->arc, s->failedImg, s->nameLabel, s->statusLabel, s->button, s->stopBox, s->countDownTimer != nullptr};
}
