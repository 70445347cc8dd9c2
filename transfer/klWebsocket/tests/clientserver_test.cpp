// Our desktop client against our server, both on this thread's event loop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>

#include "devroot_qt.h"
#include "klsslechoclient.h"
#include "tempdevroot.h"
#include "testhost.h"
#include "qtprint.h"
#include "testsupport.h"

namespace {

// The fixture installs this as the host's access code, so a request carrying it passes the token
// check. "nope" stands for a wrong code in the tests below.
const QString kClientToken = QStringLiteral("access-7d1e");
// 1024 * 1024, the size of the pieces the client sends. Each acknowledged piece gives one progress
// signal, so file sizes here are chosen as multiples of it plus a remainder.
constexpr int kClientMiB = 1048576;

// Gives a test its own device folder tree, a host with a listening server and a client that is
// already connected. Client and server share one thread, so after a call such as sendFile() a test
// has to wait with waitUntil() for the traffic to happen. Results are read from signal spies on
// the client and from the fields and event list of the host.
class ClientServer : public ::testing::Test {
protected:
    // The folders come first because the host is handed outDir. The spy can be attached after the
    // client is constructed, since the connection is completed by the event loop, which runs again
    // in waitUntil(). A failed ASSERT here makes gtest skip the test body, so tests may rely on a
    // live connection.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(outDir));
        ASSERT_TRUE(QDir().mkpath(srcDir));
        host = std::make_unique<TestHost>(outDir);
        host->accessToken = kClientToken;
        client = std::make_unique<KlSslEchoClient>(QUrl(host->url()));
        QSignalSpy connected(client.get(), &KlSslEchoClient::connected);
        ASSERT_TRUE(waitUntil([&] { return connected.count() == 1; }));
    }

    // Runs `act` once, when the client reports its first acknowledged piece.
    void atFirstProgress(const std::function<void()> &act) {
        // The slot needs its own connection handle, but that handle exists only after connect()
        // has returned. Both therefore share a heap object that is filled in by the assignment
        // below.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(client.get(), &KlSslEchoClient::fileTransProgress, client.get(), [once, act] {
            // Disconnecting comes before act(), which closes, cancels or destroys things: a
            // further progress signal raised from inside act() would otherwise run it a second
            // time.
            QObject::disconnect(*once);
            act();
        });
    }

    // Writes a file into the desktop side's folder and returns its full path, the form sendFile()
    // takes. srcDir ends in a slash, so the name is simply appended.
    QString source(const QString &name, const QByteArray &content) {
        const QString path = srcDir + name;
        writeFile(path, content);
        return path;
    }

    // Must stay the first member: srcDir is computed from it during construction. Members are
    // destroyed in reverse order, so the client goes first, then the host, and the folder tree
    // last, after its users.
    TempDeviceRoot root;
    const QString outDir = devicePath("/mnt/UDISK/");
    const QString srcDir = QString::fromStdString(root.path("/desktop/"));
    std::unique_ptr<TestHost> host;
    std::unique_ptr<KlSslEchoClient> client;
};

TEST_F(ClientServer, UploadWithTokenArrivesWhole) {
    // 2 * 1048576 + 12345 = 2109497 bytes, which makes two full pieces and a short third. The
    // acknowledged totals are therefore 1048576, 2097152 and 2109497.
    const QByteArray content = patternBytes(2 * kClientMiB + 12345, 3);
    const QString path = source("model.kldlpv4", content);
    QSignalSpy progress(client.get(), &KlSslEchoClient::fileTransProgress);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    QSignalSpy errors(client.get(), &KlSslEchoClient::transError);
    client->sendFile(path, "model.kldlpv4", kClientToken);
    // Waiting for an error as well as for the end lets a refused upload fail at the next line
    // instead of running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 || errors.count() > 0; }));
    ASSERT_EQ(errors.count(), 0);
    EXPECT_EQ(finished.at(0).at(0).toString(), path);
    EXPECT_EQ(finished.at(0).at(1).toInt(), 1);
    ASSERT_EQ(progress.count(), 3) << "one acknowledgement per 1 MiB piece";
    // Argument 1 of the signal is the file's full size and argument 2 the bytes acknowledged so
    // far, which is why the two agree in the last signal.
    EXPECT_EQ(progress.at(0).at(2).toLongLong(), kClientMiB);
    EXPECT_EQ(progress.last().at(1).toLongLong(), content.size());
    EXPECT_EQ(progress.last().at(2).toLongLong(), content.size());
    EXPECT_EQ(readAll(outDir + "model.kldlpv4"), content);
    EXPECT_FALSE(client->isTransferring());
    EXPECT_EQ(host->machineStatus, 0);
}

