// The Wi-Fi list (8) and connect (9) screens against the simulated station: pages, joining a stored network
// behind the overlay, the password screen's button rule, retry and success, and the overlays and worker
// signals when the screens go away.
#include <QProcess>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "print/klprintcompanions.h"
#include "wifi/klwifilist.h"
#include "klWidgets/scannerinputpasswordwidget.h"
#include "klWidgets/wificonnectwidget.h"
#include "klWidgets/wifilistwidget.h"
#include "menuscreenfixture.h"
#include "topoverlays.h"
#include "waituntil.h"
#include "ui_page_item.h"
#include "wifi/wifitestkit.h"
#include "wifi/wifistation.h"

namespace {

// The list thread's 10 ms ticks take real time, so it acts only when a test pulls its counter forward; every
// other wait of the Wi-Fi code runs 500 times faster than written. The time lives as long as the program: a
// detached connect worker may still read the clock after its test has ended.
std::atomic<qint64> s_slowTickNow{1700000000000};

class SlowTickClock {
public:
    SlowTickClock() {
        s_slowTickNow = 1700000000000;
        companionclock::set([] { return s_slowTickNow.load(); },
                            [](int ms) {
                                s_slowTickNow += ms;
                                std::this_thread::sleep_for(ms == 10 ? std::chrono::microseconds(10000)
                                                                     : std::chrono::microseconds(2 * ms));
                            });
    }
    ~SlowTickClock() { companionclock::set({}, {}); }
};

// The Wi-Fi workers' globals back at program start, and the list thread's next run its first.
struct WifiGlobals : WifiStationFixture {
    using WifiStationFixture::resetWifiGlobals;
};

void resetWifiState() {
    WifiGlobals::resetWifiGlobals();
    wifiListForgetFirstRun();
}

lv_obj_t *topText(const std::string &text) {
    return lvtest::findByText(lv_layer_top(), text);
}

}  // namespace

class WifiScreens : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        resetWifiState();
        root.write("/etc/wifi/wpa_supplicant.conf", "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
    }
    void TearDown() override {
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
        QThreadPool::globalInstance()->waitForDone();
        // A connect worker still running ends within its virtual 50 s.
        EXPECT_TRUE(waitUntil([] { return WifiSet::connectsRunning() == 0; }, 60000)) << "a connect worker still runs";
        MenuScreenTest::TearDown();
        resetWifiState();
    }

    // n networks "Net0".."Net<n-1>", each with the pass phrase "phrase-<i>", strongest first.
    void setAir(int n, int connectMs = 0) {
        wifimg::SimAir air;
        for (int i = 0; i < n; ++i) {
            air.networks.emplace_back("Net" + std::to_string(i), -50 - i, "phrase-" + std::to_string(i));
        }
        air.connectMs = connectMs;
        wifimg::writeAir(air);
    }
    // A stored network block as wpa_passphrase writes it: the phrase commented out, the derived PSK in hex.
    void storeNetwork(const std::string &ssid, const std::string &phrase) {
        QProcess tool;
        tool.start("wpa_passphrase", {QString::fromStdString(ssid), QString::fromStdString(phrase)});
        ASSERT_TRUE(tool.waitForFinished(10000));
        const std::string block = tool.readAllStandardOutput().toStdString();
        ASSERT_EQ(block.rfind("network={", 0), 0u) << block;
        // The phrase itself only in the comment: the station is handed the 64 hex digits.
        ASSERT_EQ(block.find("\tpsk=\""), std::string::npos) << block;
        root.write("/etc/wifi/wpa_supplicant.conf",
                   readHostFile(root.path("/etc/wifi/wpa_supplicant.conf")) + block);
    }
    void setLogin(int loginNum) {
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=" + std::to_string(loginNum) + "\n");
    }
    WifiListWidget *list() { return dynamic_cast<WifiListWidget *>(g_currentWidget); }
    WifiConnectWidget *connectScreen() { return dynamic_cast<WifiConnectWidget *>(g_currentWidget); }
    // Pulls the list thread's next scan forward and waits until the list screen shows n rows.
    bool scanAndShow(uint32_t n) {
        timeCount = waitExeTime + 1;
        return runUntil([&] {
            return list() != nullptr && list()->searching() == nullptr &&
                   lv_obj_get_child_cnt(list()->list()) == n && s_stable();
        });
    }
    static bool s_stable() { return m_wifiListRefreshed == WIFI_LIST_NOTHING_NEW; }
    lv_obj_t *row(int i) { return lv_obj_get_child(list()->list(), i); }
    void openList(lv_coord_t w, lv_coord_t h, int loginNum, int networks) {
        setLogin(loginNum);
        setAir(networks);
        startScreens(w, h, {EN_WIDGET_PRINT});
        show(EN_WIDGET_WIFI_LIST);
        ASSERT_NE(list(), nullptr);
        ASSERT_NE(lvtest::findByText(lv_scr_act(), "Searching for networks..."), nullptr);
        ASSERT_TRUE(scanAndShow(static_cast<uint32_t>(networks)));
    }
    void typePassphrase(const std::string &text) {
        WifiConnectWidget *s = connectScreen();
        ASSERT_NE(s, nullptr);
        lv_textarea_set_text(s->entry().textarea, text.c_str());
        lv_event_send(s->entry().textarea, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }

    SlowTickClock clock;
};

