/*
 * Drives the list loop, the connect workers and the stored-phrase readers against the simulated
 * station, and judges them by signals, shared globals, log lines and the simulator's call counts.
 * The list loop is mostly stepped by hand with tick(), so its waits are counted in ticks and not
 * in time. Connect workers run in threads of their own, and their timing is read from the virtual
 * clock. Such a worker can outlive the WifiSet that started it, so several tests wait for its last
 * log line before the clock or log catcher goes away.
 */
#include <QFile>
#include <QProcess>
#include <QThreadPool>

#include <sys/stat.h>

#include <memory>
#include <thread>

#include "config/globalfunc.h"
#include "wifitestkit.h"

namespace {

// A refresh of the list loop asks for the connection info and a scan for the scan results, so a
// change in this sum means that the loop has acted.
int actions() {
    return wifimg::callCount("aw_wifid_get_connect_info") + wifimg::callCount("aw_wifid_get_scan_results");
}

// Ticks the list loop until it acts; the number of ticks that passed without an action.
int ticksBeforeAction(KLWifiList &list) {
    const int before = actions();
    // The limit lies far above the longest wait, so a loop that never acts ends in -1 and not in a
    // hang. An action on the first tick gives 0, one on the 451st tick gives 450.
    for (int ticks = 0; ticks < 5000; ++ticks) {
        list.tick();
        if (actions() != before) {
            return ticks;
        }
    }
    return -1;
}

// Ticks until the next action and tells which it was.
std::string nextAction(KLWifiList &list) {
    const int scans = wifimg::callCount("aw_wifid_get_scan_results");
    if (ticksBeforeAction(list) < 0) {
        return "none";
    }
    // The scan counter decides, so an action that both scans and asks for the connection info is
    // told as a scan.
    return wifimg::callCount("aw_wifid_get_scan_results") != scans ? "scan" : "refresh";
}

// Sleeps in real time, since it waits for real threads: 20000 rounds of 250 microseconds, at least
// 5 seconds, before it gives up.
bool waitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

// One connect worker's outcome with the virtual time of its signal.
struct Outcome {
    // Atomic because the lambdas connected below have no receiver object, so Qt runs them directly
    // in the worker thread that emits, while the test thread reads.
    std::atomic<int> success{0};
    std::atomic<int> failure{0};
    std::atomic<qint64> at{0};
    void watch(WifiSet &set) {
        QObject::connect(&set, &WifiSet::wifiConnectSuccessSignal, [this] {
            // The time is stored before the counter goes up, so whoever sees ended() turn true
            // also reads the right time.
            at = companionclock::epochMs();
            ++success;
        });
        QObject::connect(&set, &WifiSet::wifiConnectFailedSignal, [this] {
            at = companionclock::epochMs();
            ++failure;
        });
    }
    bool ended() const { return success + failure > 0; }
};

}  // namespace

using WifiListTest = WifiStationFixture;
using WifiSetTest = WifiStationFixture;
using StoredPassphraseTest = WifiStationFixture;

TEST_F(WifiListTest, TicksBetweenActions) {
    VirtualWifiClock clock;
    KLWifiList list;
    // The first-run delay happens once per process; forgetting it makes the 601 below independent
    // of the tests that ran before.
    wifiListForgetFirstRun();
    list.setRefreshModle(true);
    list.beginLoop();
    // The tick of an action counts, so actions come 450 ticks apart; the first run's first one 150 ticks later
    // than one counted from 0.
    EXPECT_EQ(ticksBeforeAction(list), 601);
    EXPECT_EQ(ticksBeforeAction(list), 450);
    EXPECT_EQ(ticksBeforeAction(list), 450);
    m_wifiListRefreshed = WIFI_LIST_REFRESHED;
    // Leaving the refresh mode withdraws a pending REFRESHED and brings the next action forward,
    // after 151 ticks where it would have been 450.
    list.setRefreshModle(false);
    EXPECT_EQ(m_wifiListRefreshed.load(), WIFI_LIST_NOTHING_NEW);
    EXPECT_EQ(ticksBeforeAction(list), 151);
    // A busy manager stops the count.
    g_isWifiBusy = true;
    // A thousand ticks would be enough for two actions if they counted. The full 450 are still
    // needed once the manager is free.
    for (int i = 0; i < 1000; ++i) {
        list.tick();
    }
    g_isWifiBusy = false;
    EXPECT_EQ(ticksBeforeAction(list), 450);
    // Later loops of the process go on counting where they are.
    list.beginLoop();
    EXPECT_EQ(timeCount.load(), 1);
}

