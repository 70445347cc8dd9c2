#include "printcuswidget.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <unistd.h>

#include "cuslangmanager.h"
#include "customcontrols.h"
#include "devroot.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "printfiledata.h"
#include "printformats.h"
#include "printscreenparts.h"
#include "printuipoll.h"
#include "ui_theme.h"
#include "uiglobals.h"
#include "usercustominfo.h"

PrintPageData printCusPageData = [] {
    PrintPageData d;
    d.remainTimeText = "00h00m";
    return d;
}();

using printscreen::closeBox;
using printscreen::fromButton;
using printscreen::openBox;
using printscreen::trKey;

namespace {

int curPrintState = 0;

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
};
Handles h;

// Overlays live on the top layer and may outlive the screen (the please-wait overlay does).
lv_obj_t *loadingOverlay = nullptr;
lv_obj_t *pleaseWaitOverlay = nullptr;
lv_obj_t *paraBox = nullptr;
lv_obj_t *oneBtnBox = nullptr;
lv_obj_t *stopBox = nullptr;

const char kUiConfig[] = "/usr/bin/Tessaron/TORVE_UIConfig.ini";

void closeWaiting(lv_obj_t *&overlay) {
    if (overlay != nullptr) {
        lv_waiting_label_close(overlay, true);
        overlay = nullptr;
    }
}

// The one-button box of the finish, maintenance and alarm notices: never a second one.
void openNotice(const char *textKey) {
    if (oneBtnBox == nullptr) {
        oneBtnBox = openBox(textKey, {"prntPageOk"}, PrintCusWidget::select_print_msgbox_event_cb);
    }
}

void setIcon(lv_obj_t *btn, const char *src) {
    lv_obj_t *holder = btn ? lv_obj_get_child(btn, 0) : nullptr;
    lv_obj_t *img = holder ? lv_obj_get_child(holder, 0) : nullptr;
    if (img != nullptr) {
        lv_img_set_src(img, src);
    }
}

void setPressedLook(lv_obj_t *btn, lv_event_code_t code, const char *pressed, const char *released) {
    const bool down = code == LV_EVENT_PRESSED;
    setIcon(btn, down ? pressed : released);
    lv_obj_set_style_bg_color(btn, lv_color_hex(down ? 0x17CC5F : 0x24272C), 0);
}

bool printBusy() {
    const int s = KLController::getPrintFileState();
    return s == 1 || s == 5 || s == 6;
}

// Maintenance due after a completed print: the notice comes once, until the maintenance screen lowers the
// key again. False when nothing was shown.
bool maintenanceNotice() {
    if (!g_maintainStatus) {
        return false;
    }
    const QString path = QString::fromStdString(devroot::path(kUiConfig));
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        qDebug() << "config file open fail";
        return false;
    }
    bool shown = false;
    {
        QSettings settings(path, QSettings::IniFormat);
        if (!settings.value("currentMaintainPopup", false).toBool() && oneBtnBox == nullptr) {
            settings.setValue("currentMaintainPopup", true);
            settings.sync();
            openNotice("prntPageDevUseLongerTimePleCheck");
            shown = true;
        }
    }
    file.flush();
    fsync(file.handle());
    file.close();
    return shown;
}

void endActions() {
    closeWaiting(pleaseWaitOverlay);
    PrintCusWidget::printStopStateWidgetStyle();
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
}

}  // namespace