// The first search shows on the screen and takes no touch: over an empty list and under rows already known,
// on both panels, a tap on Home, on the page buttons or on a row does what it does without the search.
TEST_F(WifiScreens, TheFirstSearchLeavesTheListAndItsButtonsToTheFinger) {
    enum Tap { Home, PageDown, Row };
    struct Case {
        const char *what;
        lv_coord_t w, h;
        int known;  // networks found before the screen is shown again
        Tap tap;
        EnumWidget after;
        int login = 0;  // 0: first start (logo in the title bar), 1: from the settings (title "WLAN")
    };
    const Case cases[] = {
        {"QX31, empty list, Home", 320, 240, 0, Home, EN_WIDGET_MAIN},
        {"QV58P, empty list, Home", 240, 320, 0, Home, EN_WIDGET_MAIN},
        {"QX31, known rows, page down", 320, 240, 7, PageDown, EN_WIDGET_WIFI_LIST},
        {"QV58P, known rows, a row", 240, 320, 7, Row, EN_WIDGET_WIFI_CONNECT},
        {"QX31, known rows, Home", 320, 240, 7, Home, EN_WIDGET_MAIN},
        {"QV58P, settings, known rows, a row", 240, 320, 7, Row, EN_WIDGET_WIFI_CONNECT, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetWifiState();
        setLogin(c.login);
        setAir(c.known);
        startScreens(c.w, c.h, {EN_WIDGET_PRINT, EN_WIDGET_MAIN, EN_WIDGET_WIFI_CONNECT});
        if (c.known > 0) {
            show(EN_WIDGET_WIFI_LIST);
            ASSERT_TRUE(scanAndShow(static_cast<uint32_t>(c.known)));
            show(EN_WIDGET_PRINT);
        }
        show(EN_WIDGET_WIFI_LIST);
        ASSERT_NE(list(), nullptr);
        ASSERT_NE(list()->searching(), nullptr);
        EXPECT_NE(lvtest::findByText(list()->searching(), "Searching for networks..."), nullptr);
        EXPECT_EQ(topOverlays(), 0u);
        ASSERT_EQ(lv_obj_get_child_cnt(list()->list()), static_cast<uint32_t>(c.known));
        lv_obj_update_layout(lv_scr_act());
        // The note covers none of the first page's rows' names.
        for (int i = 0; i < std::min(c.known, list()->rowsPerPage()); ++i) {
            lv_area_t note;
            lv_area_t name;
            lv_obj_get_coords(list()->searching(), &note);
            ASSERT_TRUE(lvtest::textArea(lv_obj_get_child(row(i), 1), &name));
            EXPECT_FALSE(note.y1 <= name.y2 && name.y1 <= note.y2 && note.x1 <= name.x2 && name.x1 <= note.x2)
                << "row " << i;
        }
        // In the title's place: the title itself no longer shows under it.
        if (c.known > 0) {
            lv_obj_t *title = lvtest::findByText(lv_scr_act(), "WLAN");
            EXPECT_TRUE(title == nullptr || !lvtest::isShown(title));
        }
        snapshot(std::string("wifi_searching_") + (c.w > c.h ? "qx31" : "qv58p") + (c.known ? "_known" : "_empty") +
                 (c.login ? "_settings" : ""));
        switch (c.tap) {
            case Home: clickObj(lvtest::findByText(lv_scr_act(), "Home")); break;
            case PageDown: clickObj(lv_obj_get_child(lv_obj_get_child(list()->body(), -1), 1)); break;
            case Row: clickObj(row(1)); break;
        }
        EXPECT_EQ(BasicWidget::get_currWidget(), c.after);
        if (c.tap == PageDown) {
            EXPECT_EQ(getcurPageIndex(), 2);
            EXPECT_TRUE(lvtest::isShown(row(list()->rowsPerPage())));
        } else if (c.tap == Row) {
            EXPECT_EQ(WifiListWidget::getSlectWifiSsid(), "Net1");
        }
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
    }
}

TEST_F(WifiScreens, PagesAndPageTurnsFollowTheVariant) {
    struct Row {
        const char *what;
        int loginNum, networks, pages, rowAfterDown;
    };
    const Row rows[] = {
        {"settings, 6 networks", 1, 6, 2, 5},
        {"settings, 7 networks", 1, 7, 3, 5},
        {"first start, 4 networks", 0, 4, 1, -1},
        {"first start, 5 networks", 0, 5, 2, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        resetWifiState();
        openList(480, 320, r.loginNum, r.networks);
        EXPECT_EQ(list()->rowsPerPage(), r.loginNum == 0 ? 4 : 3);
        EXPECT_EQ(lvtest::findByText(lv_scr_act(), "Home") != nullptr, r.loginNum == 0);
        lv_obj_t *strip = lv_obj_get_child(list()->body(), -1);
        EXPECT_EQ(lvtest::shownText(lv_obj_get_child(strip, 2)), "1/" + std::to_string(r.pages));
        if (r.rowAfterDown < 0) {
            continue;
        }
        EXPECT_FALSE(lvtest::isShown(row(r.rowAfterDown)));
        clickObj(lv_obj_get_child(strip, 1));
        EXPECT_EQ(getcurPageIndex(), 2);
        EXPECT_TRUE(lvtest::isShown(row(r.rowAfterDown)));
        EXPECT_FALSE(lvtest::isShown(row(0)));
        clickObj(lv_obj_get_child(strip, 0));
        EXPECT_EQ(getcurPageIndex(), 1);
        EXPECT_TRUE(lvtest::isShown(row(0)));
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
    }
}

// On both panels and in both variants each page shows exactly its own rows, whole and inside the screen and
// high enough for their names (the short first-start page of QX31 takes three), and the page buttons reach
// every network; a drag over the rows moves nothing and picks nothing.
TEST_F(WifiScreens, EveryNetworkIsReachableWithThePageButtonsOnBothPanels) {
    struct Row {
        const char *what;
        lv_coord_t w, h;
        int loginNum, networks, perPage, pages;
    };
    const Row rows[] = {
        {"QX31 first start", 320, 240, 0, 7, 3, 3},
        {"QX31 settings", 320, 240, 1, 7, 3, 3},
        {"QV58P first start", 240, 320, 0, 9, 4, 3},
        {"QV58P settings", 240, 320, 1, 7, 3, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        resetWifiState();
        openList(r.w, r.h, r.loginNum, r.networks);
        const int n = list()->rowsPerPage();
        EXPECT_EQ(n, r.perPage);
        lv_obj_t *strip = lv_obj_get_child(list()->body(), -1);
        for (int page = 1; page <= r.pages; ++page) {
            SCOPED_TRACE(page);
            lv_obj_update_layout(lv_scr_act());
            EXPECT_EQ(lvtest::shownText(lv_obj_get_child(strip, 2)),
                      std::to_string(page) + "/" + std::to_string(r.pages));
            lv_area_t view;
            lv_area_t body;
            lv_area_t pager;
            lv_obj_get_coords(list()->list(), &view);
            lv_obj_get_coords(list()->body(), &body);
            lv_obj_get_coords(strip, &pager);
            EXPECT_TRUE(view.y1 >= body.y1 && view.y2 <= body.y2) << view.y1 << ".." << view.y2 << " in body "
                                                                  << body.y1 << ".." << body.y2;
            for (int i = 0; i < r.networks; ++i) {
                lv_area_t a;
                lv_obj_get_coords(row(i), &a);
                const bool onPage = i / n == page - 1;
                const bool whole = lvtest::isShown(row(i)) && a.y1 >= view.y1 && a.y2 <= view.y2;
                // A row of another page is left out, not laid out beyond the list for the list to cut off.
                const bool none = lv_obj_has_flag(row(i), LV_OBJ_FLAG_HIDDEN) && !lvtest::isShown(row(i));
                EXPECT_TRUE(onPage ? whole : none) << "row " << i << " at " << a.y1 << ".." << a.y2 << " in "
                                                   << view.y1 << ".." << view.y2;
                if (onPage) {
                    EXPECT_TRUE(a.x1 >= body.x1 && a.x2 < pager.x1) << "row " << i << " at " << a.x1 << ".." << a.x2;
                    EXPECT_GE(a.y2 - a.y1 + 1, 36) << "row " << i;
                }
            }
            snapshot(std::string("wifi_pages_") + (r.w > r.h ? "qx31" : "qv58p") +
                     (r.loginNum == 0 ? "_first_p" : "_settings_p") + std::to_string(page));
            clickObj(lv_obj_get_child(strip, 1));
        }
        EXPECT_EQ(getcurPageIndex(), r.pages);  // down on the last page stays there
        ASSERT_NE(list(), nullptr);
        ASSERT_EQ(lv_obj_get_child_cnt(list()->list()), static_cast<uint32_t>(r.networks));
        std::vector<lv_coord_t> xs, ys;
        for (int i = 0; i < r.networks; ++i) {
            xs.push_back(lv_obj_get_x(row(i)));
            ys.push_back(lv_obj_get_y(row(i)));
        }
        slideOff(row((r.pages - 1) * n), -60, -40);
        ASSERT_NE(list(), nullptr);  // a row the finger slid off is not picked
        for (int i = 0; i < r.networks; ++i) {
            EXPECT_EQ(lv_obj_get_x(row(i)), xs[static_cast<size_t>(i)]) << "row " << i;
            EXPECT_EQ(lv_obj_get_y(row(i)), ys[static_cast<size_t>(i)]) << "row " << i;
        }
        EXPECT_EQ(lv_obj_get_scroll_x(list()->list()), 0);
        for (int page = r.pages - 1; page >= 1; --page) {
            clickObj(lv_obj_get_child(strip, 0));
            EXPECT_EQ(getcurPageIndex(), page);
        }
        EXPECT_TRUE(lvtest::isShown(row(0)));
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
    }
}

// A new scan list rebuilds the screen on the page the user turned to (its last one when the list got
// shorter), and waits while a finger is on a row, so the tap picks the network it began on.
TEST_F(WifiScreens, NewScanListKeepsThePageAndTheRowUnderTheFinger) {
    openList(320, 240, 1, 7);
    lv_obj_t *strip = lv_obj_get_child(list()->body(), -1);
    clickObj(lv_obj_get_child(strip, 1));
    ASSERT_EQ(getcurPageIndex(), 2);
    setAir(8);
    ASSERT_TRUE(scanAndShow(8));
    strip = lv_obj_get_child(list()->body(), -1);
    EXPECT_EQ(getcurPageIndex(), 2);
    EXPECT_EQ(lvtest::shownText(lv_obj_get_child(strip, 2)), "2/3");
    EXPECT_TRUE(lvtest::isShown(row(3)));
    EXPECT_FALSE(lvtest::isShown(row(0)));
    clickObj(lv_obj_get_child(strip, 1));
    ASSERT_EQ(getcurPageIndex(), 3);
    setAir(4);
    ASSERT_TRUE(scanAndShow(4));
    strip = lv_obj_get_child(list()->body(), -1);
    EXPECT_EQ(lvtest::shownText(lv_obj_get_child(strip, 2)), "2/2");
    EXPECT_TRUE(lvtest::isShown(row(3)));

    // The finger goes down on "Net3"; the next list, in which it is gone, waits for the finger.
    lv_obj_update_layout(lv_scr_act());
    lv_obj_t *pressed = row(3);
    ASSERT_EQ(lvtest::shownText(lv_obj_get_child(pressed, 1)), "Net3");
    const lv_point_t p = lvtest::centreOf(pressed);
    screen->press(p.x, p.y);
    screen->advance(30);
    setAir(2);
    timeCount = waitExeTime + 1;
    ASSERT_TRUE(runUntil([] { return m_wifiListRefreshed == WIFI_LIST_REFRESHED; }));
    // The screen takes the new list on its own timer.
    EXPECT_TRUE(runUntil([this] { return list() != nullptr && lv_obj_get_child_cnt(list()->list()) == 4u; }));
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(lv_obj_get_child_cnt(list()->list()), 4u);
    EXPECT_EQ(row(3), pressed);
    screen->release();
    screen->advance(40);
    ASSERT_TRUE(runUntil([&] { return connectScreen() != nullptr; }));
    EXPECT_EQ(WifiListWidget::getSlectWifiSsid(), "Net3");
}

TEST_F(WifiScreens, StoredNetworkJoinsBehindTheOverlayAndComesBackTicked) {
    openList(480, 320, 1, 4);
    setAir(4, 400);  // the join takes 0.4 s
    ASSERT_NO_FATAL_FAILURE(storeNetwork("Net2", "phrase-2"));
    lv_obj_t *target = lvtest::findByText(list()->list(), "Net2");
    ASSERT_NE(target, nullptr);
    clickObj(lv_obj_get_parent(target));
    ASSERT_TRUE(runUntil([] { return topText("Connecting...") != nullptr; }));
    // Neither a new scan list nor the return button gets through while it connects.
    clickObj(btn_return);
    screen->advance(40);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_WIFI_LIST);
    EXPECT_NE(topText("Connecting..."), nullptr);
    ASSERT_TRUE(runUntil([&] {
        lv_obj_t *ticked = list() ? lvtest::findByText(list()->list(), "Net2") : nullptr;
        return ticked != nullptr && lv_obj_get_index(lv_obj_get_parent(ticked)) == 0 &&
               topText("Connecting...") == nullptr && g_wifiStatus == 2;
    }));
    lv_obj_t *first = row(0);
    lv_obj_t *tick = lv_obj_get_child(lv_obj_get_child(first, -1), 0);
    EXPECT_EQ(imgSrc(tick), "S:tickCheckIcon.png");
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_WIFI_LIST);
}

TEST_F(WifiScreens, FailedStoredNetworkLeadsToThePasswordScreen) {
    openList(480, 320, 1, 3);
    ASSERT_NO_FATAL_FAILURE(storeNetwork("Net1", "not-the-phrase"));
    clickObj(lv_obj_get_parent(lvtest::findByText(list()->list(), "Net1")));
    ASSERT_TRUE(runUntil([&] { return connectScreen() != nullptr; }));
    EXPECT_EQ(lvtest::shownText(lvtest::findByText(lv_scr_act(), "Net1")), "Net1");
    EXPECT_EQ(topText("Connecting..."), nullptr);
    EXPECT_FALSE(m_isScanWifi);
    EXPECT_EQ(BasicWidget::getSlectFileName(), "Net1");  // the list hands the network on as the selected name too
}

TEST_F(WifiScreens, ConnectButtonFollowsThePassphraseLength) {
    setAir(2);
    startScreens(480, 320, {});
    show(EN_WIDGET_WIFI_CONNECT);
    struct Row {
        std::string text;
        bool enabled;
        int accepted;
    };
    const Row rows[] = {{"1234567", false, 0}, {"12345678", true, 8}, {"", true, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.size());
        typePassphrase(r.text);
        const WifiEntryData &e = connectScreen()->entry();
        EXPECT_EQ(lv_obj_has_flag(e.connectBtn, LV_OBJ_FLAG_CLICKABLE), r.enabled);
        EXPECT_EQ(lv_obj_get_style_opa(e.connectBtn, LV_PART_MAIN), r.enabled ? 255 : 153);
        EXPECT_EQ(e.acceptedLen, r.accepted);
    }
}

TEST_F(WifiScreens, WrongPhraseRetriesAndTheRightOneReturnsToTheListAfterASecond) {
    openList(480, 320, 1, 2);
    clickObj(lv_obj_get_parent(lvtest::findByText(list()->list(), "Net0")));
    ASSERT_TRUE(runUntil([&] { return connectScreen() != nullptr; }));
    typePassphrase("wrong-phrase");
    clickObj(connectScreen()->entry().connectBtn);
    ASSERT_TRUE(runUntil([] { return topText("Could not connect. Try again?") != nullptr; }));
    EXPECT_EQ(g_wifiStatus, 0);  // the status saved when the screen was built
    // "Back" keeps the typed text; a second failure offers the box again, "Retry" then joins.
    clickObj(topText("Back"));
    EXPECT_EQ(topText("Could not connect. Try again?"), nullptr);
    EXPECT_STREQ(lv_textarea_get_text(connectScreen()->entry().textarea), "wrong-phrase");
    typePassphrase("phrase-0");
    clickObj(connectScreen()->entry().connectBtn);
    ASSERT_TRUE(runUntil([] { return topText("Connected") != nullptr; }));
    BasicWidget *dwelling = g_currentWidget;
    clickObj(btn_return);  // the latch holds the screen during the dwell
    EXPECT_EQ(g_currentWidget, dwelling);
    screen->advance(700);
    EXPECT_NE(connectScreen(), nullptr);
    ASSERT_TRUE(runUntil([&] { return list() != nullptr; }, 3000));
    EXPECT_EQ(topText("Connected"), nullptr);
    EXPECT_EQ(g_wifiStatus, 2);
}

TEST_F(WifiScreens, RetryButtonJoinsAgain) {
    setAir(1);
    startScreens(320, 480, {});
    show(EN_WIDGET_WIFI_LIST);
    ASSERT_TRUE(scanAndShow(1));
    clickObj(lv_obj_get_parent(lvtest::findByText(list()->list(), "Net0")));
    ASSERT_TRUE(runUntil([&] { return connectScreen() != nullptr; }));
    typePassphrase("phrase-x1");
    clickObj(connectScreen()->entry().connectBtn);
    ASSERT_TRUE(runUntil([] { return topText("Retry") != nullptr; }));
    // The station now takes that phrase: the retry goes through with the same text.
    wifimg::SimAir air;
    air.networks.emplace_back("Net0", -50, "phrase-x1");
    wifimg::writeAir(air);
    clickObj(topText("Retry"));
    ASSERT_TRUE(runUntil([&] { return list() != nullptr; }));
    EXPECT_EQ(g_wifiStatus, 2);
}

// The overlays are modal on the top layer: when another screen takes over (a print from the cloud), they go.
TEST_F(WifiScreens, ScreenSwitchDuringAConnectionLeavesNoOverlay) {
    struct Row {
        const char *what;
        bool fromList;
    };
    for (const Row r : {Row{"list joining a stored network", true}, Row{"connect screen joining", false}}) {
        SCOPED_TRACE(r.what);
        resetWifiState();
        setLogin(1);
        setAir(2, 400);  // a join that takes 0.4 s
        ASSERT_NO_FATAL_FAILURE(storeNetwork("Net0", "phrase-0"));
        startScreens(480, 320, {EN_WIDGET_PRINT});
        show(EN_WIDGET_WIFI_LIST);
        ASSERT_TRUE(scanAndShow(2));
        if (r.fromList) {
            clickObj(lv_obj_get_parent(lvtest::findByText(list()->list(), "Net0")));
        } else {
            clickObj(lv_obj_get_parent(lvtest::findByText(list()->list(), "Net1")));
            ASSERT_TRUE(runUntil([&] { return connectScreen() != nullptr; }));
            typePassphrase("phrase-1");
            clickObj(connectScreen()->entry().connectBtn);
        }
        ASSERT_TRUE(runUntil([] { return topText("Connecting...") != nullptr; }));
        show(EN_WIDGET_PRINT);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT);
        EXPECT_EQ(topOverlays(), 0u);
        runUntil([] { return g_wifiStatus != 1; }, 5000);
        runFor(200);
        EXPECT_EQ(topOverlays(), 0u);
        EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT);
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
        QThreadPool::globalInstance()->waitForDone();
    }
}