TEST_F(WifiListTest, RescansOnChangeOrWhenTheScreenAsks) {
    VirtualWifiClock clock;
    KLWifiList list;
    list.setRefreshModle(true);
    list.beginLoop();
    // Takes out the first-run delay that beginLoop may have set, as this test is about the kind of
    // action and not its time.
    timeCount = 0;
    // Two refreshes in a row: as long as nothing changes, a refresh leads to no scan.
    EXPECT_EQ(nextAction(list), "refresh");
    EXPECT_EQ(nextAction(list), "refresh");

    // The station joins: SSID, bars and status change.
    int event = 0;
    // Joins through the manager directly, behind the loop's back, so the loop learns of it at its
    // next refresh. That refresh raises m_bWifiStateCh, and the action after it scans and clears
    // the flag.
    aw_wifid_connect_ap("Home", "correct-horse", &event);
    EXPECT_EQ(nextAction(list), "refresh");
    EXPECT_TRUE(m_bWifiStateCh);
    EXPECT_EQ(nextAction(list), "scan");
    // The wait after a scan is 800 ticks; the next refresh sets it back to 450.
    EXPECT_EQ(waitExeTime.load(), 800);
    EXPECT_EQ(m_wifiListRefreshed.load(), WIFI_LIST_REFRESHED);
    EXPECT_FALSE(m_bWifiStateCh);
    ASSERT_FALSE(list.getWifiNodeInfoList().isEmpty());
    EXPECT_EQ(list.getWifiNodeInfoList().first().ssid, "Home");
    EXPECT_EQ(nextAction(list), "refresh");
    EXPECT_EQ(waitExeTime.load(), 450);

    // Only the bars change.
    setAir({{"Home", -80, "correct-horse"}, {"Cafe", -70, ""}});
    EXPECT_EQ(nextAction(list), "refresh");
    // Home has fallen to -80, which is 2 bars. A change of bars alone is enough to bring on the
    // next scan.
    EXPECT_EQ(g_wifiSigStrength.load(), 2);
    EXPECT_EQ(nextAction(list), "scan");
    EXPECT_EQ(nextAction(list), "refresh");

    // The list screen asks; a pending connect request of the screen survives the scan.
    list.setScanWifi(true);
    list.setWifiListRefreshStatus(WIFI_LIST_CONNECT_STORED);
    EXPECT_EQ(nextAction(list), "scan");
    // A scan reports REFRESHED only over NOTHING_NEW. Overwriting the stored-connect state would
    // lose what the screen asked for.
    EXPECT_EQ(list.getWifiListRefreshStatus(), WIFI_LIST_CONNECT_STORED);
    list.setWifiListRefreshStatus(WIFI_LIST_NOTHING_NEW);
    EXPECT_EQ(nextAction(list), "scan");
    EXPECT_EQ(list.getWifiListRefreshStatus(), WIFI_LIST_REFRESHED);
}

TEST_F(WifiListTest, ThreadEndsWhenDeleted) {
    VirtualWifiClock clock;
    auto *list = new KLWifiList();
    list->setRefreshModle(true);
    list->start();
    // Makes sure the thread is really at work, so the delete below has to stop a running loop.
    ASSERT_TRUE(waitFor([] { return actions() > 0; }));
    delete list;
    // The exit flag is a global, so it has to be down again or the next list's loop would end at
    // once.
    EXPECT_FALSE(m_wifiListExit);
}

