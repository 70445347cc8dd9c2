// The simulated station as the program meets it: joins that fail leave the stored networks and the station
// as they were, and the station interface's addresses follow the factory file and the connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "tempdevroot.h"
#include "wifimg.h"

namespace {

const char kConf[] = "/etc/wifi/wpa_supplicant.conf";

// Empty both when the status call fails and when the station is not connected, so tests can
// compare one string.
std::string connectedSsid() {
    wifi_status_t status{};
    if (aw_wifid_get_status(&status) != 0 || status.state != WIFI_STATE_CONNECTED) {
        return "";
    }
    return status.ssid;
}

class StationTest : public ::testing::Test {
protected:
    // Each test starts with no stored network, two networks with a phrase and one open network in
    // the air. The counters are reset because the scan test expects exactly one call.
    void SetUp() override {
        wifimg::resetCounters();
        root.write(kConf, "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
        wifimg::SimAir air;
        air.networks = {{"Workshop", -52, "resin-printer-1"},
                        {"Office", -71, "office-pass-22"},
                        {"Guest", -80, ""}};
        wifimg::writeAir(air);
    }
    TempDeviceRoot root;
};

TEST_F(StationTest, FailedJoinLeavesStoredNetworksAndGoesBack) {
    struct Row {
        const char *what;
        const char *ssid;
        const char *phrase;
        // The event the call must report; the call itself returns 0 in all these rows.
        int event;
    };
    const Row rows[] = {
        {"wrong phrase for another network", "Office", "wrong-phrase-1", WIFI_EVENT_PASSWORD_INCORRECT},
        {"wrong phrase for the network it is on", "Workshop", "wrong-phrase-1", WIFI_EVENT_PASSWORD_INCORRECT},
        {"a phrase for an open network", "Guest", "guest-phrase", WIFI_EVENT_PASSWORD_INCORRECT},
        {"a network not in the air", "Elsewhere", "some-phrase-1", WIFI_EVENT_NETWORK_NOT_FOUND},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts again from the same file and connection, so one row's outcome cannot
        // carry over to the next.
        root.write(kConf, "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
        wifimg::joinStored("Workshop", "resin-printer-1");
        const std::string stored = root.read(kConf);
        ASSERT_EQ(connectedSsid(), "Workshop");
        // Set to -1 before the call, so that an event the call failed to write would not match.
        int event = -1;
        EXPECT_EQ(aw_wifid_connect_ap(row.ssid, row.phrase, &event), 0);
        EXPECT_EQ(event, row.event);
        EXPECT_EQ(root.read(kConf), stored);
        // The rejected phrase must not be stored, not even under another network's name.
        EXPECT_EQ(root.read(kConf).find(row.phrase), std::string::npos);
        EXPECT_EQ(connectedSsid(), "Workshop");
    }
}

TEST_F(StationTest, NothingToGoBackTo) {
    int event = -1;
    // Not joined before: still not joined, nothing stored.
    root.remove("/etc/wifi/simconnected");
    EXPECT_EQ(aw_wifid_connect_ap("Office", "wrong-phrase-1", &event), 0);
    EXPECT_EQ(connectedSsid(), "");
    EXPECT_EQ(root.read(kConf).find("Office"), std::string::npos);
    // The network it was on went out of range meanwhile.
    wifimg::joinStored("Workshop", "resin-printer-1");
    // Workshop stays in the stored file but leaves the air, so the station has nothing to return
    // to when the join fails.
    wifimg::SimAir air;
    air.networks = {{"Office", -71, "office-pass-22"}};
    wifimg::writeAir(air);
    EXPECT_EQ(aw_wifid_connect_ap("Office", "wrong-phrase-1", &event), 0);
    EXPECT_EQ(event, WIFI_EVENT_PASSWORD_INCORRECT);
    EXPECT_EQ(connectedSsid(), "");
    // Losing the connection must not remove the stored entry.
    EXPECT_NE(root.read(kConf).find("ssid=\"Workshop\""), std::string::npos);
}

// The factory reset empties the stored networks and restarts the printer: the station is not on the network
// it was on any more, however it is asked; a network still stored keeps its connection.
TEST_F(StationTest, ANetworkNoLongerStoredIsLeft) {
    wifimg::joinStored("Office", "office-pass-22");
    wifimg::joinStored("Workshop", "resin-printer-1");
    ASSERT_EQ(connectedSsid(), "Workshop");
    // Emptying the file directly, without a disconnect call, is what makes the station's state out
    // of date.
    root.write(kConf, "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
    // Static because the callback is a lambda without captures and can reach only variables of
    // static duration.
    static std::string reported;
    static int reportedState = -1;
    aw_wifi_on([](Manager_state_cb_rec *rec, int) {
        reportedState = rec->state;
        // The ssid may be null, and assigning null to a std::string is undefined.
        reported = rec->ssid != nullptr ? rec->ssid : "";
    }, 7);
    // Checked without waiting: the state has to be reported before aw_wifi_on returns.
    EXPECT_EQ(reportedState, DISCONNECTED);
    EXPECT_EQ(reported, "");
    EXPECT_EQ(connectedSsid(), "");
    connection_status_t info{};
    EXPECT_EQ(aw_wifid_get_connect_info(&info), -1);
    char ip[16] = "";
    EXPECT_EQ(wlan_if_get_ipv4("wlan0", ip, sizeof ip), -1);
    // Asking for the state must also have removed the connection record, not just hidden it.
    EXPECT_FALSE(root.exists("/etc/wifi/simconnected"));

    // Forgetting another network leaves the one joined.
    wifimg::joinStored("Office", "office-pass-22");
    wifimg::joinStored("Workshop", "resin-printer-1");
    ASSERT_EQ(aw_wifid_remove_networks("Office", 6), 0);
    EXPECT_EQ(connectedSsid(), "Workshop");
}

TEST_F(StationTest, RefusedCallChangesNothing) {
    wifimg::joinStored("Workshop", "resin-printer-1");
    const std::string stored = root.read(kConf);
    wifimg::SimAir air;
    air.networks = {{"Workshop", -52, "resin-printer-1"}, {"Office", -71, "office-pass-22"}};
    // The phrase for Office is correct, so only this switch can make the call fail. The failure
    // shows in the negative result, unlike a wrong phrase, which returns 0 and sets an event.
    air.failConnect = true;
    wifimg::writeAir(air);
    int event = 0;
    EXPECT_LT(aw_wifid_connect_ap("Office", "office-pass-22", &event), 0);
    EXPECT_EQ(root.read(kConf), stored);
    EXPECT_EQ(connectedSsid(), "Workshop");
}

TEST_F(StationTest, JoinMovesTheStationAndStoresTheNetwork) {
    wifimg::joinStored("Workshop", "resin-printer-1");
    int event = -1;
    EXPECT_EQ(aw_wifid_connect_ap("Office", "office-pass-22", &event), 0);
    EXPECT_EQ(event, WIFI_EVENT_NONE);
    EXPECT_EQ(connectedSsid(), "Office");
    const std::string stored = root.read(kConf);
    // Compares the exact layout of the entry, tabs and quotes included, so a change in how the
    // file is written shows here.
    EXPECT_NE(stored.find("network={\n\tssid=\"Office\"\n\tpsk=\"office-pass-22\"\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ssid=\"Workshop\""), std::string::npos) << stored;
    // An open network is joined with an empty phrase.
    EXPECT_EQ(aw_wifid_connect_ap("Guest", "", &event), 0);
    EXPECT_EQ(event, WIFI_EVENT_NONE);
    EXPECT_EQ(connectedSsid(), "Guest");
}

TEST_F(StationTest, InterfaceHardwareAddressFromTheFactoryFile) {
    struct Row {
        const char *what;
        const char *file;  // null: no file
        const char *ifname;
        int result;
        // Compared only in rows whose result is 0; the empty ones are fillers.
        unsigned char mac[6];
    };
    const Row rows[] = {
        {"factory address", "0a:1B:2c:3D:4e:5F\n", "wlan0", 0, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        {"no factory file", nullptr, "wlan0", -1, {}},
        {"five bytes", "0a:1b:2c:3d:4e", "wlan0", -1, {}},
        {"not hex", "0a:1b:2c:3d:4e:zz", "wlan0", -1, {}},
        {"another interface", "0a:1b:2c:3d:4e:5f", "eth0", -1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Without this the row with no file would still read the address left by the row before
        // it.
        root.remove("/device/VBK/factory/wifi_mac.txt");
        if (row.file != nullptr) {
            wifimg::setHardwareAddress(row.file);
        }
        unsigned char mac[6] = {};
        // Successful calls do not clear errno, so it is zeroed to be sure that ENODEV comes from
        // this call.
        errno = 0;
        EXPECT_EQ(wlan_if_get_hwaddr(row.ifname, mac), row.result);
        if (row.result == 0) {
            EXPECT_EQ(memcmp(mac, row.mac, sizeof mac), 0);
        } else {
            EXPECT_EQ(errno, ENODEV);
        }
    }
}

TEST_F(StationTest, InterfaceAddressWhileJoined) {
    wifimg::SimAir air;
    air.networks = {{"Workshop", -52, "resin-printer-1"}, {"Office", -71, "office-pass-22", false, "10.1.2.3"}};
    wifimg::writeAir(air);
    char ip[16] = "x";
    root.remove("/etc/wifi/simconnected");
    errno = 0;
    EXPECT_EQ(wlan_if_get_ipv4("wlan0", ip, sizeof ip), -1);
    // The interface exists but has no address, which differs from the ENODEV expected for a
    // missing hardware address.
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    wifimg::joinStored("Workshop", "resin-printer-1");
    ASSERT_EQ(wlan_if_get_ipv4("wlan0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    int event = -1;
    ASSERT_EQ(aw_wifid_connect_ap("Office", "office-pass-22", &event), 0);
    ASSERT_EQ(wlan_if_get_ipv4("wlan0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    // A failed join elsewhere keeps the address of the network the station went back to.
    ASSERT_EQ(aw_wifid_connect_ap("Workshop", "wrong-phrase-1", &event), 0);
    ASSERT_EQ(wlan_if_get_ipv4("wlan0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.1.2.3");
    // Fails although the station is joined, because the address belongs to wlan0 alone.
    EXPECT_EQ(wlan_if_get_ipv4("eth0", ip, sizeof ip), -1);
}

// A scan keeps to the air's scanMs while it runs: a long one holds the search, a shorter one written meanwhile ends
// it (how a screen test holds a search and lets it finish).
TEST_F(StationTest, ScanHeldUntilTheAirShortensIt) {
    using namespace std::chrono_literals;
    wifimg::SimAir air;
    air.networks = {{"Workshop", -52, "resin-printer-1"}};
    air.scanMs = 120000;
    wifimg::writeAir(air);
    // Static, so the scan thread can write to it without a capture.
    static char result[4096];
    std::future<int> scan =
        std::async(std::launch::async, [] { return aw_wifid_get_scan_results(result, sizeof result); });
    // Whatever ends the test, the scan ends before its root goes.
    struct Release {
        wifimg::SimAir air;
        // Declared after the future, so destroyed before it. The future's destructor waits for the
        // scan; without the shorter time written first, a failed assertion would leave the test
        // waiting up to two minutes.
        ~Release() {
            air.scanMs = 0;
            wifimg::writeAir(air);
        }
    } release{air};
    // Waits up to 10 seconds (1000 times 10 ms) for the scan thread to enter the call; otherwise
    // the hold check below could pass before the scan had begun.
    for (int i = 0; i < 1000 && wifimg::callCount("aw_wifid_get_scan_results") == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(wifimg::callCount("aw_wifid_get_scan_results"), 1);
    EXPECT_EQ(scan.wait_for(300ms), std::future_status::timeout) << "not held";
    air.scanMs = 0;
    wifimg::writeAir(air);
    // 30 seconds is well under the original 120, so finishing in time shows that the running scan
    // picked up the new value.
    ASSERT_EQ(scan.wait_for(30s), std::future_status::ready) << "not ended by the shorter scanMs";
    EXPECT_EQ(scan.get(), 0);
    EXPECT_NE(std::string(result).find("Workshop"), std::string::npos);
}

}  // namespace
