// Cloud upload of the queued time-lapse videos: a pre-submit request to the maker's API gives a temporary
// credential of the video store and the account's quota; with room, the upload kit sends the file, the outcome
// becomes the video's upload state and an uploaded file is deleted. One drain thread works the queue.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "timelapse/videofileinf.h"

// The accepted pre-submit reply.
struct PreSubmitPara {
    bool enough = false;
    QByteArray regionId;
    QByteArray accessKeyId;
    QByteArray accessKeySecret;
    QByteArray securityToken;
    QByteArray tags;
    QByteArray workflowId;
    QByteArray userData;
    qint64 maxStorageSpace = 0;
    qint64 usedStorageSpace = 0;
};

// The upload queue; appends and the drain's head work go through g_VideoFileUpLock.
extern QList<VideoFileInf> g_VideoFileUpList;
extern std::mutex g_VideoFileUpLock;
extern std::atomic<bool> upload_vod_running;

// Starts a drain thread (which ends at once when one runs); 0.
int start_vod_upload_task();
void *upload_vod_pthread(void *);
// One attempt; 1 when the video was uploaded (state "3").
int upload_vod_func(VideoFileInf info);
// Appends an entry with state "1", writes that state and starts the drain.
void queueVideoUpload(VideoFileInf info);

// For tests: replaces pthread_create for the drain thread (nullptr restores it).
using VodThreadStarter = std::function<int(void *(*)(void *))>;
void setVodThreadStarterForTest(VodThreadStarter starter);

// A reply or log text with the credential and token values masked.
QString maskedVodText(const QString &text);

class KlAliyunVod : public QThread {
    Q_OBJECT

public:
    KlAliyunVod(QString folder, QString fileName, QString md5, QString token, bool manually, QString printId);
    ~KlAliyunVod() override;

    int setKlwUrl(QString &baseUrl, QString &regionId);
    void setRegionId(QString regionId);
    bool getDeviceName(QByteArray &name);
    int setAskParaBodyData(QJsonObject &body, QString name);
    bool getStsFromUrl_curl(QString url, QJsonObject &body, int timeout, QString &reply);
    bool paraAnalyVodInfo(QString reply, PreSubmitPara &para);
    int vod_upload_new(QString &result, const PreSubmitPara &para);
    static bool getValueFromResult(QString json, QString key, QString &value);

private:
    QString m_folder;
    QString m_fileName;
    QString m_printId;
    QString m_md5;
    QString m_token;
    QString m_regionId;
    bool m_manually = false;
};
