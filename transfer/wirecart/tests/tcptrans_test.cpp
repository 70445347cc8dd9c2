// The TCP file sender against a stand-in for the printer's receiver on port 40454.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "basictcptrans.h"
#include "qtprint.h"
#include "privatenet.h"
#include "waituntil.h"

namespace {

// Keeps every byte of the one connection it takes, until the sender closes.
struct Receiver {
    // The handlers run on the test's own event loop, so bytes and closed change only while events
    // are processed, as in waitUntil.
    Receiver() {
        server.listen(QHostAddress::LocalHost, BasicTcpTrans::kPrinterPort);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            QTcpSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { bytes += s->readAll(); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                // Whatever is still buffered is taken before closed is set, because the tests look
                // at bytes as soon as closed is true.
                bytes += s->readAll();
                closed = true;
            });
        });
    }
    QTcpServer server;
    QByteArray bytes;
    bool closed = false;
};

class TcpTrans : public ::testing::Test {
protected:
    void SetUp() override {
        PRIVATENET_REQUIRE();
        ASSERT_TRUE(dir.isValid());
    }
    // The QFile is closed, and its buffer written out, when f goes out of scope, so the content is
    // on disk before the caller passes the path on.
    QString file(const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }
    QTemporaryDir dir;
};

TEST_F(TcpTrans, EmptyFileIsTheBareHeader) {
    Receiver printer;
    ASSERT_TRUE(printer.server.isListening());
    BasicTcpTrans sender;
    QSignalSpy progress(&sender, &BasicTcpTrans::signalProgressValue);
    ASSERT_EQ(sender.transFile(QHostAddress::LocalHost, file("empty", QByteArray()), "a"), 0);
    ASSERT_TRUE(waitUntil([&] { return printer.closed; }));
    // The total is 8 + 8 + 4 + 1 = 21, or 0x15, and counts the whole message with itself. The
    // second number, 5, covers the name's 4-byte length and its single byte "a" (0x61).
    EXPECT_EQ(printer.bytes.toHex(), QByteArray("0000000000000015"
                                                 "0000000000000005"
                                                 "00000001"
                                                 "61"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
}

TEST_F(TcpTrans, FileArrivesWholeAsThePrinterReadsIt) {
    // 3145805 bytes, so the size is not a whole number of mebibytes and a sender working in round
    // blocks also has to deliver a short last one.
    QByteArray content(3 * 1048576 + 77, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i) {
        // The largest product, 3145804 * 131 = 412100324, still fits in an int.
        content[i] = static_cast<char>((i * 131) >> 3);
    }
    Receiver printer;
    BasicTcpTrans sender;
    QList<int> progress;
    QObject::connect(&sender, &BasicTcpTrans::signalProgressValue, &sender, [&](int p) { progress << p; });
    ASSERT_EQ(sender.transFile(QHostAddress::LocalHost, file("m", content), QString::fromUtf8("modèle.kldlpv4")), 0);
    ASSERT_TRUE(waitUntil([&] { return printer.closed; }));

    // The printer reads with stream version 13 and takes the name as a character string.
    QDataStream in(printer.bytes);
    in.setVersion(13);
    qint64 total = 0, nameSize = 0;
    char *name = nullptr;
    in >> total >> nameSize >> name;
    const QString received = QString::fromUtf8(name);
    // QDataStream allocates the character string with new[], so the caller frees it; received
    // already holds its own copy.
    delete[] name;
    EXPECT_EQ(received, QString::fromUtf8("modèle.kldlpv4"));
    EXPECT_EQ(total, printer.bytes.size());
    // 16 is the two 8-byte counts. The name takes 15 bytes in UTF-8, as "è" needs two, so nameSize
    // is 4 + 15 = 19 and the total 16 + 19 + 3145805 = 3145840.
    EXPECT_EQ(16 + nameSize + content.size(), total);
    EXPECT_EQ(printer.bytes.mid(16 + nameSize), content);

    ASSERT_FALSE(progress.isEmpty());
    EXPECT_GE(progress.first(), 1);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 100);
}

TEST_F(TcpTrans, UnreachablePrinterIsAFailure) {
    struct Case {
        const char *name;
        const char *address;
    } cases[] = {{"nothing listens", "127.0.0.1"}, {"no such host answers", "10.77.1.77"}};
    const QString path = file("m", "data");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BasicTcpTrans sender;
        sender.setConnectTimeout(300);
        QSignalSpy progress(&sender, &BasicTcpTrans::signalProgressValue);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(sender.transFile(QHostAddress(c.address), path, "m.kldlpv4"), -2);
        EXPECT_LT(timer.elapsed(), 3000);
        // Leaves 50 ms for a late progress signal to arrive before the list is checked for being
        // empty.
        waitUntil([] { return false; }, 50);
        EXPECT_TRUE(progress.isEmpty());
    }
}

TEST_F(TcpTrans, MissingFileSendsNothing) {
    Receiver printer;
    BasicTcpTrans sender;
    EXPECT_EQ(sender.transFile(QHostAddress::LocalHost, dir.filePath("none"), "none.kldlpv4"), -1);
    // closed can turn true only after a connection was taken, so even with a missing file the
    // sender is expected to connect and hang up without writing a byte.
    ASSERT_TRUE(waitUntil([&] { return printer.closed; }));
    EXPECT_TRUE(printer.bytes.isEmpty());
}

}  // namespace
