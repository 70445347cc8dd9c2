// A stand-in for the printer above the cloud link: installed for its life (the printer it replaced again after
// it), it records each call as "name arguments", in order. A download failure also reaches the printer it
// replaced when passOnFailures is set (the facade's, which reports it to the cloud).
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

#include "cloud/cloudprinter.h"

class RecordingCloudPrinter : public CloudPrinter {
public:
    // Installed once every member is made: the link's threads may call at once.
    explicit RecordingCloudPrinter(bool passOnFailures = false) : m_passOnFailures(passOnFailures) {
        m_replaced = CloudPrinter::install(this);
    }
    ~RecordingCloudPrinter() override { CloudPrinter::install(m_replaced); }

    void setPrintId(const QString &printId) override { add("setPrintId " + printId); }
    void setToken(const QString &token) override { add("setToken " + token); }
    bool stopPrint() override {
        add("stopPrint");
        return true;
    }
    bool pausePrint() override {
        add("pausePrint");
        return true;
    }
    void rebootDevice() override { add("rebootDevice"); }
    void setBottomExposureLayer(int layers) override { add("setBottomExposureLayer " + QString::number(layers)); }
    void setInitExposure(int seconds) override { add("setInitExposure " + QString::number(seconds)); }
    void setPrintExposure(double seconds) override { add("setPrintExposure " + QString::number(seconds)); }
    void setDelayLight(int seconds) override { add("setDelayLight " + QString::number(seconds)); }
    void setEleSpeed(int speed) override { add("setEleSpeed " + QString::number(speed)); }
    void setPrintHeight(int height) override { add("setPrintHeight " + QString::number(height)); }
    void downloadFailed(int errorCode) override {
        add("downloadFailed " + QString::number(errorCode));
        if (m_passOnFailures && m_replaced != nullptr) {
            m_replaced->downloadFailed(errorCode);
        }
    }
    void printDownloadedFile(const QString &path, int type) override {
        add(QString("printDownloadedFile %1 %2").arg(path).arg(type));
    }
    void endCloudPrint() override { add("endCloudPrint"); }

    // A deep copy: no data shared with the thread that appends.
    QStringList calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls.join('\n').split('\n', Qt::SkipEmptyParts);
    }

private:
    void add(const QString &call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls << call;
    }

    const bool m_passOnFailures;
    CloudPrinter *m_replaced = nullptr;
    std::mutex m_lock;
    QStringList m_calls;
};
