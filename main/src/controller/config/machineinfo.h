// The board's identity and its service endpoints, from /etc/machine.json over built-in defaults.
#pragma once

#include <QString>

#include <mutex>

class MachineInfo {
public:
    QString name = "qx31";
    QString version = "1.0.0";
    QString appid;
    QString releaseType = "Alpha";
    QString stage;
    QString otaSz = "ota-sz";
    QString otaUrl = "https://ota.tessaron3d.com";
    QString fullPathOtaUrl;
    QString klwHomeUrl = "https://api.tessaron3d.com/";
    QString klwAbroadUrl = "https://api-global.tessaron3d.com/";
    QString klwTestUrl = "http://api-test.tessaron3d.com/";
    QString mqttHomeServerUrl = "mqtt.tessaron3d.com:1883";
    QString mqttAbroadServerUrl = "mqtt-global.tessaron3d.com:1883";
    QString mqttTestServerUrl = "tcp://127.0.0.1:1883";
};

extern MachineInfo g_machineInfo;
// Guards g_machineInfo where it is written after start-up (the firmware check stores its list address).
extern std::mutex g_machineInfoLock;
