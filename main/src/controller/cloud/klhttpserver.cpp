#include "klhttpserver.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "globalfunc.h"

namespace {

const int kRequestSeconds = 10;

}  // namespace

KLHttpServer::KLHttpServer(QObject *parent) : QObject(parent) {}

KLHttpServer::~KLHttpServer() {
    if (m_manager) {
        m_manager->deleteLater();
    }
}

void KLHttpServer::setRequestHead(QNetworkRequest &request) {
    setHttpRequestHeader(request, false, QString(), QString());
}

QNetworkReply *KLHttpServer::getAddressByPost(QUrl &url, const QString &body, const QString &requestId,
                                              const int &) {
    if (!m_manager) {
        m_manager = new QNetworkAccessManager;
    }
    QNetworkRequest request(url);
    setHttpRequestHeader(request, false, requestId, QString());
    return m_manager->post(request, body.toUtf8());
}

bool KLHttpServer::getPostData(QNetworkReply *reply, QByteArray &data, const int &seconds, QEventLoop &loop) {
    if (!reply) {
        return false;
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection finished =
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(seconds * 1000);
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QObject::disconnect(finished);
    bool ok = false;
    if (!reply->isFinished()) {
        // Time passed, or the wait was ended from outside.
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Failed : " << reply->errorString();
        qWarning() << "Failed url: " << reply->url().toString();
    } else {
        data = reply->readAll();
        ok = true;
    }
    reply->deleteLater();
    return ok;
}

bool KLHttpServer::postGetOnlineMode(QUrl &url, QByteArray &body, int page, QByteArray &data, QEventLoop &loop) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    setHttpRequestHeader(request, false, QString(), QString());
    QNetworkReply *reply = manager.post(request, body);
    reply->setProperty("page", page);
    return getPostData(reply, data, kRequestSeconds, loop);
}

bool KLHttpServer::postGetHttpData(QUrl &url, QByteArray &body, QByteArray &data, QEventLoop &loop) {
    QNetworkRequest request(url);
    if (!setHttpRequestHeader(request, true, QString(), QString())) {
        return false;
    }
    QNetworkAccessManager manager;
    return getPostData(manager.post(request, body), data, kRequestSeconds, loop);
}

bool KLHttpServer::getRequestPictrue(QUrl &url, QByteArray &data, QEventLoop &loop) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(cloudSslConfiguration());
    return getPostData(manager.get(request), data, kRequestSeconds, loop);
}

void KLHttpServer::postDeviceDataToTB(const QString &url, const QString &data) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    setHttpRequestHeader(request, false, QString(), QString());
    QNetworkReply *reply = manager.post(request, data.toLatin1());
    if (!reply) {
        qWarning() << " reply is nullptr";
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(kRequestSeconds * 1000);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QString body;
    if (reply->isFinished()) {
        timer.stop();
        qDebug() << "Status Code : " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << " Failed: " << reply->errorString();
        } else {
            body = QString::fromUtf8(reply->readAll());
        }
    } else {
        qWarning() << " Error Code: Network connection timeout";
    }
    qDebug() << " reply data is " << body;
    reply->disconnect();
    reply->abort();
    reply->close();
    reply->deleteLater();
}