// The connect screen is gone when the worker's failure arrives: the status saved at its construction comes
// back and nothing of the deleted screen is touched (the sanitizer run checks the latter).
TEST_F(WifiScreens, LateWorkerSignalAfterTheScreenIsGone) {
    setAir(1, 400);
    g_wifiStatus = 2;
    startScreens(480, 320, {EN_WIDGET_PRINT});
    show(EN_WIDGET_WIFI_CONNECT);
    ASSERT_NE(connectScreen(), nullptr);
    typePassphrase("wrong-phrase");
    clickObj(connectScreen()->entry().connectBtn);
    EXPECT_EQ(g_wifiStatus, 1);
    show(EN_WIDGET_PRINT);
    ASSERT_EQ(connectScreen(), nullptr);
    ASSERT_TRUE(runUntil([] { return g_wifiStatus == 2; }, 10000));
    // The worker has ended: whatever it reported is in the queue, and handled by the next round of the loop.
    ASSERT_TRUE(runUntil([] { return WifiSet::connectsRunning() == 0; }, 60000));
    runFor(50);
    EXPECT_EQ(topOverlays(), 0u);
}

// Pictures of the service screens of this unit in both orientations (kept in TESSARON_SCREENSHOT_DIR).
TEST_F(WifiScreens, ServiceScreensRenderInBothOrientations) {
    for (const bool landscape : {true, false}) {
        SCOPED_TRACE(landscape ? "landscape" : "portrait");
        const lv_coord_t w = landscape ? 480 : 320;
        const lv_coord_t h = landscape ? 320 : 480;
        const std::string suffix = landscape ? "_land" : "_port";
        resetWifiState();
        openList(w, h, 0, 5);
        snapshot("wifi_list_first_start" + suffix);
        setLogin(1);
        setAir(0);
        show(EN_WIDGET_PRINT);
        show(EN_WIDGET_WIFI_LIST);
        ASSERT_TRUE(scanAndShow(0));
        EXPECT_NE(lvtest::findByText(lv_scr_act(), "No WLAN detected"), nullptr);
        snapshot("wifi_list_empty" + suffix);
        show(EN_WIDGET_WIFI_CONNECT);
        typePassphrase("1234567");
        snapshot("wifi_connect" + suffix);
        show(EN_WIDGET_SCANNER_INPUT_PASSWORD);
        clickObj(dynamic_cast<ScannerInputPasswordWidget *>(g_currentWidget)->box(0));
        snapshot("scanner_code" + suffix);
        show(EN_WIDGET_SCANNER_INPUT_DISPLAY);
        snapshot("scanner_display" + suffix);
        ctr->showScreenCalibrationWidget();
        snapshot("touch_calibration" + suffix);
        stopScreens();
        delete m_pWifiListClass;
        m_pWifiListClass = nullptr;
    }
}