PrintCusWidget::PrintCusWidget(short w, short hgt, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, hgt, false);
    curPrintState = 0;
    h = Handles();
    m_header = new UiHeader();

    QString name = QString::fromStdString(getSlectFileName());
    const int type = KLController::getPrintFileType();
    const bool remote = type == 1 || type == 2;
    if (remote) {
        name = name.split("/").last();
    }
    printCusPageData.fileName = name;
    qDebug() << "current file name :" << name << printPageBegin;
    KLController::setPrintFileName(name);

    const bool fresh = !printPageBegin;
    bool selected = true;
    if (fresh) {
        printCusPageData.usedVolumeText.clear();
        printCusPageData.remainTimeText = "00h00m";
        printCusPageData.errorText.clear();
        printCusPageData.curLayer = 0;
        printCusPageData.totalLayer = 0;
        const std::string path = devroot::path(("/mnt/UDISK/" + name).toStdString());
        selected = KLController::selectPrintFile(path, !remote);
        if (selected && !QFileInfo::exists(QString::fromStdString(path))) {
            // A job for a file that is gone would never report: no job, and the error shown now.
            KLController::quitPrint();
            selected = false;
        }
    }
    initBody();
    initHeader();
    qDebug() << "g_printStatus:" << KLController::getPrintFileState();

    if (fresh && !selected) {
        // No job was made (not a print file, or the file is gone): nothing will report, so say so now.
        parseErrorMsgSlot(QString());
    } else if (fresh && !remote) {
        editPrintFileData([](PrintFileData &d) {
            d.UsedVolume = 0;
            d.CurrentLayer = 0;
        });
        closeWaiting(loadingOverlay);
        loadingOverlay = lv_waiting_label_custom(nullptr, g_isHorizontal, "loading...", "S:waiting.gif");
    } else if (!fresh && printui::parseResultShown()) {
        initChangedPrintMsgTxt();
    }
    if (!fresh && !printCusPageData.errorText.isEmpty()) {
        parseErrorMsgSlot(printCusPageData.errorText);
    }
    printPageBegin = 1;
    m_timer = lv_timer_create(ui_state_check_handler, 50, nullptr);
}

PrintCusWidget::~PrintCusWidget() {
    if (m_timer != nullptr) {
        lv_timer_pause(m_timer);
        lv_timer_del(m_timer);
    }
    closeBox(paraBox);
    closeBox(oneBtnBox);
    closeBox(stopBox);
    closeWaiting(loadingOverlay);
    h = Handles();
    delete m_header;
}

PrintCusWidget::View PrintCusWidget::view() {
    return View{h.startBtn,   h.stopBtn,        h.setBtn,        h.volumeLabel,    h.remainLabel, h.usedTimeLabel,
                h.percentLabel, h.layerLabel, h.thicknessLabel, h.errorLabel, h.bar,          loadingOverlay,
                pleaseWaitOverlay, paraBox,   oneBtnBox,        stopBox};
}

void PrintCusWidget::initHeader() {
    m_header->init(m_root, return_event_cb, printCusPageData.fileName.toStdString(), "");
    if (printBusy()) {
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
    } else {
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
    }
}

