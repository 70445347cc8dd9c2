// Desktop discovery and the framed file stream, on free loopback ports the service picks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <mutex>
#include <set>

#include "desktopservicefixture.h"
#include "klcontroller.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "waituntil.h"
#include "testsupport.h"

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
    int stallMs = 3000;

    void SetUp() override {
        startService("SN-42", "Model-T", 0, 0, stallMs);
        ASSERT_NE(service->udpPort(), 0);
        ASSERT_TRUE(desktop.bind(QHostAddress(QHostAddress::LocalHost), 0));
    }
    // The next datagram the desktop receives within the time, or a null array.
    QByteArray ask(const QByteArray &datagram, int waitMs = 15000) {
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
    // Sends the pieces with a pause between them (kUntilLetGo: until the printer has let the connection go),
    // then waits for the printer to close it: it stores or removes the file before it closes. Returns how long
    // the connection stayed open after the first piece.
    static constexpr int kUntilLetGo = -1;
    qint64 send(const QList<QByteArray> &pieces, int pauseMs = 60) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, service->tcpPort());
        EXPECT_TRUE(s.waitForConnected(15000)) << "the printer took no connection";
        QElapsedTimer open;
        open.start();
        qint64 letGoAfter = -1;
        const auto waitForClose = [&] {
            if (s.state() == QAbstractSocket::ConnectedState) {
                s.waitForDisconnected(30000);
            }
            if (letGoAfter < 0 && s.state() != QAbstractSocket::ConnectedState) {
                letGoAfter = open.elapsed();
            }
        };
        for (const QByteArray &p : pieces) {
            s.write(p);
            s.waitForBytesWritten(15000);
            if (pauseMs == kUntilLetGo) {
                waitForClose();
            } else {
                QThread::msleep(static_cast<unsigned long>(pauseMs));
            }
        }
        waitForClose();
        EXPECT_NE(s.state(), QAbstractSocket::ConnectedState) << "the printer kept the connection open";
        return letGoAfter;
    }
};

TEST_F(DesktopReceiveTest, DiscoveryRepliesAndOpensTheFileService) {
    const QByteArray port = QByteArray::number(desktop.localPort());
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-42\tModel-T\t00\t01\t00");
    root.write("/dev/video0", "");
    EXPECT_EQ(ask("10001\t" + port), "20001\tSN-42\tModel-T\t00\t01\t01");
    // Questions are answered in the order they come: an answer to either of the first two would arrive
    // before the answer to the third.
    desktop.writeDatagram("10001", QHostAddress::LocalHost, service->udpPort());
    desktop.writeDatagram("99999\t" + port, QHostAddress::LocalHost, service->udpPort());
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
        {"stall, then more bytes", {good.left(good.size() / 2), good.mid(good.size() / 2)}, kUntilLetGo, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 open = send(c.pieces, c.pauseMs);
        // The printer has closed the connection: the file it kept, or none, is in place.
        if (c.arrives) {
            EXPECT_EQ(storage(), std::vector<std::string>{"/mnt/UDISK/part.kldlpv4"});
            EXPECT_EQ(QByteArray::fromStdString(root.read("/mnt/UDISK/part.kldlpv4")), content);
        } else {
            EXPECT_EQ(storage(), std::vector<std::string>{});
        }
        if (c.pauseMs == kUntilLetGo) {
            // Let go only after the stall time (a coarse timer may fire a few per cent early).
            EXPECT_GE(open, stallMs * 9 / 10) << "let go before the stall time";
        }
        root.remove("/mnt/UDISK/part.kldlpv4");
    }
    EXPECT_FALSE(root.exists("/mnt/x.kldlpv4"));
}

