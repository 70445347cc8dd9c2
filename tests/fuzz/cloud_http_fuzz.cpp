// libFuzzer target: the answers of the cloud's HTTP API, read by the program's own requests. A stand-in of the
// cloud on loopback (its own thread), named in /etc/machine.json as the cloud of both regions and as the
// video store, answers every request with the input's next answer, and the program makes one of its
// exchanges against it:
//   0 the device registration (the identity it stores in config.json)
//   1 the owner and the shared users, with their avatar pictures
//   2 a page of the official model library with the cover pictures, then one model's details
//   3 a page of the owner's models with their covers
//   4 the firmware list and its comparison with the running version
//   5 the answer to a print record
//   6 a time-lapse video's upload: the pre-submit answer, then the video store's answers
//   7 a cloud print: the header answer (its file name and digest), then the file itself
//   8 the removal of a shared user
//   9 a model library download through the library's own HTTP client (its socket reads the answer raw)
//
// Input: one byte choosing the exchange, then records (0x1e between them), one answer each in the order the
// program asks: a whole HTTP answer when it starts with "HTTP/1.", else the body of a 200 answer. Past the
// last record the stand-in answers 404. With TESSARON_FUZZ_CLOUD_RECORD=PORT:FILE set, the stand-in passes
// every request on to the cloud of the tests at 127.0.0.1:PORT instead and FILE receives its answers as such
// an input (how seeds are made: tools/make_seeds.py). What must hold: the stored identity has both its members when it
// was stored at all; every cached picture is a bare name inside the cache folder; a cloud print file lands
// only under a bare name in the storage folder, and whatever the answers, the download leaves no claim on
// the machine; a shared user counts as removed only on the cloud's success object; the library's client
// stores a file only for a 200 answer, and never more than its body.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "cloud/cloudprinter.h"
#include "cloud/klhttpserver.h"
#include "cloud/kliotmanager.h"
#include "cloud/klwshareusersmanager.h"
#include "cloud/onlinemodel.h"
#include "cloud/remoteupdate.h"
#include "config/printparamater.h"
#include "devroot_qt.h"
#include "fuzzsupport.h"
#include "network/cloudlinkstate.h"
#include "network/httpurlfiledown.h"
#include "print/machineclaim.h"
#include "timelapse/klaliyunvod.h"
#include "timelapse/klvideoini.h"
#include "timelapse/videofileinf.h"
#include "wifi/netstate.h"

