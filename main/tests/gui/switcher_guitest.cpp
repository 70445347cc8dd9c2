// The screen framework and the screen base with recording test screens: navigation requests and history,
// the title icons, the remote print pickup and the release-inside test.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basicwidget.h"
#include "config/cussetting.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "print/machineclaim.h"
#include "lv_test.h"
#include "print/printfiledata.h"
#include "screenrow.h"
#include "tempdevroot.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"
#include "wifi/wifistation.h"

namespace {

// A screen that records its life, with the screen number it sees as it is built and as it goes; one of them
// is alive at a time.
class RecordingScreen : public BasicWidget {
public:
    RecordingScreen(EnumWidget number, short w, short h) : BasicWidget(nullptr, true) {
        set_ui_size(w, h, false);
        ++alive;
        built.push_back(number);
        seenAtBuild.push_back(get_currWidget());
    }
    ~RecordingScreen() override {
        --alive;
        seenAtDeath.push_back(get_currWidget());
    }
    static int alive;
    static std::vector<int> built;
    static std::vector<int> seenAtBuild;
    static std::vector<int> seenAtDeath;
};
int RecordingScreen::alive = 0;
std::vector<int> RecordingScreen::built;
std::vector<int> RecordingScreen::seenAtBuild;
std::vector<int> RecordingScreen::seenAtDeath;

struct Request {
    EnumUiEvent kind;
    EnumWidget target;
};

class SwitcherTest : public ::testing::Test {
protected:
    void SetUp() override { setUpWith(1); }
    void setUpWith(int loginNum) {
        if (!root.exists("/usr/bin/Tessaron/TORVE_UIConfig.ini")) {
            root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "");
        }
        writeUiConfig([loginNum](QSettings &s) { s.setValue("loginNum", loginNum); });
        screen = std::make_unique<lvtest::Screen>(240, 320, LV_DISP_ROT_90);
        g_isHorizontal = true;
        g_isDunmarraMachine = false;
        g_wifiStatus = 0;
        g_wifiSigStrength = 0;
        g_klwStatus = 0;
        g_isConnectNetwork = false;
        g_maintainStatus = false;
        g_printStatus = 2;
        setRemoteFilePath("");
        BasicWidget::resetNavigationForTests();
        RecordingScreen::alive = 0;
        RecordingScreen::built.clear();
        RecordingScreen::seenAtBuild.clear();
        RecordingScreen::seenAtDeath.clear();
        init_WidgeSwitchFunNodeList();
        // A row outside the numbers too (and at the last one), so that the bound is what refuses it.
        for (EnumWidget n : {EN_WIDGET_NONE, EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, EN_WIDGET_MAIN,
                             EN_WIDGET_PRINT_FILE_LIST, EN_WIDGET_SETTING, EN_WIDGET_OTHER_SETTING,
                             EN_WIDGET_CUS_PRINT, EN_WIDGET_DEVICE_MAINTAIN_SET, EN_WIDGET_LIFT_PLATFORM,
                             EN_WIDGET_END}) {
            addWidgeSwitchFunNode(
                g_widgeSwitchFunNodeList,
                [n](WidgetsCtr *ctr) { g_currentWidget = new RecordingScreen(n, ctr->width(), ctr->height()); }, n);
        }
        ctr = std::make_unique<WidgetsCtr>(nullptr);
    }
    void TearDown() override {
        ctr.reset();
        delete g_currentWidget;
        g_currentWidget = nullptr;
        BasicWidget::resetNavigationForTests();
        g_widgeSwitchFunNodeList.clear();
        screen.reset();
        lv_deinit();
    }
    // Files the requests in one switch interval, as the screens do, then lets the switch timer run once.
    void file(const std::vector<Request> &requests) {
        for (const Request &r : requests) {
            switch (r.kind) {
                case EN_UI_EVENT_SHOW: requestShowScreen(r.target); break;
                case EN_UI_EVENT_RETURN: requestReturn(); break;
                case EN_UI_EVENT_REFRESH: requestRebuild(); break;
                default: FAIL() << "no request of kind " << r.kind;
            }
        }
        screen->advance(25);
    }
    static std::vector<int> history() {
        std::vector<int> h;
        for (EnumWidget w : BasicWidget::get_WidgetsList()) {
            h.push_back(w);
        }
        return h;
    }
    static int shown() { return RecordingScreen::built.empty() ? 0 : RecordingScreen::built.back(); }

    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
};

