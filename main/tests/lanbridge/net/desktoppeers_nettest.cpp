// The discovery and file service on the device's ports, against peers that share none of its code: socat
// for the datagrams, a python sender of the framed stream, and our own desktop sender.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "basictcptrans.h"
#include "desktopservicefixture.h"
#include "privatenet.h"

namespace {

// The desktop's reply port; any will do in the test's own namespace.
const quint16 kDesktopPort = 50123;

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Runs a program with an argument list while the event loop goes on; its standard output. The program's own
// waits decide what it reports (the python sender's add up to 14 s); the ceiling is only for a program that
// hangs, far above them, so a slow start on a loaded machine does not cut a sender off before it reported.
QByteArray run(const QString &program, const QStringList &args, int ms = 60000) {
    QProcess p;
    p.start(program, args);
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(10);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

class DesktopPeersTest : public DesktopServiceFixture {
protected:
    QTemporaryDir dir;

    void SetUp() override {
        PRIVATENET_REQUIRE();
        startService("SN-77", "Model-N", DESKTOP_UDP_PORT, DESKTOP_TCP_PORT);
        ASSERT_EQ(service->udpPort(), DESKTOP_UDP_PORT);
    }
    // Sends the datagram with socat and returns what socat heard on the desktop port (empty after 2 s). The
    // 2 s count from when the listener is bound, however long socat takes to get there; the datagram goes
    // again every 250 ms until the listener has heard something.
    QByteArray ask(const QByteArray &datagram) {
        QProcess listener;
        listener.start("socat", {"-u", QString("UDP-RECVFROM:%1,bind=127.0.0.1,reuseaddr").arg(kDesktopPort),
                                 "STDOUT"});
        listener.waitForStarted();
        while (listener.state() != QProcess::NotRunning && !udpBound(kDesktopPort)) {
            listener.waitForFinished(5);
        }
        QElapsedTimer heard;
        heard.start();
        while (listener.state() != QProcess::NotRunning && heard.elapsed() < 2000) {
            QProcess sender;
            sender.start("socat", {"-u", "STDIN", QString("UDP-SENDTO:127.0.0.1:%1").arg(DESKTOP_UDP_PORT)});
            sender.write(datagram);
            sender.closeWriteChannel();
            sender.waitForFinished(2000);
            QElapsedTimer t;
            t.start();
            while (listener.state() != QProcess::NotRunning && t.elapsed() < 250) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                listener.waitForFinished(10);
            }
        }
        if (listener.state() != QProcess::NotRunning) {
            listener.kill();
            listener.waitForFinished();
        }
        return listener.readAllStandardOutput();
    }
    // Whether a UDP socket of this network namespace (the test's own) is bound to the port.
    static bool udpBound(quint16 port) {
        QFile table("/proc/net/udp");
        if (!table.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1 && (fields[1] + " ").endsWith(local)) {
                return true;
            }
        }
        return false;
    }
    QString file(const QByteArray &content) {
        QFile f(dir.filePath("model.bin"));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }
};

TEST_F(DesktopPeersTest, SocatDiscoversThePrinterAndOpensTheFileService) {
    const QByteArray port = QByteArray::number(kDesktopPort);
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-77\tModel-N\t00\t01\t00");
    root.write("/dev/video0", "");
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-77\tModel-N\t00\t01\t01");
    EXPECT_EQ(ask("10001"), "");
    QTcpSocket before;
    before.connectToHost(QHostAddress::LocalHost, DESKTOP_TCP_PORT);
    EXPECT_FALSE(before.waitForConnected(500)) << "the file service listens before it was asked";
    EXPECT_EQ(ask("10010"), "20010");
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, DESKTOP_TCP_PORT);
    EXPECT_TRUE(probe.waitForConnected(2000));
}

TEST_F(DesktopPeersTest, PythonAndOurSenderStreamFilesByteForByte) {
    ASSERT_EQ(ask("10001\t" + QByteArray::number(kDesktopPort)).left(5), "20001");
    ASSERT_EQ(ask("10010"), "20010");
    const QByteArray content = DesktopServiceFixture::content(400000);
    const QString path = file(content);
    const int half = 20 + 12 + content.size() / 2;  // header, the name "part.kldlpv4", half the file
    const struct {
        const char *what, *name, *plan;
        bool arrives;
    } cases[] = {
        {"header and name split over reads", "part.kldlpv4", "[[9, 80], [25, 80], [40, 80]]", true},
        // Stalled far past the service's 3 s: the sender sends no more once the service let it go.
        {"stall, then more bytes", "part.kldlpv4", "[[%1, 10000]]", false},
        {"name leaving the folder", "../x.kldlpv4", "[]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray out =
            run(TESSARON_PYTHON, {LAN_PEER_PY, "send", "127.0.0.1", QString::number(DESKTOP_TCP_PORT), c.name,
                                  path, QString(c.plan).replace("%1", QString::number(half))});
        EXPECT_TRUE(QJsonDocument::fromJson(out).object().value("closed").toBool()) << out.toStdString();
        pump(200);
        if (c.arrives) {
            EXPECT_EQ(storage(), std::vector<std::string>{"/mnt/UDISK/part.kldlpv4"});
            EXPECT_EQ(QByteArray::fromStdString(root.read("/mnt/UDISK/part.kldlpv4")), content);
        } else {
            EXPECT_EQ(storage(), std::vector<std::string>{});
        }
        root.remove("/mnt/UDISK/part.kldlpv4");
    }
    EXPECT_FALSE(root.exists("/mnt/x.kldlpv4"));

    // Our desktop sender, the same way.
    BasicTcpTrans sender;
    ASSERT_EQ(sender.transFile(QHostAddress::LocalHost, path, "sent.kldlpv4"), 0);
    QElapsedTimer t;
    t.start();
    while (!root.exists("/mnt/UDISK/sent.kldlpv4") && t.elapsed() < 10000) {
        pump(20);
    }
    EXPECT_EQ(storage(), std::vector<std::string>{"/mnt/UDISK/sent.kldlpv4"});
    EXPECT_EQ(QByteArray::fromStdString(root.read("/mnt/UDISK/sent.kldlpv4")), content);
}

}  // namespace
