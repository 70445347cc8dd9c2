/*
 * Checks the Wi-Fi station layer, from plain conversions up to calls that run against a simulated
 * manager. The scan tests feed raw text to the condensing code and compare the list, order
 * included, as Entry values. The fixture tests put networks on the air, make the call and read the
 * outcome from shared globals, the stored configuration and the simulator's call counters. Globals
 * and counters keep their values between calls, so the table of connects resets them before each
 * row. Tests with waits inside run on a virtual clock.
 */
#include <QFile>


#include <set>
#include <thread>

#include "wifitestkit.h"

namespace {

// The three fields of a WifiNodeInfo that the tests compare, so expected lists can be written as
// short literals.
struct Entry {
    QString ssid;
    int bars;
    int connected;
};

std::vector<Entry> entries(const QList<WifiNodeInfo> &list) {
    std::vector<Entry> out;
    for (const WifiNodeInfo &n : list) {
        out.push_back({n.ssid, n.sigStrength, n.isConnected});
    }
    return out;
}

// Has to stay in the namespace of Entry: comparing two vectors finds it there through
// argument-dependent lookup. The same goes for PrintTo, which gtest uses to show a mismatch.
bool operator==(const Entry &a, const Entry &b) {
    return a.ssid == b.ssid && a.bars == b.bars && a.connected == b.connected;
}

void PrintTo(const Entry &e, std::ostream *os) {
    *os << "{" << e.ssid.toStdString() << ", " << e.bars << ", " << e.connected << "}";
}

// Builds one line of five fields parted by tabs. The closing newline matters, because a last line
// without one counts as cut off and is left out.
QByteArray scanLine(const QByteArray &ssid, int level) {
    return "02:00:00:00:00:01\t2412\t" + QByteArray::number(level) + "\t[WPA2-PSK-CCMP][ESS]\t" + ssid + "\n";
}

const QByteArray kHeading = "bssid / frequency / signal level / flags / ssid\n";

QByteArray manyNetworks(int count) {
    QByteArray text = kHeading;
    for (int i = 0; i < count; ++i) {
        // Levels fall by one per network, so the text is already in order of strength: Net0 has
        // -40 and, of thirty, Net29 has -69.
        text += scanLine("Net" + QByteArray::number(i), -40 - i);
    }
    return text;
}

}  // namespace

TEST(WifiBarsTest, LevelsToBars) {
    // The pairs sit on both sides of each step: -55 still gives 4 bars and -56 gives 3, and
    // likewise at -77/-78, -88/-89 and -100/-101.
    const std::vector<std::pair<int, int>> rows = {{-20, 4},  {-55, 4},  {-56, 3},  {-77, 3},  {-78, 2},
                                                   {-88, 2},  {-89, 1},  {-100, 1}, {-101, 0}, {-127, 0}};
    for (const auto &row : rows) {
        EXPECT_EQ(wifiSigStrengthTrans(row.first), row.second) << row.first << " dBm";
    }
}

TEST(WifiScanListTest, CondensedFromScanText) {
    std::vector<Entry> thirty;
    // Thirty networks go in, but the list is expected to hold the 25 strongest, Net0 to Net24.
    for (int i = 0; i < 25; ++i) {
        thirty.push_back({"Net" + QString::number(i), wifiSigStrengthTrans(-40 - i), 0});
    }
    // The connected network comes first and takes one of the 25 places, so Net24 drops out. At -69
    // it has 3 bars.
    std::vector<Entry> thirtyConnected = {{"Net29", wifiSigStrengthTrans(-69), 1}};
    thirtyConnected.insert(thirtyConnected.end(), thirty.begin(), thirty.begin() + 24);

    struct Row {
        const char *what;
        QByteArray text;
        QString connected;
        std::vector<Entry> want;
        // Stays at -1, the value the loop puts in beforehand, when no network is connected.
        int wantConnectedBars;
    };
    // For two access points of one name the stronger counts: -70 and -50 give a single entry with
    // 4 bars. The cut line has all five fields and a strong level, so its missing newline is the
    // sole reason to drop it.
    const std::vector<Row> rows = {
        {"two access points of one network", kHeading + scanLine("Net", -70) + scanLine("Net", -50), "",
         {{"Net", 4, 0}}, -1},
        {"connected network first whatever its level",
         kHeading + scanLine("Strong", -40) + scanLine("Weak", -95) + scanLine("Middle", -80), "Weak",
         {{"Weak", 1, 1}, {"Strong", 4, 0}, {"Middle", 2, 0}}, 1},
        {"thirty networks, not connected", manyNetworks(30), "", thirty, -1},
        {"thirty networks, connected to the weakest", manyNetworks(30), "Net29", thirtyConnected, 3},
        {"hidden network and short lines left out",
         kHeading + scanLine("", -30) + "02:00:00:00:00:09\t2412\t-30\tFourFields\n" + scanLine("Seen", -60), "",
         {{"Seen", 3, 0}}, -1},
        {"cut last line left out", kHeading + scanLine("Whole", -60) + "02:00:00:00:00:02\t2412\t-30\t[ESS]\tTrunc",
         "", {{"Whole", 3, 0}}, -1},
        {"UTF-8 names", kHeading + scanLine("Café ☕", -60) + scanLine("网络", -80), "网络",
         {{QString::fromUtf8("网络"), 2, 1}, {QString::fromUtf8("Café ☕"), 3, 0}}, 2},
    };
    for (const Row &row : rows) {
        int bars = -1;
        EXPECT_EQ(entries(condenseScanResults(row.text, row.connected, &bars)), row.want) << row.what;
        EXPECT_EQ(bars, row.wantConnectedBars) << row.what;
    }
}