void PrintCusWidget::initBody() {
    const int headH = ui_get_header_height(m_height, g_isHorizontal);
    const int bodyH = m_height - headH;
    const int gap = (m_width / 8) * 20 / 100;
    const int leftW = (m_width / 8) * 222 / 100;

    lv_obj_t *body = printscreen::body(m_root, m_width, m_height, headH);
    lv_obj_t *left = printscreen::area(body, leftW, bodyH);
    lv_obj_align(left, LV_ALIGN_LEFT_MID, 0, 0);
    lv_obj_set_flex_flow(left, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(left, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    buildButtons(left, leftW - 2 * gap, (bodyH - 4 * gap) / 3);

    lv_obj_t *right = printscreen::area(body, m_width - leftW, bodyH);
    lv_obj_align(right, LV_ALIGN_RIGHT_MID, 0, 0);
    buildPanel(right, m_width - leftW, bodyH);
}

void PrintCusWidget::buildButtons(lv_obj_t *column, int btnW, int btnH) {
    const int iconSize = g_isHorizontal ? 67 : btnW * 68 / 100;
    const struct {
        lv_obj_t **handle;
        const char *img;
        lv_event_cb_t click;
        lv_event_cb_t pressRelease;
    } buttons[] = {
        {&h.startBtn, "S:printStartIcon_unchecked.png", startBtn_event_callback_print_cb, startBtn_event_pre_rel_print_cb},
        {&h.stopBtn, "S:printStopIcon_unchecked.png", stopBtn_event_callback_print_cb, stopBtn_event_pre_rel_print_cb},
        {&h.setBtn, "S:printSetParaIcon_unchecked.png", setBtn_event_callback_print_cb, setBtn_event_pre_rel_print_cb},
    };
    for (const auto &b : buttons) {
        lv_obj_t *btn = lv_btn_create(column);
        lv_obj_set_size(btn, static_cast<lv_coord_t>(btnW), static_cast<lv_coord_t>(btnH));
        lv_button_custom(btn, btnW, std::min(iconSize, std::min(btnW, btnH)), 0, nullptr, 1, b.img, 0);
        lv_obj_set_style_radius(btn, 2, 0);
        lv_obj_set_style_border_width(btn, 0, 0);
        lv_obj_set_style_shadow_width(btn, 0, 0);
        lv_obj_add_event_cb(btn, b.click, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, b.pressRelease, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, b.pressRelease, LV_EVENT_RELEASED, nullptr);
        *b.handle = btn;
    }
    setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    // Back from the parameter list during a print: the buttons as the print stands.
    if (printPageBegin) {
        const int s = KLController::getPrintFileState();
        if (s == 1) {
            curPrintState = 1;
            printStartStateWidgetStyle();
        } else if (s == 5) {
            curPrintState = 5;
            printPausedStateWidgetStyle();
        }
    }
}

void PrintCusWidget::buildPanel(lv_obj_t *column, int columnW, int columnH) {
    const auto label = [](lv_obj_t *parent, const QString &text) {
        lv_obj_t *l = lv_label_create(parent);
        lv_obj_add_style(l, &ui_theme_style[3], 0);
        lv_label_set_text(l, text.toUtf8().constData());
        return l;
    };
    lv_obj_t *box = lv_obj_create(column);
    lv_obj_remove_style_all(box);
    const int boxW = std::min(218, columnW - 4);
    const int boxH = std::min(170, columnH - 40);
    lv_obj_set_size(box, static_cast<lv_coord_t>(boxW), static_cast<lv_coord_t>(boxH));
    lv_obj_align(box, LV_ALIGN_TOP_MID, 0, 2);
    lv_obj_set_style_radius(box, 13, 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(box, 1, 0);
    lv_obj_set_style_border_color(box, lv_color_hex(0x576373), 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    h.preview = lv_img_create(box);
    lv_obj_align(h.preview, LV_ALIGN_TOP_MID, 0, 10);
    h.volumeLabel = label(box, printCusPageData.usedVolumeText);
    lv_obj_align(h.volumeLabel, LV_ALIGN_TOP_LEFT, 6, 4);
    h.errorLabel = label(box, "");
    lv_obj_set_width(h.errorLabel, static_cast<lv_coord_t>(boxW - 8));
    lv_label_set_long_mode(h.errorLabel, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_color(h.errorLabel, lv_color_hex(0xFF0000), 0);
    lv_obj_center(h.errorLabel);
    lv_obj_add_flag(h.errorLabel, LV_OBJ_FLAG_HIDDEN);

    lv_obj_t *row = lv_obj_create(box);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, static_cast<lv_coord_t>(boxW - 4), 30);
    lv_obj_align(row, LV_ALIGN_BOTTOM_MID, 0, -2);
    lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    h.usedTimeLabel = label(row, printCusPageData.remainTimeText);
    lv_obj_align(h.usedTimeLabel, LV_ALIGN_TOP_LEFT, 4, 0);
    h.percentLabel = label(row, "0.0%");
    lv_obj_set_style_text_color(h.percentLabel, lv_color_hex(0x42BDD8), 0);
    lv_obj_align(h.percentLabel, LV_ALIGN_TOP_MID, 0, 0);
    h.remainLabel = label(row, printCusPageData.remainTimeText);
    lv_obj_align(h.remainLabel, LV_ALIGN_TOP_RIGHT, -4, 0);
    h.bar = lv_bar_create(row);
    lv_obj_set_size(h.bar, std::min<lv_coord_t>(160, static_cast<lv_coord_t>(boxW - 20)), 10);
    lv_bar_set_range(h.bar, 0, 100);
    lv_bar_set_value(h.bar, 0, LV_ANIM_OFF);
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(h.bar, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_align(h.bar, LV_ALIGN_BOTTOM_MID, 0, 0);

    lv_obj_t *text = lv_obj_create(column);
    lv_obj_remove_style_all(text);
    lv_obj_set_size(text, static_cast<lv_coord_t>(columnW), static_cast<lv_coord_t>(std::max(30, columnH - boxH - 8)));
    lv_obj_align(text, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_set_flex_flow(text, g_isHorizontal ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(text, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_clear_flag(text, LV_OBJ_FLAG_SCROLLABLE);
    const QString thickness = QString::fromStdString(trKey("prntPageThickness")) + ":" +
                              QString::number(double(printCusPageData.layerThickness), 'f', 2) + "mm";
    h.thicknessLabel = label(text, thickness);
    h.layerLabel = label(text, QString::fromStdString(trKey("prntPageLayerSum")) + ":" +
                                   printformat::layers(printCusPageData.curLayer, printCusPageData.totalLayer));
}

void PrintCusWidget::setPrintBottonEnableAndOpa(lv_obj_t *btn, unsigned char opa, bool enabled) {
    if (btn == nullptr) {
        return;
    }
    if (enabled) {
        lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);
    }
    lv_obj_set_style_bg_opa(btn, opa, 0);
    lv_obj_set_style_img_opa(btn, opa, 0);
    lv_obj_t *holder = lv_obj_get_child(btn, 0);
    if (holder != nullptr && lv_obj_get_child(holder, 0) != nullptr) {
        lv_obj_set_style_img_opa(lv_obj_get_child(holder, 0), opa, 0);
    }
}

void PrintCusWidget::printStartStateWidgetStyle() {
    setIcon(h.startBtn, "S:printPauseIcon_unchecked.png");
    setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
}

void PrintCusWidget::printPausedStateWidgetStyle() {
    setIcon(h.startBtn, "S:printStartIcon_unchecked.png");
    setPrintBottonEnableAndOpa(h.stopBtn, curPrintState == 6 ? 153 : 255, curPrintState != 6);
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
}

void PrintCusWidget::printStopStateWidgetStyle() {
    setIcon(h.startBtn, "S:printStartIcon_unchecked.png");
    setPrintBottonEnableAndOpa(h.startBtn, 153, false);
    setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    setPrintBottonEnableAndOpa(h.setBtn, 153, false);
}

void PrintCusWidget::currentPrintStateSetting(int state) {
    qDebug() << "static void PrintCusWidget::currentPrintStateSetting(int)";
    if (state < 0 || state > 7) {
        qDebug() << "error print state! state is" << state;
        return;
    }
    curPrintState = state;
    switch (state) {
    case 1:
        closeWaiting(pleaseWaitOverlay);
        printStartStateWidgetStyle();
        break;
    case 2:
        if (!maintenanceNotice()) {
            openNotice("prntPagePrintFin");
        }
        endActions();
        break;
    case 3:
    case 4:
        endActions();
        break;
    case 5:
        printPausedStateWidgetStyle();
        closeWaiting(pleaseWaitOverlay);
        break;
    case 6:
    case 7:
        if (pleaseWaitOverlay == nullptr) {
            pleaseWaitOverlay =
                lv_waiting_label_custom(nullptr, g_isHorizontal, trKey("prntPagePleWait").c_str(), "S:waiting.gif");
        }
        break;
    default:
        break;
    }
}

void PrintCusWidget::ui_state_check_handler(lv_timer_t *timer) {
    if (BasicWidget::get_currWidget() != EN_WIDGET_CUS_PRINT) {
        return;
    }
    lv_timer_pause(timer);
    printui::AlarmSwitches switches;
    switches.liquid = g_userCustomInfo.isCustom && g_userCustomInfo.liquidStatusTip;
    switches.temperature = g_userCustomInfo.isCustom && g_userCustomInfo.tempCheckTip;
    switches.feedBack = g_userCustomInfo.isCustom && g_userCustomInfo.feedBackTip;
    const printui::Changes c = printui::take(switches);
    if (c.error) {
        closeWaiting(loadingOverlay);
        parseErrorMsgSlot(c.errorMessage);
    }
    if (c.status) {
        currentPrintStateSetting(c.printStatus);
    }
    if (c.layer) {
        printCusPageData.curLayer = static_cast<quint16>(c.currentLayer);
        currentPrintLayerSetting();
    }
    if (c.totalVolume) {
        currentPrintUsedVolume(c.totalVolumeMl);
    }
    if (c.usedVolume) {
        currentPrintUsedVolume(c.usedVolumeMl);
    }
    if (c.remainingTime) {
        currentPrintRemainTimeSetting(c.remainingMs);
        currentPrintUserTimerSetting(readPrintFileData().PrintUsedTime);
    }
    if (c.parseSucceeded) {
        closeWaiting(loadingOverlay);
        const int type = KLController::getPrintFileType();
        if (type == 1 || type == 2) {
            KLController::selectFileParaData();
        } else if (paraBox == nullptr) {
            paraBox = openBox("prntPageSecUsePara", {"prntPageFilePara", "prntPageDevPara"},
                              select_para_msgbox_event_cb);
        }
        initChangedPrintMsgTxt();
    }
    if (c.liquidAlarm) {
        qDebug() << "pPrintUiData->sigLiquidStatus is " << c.liquidAlarm;
        liquidLevelCheckTimeout();
    }
    if (c.tempAlarm) {
        tempCheckTimeout();
    }
    if (c.feedBackAlarm) {
        feedBackCheckTimeout();
    }
    lv_timer_resume(timer);
}

void PrintCusWidget::initChangedPrintMsgTxt() {
    if (!KLController::getFileParseResult()) {
        qDebug() << "remote print getFileParseResult = " << false;
        return;
    }
    printCusPageData.previewImgPath = "S:../FrontImag.png";
    if (h.preview != nullptr) {
        lv_obj_img_png_set_zoom(h.preview, "S:../FrontImag.png", 136, 190);
    }
    const QString thickness = KLController::getLayerThickness();
    printCusPageData.layerThickness = thickness.toFloat();
    qDebug() << "layer = " << thickness << printCusPageData.layerThickness;
    currentLayerThicknessSet();
    printCusPageData.totalLayer = static_cast<quint16>(KLController::getLayerCount());
    printCusPageData.curLayer = static_cast<quint16>(KLController::getCurrentLayerNum());
    currentPrintLayerSetting();
    currentPrintRemainTimeSetting(KLController::getPrintRemainingTime());
    currentPrintUserTimerSetting(readPrintFileData().PrintUsedTime);
    if (h.volumeLabel != nullptr) {
        lv_label_set_text(h.volumeLabel, printCusPageData.usedVolumeText.toUtf8().constData());
    }
}

void PrintCusWidget::currentLayerThicknessSet() {
    if (h.thicknessLabel != nullptr) {
        const QString text = QString::fromStdString(trKey("prntPageThickness")) + ":" +
                             printformat::thickness(printCusPageData.layerThickness);
        lv_label_set_text(h.thicknessLabel, text.toUtf8().constData());
    }
}

void PrintCusWidget::currentPrintLayerSetting() {
    const int cur = printCusPageData.curLayer;
    const int total = printCusPageData.totalLayer;
    if (h.layerLabel != nullptr) {
        const QString text = QString::fromStdString(trKey("prntPageLayerSum")) + ":" + printformat::layers(cur, total);
        lv_label_set_text(h.layerLabel, text.toUtf8().constData());
    }
    if (h.bar != nullptr) {
        lv_bar_set_value(h.bar, printformat::barValue(cur, total), cur == 0 ? LV_ANIM_ON : LV_ANIM_OFF);
    }
    if (h.percentLabel != nullptr) {
        lv_label_set_text(h.percentLabel, printformat::percentage(cur, total).toUtf8().constData());
    }
}

void PrintCusWidget::currentPrintUsedVolume(float volume) {
    printCusPageData.usedVolumeText = printformat::volume(volume);
    if (h.volumeLabel != nullptr) {
        lv_label_set_text(h.volumeLabel, printCusPageData.usedVolumeText.toUtf8().constData());
    }
}

void PrintCusWidget::currentPrintRemainTimeSetting(double milliseconds) {
    printCusPageData.remainTimeText = printformat::remainingTime(milliseconds, true);
    if (h.remainLabel != nullptr) {
        lv_label_set_text(h.remainLabel, printCusPageData.remainTimeText.toUtf8().constData());
    }
}

void PrintCusWidget::currentPrintUserTimerSetting(double seconds) {
    const QString text = printformat::usedTime(seconds);
    qDebug() << "strTime:" << text;
    if (h.usedTimeLabel != nullptr) {
        lv_label_set_text(h.usedTimeLabel, text.toUtf8().constData());
    }
}

void PrintCusWidget::parseErrorMsgSlot(const QString &text) {
    qDebug() << "static void PrintCusWidget::parseErrorMsgSlot(QString)";
    closeWaiting(loadingOverlay);
    // A job that could not even open its file reports no words of its own.
    printCusPageData.errorText = text.isEmpty() ? g_curLangManager.text("prntListNoFindModel") : text;
    if (h.errorLabel != nullptr) {
        lv_label_set_text(h.errorLabel, printCusPageData.errorText.toUtf8().constData());
        lv_obj_clear_flag(h.errorLabel, LV_OBJ_FLAG_HIDDEN);
    }
    UiHeader::setHeadReturnEnableAndOpa(nullptr, 255, true);
    setPrintBottonEnableAndOpa(h.startBtn, 153, false);
    setPrintBottonEnableAndOpa(h.stopBtn, 153, false);
    setPrintBottonEnableAndOpa(h.setBtn, 153, false);
}

void PrintCusWidget::liquidLevelCheckTimeout() { openNotice("prntPageCheckLiquid"); }
void PrintCusWidget::tempCheckTimeout() { openNotice("prntPageCheckTemp"); }
void PrintCusWidget::feedBackCheckTimeout() { openNotice("prntPageCheckFeedBack"); }

void PrintCusWidget::return_event_cb(lv_event_t *) {
    KLController::setPrintFileName("");
    KLController::quitPrint();
    printPageBegin = 0;
    KLController::setPrintFileState(PRINT_FILE_STATUS_COMPLETE);
    set_sendSigType(EN_UI_EVENT_RETURN);
    send_sig_to_app();
}

void PrintCusWidget::startBtn_event_callback_print_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    if (!getReleaseCoordExistCom(btn)) {
        return;
    }
    setPrintBottonEnableAndOpa(btn, 255, false);
    if (curPrintState == 1) {
        qDebug() << "print Pause................................................";
        curPrintState = 6;
        printPausedStateWidgetStyle();
        KLController::pausePrint();
    } else {
        qDebug() << "print Start or Continue................................................";
        curPrintState = 1;
        printStartStateWidgetStyle();
        KLController::startPrint();
    }
    setPrintBottonEnableAndOpa(btn, 255, true);
}

void PrintCusWidget::stopBtn_event_callback_print_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e)) || stopBox != nullptr) {
        return;
    }
    stopBox = openBox("prntPageCfmStopPrint", {"prntPageCfm", "prntPageCancel"}, select_stop_msgbox_event_cb);
}

void PrintCusWidget::setBtn_event_callback_print_cb(lv_event_t *e) {
    if (!getReleaseCoordExistCom(lv_event_get_target(e))) {
        return;
    }
    qDebug() << "para Set.................................................";
    set_sendSigType(EN_UI_EVENT_SHOW);
    set_nextWidget(EN_WIDGET_PRINT_CUSTOM_PARA_SET);
    send_sig_to_app();
}

void PrintCusWidget::startBtn_event_pre_rel_print_cb(lv_event_t *e) {
    const bool pause = curPrintState == 1;
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e),
                   pause ? "S:printPauseIcon_checked.png" : "S:printStartIcon_checked.png",
                   pause ? "S:printPauseIcon_unchecked.png" : "S:printStartIcon_unchecked.png");
}