// A desktop client sends no token with an upload: a free printer takes it.
TEST_F(ClientServer, UploadWithoutTokenArrivesWhenThePrinterIsFree) {
    const QByteArray content = patternBytes(100000, 4);
    const QString path = source("model.kldlpv4", content);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    QSignalSpy errors(client.get(), &KlSslEchoClient::transError);
    client->sendFile(path, "model.kldlpv4");
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 || errors.count() > 0; }));
    // The streamed text is evaluated only when the assertion fails. In that case there is at least
    // one error, so at(0) is valid.
    ASSERT_EQ(errors.count(), 0) << errors.at(0).at(0).toInt();
    EXPECT_EQ(finished.at(0).at(1).toInt(), 1);
    EXPECT_EQ(readAll(outDir + "model.kldlpv4"), content);
}

// A bare name that Qt would take for a resource path (":name") is a file of the output folder like any other:
// the upload lands there, not in the working folder, and prints from there.
TEST_F(ClientServer, NameLikeAResourcePathStaysInTheOutputFolder) {
    const QByteArray content = patternBytes(70000, 5);
    const QString path = source("model.kldlpv4", content);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    QSignalSpy errors(client.get(), &KlSslEchoClient::transError);
    client->sendFile(path, ":model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 || errors.count() > 0; }));
    ASSERT_EQ(errors.count(), 0) << errors.at(0).at(0).toInt();
    EXPECT_EQ(readAll(outDir + ":model.kldlpv4"), content);
    // The path is made absolute on purpose: a string starting with ":" would be looked up among
    // the Qt resources, and the check would pass without having looked at the working folder.
    EXPECT_FALSE(QFile::exists(QDir::current().absolutePath() + "/:model.kldlpv4"));
}

TEST_F(ClientServer, UploadIsRefusedWithTheServersCode) {
    const QString path = source("model.kldlpv4", "abc");
    QSignalSpy errors(client.get(), &KlSslEchoClient::transError);
    // One refused upload and the error code the client must report for it. The last two cases set
    // printStatus to 2, an idle printer, so that their refusal can't come from the rule that a
    // printing machine takes no upload.
    struct Refusal {
        const char *why;
        QString token;
        QString name;
        int printStatus;
        int code;
    } cases[] = {{"no token while printing", QString(), "model.kldlpv4", 1, 1},
                 {"wrong token", "nope", "model.kldlpv4", 2, 4},
                 {"escaping name", kClientToken, "../model.kldlpv4", 2, 2}};
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.why);
        // The wait below needs a count of exactly 1, so the error of the previous case has to go
        // first. The same client serves the whole loop, which also shows that a refusal leaves it
        // able to start again.
        errors.clear();
        host->printStatus = c.printStatus;
        client->sendFile(path, c.name, c.token);
        ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }));
        EXPECT_EQ(errors.at(0).at(0).toInt(), c.code);
    }
    errors.clear();
    // The client finds out by itself that the source can't be read and emits the error before
    // sendFile() returns, hence no waiting here.
    client->sendFile(srcDir + "missing.kldlpv4", "missing.kldlpv4", kClientToken);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toInt(), int(KlSslEchoClient::NoKeyError));
    // Covers the refusals above too: none of them got as far as the host's "fileTranStart" event.
    EXPECT_TRUE(host->events.isEmpty());
}

TEST_F(ClientServer, ClosedUploadResumesWhereTheServerStopped) {
    // Three full pieces and 100 bytes, so there is plenty left to send when the upload is closed
    // after the first piece.
    const QByteArray content = patternBytes(3 * kClientMiB + 100, 5);
    const QString path = source("model.kldlpv4", content);
    QSignalSpy paused(client.get(), &KlSslEchoClient::pauseSuccess);
    QSignalSpy replies(client.get(), &KlSslEchoClient::jsonMessageReceived);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    // Close right after the first piece is acknowledged.
    atFirstProgress([&] { client->close(); });
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return paused.count() == 1; }));
    EXPECT_FALSE(client->isTransferring());
    // The client's pause says nothing about the server's side. The second upload has to wait until
    // the server has noticed the lost connection, because a second start during a running upload
    // is refused.
    ASSERT_TRUE(waitUntil([&] { return host->events.contains("fileTranDisconnet"); }));

    QSignalSpy connected(client.get(), &KlSslEchoClient::connected);
    client->openWithUrl(QUrl(host->url()));
    ASSERT_TRUE(waitUntil([&] { return connected.count() == 1; }));
    // Drops the replies to the first upload, so that entry 0 below is the server's answer to the
    // second START_FILE.
    replies.clear();
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    // The offset travels as a decimal string. Here it is "1048576", the one piece acknowledged
    // before the close.
    EXPECT_EQ(replies.at(0).at(0).toJsonObject().value("offset"), QString::number(kClientMiB));
    EXPECT_EQ(readAll(outDir + "model.kldlpv4"), content);
}