// The station's text is longer than the manager's buffer: what is listed are whole names only.
TEST_F(WifiStationFixture, ScanCutAtTheBufferListsWholeNamesOnly) {
    QList<AirNetwork> air;
    std::set<QString> names;
    for (int i = 0; i < 80; ++i) {
        const QString name = QString("Network-with-a-rather-long-name-%1").arg(i);
        // Integer division gives two names the same level, from -95 for the first pair to -56 for
        // the last.
        air.append({name, -95 + i / 2, "phrase-" + QString::number(i)});  // the last ones strongest
        names.insert(name);
    }
    setAir(air);
    VirtualWifiClock clock;
    wifiScan();
    const QList<WifiNodeInfo> list = wifiNodeInfoListCopy();
    ASSERT_EQ(list.size(), kWifiListMax);
    for (const WifiNodeInfo &n : list) {
        // A name cut before its number is not in the set and counts 0.
        EXPECT_EQ(names.count(n.ssid), 1u) << n.ssid.toStdString();
    }
    EXPECT_FALSE(m_isScanning);
}

TEST_F(WifiStationFixture, ScanFailureEmptiesTheList) {
    VirtualWifiClock clock;
    wifiScan();
    // The list must be filled first, or finding it empty after the failed scan would prove
    // nothing.
    ASSERT_FALSE(wifiNodeInfoListCopy().isEmpty());
    wifimg::SimAir failing;
    failing.failScan = true;
    // setAir replaces the networks of the given air but keeps its other fields, so failScan takes
    // effect.
    setAir({{"Home", -50, "correct-horse"}}, failing);
    wifiScan();
    EXPECT_TRUE(wifiNodeInfoListCopy().isEmpty());
}

