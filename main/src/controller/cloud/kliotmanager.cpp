#include "kliotmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

#include "devroot_qt.h"
#include "printfiledata.h"

std::atomic<bool> g_IotIsConnected{false};
std::atomic<bool> g_IotTelemetryAcked{false};

namespace {

bool differs(const QString &a, const QString &b) { return a != b; }
bool differs(int a, int b) { return a != b; }
bool differs(double a, double b) { return std::fabs(a - b) >= 1e-4; }
bool differs(float a, float b) { return static_cast<double>(std::fabs(a - b)) >= 1e-4; }

template <class T>
bool changed(const KLIotManager::Channel<T> &channel, const QString &key, const T &value) {
    const auto it = channel.cache.constFind(key);
    return it == channel.cache.constEnd() || differs(it.value(), value);
}

template <class T>
void collect(KLIotManager::Channel<T> &channel, QJsonObject &object) {
    for (auto it = channel.queue.constBegin(); it != channel.queue.constEnd(); ++it) {
        if (changed(channel, it.key(), it.value())) {
            object.insert(it.key(), QJsonValue(it.value()));
        }
    }
}

template <class T>
void commitChannel(KLIotManager::Channel<T> &channel) {
    for (auto it = channel.queue.constBegin(); it != channel.queue.constEnd(); ++it) {
        if (changed(channel, it.key(), it.value())) {
            channel.cache.insert(it.key(), it.value());
        }
    }
    channel.queue.clear();
}

QString serialise(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

}  // namespace

KLIotManager *KLIotManager::getInstance() {
    static KLIotManager *instance = new KLIotManager();
    return instance;
}

void KLIotManager::setPublisher(KLIotPublisher *publisher) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_publisher = publisher;
}

void KLIotManager::setClock(std::function<int64_t()> clock) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_clock = std::move(clock);
}

void KLIotManager::setVideoDevicePath(const QString &devicePath) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_videoDevicePath = devicePath;
}

void KLIotManager::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_telemetry = Kind();
    m_attributes = Kind();
    m_lastMachineStatus = 0;
    m_lastPrintStatus = 0;
    m_lastTelemetryMs = 0;
}

#define KL_IOT_ADD(kindMember, fn, T, channel)                              \
    void KLIotManager::fn(const QString &key, const T &value) {              \
        std::lock_guard<std::recursive_mutex> lock(m_lock);                 \
        kindMember.channel.queue.insert(key, value);                        \
    }
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, QString, texts)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, int, ints)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, double, doubles)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, float, floats)
KL_IOT_ADD(m_attributes, addAttributesToQueue, QString, texts)
KL_IOT_ADD(m_attributes, addAttributesToQueue, int, ints)
KL_IOT_ADD(m_attributes, addAttributesToQueue, double, doubles)
KL_IOT_ADD(m_attributes, addAttributesToQueue, float, floats)
#undef KL_IOT_ADD

#define KL_IOT_CHECK(kindMember, fn, T, channel)                            \
    bool KLIotManager::fn(const QString &key, const T &value) {              \
        std::lock_guard<std::recursive_mutex> lock(m_lock);                 \
        return changed(kindMember.channel, key, value);                     \
    }
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, QString, texts)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, int, ints)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, double, doubles)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, float, floats)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, QString, texts)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, int, ints)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, double, doubles)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, float, floats)
#undef KL_IOT_CHECK

bool KLIotManager::publishTelemetryLocked(const QJsonObject &object) {
    const int64_t now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    const int64_t diff = now - m_lastTelemetryMs;
    qDebug() << "diffValue:" << static_cast<qint64>(diff);
    if (m_publisher == nullptr || !g_IotIsConnected || (diff < 30000 && !g_IotTelemetryAcked)) {
        return false;
    }
    m_lastTelemetryMs = now;
    g_IotTelemetryAcked = false;
    return m_publisher->telemetry_publish(serialise(object), QString::number(now));
}

bool KLIotManager::publishAttributesLocked(const QJsonObject &object) {
    if (m_publisher == nullptr || !g_IotIsConnected) {
        return false;
    }
    return m_publisher->attributes_publish(serialise(object));
}

bool KLIotManager::publishTelemetry(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return publishTelemetryLocked(object);
}

bool KLIotManager::publishAttributes(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return publishAttributesLocked(object);
}

void KLIotManager::dropKeys(Kind &kind, const QJsonObject &object) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        kind.doubles.cache.remove(it.key());
        kind.texts.cache.remove(it.key());
        kind.ints.cache.remove(it.key());
        kind.floats.cache.remove(it.key());
    }
}

bool KLIotManager::publishTelemetryIndependentOfQueue(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool ok = publishTelemetryLocked(object);
    if (ok) {
        dropKeys(m_telemetry, object);
    }
    return ok;
}

bool KLIotManager::publishAttributesIndependentOfQueue(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool ok = publishAttributesLocked(object);
    if (ok) {
        dropKeys(m_attributes, object);
    }
    return ok;
}

QJsonObject KLIotManager::changedObject(Kind &kind) {
    // Later types win for a key queued under two of them: double, text, integer, float.
    QJsonObject object;
    collect(kind.doubles, object);
    collect(kind.texts, object);
    collect(kind.ints, object);
    collect(kind.floats, object);
    return object;
}

void KLIotManager::commit(Kind &kind) {
    commitChannel(kind.doubles);
    commitChannel(kind.texts);
    commitChannel(kind.ints);
    commitChannel(kind.floats);
}

void KLIotManager::updateChangingAttributesAndTelemetry() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_attributes.ints.queue.insert("video", QFileInfo::exists(devicePath(m_videoDevicePath)) ? 1 : 0);
    const int machineStatus = g_machineStatus;
    if (machineStatus != m_lastMachineStatus) {
        m_lastMachineStatus = machineStatus;
        m_attributes.ints.queue.insert("machineStatus", machineStatus);
    }
    const int printStatus = g_printStatus;
    if (printStatus != m_lastPrintStatus) {
        m_lastPrintStatus = printStatus;
        m_attributes.ints.queue.insert("state", printStatus);
    }
    const QJsonObject attributes = changedObject(m_attributes);
    const QJsonObject telemetry = changedObject(m_telemetry);
    const bool attributesSent = publishAttributesLocked(attributes);
    const bool telemetrySent = publishTelemetryLocked(telemetry);
    if (attributesSent) {
        commit(m_attributes);
    }
    if (telemetrySent) {
        commit(m_telemetry);
    }
}
