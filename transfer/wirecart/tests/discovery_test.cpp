// Discovery: how announcements are taken in, and the datagrams a scan and a connect request send.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "basicudpscan.h"
#include "qtprint.h"
#include "getiplist.h"
#include "privatenet.h"
#include "waituntil.h"

namespace {

// Hands datagrams straight to receiveMessage, so no socket is bound and no namespace is needed.
// Each case checks the map and the signal separately, because the two can differ: state "07" is
// stored but not announced.
TEST(Announcements, AreStoredAndAnnouncedAsTheirStateSays) {
    const QHostAddress from("192.0.2.7");
    struct Case {
        const char *name;
        QList<QByteArray> datagrams;
        QStringList stored;     // serials in the map afterwards
        QStringList announced;  // serials signalled, in order
    } cases[] = {
        {"full announcement", {"20001\tSN1\tPrinter A\t00\t01\t01"}, {"SN1"}, {"SN1"}},
        {"three fields", {"20001\tSN2\tB"}, {"SN2"}, {"SN2"}},
        {"the same printer twice", {"20001\tSN1\tA\t00", "20001\tSN1\tA\t00"}, {"SN1"}, {"SN1"}},
        {"state 01 is left out", {"20001\tSN1\tA\t01"}, {}, {}},
        {"state 10 is listed", {"20001\tSN1\tA\t10"}, {"SN1"}, {"SN1"}},
        {"other states are kept quietly", {"20001\tSN1\tA\t07"}, {"SN1"}, {}},
        {"serial missing", {"20001"}, {}, {}},
        {"name missing", {"20001\tSN3"}, {}, {}},
        {"empty serial", {"20001\t\tName\t00"}, {}, {}},
        {"not an announcement", {"30001\tSN1\tA", "hello", ""}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new scan for each case starts with an empty map, so a serial stored by one row cannot
        // hide or cause a result in the next.
        BasicUdpScan scan(45460);
        QStringList announced;
        QObject::connect(&scan, &BasicUdpScan::signalPrinterMsg, &scan,
                         [&](PrinterData &pd) { announced << pd.m_serial; });
        for (const QByteArray &d : c.datagrams) {
            // The return value is 0 for rejected datagrams too, "hello" and the empty one
            // included, so acceptance shows only in the map and the signal.
            EXPECT_EQ(scan.receiveMessage(d, from), 0);
        }
        EXPECT_EQ(scan.getPrinterDataMap()->keys(), c.stored);
        EXPECT_EQ(announced, c.announced);
    }
}

TEST(Announcements, RecordCarriesEveryField) {
    BasicUdpScan scan(45460);
    scan.receiveMessage("20001\tSN1\tPrinter A\t00\t01\t01", QHostAddress("192.0.2.7"));
    // This datagram ends after the name. The checks on b expect state "00", protocol "00" and
    // camera 0, the same values the PrinterData constructor sets.
    scan.receiveMessage("20001\tSN2\tB", QHostAddress("192.0.2.8"));
    const PrinterData a = scan.getPrinterDataMap()->value("SN1");
    EXPECT_EQ(a.m_hostAddr, QHostAddress("192.0.2.7"));
    EXPECT_EQ(a.m_name, "Printer A");
    EXPECT_EQ(a.m_protocol, "01");
    EXPECT_EQ(a.m_camera, 1);
    EXPECT_EQ(a.toString(), "SN1\t192.0.2.7\tPrinter A\t00");
    const PrinterData b = scan.getPrinterDataMap()->value("SN2");
    EXPECT_EQ(b.m_state, "00");
    EXPECT_EQ(b.m_protocol, "00");
    EXPECT_EQ(b.m_camera, 0);

    PrinterData filled;
    QHostAddress sender("192.0.2.9");
    // Two fields are fewer than the three receivePrinterMsg asks for, so it returns before
    // assigning anything and the serial stays empty.
    QByteArray partial = "20001\tSN9";
    EXPECT_FALSE(filled.receivePrinterMsg(partial, sender));
    EXPECT_TRUE(filled.m_serial.isEmpty());
    QByteArray noSerial = "20001\t\tNine\t00";
    EXPECT_FALSE(filled.receivePrinterMsg(noSerial, sender));
    EXPECT_TRUE(filled.m_name.isEmpty());
    QByteArray full = "20001\tSN9\tNine\t00";
    EXPECT_TRUE(filled.receivePrinterMsg(full, sender));
    // The "00" at the end is the constructor's state: receivePrinterMsg itself reads only the
    // first three fields, so a different fourth field would not show up here.
    EXPECT_EQ(filled.toString(), "SN9\t192.0.2.9\tNine\t00");

    // A "20010" datagram is a printer's answer to a connect request. It is expected to raise
    // signalConnectPrinter with the sender's address, even though nothing was asked before.
    QList<QHostAddress> open;
    QObject::connect(&scan, &BasicUdpScan::signalConnectPrinter, &scan, [&](QHostAddress a) { open << a; });
    scan.receiveMessage("20010", QHostAddress("192.0.2.7"));
    EXPECT_EQ(open, QList<QHostAddress>{QHostAddress("192.0.2.7")});
}

// The receive socket listens on every address, so IPv4 senders come as IPv4-mapped IPv6 addresses.
QString v4(const QHostAddress &a) {
    return QHostAddress(a.toIPv4Address()).toString();
}

class PrivateNet : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro skips or fails by returning from the function it stands in, so it has to come
        // before anything that relies on the namespace.
        PRIVATENET_REQUIRE();
        // An interface counts only once it is reported as running, which can lag behind the
        // command that set it up. Waiting for both broadcast addresses keeps the tests from
        // starting with one network short.
        ASSERT_TRUE(waitUntil([] { return GetIpListOfComputer().size() == 2; }));
    }
};

