// What the device-information screen shows: machine name, serial number, firmware version, company contacts
// and the Wi-Fi IP address.
#pragma once

#include <QObject>
#include <QVariantMap>

class DetailInfo : public QObject {
    Q_OBJECT
public:
    explicit DetailInfo(QObject *parent = nullptr) : QObject(parent) {}
    ~DetailInfo() override = default;

    // Keys "machineName", "strSNUM", "strVersion", "strTel", "strEmail", "strWebsite", "ipAddr".
    QVariantMap getMessage();
};
