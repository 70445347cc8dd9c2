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

    // The account page: the owner with a sign-out button and the two shared members with delete buttons,
    // sized in proportion to the screen. Nothing shows it: the screen shows the QR page.
    void initBodyShareUser_new(const QVariantMap &info);
    static void select_logout_btn_event_cb(lv_event_t *e);
    static void select_leftdel_btn_event_cb(lv_event_t *e);
    static void select_rightdel_btn_event_cb(lv_event_t *e);

    // One shared member's place on the account page.
    struct MemberSlot {
        lv_obj_t *picture = nullptr;
        lv_obj_t *name = nullptr;
        lv_obj_t *del = nullptr;
    };
    const MemberSlot &memberSlot(int i) const { return m_members[i]; }
    lv_obj_t *logoutButton() const { return m_logout; }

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
    lv_obj_t *m_logout = nullptr;
    MemberSlot m_members[2];

    lv_obj_t *accountButton(lv_obj_t *parent, const char *key, lv_event_cb_t clicked);
    void buildMemberSlot(lv_obj_t *parent, int i, const QVariantMap &info, int width, lv_event_cb_t del);
    void memberRemoved(int i);
    static bool accountClick(lv_event_t *e, const char *signature);
};
