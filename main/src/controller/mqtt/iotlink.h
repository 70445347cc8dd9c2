// The two seams between the MQTT link and the IoT manager that owns it: the manager publishes through the
// worker as a KLIotPublisher, and the worker asks its owner for what the link needs as a KLIotLinkOwner.
#pragma once

#include <QString>

// What the MQTT worker offers the manager: publish one serialised object; true when it went out.
class KLIotPublisher {
public:
    virtual ~KLIotPublisher() = default;
    virtual bool telemetry_publish(const QString &payload, const QString &msgId) = 0;
    virtual bool attributes_publish(const QString &payload) = 0;
};

// What the link asks of the side that owns it, on the worker's and the client's threads: the identity to
// connect with, the attribute set of every connect, and the live stream that follows the link.
class KLIotLinkOwner {
public:
    virtual ~KLIotLinkOwner() = default;
    virtual QString getDeviceName() = 0;
    virtual QString getTbToken() = 0;
    virtual bool publishAllPrintParameter() = 0;
    virtual void startWebrtc() = 0;
    virtual void stopWebrtc() = 0;
};
