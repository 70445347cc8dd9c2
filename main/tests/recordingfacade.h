// A stand-in for the print facade above the cloud link: records each call as "name arguments", in order. A
// download failure also reaches the installed facade when passOnFailures is set (which reports it to the cloud).
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

#include "cloud/iotfacade.h"
#include "cloud/kliotmanager.h"

class RecordingFacade : public IotFacade {
public:
    explicit RecordingFacade(bool passOnFailures = false) : m_passOnFailures(passOnFailures) {}

    void setPrintId(const QString &printId) override { add("setPrintId " + printId); }
    void setToken(const QString &token) override { add("setToken " + token); }
    void stopPrint() override { add("stopPrint"); }
    void pausePrint() override { add("pausePrint"); }
    void rebootDevice() override { add("rebootDevice"); }
    void setBottomExposureLayer(int layers) override { add("setBottomExposureLayer " + QString::number(layers)); }
    void setInitExposure(int seconds) override { add("setInitExposure " + QString::number(seconds)); }
    void setPrintExposure(double seconds) override { add("setPrintExposure " + QString::number(seconds)); }
    void setDelayLight(int seconds) override { add("setDelayLight " + QString::number(seconds)); }
    void setEleSpeed(int speed) override { add("setEleSpeed " + QString::number(speed)); }
    void setPrintHeight(int height) override { add("setPrintHeight " + QString::number(height)); }
    void downloadFailed(int errorCode) override {
        add("downloadFailed " + QString::number(errorCode));
        if (m_passOnFailures) {
            KLIotManager::installedFacade().downloadFailed(errorCode);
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
    std::mutex m_lock;
    QStringList m_calls;
};
