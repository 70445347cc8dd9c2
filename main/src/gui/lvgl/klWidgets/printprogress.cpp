/*
 * Drives the print page: selects the file, polls the job for changes and shows them through the
 * labels, buttons and boxes that h and o point to. The calls run begin, then finish, which starts
 * the poll timer, and closeOnLeave at the end. printPageBegin tells a fresh print from a return to
 * one already selected; on a return the file is not selected again and the texts kept in page are
 * used. In each tick ui_state_check takes the changes and passes them to the handlers, which keep
 * in page what a rebuilt page needs and write to the labels that exist. curPrintState decides what
 * the start button asks for.
 */
#include "klWidgets/printprogress.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <unistd.h>

#include "klWidgets/settingmenuparts.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "devroot.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "print/printfiledata.h"
#include "klWidgets/printformats.h"
#include "klWidgets/printscreenparts.h"
#include "klWidgets/printuipoll.h"
#include "printdoors.h"
#include "ui_theme.h"
#include "ui_header.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

namespace {


// Takes the pointer by reference and empties it, so a second call does nothing and the same
// pointer can hold a new overlay later.
void closeWaiting(lv_obj_t *&overlay) {
    if (overlay != nullptr) {
        lv_waiting_label_close(overlay, true);
        overlay = nullptr;
    }
}

bool remoteType(int type) { return type == 1 || type == 2; }

// A label may be absent, as begin and closeOnLeave empty the handles; the text is then dropped.
// LVGL copies the text, so the temporary bytes need not outlive the call.
void setText(lv_obj_t *label, const QString &text) {
    if (label != nullptr) {
        lv_label_set_text(label, text.toUtf8().constData());
    }
}

// The preview box's error text shows whole: on as many lines as the room above the bed takes (a label of a
// fixed height keeps to it), in smaller letters where the lines are too few.
void showError(lv_obj_t *label, const QString &text) {
    setText(label, text);
    // Drops the font that an earlier error may have been given, so the fitting starts from the
    // style's own font.
    lv_obj_remove_local_style_prop(label, LV_STYLE_TEXT_FONT, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // A label that grows with its content has no height to keep to, so it may take two thirds of
    // its parent: 200 of 300.
    const bool fixed = lv_obj_get_style_height(label, LV_PART_MAIN) != LV_SIZE_CONTENT;
    settingmenu::fitText(label, fixed ? lv_obj_get_height(label) : lv_obj_get_height(lv_obj_get_parent(label)) * 2 / 3);
    lv_obj_clear_flag(label, LV_OBJ_FLAG_HIDDEN);
}

}  // namespace

PrintProgress::PrintProgress(PrintKept &kept, EnumWidget screen, EnumWidget parameterScreen,
                             const char *initialRemainText, bool compactTime, const char *logName)
    : page(kept.page),
      m_kept(kept),
      m_screen(screen),
      m_parameterScreen(parameterScreen),
      m_initialRemainText(initialRemainText),
      m_compactTime(compactTime),
      m_logName(logName) {}

PrintProgress::Overlays PrintProgress::overlays() const {
    Overlays v = o;
    v.pleaseWait = m_kept.pleaseWait;
    return v;
}

// First step of showing the page; its result goes to finish as selected. When the page was already
// begun it answers true without selecting anything, so coming back does not disturb the job.
bool PrintProgress::begin() {
    curPrintState = stateNumber(PrintState::General);
    // Pointers from an earlier build must not be used again; setText and the handlers skip empty
    // ones until the new objects are put in.
    h = Handles();
    QString name = QString::fromStdString(BasicWidget::getSlectFileName());
    const int type = KLController::getPrintFileType();
    if (remoteType(type)) {
        name = name.split("/").last();
    }
    page.fileName = name;
    qCDebug(lcGui) << "current file name :" << name << printPageBegin;
    KLController::setPrintFileName(name);
    if (printPageBegin) {
        return true;
    }
    page.usedVolumeText.clear();
    page.remainTimeText = m_initialRemainText;
    page.errorText.clear();
    page.curLayer = 0;
    page.totalLayer = 0;
    // The machine's parameters until the user picks the file's; remote prints use the file's.
    return KLController::selectPrintFile(devroot::path(("/mnt/UDISK/" + name).toStdString()), !remoteType(type));
}

lv_timer_t *PrintProgress::finish(bool selected, lv_timer_cb_t poll) {
    qCDebug(lcGui) << "g_printStatus:" << KLController::getPrintFileState();
    // Read before printPageBegin is raised below, or no print would count as fresh.
    const bool fresh = !printPageBegin;
    if (fresh && !selected) {
        // No job was made (not a print file, the file is gone, or another owner holds the machine): nothing will
        // report, so say so now.
        const BusyState busy = KLController::getMachineBusyState();
        // Idle or printing leads to an empty text, which parseErrorMsgSlot turns into the no-model
        // message; other busy states say that the machine is busy.
        const bool heldByOther = !isIdle(busy) && busy != BusyState::Printing;
        parseErrorMsgSlot(heldByOther ? g_curLangManager.text("devMachineBusy") : QString());
    } else if (fresh && !remoteType(KLController::getPrintFileType())) {
        editPrintFileData([](PrintFileData &d) {
            d.UsedVolume = 0;
            d.CurrentLayer = 0;
        });
        closeWaiting(o.loading);
        o.loading = lv_waiting_label_custom(nullptr, g_isHorizontal, "loading...", "S:waiting.gif");
    } else if (!fresh && printui::parseResultShown()) {
        // The poll reports changes, so results that came before this build have to be read from
        // the facade here.
        initChangedPrintMsgTxt();
    }
    if (!fresh && !page.errorText.isEmpty()) {
        parseErrorMsgSlot(page.errorText);
    }
    printPageBegin = 1;
    // Runs poll at 50 ms intervals with this object as user data, so the timer must be deleted
    // before the object goes.
    return lv_timer_create(poll, 50, this);
}

// begin set curPrintState to General; here a print that runs or is paused gets its state and
// button look back. While printPageBegin is still down, as in a first build before finish, it does
// nothing.
void PrintProgress::restoreButtons() {
    if (!printPageBegin) {
        return;
    }
    const PrintState s = printStateOf(KLController::getPrintFileState());
    if (s == PrintState::Printing) {
        curPrintState = stateNumber(PrintState::Printing);
        printStartStateWidgetStyle();
    } else if (s == PrintState::Paused) {
        curPrintState = stateNumber(PrintState::Paused);
        printPausedStateWidgetStyle();
    }
}

void PrintProgress::returnButtonByStatus() {
    const bool busy = isRunningOrPaused(printStateOf(KLController::getPrintFileState()));
    UiHeader::setHeadReturnEnableAndOpa(nullptr, busy ? 76 : 255, !busy);
}

// Emptying the handles keeps later calls from writing to deleted labels. The please-wait overlay
// of m_kept is left open, since a pause or stop may still be pending when the page is left.
void PrintProgress::closeOnLeave() {
    closeBox(o.paraBox);
    closeBox(o.oneBtnBox);
    closeBox(o.stopBox);
    closeWaiting(o.loading);
    h = Handles();
}

// One box serves these notices, so a notice is dropped while another is open: liquid and
// temperature alarms in the same tick show the liquid one.
void PrintProgress::notice(const char *textKey) {
    if (o.oneBtnBox == nullptr) {
        o.oneBtnBox = openBox(textKey, {"prntPageOk"}, select_print_msgbox_event_cb, this);
    }
}

// Maintenance due after a completed print: the notice comes once, until the maintenance screen lowers the
// key again. False when nothing was shown.
bool PrintProgress::maintenanceNotice() {
    if (!g_maintainStatus) {
        return false;
    }
    // With a box already open the key is not raised, so the maintenance notice is not used up and
    // can come after a later print.
    if (readUiConfig("currentMaintainPopup", false).toBool() || o.oneBtnBox != nullptr) {
        return false;
    }
    writeUiConfig([](QSettings &s) { s.setValue("currentMaintainPopup", true); });
    notice("prntPageDevUseLongerTimePleCheck");
    return true;
}

// A failed print says so, with the reason the job gave, in a box and in the preview box.
void PrintProgress::failureNotice() {
    const QString failed = g_curLangManager.text("prntPagePrintFailed");
    const QString reason = readPrintFileData().ErrorMessage;
    if (h.errorLabel != nullptr) {
        showError(h.errorLabel, reason.isEmpty() ? failed : failed + ": " + reason);
    }
    if (o.oneBtnBox == nullptr) {
        const QString text = reason.isEmpty() ? failed : failed + "\n" + reason;
        o.oneBtnBox = printscreen::openTextBox(text.toStdString(), {"prntPageOk"}, select_print_msgbox_event_cb, this);
    }
}

void PrintProgress::endActions() {
    closeWaiting(m_kept.pleaseWait);
    printStopStateWidgetStyle();
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

// Clickable flag and opacity are given separately: onStart blocks the button at full opacity,
// while an error also dims it to 153 of 255.
void PrintProgress::setPrintBottonEnableAndOpa(lv_obj_t *btn, unsigned char opa, bool enabled) {
    if (btn == nullptr) {
        return;
    }
    if (enabled) {
        lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_set_style_bg_opa(btn, opa, 0);
    // The icon (inside its holder) and the text label.
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(btn); ++i) {
        lv_obj_t *child = lv_obj_get_child(btn, static_cast<int32_t>(i));
        lv_obj_set_style_text_opa(child, opa, 0);
        if (lv_obj_get_child(child, 0) != nullptr) {
            lv_obj_set_style_img_opa(lv_obj_get_child(child, 0), opa, 0);
        }
    }
}

void PrintProgress::setIcon(lv_obj_t *btn, const char *src) {
    lv_obj_t *holder = btn ? lv_obj_get_child(btn, 0) : nullptr;
    lv_obj_t *img = holder ? lv_obj_get_child(holder, 0) : nullptr;
    if (img != nullptr) {
        lv_img_set_src(img, src);
    }
}

// Acts on a state reported by the poll. A number that is no known state is logged and changes
// nothing; known states without a case of their own are just recorded.
void PrintProgress::currentPrintStateSetting(int state) {
    qCDebug(lcGui) << QString("static void %1::currentPrintStateSetting(int)").arg(m_logName);
    if (!isKnownPrintState(state)) {
        qCWarning(lcGui) << "error print state! state is" << state;
        return;
    }
    // onStart reads this to choose between pausing and starting, so it has to follow the reports.
    curPrintState = state;
    switch (printStateOf(state)) {
    case PrintState::Printing:
        closeWaiting(m_kept.pleaseWait);
        printStartStateWidgetStyle();
        break;
    case PrintState::Complete:
        if (!maintenanceNotice()) {
            notice("prntPagePrintFin");
        }
        endActions();
        break;
    case PrintState::Failed:
        failureNotice();
        endActions();
        break;
    case PrintState::Ended:
        endActions();
        break;
    case PrintState::Paused:
        printPausedStateWidgetStyle();
        closeWaiting(m_kept.pleaseWait);
        break;
    case PrintState::Pausing:
    case PrintState::StopAsked:
        // Put up once for both states; it is closed when Printing, Paused or one of the end states
        // is reported.
        if (m_kept.pleaseWait == nullptr) {
            m_kept.pleaseWait =
                lv_waiting_label_custom(nullptr, g_isHorizontal, trKey("prntPagePleWait").c_str(), "S:waiting.gif");
        }
        break;
    default:
        break;
    }
}

void PrintProgress::ui_state_check(lv_timer_t *timer) {
    // While another screen is shown the changes are not taken, so none is spent on a page that
    // cannot show it.
    if (BasicWidget::get_currWidget() != m_screen) {
        return;
    }
    // Paused so that the timer cannot fire again while the handlers run.
    lv_timer_pause(timer);
    printui::AlarmSwitches switches;
    switches.liquid = g_userCustomInfo.isCustom && g_userCustomInfo.liquidStatusTip;
    switches.temperature = g_userCustomInfo.isCustom && g_userCustomInfo.tempCheckTip;
    switches.feedBack = g_userCustomInfo.isCustom && g_userCustomInfo.feedBackTip;
    const printui::Changes c = printui::take(switches);
    if (c.error) {
        closeWaiting(o.loading);
        parseErrorMsgSlot(c.errorMessage);
    }
    if (c.status) {
        currentPrintStateSetting(c.printStatus);
    }
    if (c.layer) {
        page.curLayer = static_cast<quint16>(c.currentLayer);
        currentPrintLayerSetting();
    }
    if (c.totalVolume) {
        currentPrintUsedVolume(c.totalVolumeMl);
    }
    // Both volumes go to the same label; if one tick brings both, the used volume stays, as it is
    // written second.
    if (c.usedVolume) {
        currentPrintUsedVolume(c.usedVolumeMl);
    }
    if (c.remainingTime) {
        currentPrintRemainTimeSetting(c.remainingMs);
        // The used time has no change flag of its own here and is renewed along with the remaining
        // time.
        currentPrintUserTimerSetting(readPrintFileData().PrintUsedTime);
    }
    if (c.parseSucceeded) {
        closeWaiting(o.loading);
        // Where the user is not asked, the file's parameters are taken at once. Otherwise the box
        // decides, and the machine's parameters selected in begin hold until then.
        if (!asksParameterSource(KLController::getPrintFileType())) {
            KLController::selectFileParaData();
        } else if (o.paraBox == nullptr) {
            o.paraBox = openBox("prntPageSecUsePara", {"prntPageFilePara", "prntPageDevPara"}, select_para_msgbox_event_cb, this);
        }
        initChangedPrintMsgTxt();
    }
    if (c.liquidAlarm) {
        qCDebug(lcGui) << "pPrintUiData->sigLiquidStatus is " << c.liquidAlarm;
        notice("prntPageCheckLiquid");
    }
    if (c.tempAlarm) {
        notice("prntPageCheckTemp");
    }
    if (c.feedBackAlarm) {
        notice("prntPageCheckFeedBack");
    }
    extraTick();
    lv_timer_resume(timer);
}

// Fills page and labels from the facade in one go: after a parse, after the choice of parameters
// and on coming back. Without a good parse result the page stays as it is.
void PrintProgress::initChangedPrintMsgTxt() {
    if (!KLController::getFileParseResult()) {
        qCDebug(lcGui) << "remote print getFileParseResult = " << false;
        return;
    }
    page.previewImgPath = "S:../FrontImag.png";
    if (h.preview != nullptr) {
        // The source first: scaling alone left the box black.
        lv_img_set_src(h.preview, "S:../FrontImag.png");
        lv_obj_img_png_set_zoom(h.preview, "S:../FrontImag.png", h.previewW, h.previewH);
    }
    const QString thickness = KLController::getLayerThickness();
    page.layerThickness = thickness.toFloat();
    qCDebug(lcGui) << "layer = " << thickness << page.layerThickness;
    currentLayerThicknessSet();
    page.totalLayer = static_cast<quint16>(KLController::getLayerCount());
    page.curLayer = static_cast<quint16>(KLController::getCurrentLayerNum());
    currentPrintLayerSetting();
    currentPrintRemainTimeSetting(KLController::getPrintRemainingTime());
    currentPrintUserTimerSetting(readPrintFileData().PrintUsedTime);
    setText(h.volumeLabel, page.usedVolumeText);
}

QString PrintProgress::caption(const char *key) const { return QString::fromStdString(trKey(key)) + ":"; }

void PrintProgress::currentLayerThicknessSet() {
    setText(h.thicknessLabel, caption("prntPageThickness") + printformat::thickness(page.layerThickness));
}

void PrintProgress::currentPrintLayerSetting() {
    const int cur = page.curLayer;
    const int total = page.totalLayer;
    setText(h.layerLabel, caption("prntPageLayerSum") + printformat::layers(cur, total));
    if (h.bar != nullptr) {
        lv_bar_set_value(h.bar, printformat::barValue(cur, total), cur == 0 ? LV_ANIM_ON : LV_ANIM_OFF);
    }
    setText(h.percentLabel, printformat::percentage(cur, total));
}

// The text is kept in page even without a label, so that a rebuilt page can show it.
void PrintProgress::currentPrintUsedVolume(float millilitres) {
    page.usedVolumeText = printformat::volume(millilitres);
    setText(h.volumeLabel, page.usedVolumeText);
}

void PrintProgress::currentPrintRemainTimeSetting(double milliseconds) {
    page.remainTimeText = printformat::remainingTime(milliseconds, m_compactTime);
    setText(h.remainLabel, page.remainTimeText);
}

void PrintProgress::currentPrintUserTimerSetting(double seconds) {
    if (h.usedTimeLabel != nullptr) {
        const QString text = printformat::usedTime(seconds);
        qCDebug(lcGui) << "strTime:" << text;
        setText(h.usedTimeLabel, text);
    }
}

// Shows an error and leaves return as the way out: the start, stop and set buttons are dimmed and
// blocked. The text stays in page.errorText, so finish shows it again on coming back; text may be
// that very string, as finish passes it.
void PrintProgress::parseErrorMsgSlot(const QString &text) {
    closeWaiting(o.loading);
    // A job that could not even open its file reports no words of its own.
    page.errorText = text.isEmpty() ? g_curLangManager.text("prntListNoFindModel") : text;
    qCWarning(lcGui).noquote() << m_logName << "shows the print error:" << page.errorText
                               << (text.isEmpty() ? "(no job made)" : "");
    if (h.errorLabel != nullptr) {
        showError(h.errorLabel, page.errorText);
    }
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
    setPrintBottonEnableAndOpa(h.startBtn, 153, false);
    setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    setPrintBottonEnableAndOpa(h.setBtn, 153, false);
}

void PrintProgress::onStart(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!BasicWidget::getReleaseCoordExistCom(btn)) {
        return;
    }
    setPrintBottonEnableAndOpa(btn, 255, false);
    // The button shows the new state only when the print takes the request (not while it pauses or stops).
    if (printStateOf(curPrintState) == PrintState::Printing) {
        qCDebug(lcGui) << "print Pause................................................";
        if (KLController::pausePrint()) {
            // Set at once, without waiting for the poll, so that another press asks to go on
            // instead of pausing twice.
            curPrintState = stateNumber(PrintState::Pausing);
            printPausedStateWidgetStyle();
        }
    } else {
        qCDebug(lcGui) << "print Start or Continue................................................";
        if (KLController::startPrint()) {
            curPrintState = stateNumber(PrintState::Printing);
            printStartStateWidgetStyle();
        }
    }
    setPrintBottonEnableAndOpa(btn, 255, true);
}

void PrintProgress::onStop(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e)) || o.stopBox != nullptr) {
        return;
    }
    o.stopBox = openBox("prntPageCfmStopPrint", {"prntPageCfm", "prntPageCancel"}, select_stop_msgbox_event_cb, this);
}

