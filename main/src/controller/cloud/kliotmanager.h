// The single sink of telemetry and attributes for the cloud link: change-filtered queues flushed by the
// watchdog, and immediate publishes for state changes. The MQTT worker that carries the publishes is plugged
// in through KLIotPublisher; without one (or while not connected) every publish fails and the queues keep
// their latest values for the next pass.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Connection state of the MQTT link, and the cloud's acknowledgement of the last telemetry.
extern std::atomic<bool> g_IotIsConnected;
extern std::atomic<bool> g_IotTelemetryAcked;

// What the MQTT worker offers the manager: publish one serialised object; true when it went out.
class KLIotPublisher {
public:
    virtual ~KLIotPublisher() = default;
    virtual bool telemetry_publish(const QString &payload, const QString &msgId) = 0;
    virtual bool attributes_publish(const QString &payload) = 0;
};

class KLIotManager : public QObject {
    Q_OBJECT
public:
    static KLIotManager *getInstance();

    // The MQTT worker; null while there is none. The caller keeps ownership.
    void setPublisher(KLIotPublisher *publisher);
    // Milliseconds since the epoch; replaced by tests to step time.
    void setClock(std::function<int64_t()> clock);
    // Which file tells a camera is present (a device path; "/dev/video0" by default).
    void setVideoDevicePath(const QString &devicePath);
    // Empties every queue and cache and forgets the pacing (tests).
    void reset();

    void addTelemetryToQueue(const QString &key, const QString &value);
    void addTelemetryToQueue(const QString &key, const int &value);
    void addTelemetryToQueue(const QString &key, const double &value);
    void addTelemetryToQueue(const QString &key, const float &value);
    void addAttributesToQueue(const QString &key, const QString &value);
    void addAttributesToQueue(const QString &key, const int &value);
    void addAttributesToQueue(const QString &key, const double &value);
    void addAttributesToQueue(const QString &key, const float &value);

    bool checkTelemetryIsChanged(const QString &key, const QString &value);
    bool checkTelemetryIsChanged(const QString &key, const int &value);
    bool checkTelemetryIsChanged(const QString &key, const double &value);
    bool checkTelemetryIsChanged(const QString &key, const float &value);
    bool checkAttributesIsChanged(const QString &key, const QString &value);
    bool checkAttributesIsChanged(const QString &key, const int &value);
    bool checkAttributesIsChanged(const QString &key, const double &value);
    bool checkAttributesIsChanged(const QString &key, const float &value);

    bool publishTelemetry(const QJsonObject &object);
    bool publishAttributes(const QJsonObject &object);
    bool publishTelemetryIndependentOfQueue(const QJsonObject &object);
    bool publishAttributesIndependentOfQueue(const QJsonObject &object);

    // The flush, run by the watchdog on every pass.
    void updateChangingAttributesAndTelemetry();

    template <class T>
    struct Channel {
        QMap<QString, T> queue;
        QMap<QString, T> cache;
    };
    struct Kind {
        Channel<double> doubles;
        Channel<QString> texts;
        Channel<int> ints;
        Channel<float> floats;
    };

private:
    KLIotManager() = default;

    bool publishTelemetryLocked(const QJsonObject &object);
    bool publishAttributesLocked(const QJsonObject &object);
    static void dropKeys(Kind &kind, const QJsonObject &object);
    static QJsonObject changedObject(Kind &kind);
    static void commit(Kind &kind);

    // One lock over the sixteen maps, the pacing and the publisher; a flush holds it from start to end.
    std::recursive_mutex m_lock;
    Kind m_telemetry;
    Kind m_attributes;
    int m_lastMachineStatus = 0;
    int m_lastPrintStatus = 0;
    int64_t m_lastTelemetryMs = 0;
    KLIotPublisher *m_publisher = nullptr;
    std::function<int64_t()> m_clock;
    QString m_videoDevicePath = "/dev/video0";
};