// A new file, once stored, clears the older print files and temporary files of local storage (one of its name
// it replaces), but not the file of the job that holds the printer, nor a LAN upload's temporary file while that
// upload holds it; a transfer broken off clears nothing.
TEST_F(DesktopReceiveTest, ClearingForANewFileSparesTheRunningJobAndALanUpload) {
    ASSERT_EQ(ask("10001\t" + QByteArray::number(desktop.localPort())).left(5), "20001");
    ASSERT_EQ(ask("10010"), "20010");
    const QByteArray whole = stream("new.kldlpv4", content(1000));
    const std::vector<std::string> older = {"/mnt/UDISK/job.kldlpv4", "/mnt/UDISK/new.kldlpv4",
                                            "/mnt/UDISK/old.ctb", "/mnt/UDISK/other.kldlpv4",
                                            "/mnt/UDISK/wifi_tranfer.tmp", "/mnt/UDISK/x.tmp"};
    const struct {
        const char *what;
        const char *job;  // the selected print file, as the print screens hand it
        bool lanUpload;   // a LAN upload holds the machine
        int busy;         // the machine busy state otherwise
        QByteArray sent;
        std::vector<std::string> kept;
        const char *newContent;  // what new.kldlpv4 holds then
    } cases[] = {
        {"printing, a LAN upload under way", "/mnt/UDISK/job.kldlpv4", true, 0, whole,
         {"/mnt/UDISK/job.kldlpv4", "/mnt/UDISK/new.kldlpv4", "/mnt/UDISK/wifi_tranfer.tmp"}, "received"},
        {"printing, bare name", "job.kldlpv4", false, 1, whole, {"/mnt/UDISK/job.kldlpv4", "/mnt/UDISK/new.kldlpv4"},
         "received"},
        {"idle", "", false, 0, whole, {"/mnt/UDISK/new.kldlpv4"}, "received"},
        {"the running job's own name", "new.kldlpv4", false, 1, whole, older, "x"},
        {"broken off", "", false, 0, whole.left(whole.size() - 10), older, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &f : older) {
            root.write(f, "x");
        }
        KLController::setPrintFileName(c.job);
        holdMachineForTests(c.busy);
        if (c.lanUpload) {
            ASSERT_TRUE(claimMachine(MachineOwner::LanTransfer, BusyState::FileTransfer));
        }
        send({c.sent}, kUntilLetGo);  // the printer stores the file, or lets the stream go, before it closes
        EXPECT_EQ(storage(), c.kept);
        EXPECT_EQ(QByteArray::fromStdString(root.read("/mnt/UDISK/new.kldlpv4")),
                  c.newContent == std::string("x") ? QByteArray("x") : content(1000));
        for (const std::string &f : storage()) {
            root.remove(f);
        }
        resetMachineClaimForTests();
    }
    KLController::setPrintFileName(QString());
}

// Senders that come at once wait their turn in the service's queue, each is served whole, also one that closed
// while it waited, and one that says nothing is let go after the stall time.
class DesktopQueueTest : public DesktopReceiveTest {
protected:
    struct Sender {
        QByteArray name;
        QByteArray content;
        bool silent;
    };

    DesktopQueueTest() { stallMs = 2000; }

    std::mutex lock;
    std::vector<std::pair<QByteArray, QByteArray>> arrived;  // name and content, as each file was complete

