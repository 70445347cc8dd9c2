// A stand-in for the MQTT worker that records what the IoT manager publishes.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <vector>

#include "cloud/kliotmanager.h"

class RecordingPublisher : public KLIotPublisher {
public:
    bool telemetry_publish(const QString &payload, const QString &) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_telemetry.push_back(QJsonDocument::fromJson(payload.toUtf8()).object());
        return m_accept;
    }
    bool attributes_publish(const QString &payload) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_attributes.push_back(QJsonDocument::fromJson(payload.toUtf8()).object());
        if (m_accept) {
            m_taken.push_back(m_attributes.back());
        }
        return m_accept;
    }
    std::vector<QJsonObject> attributes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_attributes;
    }
    // Only the attribute publishes that were not refused: what the cloud got.
    std::vector<QJsonObject> attributesTaken() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_taken;
    }
    std::vector<QJsonObject> telemetry() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_telemetry;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_attributes.clear();
        m_taken.clear();
        m_telemetry.clear();
    }
    void setAccept(bool accept) { m_accept = accept; }

private:
    std::mutex m_lock;
    std::vector<QJsonObject> m_attributes;
    std::vector<QJsonObject> m_taken;
    std::vector<QJsonObject> m_telemetry;
    bool m_accept = true;
};

// Text of a JSON object in one line with sorted keys, for comparing in tables.
inline QString compactJson(const QJsonObject &o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
