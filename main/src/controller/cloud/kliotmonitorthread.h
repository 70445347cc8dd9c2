// The cloud-link watchdog thread. Here it only lives and idles at its 10 s period; its work (keeping the MQTT
// link up and the cloud state current) comes with the cloud link.
#pragma once

#include <QThread>

class KLIotMonitorThread : public QThread {
    Q_OBJECT
public:
    explicit KLIotMonitorThread(QObject *parent = nullptr) : QThread(parent) {}

protected:
    void run() override;
};
