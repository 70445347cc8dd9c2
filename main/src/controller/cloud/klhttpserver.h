// The printer's client for the maker's cloud HTTPS API, request half: blocking JSON posts and picture
// downloads for the model library and the print records. Every wait runs a local event loop on the calling
// thread for at most its seconds; the servers are verified (cloudSslConfiguration). A request that ends with
// a network or HTTP error is a failure, like a time-out.
#pragma once

#include <QByteArray>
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

private:
    QNetworkAccessManager *m_manager = nullptr;  // made by getAddressByPost on first use
};