    void SetUp() override {
        DesktopReceiveTest::SetUp();
        ASSERT_EQ(ask("10001\t" + QByteArray::number(desktop.localPort())).left(5), "20001");
        ASSERT_EQ(ask("10010"), "20010");
        // Each file as it is complete, before the next transfer clears the storage folder.
        const QString folder = QString::fromStdString(root.path("/mnt/UDISK"));
        QObject::connect(
            service.get(), &ThreadGetWifiModelFile::recvFileEnd, service.get(),
            [this, folder] {
                for (const QString &name : QDir(folder).entryList({"*.bak"}, QDir::Files)) {
                    QFile f(QDir(folder).filePath(name));
                    f.open(QIODevice::ReadOnly);
                    std::lock_guard<std::mutex> hold(lock);
                    arrived.emplace_back(name.chopped(4).toUtf8(), f.readAll());
                }
            },
            Qt::DirectConnection);
    }
    std::vector<std::pair<QByteArray, QByteArray>> takeArrived() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::pair<QByteArray, QByteArray>> out;
        out.swap(arrived);
        return out;
    }
    size_t arrivedCount() {
        std::lock_guard<std::mutex> hold(lock);
        return arrived.size();
    }
    // Opens the connections in order, writes each stream whole and closes it (a silent one writes nothing
    // and waits), then waits until every connection is closed and `expected` files are complete.
    void sendAtOnce(const std::vector<Sender> &senders, size_t expected) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const Sender &s : senders) {
            sockets.emplace_back(new QTcpSocket);
            QTcpSocket *socket = sockets.back().get();
            socket->connectToHost(QHostAddress::LocalHost, service->tcpPort());
            if (!s.silent) {
                const QByteArray whole = stream(s.name, s.content);
                QObject::connect(socket, &QTcpSocket::connected, socket, [socket, whole] {
                    socket->write(whole);
                    socket->disconnectFromHost();
                });
            }
        }
        QElapsedTimer t;
        t.start();
        const auto allClosed = [&] {
            for (const auto &socket : sockets) {
                if (socket->state() != QAbstractSocket::UnconnectedState) {
                    return false;
                }
            }
            return true;
        };
        while ((!allClosed() || arrivedCount() < expected) && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_TRUE(allClosed()) << "a connection is still open after 30 s";
    }
};

TEST_F(DesktopQueueTest, EverySenderIsServedInTurn) {
    const auto many = [](int count, int size) {
        std::vector<Sender> out;
        for (int i = 0; i < count; ++i) {
            out.push_back({"many" + QByteArray::number(i) + ".kldlpv4", content(size + i * 37), false});
        }
        return out;
    };
    std::vector<Sender> tenMixed = many(10, 1000);
    for (int i = 0; i < 10; i += 3) {
        tenMixed[static_cast<size_t>(i)].content = content(300000 + i);
    }
    const struct {
        const char *what;
        std::vector<Sender> senders;
    } cases[] = {
        {"two at once, the second written and closed during the first",
         {{"a.kldlpv4", content(8 << 20), false}, {"b.kldlpv4", content(5000), false}}},
        {"ten at once", tenMixed},
        {"a hundred at once", many(100, 5000)},
        {"a silent sender ahead of a real one", {{"", "", true}, {"real.kldlpv4", content(70000), false}}},
        {"silent senders between real ones",
         {{"one.kldlpv4", content(1000), false}, {"", "", true}, {"", "", true}, {"two.kldlpv4", content(2000), false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t real = 0;
        for (const Sender &s : c.senders) {
            real += s.silent ? 0 : 1;
        }
        sendAtOnce(c.senders, real);
        const auto got = takeArrived();
        std::set<QByteArray> names;
        for (const auto &file : got) {
            names.insert(file.first);
            const auto sent = std::find_if(c.senders.begin(), c.senders.end(),
                                           [&](const Sender &s) { return s.name == file.first; });
            ASSERT_NE(sent, c.senders.end()) << file.first.toStdString();
            EXPECT_TRUE(sent->content == file.second) << file.first.toStdString() << " differs";
        }
        EXPECT_EQ(names.size(), real) << "files served";
        EXPECT_EQ(got.size(), real) << "files served";

        // The service answers afterwards.
        sendAtOnce({{"after.kldlpv4", content(4000), false}}, 1);
        const auto after = takeArrived();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_TRUE(after.front().second == content(4000));
        // The sender closed its side itself: the file is renamed into place after it was complete.
        EXPECT_TRUE(waitUntil([&] { return storage() == std::vector<std::string>{"/mnt/UDISK/after.kldlpv4"}; }))
            << storage().size() << " files";
        root.remove("/mnt/UDISK/after.kldlpv4");
    }
}

}  // namespace