TEST_F(WifiSetTest, Outcomes) {
    struct Row {
        const char *what;
        QByteArray ssid;
        QByteArray phrase;
        bool busy;
        bool wantSuccess;
        int wantConnectCalls;
        // 0 means that the time is not checked.
        qint64 wantMs;  // from ConnectWifi2 to the signal
    };
    // The seven-byte phrase is below the WPA minimum of 8 and is refused without a call to the
    // manager. With a busy manager the worker waits just over 50 s of virtual time, about 100 ms
    // of real time, and gives up without a connect call.
    const std::vector<Row> rows = {
        // state 1 is read 200 ms after the join; success comes 1500 ms later
        {"right phrase", "Home", "correct-horse", false, true, 1, 1700},
        {"open network, empty phrase", "Cafe", "", false, true, 1, 1700},
        {"seven-byte phrase", "Home", "1234567", false, false, 0, 0},
        {"wrong phrase", "Home", "wrong-horse", false, false, 1, 0},
        {"manager busy beyond 50 s", "Home", "correct-horse", true, false, 0, 50100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        resetWifiGlobals();
        m_root.remove("/etc/wifi/simconnected");
        g_isConnectNetwork = true;
        g_isWifiBusy = row.busy;
        // A new catcher for each row, so the closing line of the previous row's worker cannot
        // satisfy the wait at the end of this one.
        LogCatcher log;
        VirtualWifiClock clock;
        WifiSet set;
        Outcome outcome;
        outcome.watch(set);
        std::atomic<int> connecting{0};
        QObject::connect(&set, &WifiSet::wifiConnecting, [&] { ++connecting; });
        const qint64 start = clock.now();
        set.ConnectWifi2(row.phrase, row.ssid, false);
        // Checked without waiting: the connecting signal has to come before ConnectWifi2 returns.
        EXPECT_EQ(connecting.load(), 1);
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
        EXPECT_EQ(outcome.success.load(), row.wantSuccess ? 1 : 0);
        EXPECT_EQ(outcome.failure.load(), row.wantSuccess ? 0 : 1);
        EXPECT_EQ(wifimg::callCount("aw_wifid_connect_ap"), row.wantConnectCalls);
        EXPECT_FALSE(g_isConnectNetwork);
        EXPECT_EQ(wifiCurrentSsid(), row.wantSuccess ? QString(row.ssid) : QString());
        if (row.wantMs > 0) {
            // Exact equality is possible because time moves only through the worker's own sleeps.
            EXPECT_EQ(outcome.at - start, row.wantMs);
        }
        // The worker leaves the list state, the title bar and the stored networks alone.
        EXPECT_EQ(m_wifiListRefreshed.load(), WIFI_LIST_NOTHING_NEW);
        EXPECT_EQ(g_wifiStatus.load(), 0);
        EXPECT_EQ(wifimg::callCount("aw_wifid_remove_networks"), 0);
        g_isWifiBusy = false;
        // The detached worker still reads this row's clock after its signal.
        ASSERT_TRUE(waitFor([&] { return log.contains("WifiSet::run2() out"); }));
    }
}

// A wrong pass phrase for another network, through either door (the password screen's worker or the list's
// stored-phrase join): the printer stays on the network that works, and nothing of the attempt is stored.
TEST_F(WifiSetTest, WrongPhraseElsewhereKeepsTheWorkingNetwork) {
    struct Row {
        const char *what;
        bool worker;
    };
    const Row rows[] = {{"password screen's worker", true}, {"list's stored-phrase join", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        resetWifiGlobals();
        // Starts each row with no stored network, so what the first row left cannot help the
        // second.
        m_root.write("/etc/wifi/wpa_supplicant.conf", "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n");
        // Puts the station on Home with its phrase stored; the query after it brings the globals
        // in line.
        wifimg::joinStored("Home", "correct-horse");
        ASSERT_EQ(get_connect_info(), 0);
        const std::string stored = conf();
        LogCatcher log;
        VirtualWifiClock clock;
        if (row.worker) {
            WifiSet set;
            Outcome outcome;
            outcome.watch(set);
            set.ConnectWifi2("wrong-phrase-1", "Far", false);
            ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
            EXPECT_EQ(outcome.failure.load(), 1);
            ASSERT_TRUE(waitFor([&] { return log.contains("WifiSet::run2() out"); }));
        } else {
            // Runs in this thread and returns when the attempt is over, so its result can be read
            // at once, without waiting for a signal.
            connectSsid("Far", "wrong-phrase-1");
            EXPECT_EQ(m_wifiListRefreshed.load(), WIFI_LIST_CONNECT_FAILED);
        }
        // The whole file is compared, so neither a trace of Far nor a loss of Home goes unnoticed.
        EXPECT_EQ(conf(), stored);
        // The list thread's next refresh finds the station where it was.
        EXPECT_EQ(get_connect_info(), 0);
        EXPECT_EQ(wifiCurrentSsid(), "Home");
        EXPECT_EQ(g_wifiStatus.load(), 2);
    }
}

// The screen deletes its worker object right after asking; the worker carries on without it.
TEST_F(WifiSetTest, DeletedRightAfterConnect) {
    LogCatcher log;
    // The join lasts 50 ms, which leaves time for the delete to fall into the middle of it.
    setAir({{"Home", -50, "correct-horse"}}, timing(50));
    auto *set = new WifiSet();
    Outcome outcome;
    outcome.watch(*set);
    set->ConnectWifi2("correct-horse", "Home", false);
    delete set;
    ASSERT_TRUE(waitFor([&] { return log.contains("WifiSet::run2() out"); }));
    EXPECT_EQ(wifiCurrentSsid(), "Home");
    // The deleted object can no longer emit, so no outcome arrives although the station did join.
    EXPECT_FALSE(outcome.ended());
}

TEST_F(StoredPassphraseTest, BothReadersFindTheBlockOfTheSsid) {
    // As wpa_passphrase writes them: a commented phrase and the 64-digit PSK.
    QProcess tool;
    tool.start("wpa_passphrase", {"Alpha", "alpha-phrase-1"});
    ASSERT_TRUE(tool.waitForFinished(5000));
    const QByteArray alphaBlock = tool.readAllStandardOutput();
    ASSERT_TRUE(alphaBlock.startsWith("network={")) << alphaBlock.toStdString();
    // The tool writes the readable phrase as "#psk=" after the tab, so searching for the tab
    // followed by "psk=" skips it and takes the hex key.
    const QString alphaPsk = QString::fromLatin1(alphaBlock).section("\tpsk=", 1).section('\n', 0, 0);
    ASSERT_EQ(alphaPsk.size(), 64);

    // As the manager writes them.
    setAir({{"Home", -50, "correct-horse"},
            {"Cafe", -60, ""},
            {QString::fromUtf8("Café ☕"), -70, "phrase with \"quotes\" = and #"}});
    int event = 0;
    // Cafe goes first so that a network without a phrase stands before others that have one. A
    // reader that runs past the end of a block would hand out the phrase of the next.
    aw_wifid_connect_ap("Cafe", "", &event);
    aw_wifid_connect_ap("Home", "correct-horse", &event);
    aw_wifid_connect_ap("Café ☕", "phrase with \"quotes\" = and #", &event);
    const QByteArray managerFile = QByteArray::fromStdString(conf());
    // A block with a name and nothing else, for readers that expect a fixed number of lines per
    // block.
    const QByteArray shortBlock = "network={\n\tssid=\"Short\"\n}\n";
    const QByteArray head = "ctrl_interface=/etc/wifi/sockets\nupdate_config=1\n";

    struct Row {
        const char *what;
        QByteArray file;
        QString ssid;
        bool found;
        QString phrase;
    };
    // An open network counts as not found, just like an unknown one, since there is no phrase to
    // return. A hex key comes back as its 64 digits.
    const std::vector<Row> rows = {
        {"manager file, quoted phrase", managerFile, "Home", true, "correct-horse"},
        {"manager file, open network before others", managerFile, "Cafe", false, ""},
        {"manager file, UTF-8 name and odd phrase", managerFile, QString::fromUtf8("Café ☕"), true,
         "phrase with \"quotes\" = and #"},
        {"manager file, unknown network", managerFile, "Nowhere", false, ""},
        {"hex PSK", head + alphaBlock, "Alpha", true, alphaPsk},
        {"short block before", head + shortBlock + alphaBlock, "Alpha", true, alphaPsk},
        {"short block is not given the next psk", head + shortBlock + alphaBlock, "Short", false, ""},
        {"hex block first, manager blocks after", head + alphaBlock + managerFile, "Home", true, "correct-horse"},
        {"manager blocks first, hex block after", managerFile + alphaBlock, "Alpha", true, alphaPsk},
        {"name differs only in case", managerFile, "home", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m_root.write("/etc/wifi/wpa_supplicant.conf", row.file.toStdString());
        KLWifiList list;
        // The marker text shows that a reader leaves the output argument alone when it finds
        // nothing.
        QString listPhrase = "untouched";
        QString freePhrase = "untouched";
        // The list's method and the free function have to agree on every row.
        EXPECT_EQ(list.findSsidPasswd(row.ssid, listPhrase), row.found);
        EXPECT_EQ(findSsidPasswd(row.ssid, freePhrase), row.found);
        EXPECT_EQ(listPhrase, row.found ? row.phrase : "untouched");
        EXPECT_EQ(freePhrase, row.found ? row.phrase : "untouched");
    }
}

TEST_F(StoredPassphraseTest, MissingOrUnreadableFile) {
    LogCatcher log;
    QString phrase;
    KLWifiList list;
    m_root.remove("/etc/wifi/wpa_supplicant.conf");
    EXPECT_FALSE(list.findSsidPasswd("Home", phrase));
    EXPECT_FALSE(findSsidPasswd("Home", phrase));
    EXPECT_TRUE(log.contains("wpa_supplicant.conf not exist"));
    // A folder in its place exists but cannot be read as a file (also for root).
    ASSERT_EQ(mkdir(m_root.path("/etc/wifi/wpa_supplicant.conf").c_str(), 0700), 0);
    EXPECT_FALSE(list.findSsidPasswd("Home", phrase));
    EXPECT_FALSE(findSsidPasswd("Home", phrase));
    EXPECT_TRUE(log.contains("wpa_supplicant.conf not open"));
    // None of the four failed lookups may have written to the phrase.
    EXPECT_TRUE(phrase.isEmpty());
}

TEST_F(WifiSetTest, PassphrasesNeverReachTheLog) {
    // Installed before the first connect, so the lines of each path that handles a phrase are
    // caught.
    LogCatcher log;
    VirtualWifiClock clock;
    connectSsid("Home", "correct-horse");
    // Fails, and must leave the Home block in place, as the lookups below still read its phrase.
    connectSsid("Far", "far-away-wrong");
    QString phrase;
    KLWifiList list;
    list.findSsidPasswd("Home", phrase);
    findSsidPasswd("Home", phrase);
    list.setScanWifi(true);
    WifiSet set;
    Outcome outcome;
    outcome.watch(set);
    set.ConnectWifi2("far-away-phrase", "Far", false);
    ASSERT_TRUE(waitFor([&] { return outcome.ended(); }));
    // Shows that the stored phrase was really read; otherwise its absence from the log would say
    // nothing about the readers.
    ASSERT_EQ(phrase, "correct-horse");
    for (const char *secret : {"correct-horse", "far-away-wrong", "far-away-phrase"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

// Every worker at once; run under ThreadSanitizer as well.
TEST_F(WifiListTest, StressAllWorkersAtOnce) {
    VirtualWifiClock clock;
    // The probe is shared by the process, so the old one is kept and put back at the end.
    const NetCheckProbe savedProbe = netCheckProbe();
    NetCheckProbe probe;
    // The standard program "true" exits at once with success, so the network check runs at full
    // pace without needing a network.
    probe.program = "true";
    setNetCheckProbe(probe);
    QList<AirNetwork> air = {{"Home", -50, "correct-horse"}, {"Cafe", -70, ""}};
    for (int i = 0; i < 20; ++i) {
        air.append({"Net" + QString::number(i), -60 - i, "phrase-" + QString::number(i)});
    }
    // Joins and scans of 2 ms give the threads a window in which their calls to the manager could
    // collide.
    setAir(air, timing(2, 2));

    auto *list = new KLWifiList();
    list->setRefreshModle(false);
    list->setScanWifi(true);
    list->start();
    ThreadCheckNetworkState check;
    check.start();
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        while (!stop) {
            const QList<WifiNodeInfo> copy = list->getWifiNodeInfoList();
            const QString ssid = wifiCurrentSsid();
            // Counts the copies that look whole: a list within its limit and a name of sensible
            // length.
            copies += copy.size() <= kWifiListMax && ssid.size() < 64 ? 1 : 0;
        }
    });
    // Created at its final size, because the atomics make Outcome impossible to move and watch()
    // keeps its address.
    std::vector<Outcome> outcomes(6);
    std::vector<std::unique_ptr<WifiSet>> sets;
    for (int i = 0; i < 6; ++i) {
        // Sets a join by the list against one by a WifiSet in each round. Home and Cafe take
        // turns, and the WifiSet uses a wrong phrase for i = 0 and 3, so good and bad attempts
        // mix.
        list->connectSsid_run(i % 2 ? "Home" : "Cafe", i % 2 ? "correct-horse" : "");
        sets.push_back(std::make_unique<WifiSet>());
        outcomes[static_cast<size_t>(i)].watch(*sets.back());
        sets.back()->ConnectWifi2(i % 3 ? "phrase-3" : "wrong-phrase", "Net3", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waitFor([&] {
        for (const Outcome &o : outcomes) {
            if (!o.ended()) {
                return false;
            }
        }
        return true;
    }));
    // Pool jobs started through the list have to finish before the list is deleted.
    QThreadPool::globalInstance()->waitForDone();
    // The reader uses the list, so it is stopped and joined before the delete. The check thread
    // likewise ends before the old probe comes back.
    stop = true;
    reader.join();
    check.requestInterruption();
    check.wait();
    delete list;
    setNetCheckProbe(savedProbe);
    EXPECT_GT(copies.load(), 0);
    EXPECT_GE(wifimg::callCount("aw_wifid_connect_ap"), 6);  // the workers may give up on a busy manager
    // However the joins ended, no two calls may have been inside the manager at the same time.
    EXPECT_FALSE(wifimg::sawOverlap());
}
