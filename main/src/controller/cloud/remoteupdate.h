// Over-the-air firmware update: asks the cloud's firmware list for the newest firmware of this machine,
// compares it with the running version, and on request downloads the package into /mnt/UDISK/installPkg/,
// checks its MD5 against the one in its download address, unpacks it safely and hands the image to the
// system updater (swupdate_cmd.sh, which reboots once it has installed it; an updater that ends instead refused
// it, reported as an installation failure) or, for an "ipk" package, to opkg followed by a reboot.
//
// Threads: the facade moves the object to a worker thread of its own and runs checkWhetherUpdate there;
// firmwareUpdate and RmtCloseDownload run on the caller's thread; the download runs on the downloader's own
// thread and its completion slots are queued to the object's thread, which runs the installation.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <mutex>

#include "cloud/firmwareinfo.h"

class DownLoadManager;
class QNetworkReply;

// Filled only by RemoteUpdate::paraBackJsonInfo, under g_machineLatestBetaInfoLock; readers on other threads
// take a copy with machineLatestBetaInfo().
extern MachineLatestBetaInfo g_machineLatestBetaInfo;
extern std::mutex g_machineLatestBetaInfoLock;

class RemoteUpdate : public QObject {
    Q_OBJECT
public:
    explicit RemoteUpdate(QObject *parent = nullptr);
    ~RemoteUpdate() override;

    // Asks the firmware list (10 s); true when the cloud answered, whatever it answered. The comparison
    // arrives through updateInformation before the call returns.
    bool checkWhetherUpdate();
    // 0: answered and handled; 1000: no reply or no reply in time; 1001: network or HTTP error. errorText
    // receives the reason on 1000 after a time-out and on 1001.
    int downloadFileFromUrl(const QString &url, int timeoutMs, QString &errorText);
    // Fills g_machineLatestBetaInfo from a firmware-list reply; keys it lacks keep their values.
    void paraBackJsonInfo(const QString &reply);

    // Empties the staging folder and downloads the package of g_machineLatestBetaInfo.
    void firmwareUpdate();
    int downloadPackageFromUrl(const QString &url, const QString &target);
    // Cancels and deletes the downloader; waits until its thread has ended.
    void RmtCloseDownload();
    DownLoadManager *downloader() const { return m_downloadManager; }

signals:
    void updateInformation(bool newer, MachineLatestBetaInfo info);
    void setProgressBar(qint64 bytesReceived, qint64 bytesTotal);
    void updateError(QString text);
    void startInstall();

public slots:
    void compareJsonVersion();
    void installPak(int status);
    void onPackageReplyFinished(int status);
    void setFileDownloadProgressBar(qint64 bytesReceived, qint64 bytesTotal);

private:
    DownLoadManager *newDownloader();
    void failInstall(const char *log, const QString &text);

    DownLoadManager *m_downloadManager = nullptr;
    QNetworkReply *m_reply = nullptr;  // the check's reply while in flight; guarded by m_mutex
    QString m_url;
    std::atomic<bool> m_checkPending{false};
    std::atomic<bool> m_installPending{false};
    std::mutex m_mutex;
};
