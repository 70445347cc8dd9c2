// The printer's client for the maker's cloud HTTPS API: the device registration that stores the cloud
// identity in config.json, the header request before a cloud download, blocking JSON posts and picture
// downloads for the model library and the print records. Every wait lasts at most its seconds and runs a local
// event loop on the calling thread, but for the header request and the print record's post, which run with
// their own network manager on a thread of their own while the caller waits; the servers are verified
// (cloudSslConfiguration). A request that ends with a network or HTTP error is a failure, like a time-out.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class KLHttpServer : public QObject {
    Q_OBJECT
public:
    explicit KLHttpServer(QObject *parent = nullptr);
    ~KLHttpServer() override;

    // Registers the device at the url (region base + "api/klw/v2/device/registerDevice"); the outcome comes
    // as sendRequestCode(516), sendDeviceExist(true/false) or no signal at all (no usable answer).
    void registerDeviceToTb(QUrl &url);
    // Posts the signed registration body and waits; true when a reply without error came in time.
    bool getRegisterDeviceAnswer(QUrl &url, QString &answer, const int &seconds);
    void parseRegisterDeviceAnswer(const QString &answer);
    // Merges the members into config.json ("hasPostIotData" true), written atomically with mode 0600.
    void updateIotJsonFile(const QMap<QString, QString> &texts, const QMap<QString, int> &integers);
    // HEAD request to a download address; sigMd5Finised hands the reply on when it finished in time without
    // error, else it is released and false returned. The signal comes from the request's own thread, where the
    // reply lives until the request ends, before this call returns.
    bool getFileMd5(QString url, int seconds = 10);
    // The text mixed into the registration signature: "register_sign_key" of /etc/machine.json, else ours.
    static QString registrationSignKey();

    // The common cloud headers without the login token.
    void setRequestHead(QNetworkRequest &request);
    // POSTs the body's UTF-8 bytes through the member network manager with the common headers and the given
    // request id; the last argument is not used. The caller owns the reply.
    QNetworkReply *getAddressByPost(QUrl &url, const QString &body, const QString &requestId, const int &unused);
    // Runs the loop until the reply finishes or the seconds pass, then releases the reply. True only when it
    // finished without error; data then holds the whole body, else it is left as it was.
    bool getPostData(QNetworkReply *reply, QByteArray &data, const int &seconds, QEventLoop &loop);
    // Model-library page: POST with the common headers (no token), the reply marked with "page"; 10 s.
    bool postGetOnlineMode(QUrl &url, QByteArray &body, int page, QByteArray &data, QEventLoop &loop);
    // POST with the common headers and the login token; false without sending when no token is stored.
    bool postGetHttpData(QUrl &url, QByteArray &body, QByteArray &data, QEventLoop &loop);
    // GET of a picture, no cloud headers; 10 s.
    bool getRequestPictrue(QUrl &url, QByteArray &data, QEventLoop &loop);
    // POST of a print record (Latin-1 text) with the common headers; the outcome is only logged.
    void postDeviceDataToTB(const QString &url, const QString &data);

signals:
    void sendRequestCode(int code);
    void sendDeviceExist(bool exists);
    void sigMd5Finised(QNetworkReply *reply);

public slots:
    void replyFinished(QNetworkReply *reply);

private:
    // The member manager of the calling thread: one made on another thread is replaced.
    QNetworkAccessManager *manager();

    QNetworkAccessManager *m_manager = nullptr;  // made on first use
};
