// Factory reset of the stored state: machine parameters back to the factory copy, local print files gone,
// cloud binding, access code and saved Wi-Fi networks forgotten.
#pragma once

#include <QObject>

#define WPA_SUPPLICANT_CONF_PATH "/etc/wifi/wpa_supplicant.conf"

class ResetDevice : public QObject {
    Q_OBJECT
public:
    explicit ResetDevice(QObject *parent = nullptr) : QObject(parent) {}
    ~ResetDevice() override = default;

    void resetTool();
    // Keeps the opening lines of the Wi-Fi station's configuration and drops every saved network.
    void delWifiConfFile();

private:
    void restoreMachineFile();
};