TEST_F(WifiStationFixture, ConnectSsidAgainstTheStation) {
    VirtualWifiClock clock;
    struct Row {
        QString ssid;
        QString phrase;
        int wantList;
        int wantStatus;
        QString wantSsid;
        std::string wantBlock;  // "" when the network must not stay stored
    };
    const std::vector<Row> rows = {
        {"Home", "correct-horse", WIFI_LIST_CONNECTED, 2, "Home", "\tssid=\"Home\"\n\tpsk=\"correct-horse\"\n"},
        {"Cafe", "", WIFI_LIST_CONNECTED, 2, "Cafe", "\tssid=\"Cafe\"\n\tkey_mgmt=NONE\n"},
        {"Home", "wrong-horse", WIFI_LIST_CONNECT_FAILED, 0, "", ""},
        {"Nowhere", "some-phrase", WIFI_LIST_CONNECT_FAILED, 0, "", ""},
    };
    // Connecting lasts half a second: long enough for this thread to see it on a loaded machine.
    setAir({{"Home", -50, "correct-horse"}, {"Cafe", -70, ""}}, timing(500));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ssid.toStdString() + " / " + row.phrase.toStdString());
        // Brings the call counters back to 0 too, so the counts below belong to this row. The
        // configuration file is not rewritten between rows.
        resetWifiGlobals();
        m_root.remove("/etc/wifi/simconnected");
        g_isConnectNetwork = true;
        std::atomic<bool> sawConnecting{false};
        std::atomic<bool> finished{false};
        // connectSsid returns only when the attempt is over, so it runs in a second thread while
        // this one watches for the state in between.
        std::thread worker([&] {
            connectSsid(row.ssid, row.phrase);
            finished = true;
        });
        // Also ends when the worker is done, so a connecting state that never shows fails the
        // check below and does not hang the test.
        while (!sawConnecting && !finished) {
            sawConnecting = m_wifiListRefreshed == WIFI_LIST_CONNECTING && g_wifiStatus == 1;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        worker.join();
        EXPECT_TRUE(sawConnecting);
        EXPECT_EQ(m_wifiListRefreshed.load(), row.wantList);
        EXPECT_EQ(g_wifiStatus.load(), row.wantStatus);
        EXPECT_EQ(wifiCurrentSsid(), row.wantSsid);
        EXPECT_FALSE(g_isConnectNetwork);
        EXPECT_FALSE(g_isWifiBusy);
        const std::string stored = conf();
        if (row.wantBlock.empty()) {
            // The first row stored Home, so the row with the wrong phrase also shows that a failed
            // attempt for the same name leaves no older block behind.
            EXPECT_EQ(stored.find("ssid=\"" + row.ssid.toStdString()), std::string::npos) << stored;
            EXPECT_EQ(wifimg::callCount("aw_wifid_remove_networks"), 1);
            EXPECT_EQ(wifimg::callCount("aw_wifid_get_scan_results"), 0);
        } else {
            EXPECT_NE(stored.find("network={\n" + row.wantBlock), std::string::npos) << stored;
            // Success brings one scan of its own, which puts the joined network first, and
            // restarts the list's wait at 0 of 450 ticks.
            EXPECT_EQ(wifimg::callCount("aw_wifid_get_scan_results"), 1);
            const QList<WifiNodeInfo> list = wifiNodeInfoListCopy();
            ASSERT_FALSE(list.isEmpty());
            EXPECT_EQ(list.first().ssid, row.ssid);
            EXPECT_EQ(list.first().isConnected, 1);
            EXPECT_EQ(timeCount.load(), 0);
            EXPECT_EQ(waitExeTime.load(), 450);
        }
    }
}

TEST_F(WifiStationFixture, ReopenClosesReopensAndRestartsTheWait) {
    VirtualWifiClock clock;
    // Start values that differ from the expected 0 and 450, so the restart is visible.
    timeCount = 300;
    waitExeTime = 800;
    const qint64 start = clock.now();
    wifi_reopen_fun();
    EXPECT_EQ(wifimg::callCount("aw_wifid_close"), 1);
    EXPECT_EQ(wifimg::callCount("aw_wifid_open"), 1);
    // The waits add up to exactly 3000 ms of virtual time, which the clock plays in about 6 ms of
    // real time.
    EXPECT_EQ(clock.now() - start, 3000);
    EXPECT_EQ(timeCount.load(), 0);
    EXPECT_EQ(waitExeTime.load(), 450);
    EXPECT_FALSE(g_isWifiBusy);
    // The manager answers again after the reopen.
    wifi_status_t status{};
    EXPECT_EQ(aw_wifid_get_status(&status), 0);
}

TEST_F(WifiStationFixture, ManagerRefusesCallsWhileClosed) {
    aw_wifid_close();
    wifi_status_t status{};
    connection_status_t info{};
    char text[64];
    int event = 0;
    EXPECT_LT(aw_wifid_get_status(&status), 0);
    EXPECT_LT(aw_wifid_get_connect_info(&info), 0);
    EXPECT_LT(aw_wifid_get_scan_results(text, sizeof text), 0);
    EXPECT_LT(aw_wifid_connect_ap("Home", "correct-horse", &event), 0);
    // The failed query must report the error and leave the status at 0.
    EXPECT_LT(get_connect_info(), 0);
    EXPECT_EQ(g_wifiStatus.load(), 0);
    aw_wifid_open();
    EXPECT_EQ(aw_wifid_connect_ap("Home", "correct-horse", &event), 0);
    EXPECT_EQ(event, WIFI_EVENT_NONE);
    EXPECT_EQ(get_connect_info(), 0);
    EXPECT_EQ(wifiCurrentSsid(), "Home");
    EXPECT_EQ(g_wifiStatus.load(), 2);
    // Home is on the air at -50, which is 4 bars.
    EXPECT_EQ(g_wifiSigStrength.load(), 4);
}

// The station interface's address as the Wi-Fi layer has it from the factory, upper case with colons.
TEST(WifiMacTest, AddressOfTheStationInterface) {
    TempDeviceRoot root;
    // With no address set in the fresh root the answer is an empty string.
    EXPECT_EQ(getLocalMacAddress(), "");
    wifimg::setHardwareAddress("02:ab:cd:ef:01:9a");
    EXPECT_EQ(getLocalMacAddress(), "02:AB:CD:EF:01:9A");
}