TEST_F(ClientServer, KeyFollowsTheContentNotJustSizeAndTail) {
    QByteArray content = patternBytes(4096, 9);
    QFile a(source("a.kldlpv4", content));
    // XOR with a non-zero value is certain to change the byte, while size and tail stay the same.
    // File a was written before this, and b and c after it, so b and c hold equal content under
    // different names.
    content[100] = static_cast<char>(content[100] ^ 0x55);
    QFile b(source("b.kldlpv4", content));
    QFile c(source("c.kldlpv4", content));
    QFile missing(srcDir + "none.kldlpv4");
    const QString keyA = client->getFileKey(a);
    EXPECT_EQ(keyA.size(), 64);
    EXPECT_NE(keyA, client->getFileKey(b));
    EXPECT_EQ(client->getFileKey(b), client->getFileKey(c));
    EXPECT_TRUE(client->getFileKey(missing).isEmpty());

    // A changed file of the same size is therefore uploaded afresh, not glued onto the old one's rest.
    QSignalSpy paused(client.get(), &KlSslEchoClient::pauseSuccess);
    const QByteArray big = patternBytes(2 * kClientMiB, 1);
    const QString path = source("model.kldlpv4", big);
    atFirstProgress([&] { client->close(); });
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return paused.count() == 1; }));
    QByteArray changed = big;
    // Byte 10 lies in the first piece, which the server already holds. If the upload resumed at
    // 1048576, the old byte would survive and the final comparison would fail.
    changed[10] = static_cast<char>(changed[10] ^ 1);
    writeFile(path, changed);
    // The server must have dropped the old connection before the client opens a new one, or the
    // new upload could meet the old one still running.
    ASSERT_TRUE(waitUntil([&] { return host->server().connectionCount() == 0; }));
    QSignalSpy connected(client.get(), &KlSslEchoClient::connected);
    QSignalSpy replies(client.get(), &KlSslEchoClient::jsonMessageReceived);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    client->openWithUrl(QUrl(host->url()));
    ASSERT_TRUE(waitUntil([&] { return connected.count() == 1; }));
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(replies.at(0).at(0).toJsonObject().value("offset"), "0");
    EXPECT_EQ(readAll(outDir + "model.kldlpv4"), changed);
}

TEST_F(ClientServer, CancelEndsTheUploadOnBothSides) {
    const QString path = source("model.kldlpv4", patternBytes(3 * kClientMiB, 2));
    QSignalSpy cancelled(client.get(), &KlSslEchoClient::cancelFinished);
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    atFirstProgress([&] { client->cancel(); });
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return cancelled.count() == 1; }));
    EXPECT_FALSE(client->isTransferring());
    EXPECT_FALSE(QFile::exists(outDir + "wifi_tranfer.tmp"));
    // An exact list: a cancelled upload must not also be reported as a broken connection. The
    // extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(host->events, (QStringList{"fileTranStart", "cancle"}));
    EXPECT_EQ(host->machineStatus, 0);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(ClientServer, LostConnectionEndsTheUploadWithoutWaiting) {
    const QString path = source("model.kldlpv4", patternBytes(3 * kClientMiB, 4));
    QSignalSpy lost(client.get(), &KlSslEchoClient::disconnected);
    // Destroys the server from inside the client's progress slot, with two of three pieces still
    // to go. From here on host is null and must not be used in this test.
    atFirstProgress([&] { host.reset(); });  // the printer goes away mid-upload
    client->sendFile(path, "model.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return lost.count() == 1; }));
    EXPECT_FALSE(client->isTransferring());
}

TEST_F(ClientServer, SilentPrinterTimesOut) {
    // A server that accepts the upload and then never acknowledges a piece.
    QWebSocketServer mute("mute", QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, which is read back with serverPort() below.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&mute, &QWebSocketServer::newConnection, &mute, [&] {
        QWebSocket *s = mute.nextPendingConnection();
        // QWebSocketServer leaves ownership of the returned socket to the caller, so the socket is
        // made a child of the server and is deleted with it.
        s->setParent(&mute);
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [s](const QString &text) {
            const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
            // Imitates the reply that accepts an upload, with the key taken from the request. No
            // handler is connected for binary messages, so the data frame that follows stays
            // unanswered.
            s->sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"cmd", "START_FILE"}, {"errorcode", 0}, {"compress", true},
                                          {"key", request.value("key")}, {"offset", "0"}})
                    .toJson(QJsonDocument::Compact)));
        });
    });
    KlSslEchoClient quiet(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(mute.serverPort())));
    QSignalSpy connected(&quiet, &KlSslEchoClient::connected);
    ASSERT_TRUE(waitUntil([&] { return connected.count() == 1; }));
    // Far below the 3000 given to waitUntil(), so the client's own time-out has to fire well
    // before the test gives up.
    quiet.setReplyTimeout(150);
    QSignalSpy errors(&quiet, &KlSslEchoClient::transError);
    quiet.sendFile(source("m.kldlpv4", "abcdef"), "m.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }, 3000));
    EXPECT_EQ(errors.at(0).at(0).toInt(), int(KlSslEchoClient::ReplyTimeoutError));
    EXPECT_FALSE(quiet.isTransferring());
}