constexpr EnumUiEvent SHOW = EN_UI_EVENT_SHOW, BACK = EN_UI_EVENT_RETURN, REBUILD = EN_UI_EVENT_REFRESH;

TEST_F(SwitcherTest, RequestSequences) {
    struct Case {
        const char *name;
        std::vector<std::vector<Request>> setup;  // each inner list filed in one interval
        std::vector<Request> act;
        int shownAfter;
        std::vector<int> historyAfter;
        int buildsByAct;
    } cases[] = {
        {"newest of two requests wins", {}, {{SHOW, EN_WIDGET_SETTING}, {SHOW, EN_WIDGET_OTHER_SETTING}}, 12, {2, 12}, 1},
        {"back", {{{SHOW, EN_WIDGET_PRINT_FILE_LIST}}}, {{BACK, EN_WIDGET_NONE}}, 2, {2}, 1},
        {"back at the first screen", {}, {{BACK, EN_WIDGET_NONE}}, 2, {2}, 0},
        {"rebuild", {{{SHOW, EN_WIDGET_SETTING}}}, {{REBUILD, EN_WIDGET_NONE}}, 4, {2, 4}, 1},
        {"show the first screen again",
         {{{SHOW, EN_WIDGET_SETTING}}, {{SHOW, EN_WIDGET_OTHER_SETTING}}},
         {{SHOW, EN_WIDGET_MAIN}},
         2,
         {2, 4, 12, 2},
         1},
        {"a later back replaces a show", {}, {{SHOW, EN_WIDGET_SETTING}, {BACK, EN_WIDGET_NONE}}, 2, {2}, 0},
        {"a later show replaces a rebuild",
         {{{SHOW, EN_WIDGET_SETTING}}},
         {{REBUILD, EN_WIDGET_NONE}, {SHOW, EN_WIDGET_OTHER_SETTING}},
         12,
         {2, 4, 12},
         1},
        {"number without a screen", {{{SHOW, EN_WIDGET_SETTING}}}, {{SHOW, static_cast<EnumWidget>(21)}}, 4, {2, 4}, 0},
        {"number 38", {{{SHOW, EN_WIDGET_SETTING}}}, {{SHOW, static_cast<EnumWidget>(38)}}, 4, {2, 4}, 0},
        {"number past the last", {{{SHOW, EN_WIDGET_SETTING}}}, {{SHOW, EN_WIDGET_END}}, 4, {2, 4}, 0},
        {"number 0", {{{SHOW, EN_WIDGET_SETTING}}}, {{SHOW, EN_WIDGET_NONE}}, 4, {2, 4}, 0},
        {"the last number", {{{SHOW, EN_WIDGET_SETTING}}}, {{SHOW, EN_WIDGET_LIFT_PLATFORM}}, 50, {2, 4, 50}, 1},
        {"back to a screen without a row",
         {{{SHOW, EN_WIDGET_SETTING}}, {{SHOW, static_cast<EnumWidget>(21)}}},
         {{BACK, EN_WIDGET_NONE}},
         2,
         {2},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        setUpWith(1);
        ASSERT_EQ(shown(), 2);
        for (const std::vector<Request> &step : c.setup) {
            file(step);
            EXPECT_EQ(RecordingScreen::alive, 1);
        }
        const size_t builds = RecordingScreen::built.size();
        file(c.act);
        EXPECT_EQ(RecordingScreen::alive, 1);
        EXPECT_EQ(shown(), c.shownAfter);
        EXPECT_EQ(history(), c.historyAfter);
        EXPECT_EQ(static_cast<int>(RecordingScreen::built.size() - builds), c.buildsByAct);
        EXPECT_EQ(lv_scr_act(), g_currentWidget->get_current_obj());
        EXPECT_EQ(BasicWidget::get_currWidget(), c.shownAfter);
        EXPECT_FALSE(BasicWidget::pendingRequest());
    }
    // After showing 2 on [2, 4, 12], back returns to 12.
    TearDown();
    setUpWith(1);
    file({{SHOW, EN_WIDGET_SETTING}});
    file({{SHOW, EN_WIDGET_OTHER_SETTING}});
    file({{SHOW, EN_WIDGET_MAIN}});
    file({{BACK, EN_WIDGET_NONE}});
    EXPECT_EQ(shown(), 12);
    EXPECT_EQ(history(), (std::vector<int>{2, 4, 12}));
}

TEST_F(SwitcherTest, FirstScreenByLoginCount) {
    struct Case {
        int loginNum;
        int first;
        bool bar;
    } cases[] = {{0, 1, false}, {3, 2, true}};
    for (const Case &c : cases) {
        TearDown();
        setUpWith(c.loginNum);
        EXPECT_EQ(RecordingScreen::built, std::vector<int>{c.first});
        EXPECT_EQ(history(), std::vector<int>{c.first});
        // The first screen is recorded as shown like any other, from its construction on.
        EXPECT_EQ(BasicWidget::get_currWidget(), c.first);
        EXPECT_EQ(RecordingScreen::seenAtBuild, std::vector<int>{c.first});
        EXPECT_EQ(g_titleIconBar != nullptr, c.bar);
    }
    // The first screen after the first-start flow builds the bar.
    file({{SHOW, EN_WIDGET_MAIN}});
    EXPECT_NE(g_titleIconBar, nullptr);
}

// The shown number a screen reads: its own while it is built, the one that follows while it goes (none when the
// framework ends). A request filed while no screen is shown waits for the next framework's first screen.
TEST_F(SwitcherTest, AScreenSeesItsOwnNumberAsItIsBuiltAndTheNextOneAsItGoes) {
    file({{SHOW, EN_WIDGET_SETTING}});
    file({{REBUILD, EN_WIDGET_NONE}});
    file({{BACK, EN_WIDGET_NONE}});
    ctr.reset();
    EXPECT_EQ(RecordingScreen::seenAtBuild, (std::vector<int>{2, 4, 4, 2}));
    EXPECT_EQ(RecordingScreen::seenAtDeath, (std::vector<int>{4, 4, 2, EN_WIDGET_NONE}));
    EXPECT_EQ(RecordingScreen::alive, 0);
    EXPECT_EQ(g_currentWidget, nullptr);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_NONE);

    requestShowScreen(EN_WIDGET_OTHER_SETTING);
    screen->advance(25);
    EXPECT_EQ(RecordingScreen::built.size(), 4u);
    ctr = std::make_unique<WidgetsCtr>(nullptr);
    EXPECT_EQ(shown(), 2);
    screen->advance(25);
    EXPECT_EQ(shown(), 12);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_OTHER_SETTING);
    EXPECT_FALSE(BasicWidget::pendingRequest());
}

