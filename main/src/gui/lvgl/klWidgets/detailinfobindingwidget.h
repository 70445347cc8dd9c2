// Screen 22: the QR code that binds this printer to a cloud account, and the watch for a new login token
// that has the account's users fetched again.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "basicwidget.h"
#include "ui_header.h"

// Account-information deliveries received since the binding screen last built its body.
extern int resolveSum;

// The text of the binding QR code: device name, a line feed, the Wi-Fi MAC address without colons.
class QRCode : public QObject {
    Q_OBJECT
public:
    explicit QRCode(QObject *parent = nullptr);
    QString getQRcodeString();
    static QString getExportSn();

private:
    QString m_MacAddr;
    QString m_deviceName;
    QString m_codeString;
};

class DetailInfoBindingWidget : public BasicWidget {
    Q_OBJECT
public:
    DetailInfoBindingWidget(short w, short h, lv_obj_t *parent = nullptr);
    ~DetailInfoBindingWidget() override;

    void initHeader();
    void initBody();
    void initBodyQrCode();

    static void ui_state_check_handler(lv_timer_t *timer);
    static void return_event_cb(lv_event_t *e);

    QString codeString() const { return m_codeString; }
    lv_obj_t *qrCode() const { return m_qr; }

    // What a token change starts (the user-information fetch); tests count it instead.
    static void setUserFetchForTests(std::function<void()> fetch);

public slots:
    void receiveShareInfo(QVariantMap userInfo);

private:
    UiHeader m_header;
    short m_w = 0;
    short m_h = 0;
    QString m_codeString;
    lv_obj_t *m_qr = nullptr;
};