namespace {

using fuzz::check;

constexpr quint16 kStandInPort = 8181;

// The cloud's stand-in: one answer a request, from the queue the input fills, each on a connection of its own.
class CloudStandIn : public QObject {
public:
    CloudStandIn() {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~CloudStandIn() override {
        QMetaObject::invokeMethod(this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    void answerWith(const std::vector<QByteArray> &answers) {
        QMutexLocker lock(&m_lock);
        m_answers = answers;
        m_next = 0;
    }

private:
    void listen() {
        m_server = new QTcpServer();
        // A fixed port (the network is the target's own): addresses in the answers (pictures, files) can name
        // the stand-in, in the seeds as in every run.
        check(m_server->listen(QHostAddress::LocalHost, kStandInPort));
        m_port = m_server->serverPort();
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Answers once the request is whole: its head and the body its Content-Length announces.
    void take(QTcpSocket *socket) {
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0 || socket->property("answered").toBool()) {
            return;
        }
        const QByteArray head = request.left(end).toLower();
        const int at = head.indexOf("content-length:");
        const int body = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
        if (request.size() < end + 4 + body) {
            return;
        }
        socket->setProperty("answered", true);
        QByteArray answer;
        if (m_recordPort != 0) {
            answer = forward(request);
            QMutexLocker lock(&m_lock);
            m_recorded.push_back(answer);
        } else {
            QMutexLocker lock(&m_lock);
            if (m_next < m_answers.size()) {
                answer = m_answers[m_next++];
            } else {
                answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            }
        }
        if (!answer.startsWith("HTTP/1.")) {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(answer.size()) + "\r\n\r\n" + answer;
        }
        socket->write(answer);
        socket->disconnectFromHost();
    }

    // The tests' cloud's answer to the request, whole (it closes the connection after it).
    QByteArray forward(const QByteArray &request) {
        QTcpSocket upstream;
        upstream.connectToHost(QHostAddress::LocalHost, m_recordPort);
        check(upstream.waitForConnected(5000));
        upstream.write(request);
        QByteArray answer;
        while (upstream.waitForReadyRead(5000) || upstream.bytesAvailable() > 0) {
            answer += upstream.readAll();
            const int end = answer.indexOf("\r\n\r\n");
            const int at = answer.toLower().indexOf("\r\ncontent-length:");
            if (end >= 0 && at >= 0 && at < end &&
                answer.size() >= end + 4 + answer.mid(at + 17, answer.indexOf("\r\n", at + 2) - at - 17).trimmed().toInt()) {
                break;
            }
        }
        return answer;
    }

public:
    void record(quint16 port) { m_recordPort = port; }
    std::vector<QByteArray> recorded() {
        QMutexLocker lock(&m_lock);
        return m_recorded;
    }

private:
    quint16 m_recordPort = 0;
    std::vector<QByteArray> m_recorded;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    std::atomic<quint16> m_port{0};
    QMutex m_lock;
    std::vector<QByteArray> m_answers;
    size_t m_next = 0;
};

// A request to a host an answer names goes to the stand-in as to an HTTP proxy, which answers it as any other,
// so no host name is ever looked up: a lookup runs on a thread of Qt's own pool, which waits 30 s for more work
// and cannot be ended sooner, and the leak check after an input must meet no thread the input started.
class NoHostLookups : public QNetworkProxyFactory {
public:
    explicit NoHostLookups(quint16 port) : m_port(port) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        const QString host = query.peerHostName();
        if (host.isEmpty() || !QHostAddress(host).isNull()) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    const quint16 m_port;
};

// The printer as the cloud download reaches it: a downloaded print is only noted.
class NotingPrinter : public CloudPrinter {
public:
    void downloadFailed(int) override { ++ended; }
    void printDownloadedFile(const QString &path, int) override {
        downloaded = path;
        ++ended;
    }
    void endCloudPrint() override {}
    std::atomic<int> ended{0};
    QString downloaded;
};

struct Cloud {
    CloudStandIn standIn;
    NotingPrinter printer;
    QString base;

    Cloud() {
        base = QStringLiteral("http://127.0.0.1:%1/").arg(standIn.port());
        QNetworkProxyFactory::setApplicationProxyFactory(new NoHostLookups(standIn.port()));
        QJsonObject machine{{"klw_home_url", base}, {"klw_abroad_url", base}, {"vod_url", base},
                            {"version", "1.0.8"}, {"appid", "tessaron-printer"}};
        fuzz::writeDeviceFile("/etc/machine.json", QJsonDocument(machine).toJson());
        fuzz::writeDeviceFile("/usr/bin/Tessaron/config.json",
                              R"({"deviceName":"fuzz","tbToken":"t0","hasPostIotData":true})");
        // The login token the cloud gave the user: requests that need it are sent.
        editPrintParamater([](PrintParamater &p) { p.jwtToken = "jwt"; });
        CloudPrinter::install(&printer);
        KLIotManager::getInstance()->setHeaderTimeoutSeconds(5);
        g_isConnectNetwork = true;
        g_IotIsConnected = true;
    }
};

Cloud &cloud() {
    static Cloud *c = [] {
        fuzz::app();
        return new Cloud();
    }();
    return *c;
}

// Every file below a device folder, as paths relative to it.
QStringList filesUnder(const QString &deviceDir) {
    QStringList out;
    const QString top = devicePath(deviceDir);
    QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << QDir(top).relativeFilePath(it.next());
    }
    return out;
}

void checkBareFilesIn(const QString &deviceDir) {
    for (const QString &file : filesUnder(deviceDir)) {
        check(!file.contains('/') && !file.startsWith(QLatin1String("..")));
    }
}

void models(bool own) {
    OnlineModel model(nullptr, 8);
    g_onlineModelState = 0;
    check((own ? model.run_getOnlineModelList_own() : model.run_getOnlineModelList()) == 0);
    check(fuzz::pumpUntil([] { return g_onlineModelState == 2; }, 20000));
    if (!own) {
        QVariantList page;
        model.getModelListCurrt_offi(page);
        if (!page.isEmpty()) {
            g_onlineModelState = 0;
            if (model.run_getOnlineModelInfo(page.first().toMap().value("id").toString()) == 0) {
                check(fuzz::pumpUntil([] { return g_onlineModelState == 2; }, 20000));
            }
        }
    }
    model.exe_exist();
    checkBareFilesIn(ONLINE_MODEL_CACHE_DIR);
}

void cloudPrint(Cloud &c) {
    KLIotManager &link = *KLIotManager::getInstance();
    c.printer.ended = 0;
    // On a thread of its own, as the MQTT client's thread that delivers the request calls it (the header
    // request waits there).
    std::atomic<bool> asked{false};
    std::thread request([&link, &asked, &c] {
        link.callPrintCloudPrintFile(c.base + "files/model.kldlpv4");
        asked = true;
    });
    const bool ended = fuzz::pumpUntil([&] { return asked.load() && c.printer.ended > 0; }, 30000);
    request.join();
    check(ended);
    check(fuzz::pumpUntil([] { return !holdsMachine(MachineOwner::CloudDownload); }, 10000));
    if (!c.printer.downloaded.isEmpty()) {
        const QString folder = QDir(devicePath("/mnt/UDISK/")).absolutePath();
        check(QFileInfo(c.printer.downloaded).absolutePath() == folder || c.printer.downloaded.startsWith("/mnt/UDISK/"));
        check(!QFileInfo(c.printer.downloaded).fileName().contains(".."));
    }
}

// The model library's own client, fetching one file from the stand-in on its thread.
void libraryDownload(Cloud &c, const std::vector<QByteArray> &answers) {
    const QString target = "/mnt/UDISK/tmpCloud/library.kldlpv4";
    fuzz::removeDeviceFile(target);
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    {
        HttpUrlFileDown down;
        // On the client's thread, as they are sent.
        QObject::connect(&down, &HttpUrlFileDown::signalReplyFinished, &down, [&finished](int) { ++finished; },
                         Qt::DirectConnection);
        QObject::connect(&down, &HttpUrlFileDown::signalDownloadError, &down, [&failed] { ++failed; },
                         Qt::DirectConnection);
        down.setUrl(c.base + "files/library.kldlpv4");
        down.setFileName(target);
        down.setReceiveTimeout(5000);
        down.start();
        check(down.wait(30000));
    }
    check(finished + failed == 1);
    const QFileInfo stored(devicePath(target));
    if (finished == 1) {
        check(stored.exists());
        const QByteArray answer = answers.empty() ? QByteArray() : answers.front();
        // A bare body is served as a 200 answer with exactly its length.
        check(stored.size() <= answer.size());
        if (!answer.startsWith("HTTP/1.")) {
            check(stored.size() == answer.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Cloud &c = cloud();
    const std::set<long> threads = fuzz::threadIds();
    fuzz::Bytes input(data, size);
    const uint32_t exchange = input.below(10);
    const QList<QByteArray> recording = qgetenv("TESSARON_FUZZ_CLOUD_RECORD").split(':');
    if (recording.size() == 2) {
        c.standIn.record(static_cast<quint16>(recording[0].toUInt()));
    }
    const QByteArray rest = input.rest();
    const std::vector<QByteArray> answers =
        fuzz::records(reinterpret_cast<const uint8_t *>(rest.constData()), static_cast<size_t>(rest.size()));
    c.standIn.answerWith(answers);
    resetMachineClaimForTests();
    switch (exchange) {
    case 0: {
        fuzz::removeDeviceFile("/usr/bin/Tessaron/config.json");
        KLHttpServer server;
        QUrl url(c.base + "api/klw/v2/device/registerDevice");
        server.registerDeviceToTb(url);
        QFile identity(devicePath("/usr/bin/Tessaron/config.json"));
        if (identity.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(identity.readAll()).object();
            check(o.value("deviceName").isString() && o.value("tbToken").isString());
        }
        fuzz::writeDeviceFile("/usr/bin/Tessaron/config.json", R"({"deviceName":"fuzz","tbToken":"t0","hasPostIotData":true})");
        break;
    }
    case 1: {
        KLWShareUsersManager users;
        users.parseUserConfigFile();
        checkBareFilesIn(ONLINE_MODEL_CACHE_DIR);
        break;
    }
    case 2:
    case 3:
        models(exchange == 3);
        break;
    case 4: {
        RemoteUpdate update;
        update.checkWhetherUpdate();
        break;
    }
    case 5:
        KLHttpServer().postDeviceDataToTB(c.base + "api/klw/v2/print/record", "{\"printId\":\"p1\"}");
        break;
    case 6: {
        VideoFileInf video;
        video.strName = "20240101120000_0123456789abcdef0123456789abcdef.mp4";
        video.strMd5 = "0123456789abcdef0123456789abcdef";
        video.strToken = "token";
        fuzz::writeDeviceFile(QString(VIDEO_FOLDER) + video.strName, QByteArray(256, 'v'));
        upload_vod_func(video);
        break;
    }
    case 7:
        cloudPrint(c);
        break;
    case 8: {
        KLWShareUsersManager users;
        QString message;
        const bool removed = users.deleteUser("31", message);
        // Only the cloud's success object is a removal (a bare answer is served as it is; 404 past the last).
        // The answer is read as UTF-8 text, a byte that is none taken as a replacement character.
        check(!removed || !answers.empty());
        if (removed && !answers.front().startsWith("HTTP/1.")) {
            const QJsonDocument reply = QJsonDocument::fromJson(QString::fromUtf8(answers.front()).toUtf8());
            const QJsonValue code = reply.object().value("code");
            check(reply.isObject() && code.isDouble() && code.toDouble() == 0 &&
                  reply.object().value("msg").toString() == QLatin1String("ok"));
        }
        break;
    }
    default:
        libraryDownload(c, answers);
        break;
    }
    if (recording.size() == 2) {
        QFile seed(QString::fromLocal8Bit(recording[1]));
        check(seed.open(QIODevice::WriteOnly));
        seed.write(QByteArray(1, static_cast<char>(exchange)));
        const std::vector<QByteArray> answers = c.standIn.recorded();
        for (size_t i = 0; i < answers.size(); ++i) {
            seed.write(i == 0 ? answers[i] : fuzz::kRecordSeparator + answers[i]);
        }
    }
    fuzz::checkWorkingFolderEmpty();
    // The exchange is over only when every thread it started has ended: a network manager whose deletion its
    // owner left to the event loop keeps its thread running past the exchange.
    check(fuzz::inputThreadsEnded(threads, 5000));
    return 0;
}