void PrintProgress::onParameters(lv_event_t *e) {
    if (!BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    qCDebug(lcGui) << "para Set.................................................";
    // printPageBegin stays raised here, so coming back from the parameter screen continues this
    // page.
    requestShowScreen(m_parameterScreen);
}

void PrintProgress::onReturn() {
    printdoors::leavePrint();
    // Lowered so that the next begin selects its file afresh and empties page.
    printPageBegin = 0;
    requestReturn();
}

void PrintProgress::select_para_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    auto *self = static_cast<PrintProgress *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(self->o.paraBox);
    // Id 0 is the first text, the file's parameters; the other answer leaves the machine's
    // parameters that begin selected.
    if (id == 0) {
        KLController::selectFileParaData();
    }
    // The remaining time depends on the parameters.
    if (printui::parseResultShown()) {
        self->initChangedPrintMsgTxt();
    }
}

void PrintProgress::select_print_msgbox_event_cb(lv_event_t *e) {
    if (fromButton(e)) {
        closeBox(static_cast<PrintProgress *>(lv_event_get_user_data(e))->o.oneBtnBox);
    }
}

void PrintProgress::select_stop_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    auto *self = static_cast<PrintProgress *>(lv_event_get_user_data(e));
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(self->o.stopBox);
    if (id == 0) {
        KLController::wantStopPrint();
        qCDebug(lcGui) << "print confirm Stop.................................................";
        self->printStopStateWidgetStyle();
        // Return stays blocked until the end of the print is reported and endActions opens it
        // again, or an error does.
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
        KLController::okStopPrint();
    } else {
        qCDebug(lcGui) << "print cancel Stop.................................................";
        KLController::cancelStopPrint();
    }
}