TEST_F(PrivateNet, BroadcastAddressesOfUsableInterfaces) {
    QStringList list = GetIpListOfComputer();
    // The order of the interfaces is not part of the contract, so the list is sorted before it is
    // compared.
    list.sort();
    EXPECT_EQ(list, (QStringList{"10.77.1.255", "10.77.2.255"})) << "loopback and address-less ends left out";
}

// A printer on one of the two networks: hears the query on its broadcast address and answers.
struct FakePrinter {
    // On Linux a socket bound to a broadcast address receives only datagrams sent to that address.
    // That is how each fake printer hears the query for its own network and not the one for the
    // other.
    explicit FakePrinter(const char *broadcast) {
        listen.bind(QHostAddress(broadcast), BasicUdpScan::kPrinterPort, QUdpSocket::ShareAddress);
    }
    QList<QNetworkDatagram> heard() {
        QList<QNetworkDatagram> out;
        while (listen.hasPendingDatagrams()) {
            out << listen.receiveDatagram();
        }
        return out;
    }
    QUdpSocket listen;
    QUdpSocket answer;
};

// Plays a whole scan over real sockets: one query per network, then three answers from two
// printers, which must end as two announcements and two map entries.
TEST_F(PrivateNet, ScanFindsEachPrinterOnce) {
    FakePrinter one("10.77.1.255");
    FakePrinter two("10.77.2.255");
    BasicUdpScan scan(45470);
    ASSERT_EQ(scan.socketBind(), 1);
    EXPECT_EQ(scan.socketBind(), 1) << "already bound";
    QStringList announced;
    QObject::connect(&scan, &BasicUdpScan::signalPrinterMsg, &scan,
                     [&](PrinterData &pd) { announced << pd.m_serial + "@" + v4(pd.m_hostAddr); });
    scan.getPrinterDataMap()->insert("stale", PrinterData());
    EXPECT_EQ(scan.scanPrinter(), 0);
    EXPECT_FALSE(scan.getPrinterDataMap()->contains("stale")) << "a scan starts from an empty map";

    QList<QNetworkDatagram> q1, q2;
    ASSERT_TRUE(waitUntil([&] {
        q1 << one.heard();
        q2 << two.heard();
        return !q1.isEmpty() && !q2.isEmpty();
    }));
    waitUntil([] { return false; }, 100);  // anything more would be a second query
    q1 << one.heard();
    q2 << two.heard();
    ASSERT_EQ(q1.size(), 1);
    ASSERT_EQ(q2.size(), 1);
    EXPECT_EQ(q1[0].data(), "10001\t45470");
    EXPECT_EQ(q2[0].data(), "10001\t45470");

    // Each answers to the asker's address at the port the query named; the first one answers twice.
    for (int i = 0; i < 2; ++i) {
        one.answer.writeDatagram("20001\tSN-A\tAlpha\t00\t01\t01", q1[0].senderAddress(), 45470);
    }
    two.answer.writeDatagram("20001\tSN-B\tBeta\t00\t00\t00", q2[0].senderAddress(), 45470);
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 2; }));
    // The wait above ends as soon as two announcements are in. These further 100 ms give a
    // repeated SN-A the time to show up as a third.
    waitUntil([] { return false; }, 100);
    // Answers from two sockets may be taken in either order, hence the sort.
    announced.sort();
    EXPECT_EQ(announced, (QStringList{"SN-A@10.77.1.1", "SN-B@10.77.2.1"}));
    EXPECT_EQ(scan.getPrinterDataMap()->size(), 2);
}

TEST_F(PrivateNet, ConnectAsksOnlyOlderPrintersForTheirReceiver) {
    QUdpSocket printer;
    ASSERT_TRUE(printer.bind(QHostAddress::LocalHost, BasicUdpScan::kPrinterPort));
    BasicUdpScan scan(45471);
    ASSERT_EQ(scan.socketBind(), 1);
    scan.scanPrinter();
    QList<QHostAddress> websocket, opened;
    QObject::connect(&scan, &BasicUdpScan::signalWebSocketConnect, &scan, [&](QHostAddress a) { websocket << a; });
    QObject::connect(&scan, &BasicUdpScan::signalConnectPrinter, &scan, [&](QHostAddress a) { opened << a; });

    PrinterData modern;
    modern.m_hostAddr = QHostAddress::LocalHost;
    modern.m_protocol = "01";
    EXPECT_EQ(scan.connectPrinter(modern), 0);
    // No event loop runs between the call and this check, so the signal has to be raised inside
    // connectPrinter itself.
    EXPECT_EQ(websocket, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});

    PrinterData older;
    older.m_serial = "SN-old";
    older.m_hostAddr = QHostAddress::LocalHost;
    scan.connectPrinterByMac("SN-old");  // not known yet: nothing
    EXPECT_EQ(scan.addPrinter(QString(), older), 0);
    EXPECT_TRUE(scan.getPrinterDataMap()->contains("SN-old"));
    scan.connectPrinterByMac("SN-old");

    QList<QNetworkDatagram> got;
    ASSERT_TRUE(waitUntil([&] {
        while (printer.hasPendingDatagrams()) {
            got << printer.receiveDatagram();
        }
        return got.size() >= 2;
    }));
    // The modern printer's connect sent nothing: the unicast query comes first, then the receiver request.
    EXPECT_EQ(got[0].data(), "10001\t45471");
    // The "10010" request goes to the older printer, whose protocol is still the default "00"; the
    // modern one was handled by signal alone.
    EXPECT_EQ(got[1].data(), "10010");

    printer.writeDatagram("20010", got[1].senderAddress(), 45471);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(v4(opened[0]), "127.0.0.1");
}

}  // namespace