void PrintCusWidget::stopBtn_event_pre_rel_print_cb(lv_event_t *e) {
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e), "S:printStopIcon_checked.png",
                   "S:printStopIcon_unchecked.png");
}

void PrintCusWidget::setBtn_event_pre_rel_print_cb(lv_event_t *e) {
    setPressedLook(lv_event_get_target(e), lv_event_get_code(e), "S:printSetParaIcon_checked.png",
                   "S:printSetParaIcon_unchecked.png");
}

void PrintCusWidget::select_para_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(paraBox);
    if (id == 0) {
        KLController::selectFileParaData();
    }
    if (printui::parseResultShown()) {
        initChangedPrintMsgTxt();
    }
}

void PrintCusWidget::select_print_msgbox_event_cb(lv_event_t *e) {
    if (fromButton(e)) {
        closeBox(oneBtnBox);
    }
}

void PrintCusWidget::select_stop_msgbox_event_cb(lv_event_t *e) {
    if (!fromButton(e)) {
        return;
    }
    const int id = lv_msgbox_custom_get_btn_id();
    closeBox(stopBox);
    if (id == 0) {
        KLController::wantStopPrint();
        qDebug() << "print confirm Stop.................................................";
        printStopStateWidgetStyle();
        UiHeader::setHeadReturnEnableAndOpa(nullptr, 76, false);
        KLController::okStopPrint();
    } else {
        qDebug() << "print cancel Stop.................................................";
        KLController::cancelStopPrint();
    }
}