TEST_F(ClientServer, EmptyFileCompletes) {
    QSignalSpy finished(client.get(), &KlSslEchoClient::finish);
    // There is no content to send, yet the client must still bring the upload to its end and the
    // server must create the file.
    client->sendFile(source("empty.kldlpv4", QByteArray()), "empty.kldlpv4", kClientToken);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(QFile::exists(outDir + "empty.kldlpv4"));
    EXPECT_EQ(host->server().getFileTransStatus(kClientToken, true), 0) << "the server is free for the next upload";
}

TEST_F(ClientServer, ControlCommandsAndTheirSignals) {
    QSignalSpy print(client.get(), &KlSslEchoClient::printErrorCode);
    QSignalSpy version(client.get(), &KlSslEchoClient::checkVersion);
    QSignalSpy status(client.get(), &KlSslEchoClient::getPrinterStatusInfo);
    QSignalSpy replies(client.get(), &KlSslEchoClient::jsonMessageReceived);

    client->printStartCmd("job.kldlpv4", kClientToken);
    // A successful start is reported twice: code 2 while the file is being checked, then code 0
    // once the print has started. A refused token gives a single signal with code 4.
    ASSERT_TRUE(waitUntil([&] { return print.count() == 2; }));
    EXPECT_EQ(print.at(0), (QList<QVariant>{2, "job.kldlpv4"}));
    EXPECT_EQ(print.at(1), (QList<QVariant>{0, "job.kldlpv4"}));
    EXPECT_EQ(host->printStatus, 2);
    EXPECT_EQ(host->selectedFile, outDir + "job.kldlpv4");

    print.clear();
    client->printStartCmd("job.kldlpv4", "nope");
    ASSERT_TRUE(waitUntil([&] { return print.count() == 1; }));
    EXPECT_EQ(print.at(0).at(0).toInt(), 4);

    // Pause and stop succeed only while something is printing, and parameters need a selected job,
    // which the print command above has left in selectedFile.
    host->printStatus = 1;
    host->job.curSliceLayer = "17";
    client->getPrintStatusCmd(kClientToken);
    ASSERT_TRUE(waitUntil([&] { return status.count() == 1; }));
    EXPECT_EQ(status.at(0).at(0).toJsonObject().value("curSliceLayer"), "17");

    replies.clear();
    client->printPauseCmd(kClientToken);
    client->printStopCmd(kClientToken);
    client->setPrintParaCmd(QJsonObject{{"printExposure", "3"}}, kClientToken);
    // Sent last on purpose. The replies come back in order, so once the version has arrived the
    // three before it are in as well: 3 + 1 = 4 replies.
    client->versionCheckCmd();
    ASSERT_TRUE(waitUntil([&] { return version.count() == 1; }));
    ASSERT_EQ(replies.count(), 4);
    // Whole objects are compared, so an additional member would fail too. The status strings are
    // what goes over the wire, spelling included.
    EXPECT_EQ(replies.at(0).at(0).toJsonObject(), (QJsonObject{{"cmd", "PRINT_PAUSE"}, {"status", "CMD_SUCCES"}}));
    EXPECT_EQ(replies.at(1).at(0).toJsonObject(), (QJsonObject{{"cmd", "PRINT_STOP"}, {"status", "CMD_SUCCES"}}));
    EXPECT_EQ(replies.at(2).at(0).toJsonObject(), (QJsonObject{{"cmd", "PRINT_PARA_SET"}, {"status", "CMD_SUCCES"}}));
    EXPECT_EQ(host->appliedPara.printExposure, "3");
    // Looks at the last three events because the list still holds those of the print command.
    EXPECT_EQ(host->events.mid(host->events.size() - 3), (QStringList{"pause", "stop", "setPara"}));
}

}  // namespace
