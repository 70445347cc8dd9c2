// Desktop discovery and the framed file stream, on free loopback ports the service picks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "desktopservicefixture.h"

namespace {

QByteArray frame(qint64 total, qint64 nameField, const QByteArray &name, const QByteArray &content) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << total << nameField << static_cast<quint32>(name.size());
    out += name;
    out += content;
    return out;
}

QByteArray stream(const QByteArray &name, const QByteArray &content) {
    return frame(16 + 4 + name.size() + content.size(), 4 + name.size(), name, content);
}

class DesktopReceiveTest : public DesktopServiceFixture {
protected:
    QUdpSocket desktop;

    void SetUp() override {
        startService("SN-42", "Model-T", 0, 0);
        ASSERT_NE(service->udpPort(), 0);
        ASSERT_TRUE(desktop.bind(QHostAddress(QHostAddress::LocalHost), 0));
    }
    // The next datagram the desktop receives within the time, or a null array.
    QByteArray ask(const QByteArray &datagram, int waitMs = 2000) {
        desktop.writeDatagram(datagram, QHostAddress::LocalHost, service->udpPort());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            if (desktop.hasPendingDatagrams() || desktop.waitForReadyRead(50)) {
                QByteArray d(static_cast<int>(desktop.pendingDatagramSize()), '\0');
                desktop.readDatagram(d.data(), d.size());
                return d;
            }
        }
        return QByteArray();
    }
    // Sends the pieces with a pause between them, then waits for the printer to close or the time to pass.
    void send(const QList<QByteArray> &pieces, int pauseMs = 60) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, service->tcpPort());
        ASSERT_TRUE(s.waitForConnected(2000));
        for (const QByteArray &p : pieces) {
            s.write(p);
            s.waitForBytesWritten(1000);
            QThread::msleep(static_cast<unsigned long>(pauseMs));
        }
        if (s.state() == QAbstractSocket::ConnectedState) {
            s.waitForDisconnected(1500);
        }
    }
};

TEST_F(DesktopReceiveTest, DiscoveryRepliesAndOpensTheFileService) {
    const QByteArray port = QByteArray::number(desktop.localPort());
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-42\tModel-T\t00\t01\t00");
    root.write("/dev/video0", "");
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-42\tModel-T\t00\t01\t01");
    EXPECT_TRUE(ask("10001", 600).isNull());
    EXPECT_TRUE(ask("99999\t" + port, 600).isNull());
    EXPECT_EQ(ask("10010"), "20010");
    QTcpSocket probe;
    ASSERT_NE(service->tcpPort(), 0);
    probe.connectToHost(QHostAddress::LocalHost, service->tcpPort());
    EXPECT_TRUE(probe.waitForConnected(2000));
}

TEST_F(DesktopReceiveTest, StreamsArriveWholeAndBadOnesLeaveNothing) {
    ASSERT_EQ(ask("10001\t" + QByteArray::number(desktop.localPort())).left(5), "20001");
    ASSERT_EQ(ask("10010"), "20010");
    const QByteArray content = DesktopServiceFixture::content(300000);
    const QByteArray good = stream("part.kldlpv4", content);
    const QByteArray outside = stream("../x.kldlpv4", "evil");
    const struct {
        const char *what;
        QList<QByteArray> pieces;
        int pauseMs;
        bool arrives;
    } cases[] = {
        {"header and name split", {good.left(9), good.mid(9, 14), good.mid(23)}, 60, true},
        {"extra bytes after the end", {good + stream("next.kldlpv4", "more")}, 60, true},
        {"huge name size", {frame(1LL << 40, 1LL << 30, "a.kldlpv4", "x")}, 60, false},
        {"name leaving the folder", {outside}, 60, false},
        {"not a print file", {stream("notes.txt", "x")}, 60, false},
        {"name size disagrees", {frame(16 + 4 + 12 + 1, 4 + 12, "short.kldlpv4", "x")}, 60, false},
        {"stall, then more bytes", {good.left(good.size() / 2), good.mid(good.size() / 2)}, 3600, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        send(c.pieces, c.pauseMs);
        QThread::msleep(200);
        if (c.arrives) {
            EXPECT_EQ(storage(), std::vector<std::string>{"/mnt/UDISK/part.kldlpv4"});
            EXPECT_EQ(QByteArray::fromStdString(root.read("/mnt/UDISK/part.kldlpv4")), content);
        } else {
            EXPECT_EQ(storage(), std::vector<std::string>{});
        }
        root.remove("/mnt/UDISK/part.kldlpv4");
    }
    EXPECT_FALSE(root.exists("/mnt/x.kldlpv4"));
}

}  // namespace