std::string imageOf(lv_obj_t *img) {
    const void *src = lv_img_get_src(img);
    return src ? static_cast<const char *>(src) : "";
}

TEST_F(SwitcherTest, TitleIcons) {
    ASSERT_NE(g_titleIconBar, nullptr);
    lv_obj_t *wifi = lv_obj_get_child(lv_obj_get_child(g_titleIconBar, 0), 0);
    lv_obj_t *connecting = lv_obj_get_child(lv_obj_get_child(g_titleIconBar, 0), 1);
    lv_obj_t *cloudBox = lv_obj_get_child(g_titleIconBar, 1);
    lv_obj_t *cloud = lv_obj_get_child(cloudBox, 0);
    lv_obj_t *maintainBox = lv_obj_get_child(g_titleIconBar, 2);
    auto pass = [this] { screen->advance(100); };

    // Wi-Fi reported 0 while the internet is reachable: connected on the second pass.
    g_wifiSigStrength = 2;
    g_isConnectNetwork = true;
    pass();
    EXPECT_EQ(g_wifiStatus.load(), 2);
    pass();
    EXPECT_EQ(imageOf(wifi), "S:wifiTitle_2_connected.png");
    // Signal level 2 -> 3 while connected: the next pass.
    g_wifiSigStrength = 3;
    pass();
    EXPECT_EQ(imageOf(wifi), "S:wifiTitle_3_connected.png");
    // Internet lost while connected: within two passes, the no-internet image of the same level.
    g_isConnectNetwork = false;
    pass();
    pass();
    EXPECT_EQ(imageOf(wifi), "S:wifiTitle_3_noNetwork.png");
    // Connecting shows the animation instead of the image; not connected the plain image.
    g_wifiStatus = 1;
    pass();
    EXPECT_TRUE(lv_obj_has_flag(wifi, LV_OBJ_FLAG_HIDDEN));
    EXPECT_FALSE(lv_obj_has_flag(connecting, LV_OBJ_FLAG_HIDDEN));
    g_wifiStatus = 0;
    pass();
    EXPECT_EQ(imageOf(wifi), "S:wifiTitle_disConnect.png");
    EXPECT_TRUE(lv_obj_has_flag(connecting, LV_OBJ_FLAG_HIDDEN));

    // Cloud states and the maintenance flag.
    const char *const cloudIcons[] = {"S:klw_unActiveIcon.png", "S:klw_unConnectChianIcon.png",
                                      "S:klw_unConnectForeignIcon.png", "S:klw_ConnectChianIcon.png",
                                      "S:klw_ConnectForeignIcon.png", "S:wifiTitle_4_connected.png"};
    for (int state : {1, 2, 3, 4, 5, 0}) {
        g_klwStatus = state;
        pass();
        EXPECT_EQ(imageOf(cloud), cloudIcons[state]) << state;
    }
    EXPECT_TRUE(lv_obj_has_flag(maintainBox, LV_OBJ_FLAG_HIDDEN));
    g_maintainStatus = true;
    pass();
    EXPECT_FALSE(lv_obj_has_flag(maintainBox, LV_OBJ_FLAG_HIDDEN));

    // A partner build never shows or changes the cloud icon.
    TearDown();
    g_isDunmarraMachine = true;
    root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\n");
    screen = std::make_unique<lvtest::Screen>(240, 320, LV_DISP_ROT_90);
    BasicWidget::resetNavigationForTests();
    init_WidgeSwitchFunNodeList();
    addWidgeSwitchFunNode(
        g_widgeSwitchFunNodeList,
        [](WidgetsCtr *c) { g_currentWidget = new RecordingScreen(EN_WIDGET_MAIN, c->width(), c->height()); },
        EN_WIDGET_MAIN);
    ctr = std::make_unique<WidgetsCtr>(nullptr);
    cloudBox = lv_obj_get_child(g_titleIconBar, 1);
    g_klwStatus = 3;
    pass();
    EXPECT_TRUE(lv_obj_has_flag(cloudBox, LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(imageOf(lv_obj_get_child(cloudBox, 0)), "S:klw_unActiveIcon.png");
    g_isDunmarraMachine = false;
}

TEST_F(SwitcherTest, RemotePrintPickup) {
    const std::string file = "/mnt/UDISK/remote.kldlpv4";
    // Dropped while the machine is held: by a paused print, by a print whose platform rises home after its end
    // (the print status already says ended), by the wait for a platform whose end was not seen.
    const struct {
        const char *name;
        int status;
        MachineOwner owner;
        BusyState busy;
    } held[] = {
        {"paused", 5, MachineOwner::Print, BusyState::Printing},
        {"rising home", 4, MachineOwner::Print, BusyState::Leveling},
        {"settling", 3, MachineOwner::Settling, BusyState::Leveling},
    };
    for (const auto &h : held) {
        SCOPED_TRACE(h.name);
        resetMachineClaimForTests();
        ASSERT_TRUE(claimMachine(h.owner, h.busy));
        g_printStatus = h.status;
        KLController::sltPrintCloudFile(QString::fromStdString(file), 1);
        screen->advance(130);
        EXPECT_TRUE(remoteFilePath().isEmpty());
        EXPECT_EQ(shown(), 2);
        EXPECT_EQ(history(), std::vector<int>{2});
    }
    resetMachineClaimForTests();

    // Idle on the home screen: the print screen opens for the file with its type.
    g_printStatus = 2;
    editPrintFileData([](PrintFileData &d) { d.CurrentLayer = 7; });
    KLController::sltPrintCloudFile(QString::fromStdString(file), 2);
    screen->advance(130);
    EXPECT_EQ(shown(), 47);
    EXPECT_EQ(history(), (std::vector<int>{2, 47}));
    EXPECT_EQ(BasicWidget::getSlectFileName(), file);
    EXPECT_EQ(KLController::getPrintFileType(), 2);
    EXPECT_EQ(readPrintFileData().CurrentLayer, 0u);
    EXPECT_TRUE(remoteFilePath().isEmpty());

    // On the print screen itself: the screen is rebuilt for the new file and 47 stays once in the history.
    const size_t builds = RecordingScreen::built.size();
    KLController::sltPrintCloudFile("/mnt/UDISK/second.kldlpv4", 1);
    screen->advance(130);
    EXPECT_EQ(RecordingScreen::built.size(), builds + 1);
    EXPECT_EQ(history(), (std::vector<int>{2, 47}));
    EXPECT_EQ(BasicWidget::getSlectFileName(), "/mnt/UDISK/second.kldlpv4");
    EXPECT_EQ(KLController::getPrintFileType(), 1);
}

TEST_F(SwitcherTest, RemotePrintDuringTheFirstStartIsOpened) {
    // A new root shows the welcome screen without status icons; a LAN client's print was answered as
    // started, so it must open the print screen there too.
    TearDown();
    setUpWith(0);
    screen->advance(25);
    ASSERT_EQ(shown(), EN_WIDGET_FIRST_LOGIN_WELCOME_CUS);
    ASSERT_EQ(g_titleIconBar, nullptr);
    KLController::sltPrintCloudFile("/mnt/UDISK/lan.kldlpv4", 2);
    screen->advance(130);
    EXPECT_EQ(shown(), 47);
    EXPECT_EQ(BasicWidget::getSlectFileName(), "/mnt/UDISK/lan.kldlpv4");
    EXPECT_EQ(KLController::getPrintFileType(), 2);
    EXPECT_TRUE(remoteFilePath().isEmpty());
}

TEST_F(SwitcherTest, RemoteHandOverPairsPathAndType) {
    // Remote threads file requests while the main thread's timer takes them: every pickup pairs a path with
    // the type of its own request.
    BasicWidget::setSlectFileName("");
    ASSERT_NE(g_titleIconBar, nullptr);
    ASSERT_EQ(g_printStatus.load(), 2);
    std::atomic<bool> stop{false};
    std::vector<std::thread> remotes;
    for (int t = 0; t < 3; ++t) {
        remotes.emplace_back([&stop, t] {
            for (int i = 0; !stop; ++i) {
                const int type = (t * 100000 + i) % 4;
                KLController::sltPrintCloudFile(QString("/mnt/UDISK/job_%1_%2.kldlpv4").arg(type).arg(i), type);
                std::this_thread::yield();
            }
        });
    }
    int checked = 0;
    for (int pass = 0; pass < 400 && checked < 40; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the remote threads file requests
        screen->advance(100);
        const QString name = QString::fromStdString(BasicWidget::getSlectFileName());
        if (name.isEmpty()) {
            continue;
        }
        const int typeInName = name.section('_', 1, 1).toInt();
        EXPECT_EQ(typeInName, KLController::getPrintFileType()) << name.toStdString();
        ++checked;
    }
    stop = true;
    for (std::thread &t : remotes) {
        t.join();
    }
    // The last request filed is still pending; left, the next test's screens would open it.
    setRemoteFilePath(QString());
    EXPECT_EQ(checked, 40);
    EXPECT_EQ(RecordingScreen::alive, 1);
}

TEST_F(SwitcherTest, ReleaseInsideTest) {
    lv_obj_t *btn = lv_btn_create(g_currentWidget->get_current_obj());
    lv_obj_set_size(btn, 80, 50);
    lv_obj_set_pos(btn, 100, 100);
    std::vector<bool> results;
    lv_obj_add_event_cb(
        btn,
        [](lv_event_t *e) {
            static_cast<std::vector<bool> *>(lv_event_get_user_data(e))
                ->push_back(BasicWidget::getReleaseCoordExistCom(lv_event_get_target(e)));
        },
        LV_EVENT_CLICKED, &results);
    screen->click(140, 125);
    screen->press(140, 125);
    screen->drag(140, 125, 260, 210);  // slides off, then released outside
    screen->release();
    screen->advance(50);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
}

// The table is the screens' own rows, which the build collects from their sources: every number that has a
// screen has its row (a row the collection missed shows here), no number has two, and the table the switcher
// fills holds each row once.
TEST(ScreenRows, EveryScreenHasOneRow) {
    std::set<int> numbers;
    std::set<std::string> names;
    for (const ScreenRow &row : screenRows()) {
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(row.id > EN_WIDGET_NONE && row.id < EN_WIDGET_END);
        EXPECT_TRUE(numbers.insert(row.id).second) << "two rows";
        EXPECT_TRUE(row.name != nullptr && *row.name != 0 && names.insert(row.name).second) << "name empty or twice";
        EXPECT_NE(row.build, nullptr);
    }
    for (int n = 1; n < EN_WIDGET_END; ++n) {
        if (n != 21 && n != 38) {
            EXPECT_EQ(numbers.count(n), 1u) << "no row for screen " << n;
        }
    }
    init_WidgeSwitchFunNodeList();
    std::set<int> table;
    for (const WidgeSwitchFunNode &node : g_widgeSwitchFunNodeList) {
        table.insert(node.enWidget);
    }
    EXPECT_EQ(table, numbers);
    EXPECT_EQ(static_cast<size_t>(g_widgeSwitchFunNodeList.size()), numbers.size());
    g_widgeSwitchFunNodeList.clear();
}

}  // namespace
