// The one object through which the system reaches the cloud link. It holds the cloud identity (config.json),
// registers the printer when there is none, owns the MQTT worker that the watchdog starts, reconnects and
// stops, and is the single sink of telemetry and attributes: change-filtered queues flushed by the watchdog,
// and immediate publishes for state changes. Publishes go through a KLIotPublisher (the MQTT worker); without
// one (or while not connected) every publish fails and the queues keep their latest values for the next pass.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "network/cloudlinkstate.h"
#include "mqtt/iotlink.h"
#include "config/machinestates.h"

class DownLoadManager;
class KLHttpServer;
class QNetworkReply;
class ThreadWorkIOT;

class KLIotManager : public QThread, public KLIotLinkOwner {
    Q_OBJECT
public:
    static KLIotManager *getInstance();

    // Starts the worker when an identity is loaded, else the registration; nothing while the worker has run.
    void connectIotMqtt();
    void reconnectIotMqtt();
    // Stops and destroys the worker (its destructor disconnects the client).
    void disconnectIotMqtt();
    bool getIotThreadState() const;
    bool getIotConnextState() const;
    bool getDeviceExist() const;
    QString getDeviceName() override;
    QString getTbToken() override;
    void startIotWorkThread();
    void updateDeviceExistByJsonFile();

    // Replaces the cloud registration (KLHttpServer::registerDeviceToTb; null: that again). It reports
    // through updateDeviceExist/recvRequestCode before it returns.
    void setRegistrar(std::function<void(const QString &url)> registrar);

    // Time-lapse requests (kliotmanager_lapse.cpp): a page of the video list, queueing a video for
    // the upload (false when no video has the md5), waiting for the upload's first outcome, the upload state.
    void callIot_getFileList(int page, int pageSize, QString &reply);
    bool callIot_uploadFile(QString md5, QString token, QString name);
    bool callIot_uploadFileCheck(QString md5, QString &reply);
    void callIot_getUploadState(QString deviceName, QString md5, QString &reply);
    // The pause between the upload check's looks (200 ms).
    void setUploadCheckStepMs(int ms);

    // Cloud print and firmware (kliotmanager_download.cpp): the URL of a print file or a firmware archive.
    void callPrintCloudPrintFile(const QString &url);
    void callUpgradeFromCloudFile(const QString &url);
    // The wait for the header answer before a download (10 s).
    void setHeaderTimeoutSeconds(int seconds);

    // The MQTT worker; null while there is none. The caller keeps ownership.
    void setPublisher(KLIotPublisher *publisher);
    // Milliseconds since the epoch; replaced by tests to step time.
    void setClock(std::function<int64_t()> clock);
    // Which file tells a camera is present (a device path; "/dev/video0" by default).
    void setVideoDevicePath(const QString &devicePath);
    // Empties every queue and cache and forgets the pacing and the identity (tests).
    void reset();

    // The live-stream daemon (kliotmanager_webrtc.cpp): started unless one runs, stopped unconditionally.
    void startWebrtc() override;
    void stopWebrtc() override;
    // Passes a live-stream request (the whole message text) to the daemon through its pipe, starting the
    // daemon first when the request opens the stream; dropped with a log line when nothing reads the pipe.
    void callLiveStream(const QString &request);
    // The wait between starting the daemon and the first message (150 ms).
    void setLiveStreamStartWaitMs(int ms);

    void addTelemetryToQueue(const QString &key, const QString &value);
    void addTelemetryToQueue(const QString &key, const int &value);
    void addTelemetryToQueue(const QString &key, const double &value);
    void addTelemetryToQueue(const QString &key, const float &value);
    void addAttributesToQueue(const QString &key, const QString &value);
    void addAttributesToQueue(const QString &key, const int &value);
    void addAttributesToQueue(const QString &key, const double &value);
    void addAttributesToQueue(const QString &key, const float &value);

    // Queues an event (a failure code, a step of an upgrade): it goes out at the next flush even when it
    // equals the value last sent, so a second failure reaches the cloud like the first.
    void addEventToQueue(const QString &key, int value);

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
    // The full set of print and device attributes, published on every connect.
    bool publishAllPrintParameter() override;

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

public slots:
    void recvRequestCode(int code);
    void updateDeviceExist(bool devEx);
    // The header answer: suggested name and announced MD5; starts the download.
    void getFileMd5(QNetworkReply *reply);
    void setProgressBar(long long current, long long total);
    void onReplyFinished(int statusCode);
    void fileDownFinished(int statusCode);
    void downFailed();

protected:
    // The registration thread.
    void run() override;

private:
    KLIotManager();
    bool downloadFileFromUrl(const QString &url, const QString &folder, bool upgrade);
    // A header request that failed, a name that forms no path: ends like a failed download.
    void failRequest();
    void installFirmware();
    void finishPrintFile();
    void firmwareFailed();
    ~KLIotManager() override;

    bool publishTelemetryLocked(const QJsonObject &object);
    bool publishAttributesLocked(const QJsonObject &object);
    static void dropKeys(Kind &kind, const QJsonObject &object);
    static QJsonObject changedObject(Kind &kind);
    static void commit(Kind &kind);

    // One lock over the sixteen maps, the pacing and the publisher; a flush holds it from start to end.
    std::recursive_mutex m_lock;
    Kind m_telemetry;
    Kind m_attributes;
    int m_lastMachineStatus = stateNumber(BusyState::Idle);
    int m_lastPrintStatus = stateNumber(PrintState::General);
    // The busy value and the print state the cloud last took, by whichever publish (-1: none yet).
    int m_sentMachineStatus = -1;
    int m_sentPrintStatus = -1;
    int64_t m_lastTelemetryMs = 0;
    KLIotPublisher *m_publisher = nullptr;

    // The identity strings are handed to the worker under this lock; m_deviceExist is published after them.
    std::mutex m_identityLock;
    QString m_deviceName;
    QString m_tbToken;
    std::atomic<bool> m_deviceExist{false};
    std::atomic<bool> m_registrationReported{false};
    std::function<void(const QString &url)> m_registrar;
    // Guards the worker pointer between the watchdog and the tests that drive it.
    std::recursive_mutex m_workerLock;
    ThreadWorkIOT *m_worker = nullptr;
    KLHttpServer *m_httpServer = nullptr;

    // The cloud download under way or last done: written one after another by the request, the header
    // answer and the downloader's reports, each under m_downloadLock.
    std::recursive_mutex m_downloadLock;
    bool m_isUpgrade = false;
    std::atomic<bool> m_downloading{false};
    bool m_pending = false;
    // The downloader's first report of a download is its outcome: it reports a failure again, and a
    // finish after it, which must neither report the failure twice nor take it for a finished file.
    bool m_downloadReported = true;
    QString m_printFName;
    QString m_printFSuffix;
    QString m_fileMd5;
    QString m_archiveName;
    std::atomic<int> m_headerSeconds{10};
    DownLoadManager *m_downloadManager = nullptr;
    std::function<int64_t()> m_clock;
    QString m_videoDevicePath = "/dev/video0";
};
