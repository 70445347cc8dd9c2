#include "detailinfobindingwidget.h"

#include <QDebug>
#include <QProcess>

#include "cuslangmanager.h"
#include "firstchoice.h"
#include "globalfunc.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "mainwidget.h"
#include "printparamater.h"
#include "ui_theme.h"

int resolveSum = 0;

namespace {

std::function<void()> &userFetch() {
    static std::function<void()> fetch = [] { KLController::getUserConfigFileInfo(); };
    return fetch;
}

}  // namespace

QRCode::QRCode(QObject *parent) : QObject(parent) {}

QString QRCode::getQRcodeString() {
    m_MacAddr = g_MacAddr;
    m_deviceName = getExportDn();
    // Without a "dn" entry the name comes back as a blank: the serial number names the printer then.
    if (m_deviceName.trimmed().isEmpty()) {
        m_deviceName = getExportSn();
    }
    qDebug() << "dn:" << m_deviceName << "m_MacAddr:" << m_MacAddr;
    m_MacAddr.remove(':');
    m_codeString = m_deviceName + "\n" + m_MacAddr;
    return m_codeString;
}

QString QRCode::getExportSn() {
    for (const QString &entry : QProcess::systemEnvironment()) {
        if (entry.startsWith("snum=")) {
            return entry.split('=', Qt::KeepEmptyParts).value(1);
        }
    }
    return QString();
}

void DetailInfoBindingWidget::setUserFetchForTests(std::function<void()> fetch) {
    userFetch() = fetch ? std::move(fetch) : [] { KLController::getUserConfigFileInfo(); };
}

DetailInfoBindingWidget::DetailInfoBindingWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_w = m_width;
    m_h = m_height;
    {
        QRCode code;
        m_codeString = code.getQRcodeString();
    }
    qDebug() << "m_codeString: " << m_codeString;
    initBody();
    initHeader();
    lv_timer_t *timer = lv_timer_create(ui_state_check_handler, 50, nullptr);
    lv_timer_set_repeat_count(timer, -1);
}

DetailInfoBindingWidget::~DetailInfoBindingWidget() {
    qDebug() << "virtual DetailInfoBindingWidget::~DetailInfoBindingWidget()";
}

void DetailInfoBindingWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("bindKLW").toStdString(), "");
}

void DetailInfoBindingWidget::initBody() {
    // The owner flag of the stored account: the screen shows the QR page either way.
    (void)KLController::localUserConfigFile().value("user_en");
    resolveSum = 0;
    initBodyQrCode();
    connect(&controller, &KLController::sigKLWUserBingInfo, this, &DetailInfoBindingWidget::receiveShareInfo);
}

void DetailInfoBindingWidget::initBodyQrCode() {
    const int W = m_w;
    const int H = m_h;
    const int T = m_headerHeight;
    const bool land = g_isHorizontal;
    const int boxW = land ? W * 3 / 4 : W * 4 / 5;
    const int boxH = land ? (H - T) * 3 / 4 : H * 3 / 5;
    const int side = land ? boxW * 2 / 5 : W * 3 / 4;

    lv_obj_t *page = lv_obj_create(m_root);
    lv_obj_remove_style_all(page);
    lv_obj_add_style(page, &ui_theme_style[2], 0);
    lv_obj_add_flag(page, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(page, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(page, LV_ALIGN_TOP_LEFT, 0, T);
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t *box = lv_obj_create(page);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, boxW, boxH);
    lv_obj_center(box);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    m_qr =
        lv_qrcode_create(box, static_cast<lv_coord_t>(side), lv_color_hex(0x000000), lv_color_hex(0xFFFFFF));
    const QByteArray data = m_codeString.toUtf8();
    lv_qrcode_update(m_qr, data.constData(), static_cast<uint32_t>(data.size()));
    lv_obj_align(m_qr, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_style_border_color(m_qr, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_border_width(m_qr, 2, 0);

    lv_obj_t *label = lv_label_create(box);
    lv_obj_add_style(label, &ui_theme_style[3], 0);
    lv_label_set_text(label, g_curLangManager.text("bindUseKLWQRCode").toUtf8().constData());
    lv_obj_set_size(label, boxW, boxH - side - 20);
    lv_obj_align_to(label, m_qr, LV_ALIGN_OUT_BOTTOM_MID, 0, 20);
}

void DetailInfoBindingWidget::ui_state_check_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    if (BasicWidget::get_currWidget() != EN_WIDGET_DETAIL_INFO_BINDING) {
        lv_timer_del(timer);
        return;
    }
    // Taken and cleared in one step: the MQTT thread sets it, and each change is fetched once.
    bool changed = false;
    editPrintParamater([&changed](PrintParamater &p) {
        changed = p.isJwtTokenChange;
        p.isJwtTokenChange = false;
    });
    if (changed) {
        qDebug() << "static void DetailInfoBindingWidget::ui_state_check_handler(lv_timer_t*)"
                 << " g_printParamater.isJwtTokenChange is " << changed;
        userFetch()();
    }
    lv_timer_resume(timer);
}

void DetailInfoBindingWidget::receiveShareInfo(QVariantMap userInfo) {
    Q_UNUSED(userInfo);
    disconnect(&controller, &KLController::sigKLWUserBingInfo, this,
               &DetailInfoBindingWidget::receiveShareInfo);
    qDebug() << "void DetailInfoBindingWidget::receiveShareInfo(QVariantMap)"
             << " reselve sigKLWUserBingInfo, start";
    if (resolveSum == 0) {
        set_sendSigType(EN_UI_EVENT_REFRESH);
        send_sig_to_app();
    }
    ++resolveSum;
    qDebug() << "void DetailInfoBindingWidget::receiveShareInfo(QVariantMap)"
             << " reselve sigKLWUserBingInfo, end";
}

void DetailInfoBindingWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}
