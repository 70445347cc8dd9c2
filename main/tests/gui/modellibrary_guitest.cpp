// The cloud model library (screen 35) and the model detail page (36), headless, against the fake cloud's
// HTTPS listener: waiting animation and cards, paging by a pull past the end, pages that finish after a tab
// change, a model opened mid-request, the binding detour, the details fetched once, a download address
// handed on only when there is one, an unknown model, and details that arrive after the page was left.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

#include "fakecloud.h"
#include "klWidgets/klwmodellibrarywidget.h"
#include "klWidgets/klwmodelmsgwidget.h"
#include "menuscreenfixture.h"
#include "cloud/onlinemodel.h"
#include "config/printparamater.h"
#include "ui_header.h"

namespace {

const char kOfficial[] = "/api/klw/v2/gcode/dlplist";
const char kOwn[] = "/api/klw/v2/gcodev2/deviceOwnerList";

class ModelLibraryTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "[General]\nloginNum=1\ncurrentArea=1\n");
        ASSERT_TRUE(cloud.start()) << "the fake cloud did not start";
        cloud.writeMachineJson();
        QFile png(QString::fromStdString(root.path("/usr/bin/Tessaron/resistive_img_png/printSetVelox.png")));
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        m_cover = png.readAll();
        setToken("");
        editPrintParamater([](PrintParamater &p) { p.TorveMachine = "QX31"; });
        setOnlineModeListStatus(OnlineModeIdle);
        KlwModelLibraryWidget::resetForTests();
        KlwModelMsgWidget::resetForTests();
    }
    void TearDown() override {
        stopScreens();
        delete g_pOnlineModel;
        g_pOnlineModel = nullptr;
        setOnlineModeListStatus(OnlineModeIdle);
        g_onlineModelState = 0;
        KlwModelLibraryWidget::resetForTests();
        KlwModelMsgWidget::resetForTests();
        setToken("");
        MenuScreenTest::TearDown();
    }
    static void setToken(const std::string &token) {
        editPrintParamater([&](PrintParamater &p) { p.jwtToken = token; });
    }
    // A model element with a served PNG cover (and more covers when asked).
    QJsonObject model(const QString &id, int covers = 1, bool downloadable = true) {
        cloud.serveFile("covers/" + id + ".png", m_cover);
        QJsonObject m{{"id", id}, {"name", "Model " + id}, {"addTime", 1700000000},
                      {"thumbnail", cloud.https("/files/covers/" + id + ".png")}, {"x", 10}, {"y", 20}, {"z", 30},
                      {"layerCount", 120}, {"size", 2097152}};
        if (downloadable) {
            m.insert("downloadLink", cloud.https("/files/" + id + ".kldlpv4"));
        }
        if (covers > 1) {
            QJsonArray all;
            for (int k = 1; k <= covers; ++k) {
                cloud.serveFile(QString("covers/%1-%2.png").arg(id).arg(k), m_cover);
                all.append(cloud.https(QString("/files/covers/%1-%2.png").arg(id).arg(k)));
            }
            m.insert("covers", all);
        }
        return m;
    }
    QJsonArray models(int count, const QString &prefix) {
        QJsonArray a;
        for (int i = 1; i <= count; ++i) {
            a.append(model(prefix + QString::number(i)));
        }
        return a;
    }
    // The fetch of one list answers only after seconds (the cover of its first model is slow).
    void slowCover(const QString &id, double seconds) {
        cloud.route("/files/covers/" + id + ".png", QJsonObject{{"file", "covers/" + id + ".png"}, {"delay", seconds}});
    }

    static KlwModelLibraryWidget::View lv() { return KlwModelLibraryWidget::view(); }
    static KlwModelMsgWidget::View mv() { return KlwModelMsgWidget::view(); }
    static int cards() { return lv().list ? static_cast<int>(lv_obj_get_child_cnt(lv().list)) : -1; }
    static lv_obj_t *picture(int card) {
        return lv_obj_get_child(lv_obj_get_child(lv_obj_get_child(lv().list, card), 0), 0);
    }
    static std::string cardName(int card) { return lv_label_get_text(lv_obj_get_child(lv_obj_get_child(lv().list, card), 1)); }
    static bool waiting() { return lv().waiting && !lv_obj_has_flag(lv().waiting, LV_OBJ_FLAG_HIDDEN); }
    static std::vector<std::string> names(const QList<QVariant> &list) {
        std::vector<std::string> out;
        for (const QVariant &v : list) {
            out.push_back(v.toMap().value("name").toString().toStdString());
        }
        return out;
    }
    QList<int> pagesAsked(const char *path) const {
        QList<int> pages;
        for (const QJsonObject &r : cloud.requests(path)) {
            pages << QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().value("page").toInt();
        }
        return pages;
    }
    // Scrolls the list to its last row, then pulls it past its end and lets go.
    void pullPastEnd() {
        lv_obj_update_layout(lv_scr_act());
        lv_area_t a;
        lv_obj_get_coords(lv().list, &a);
        const lv_coord_t x = static_cast<lv_coord_t>((a.x1 + a.x2) / 2);
        const lv_coord_t bottom = static_cast<lv_coord_t>(std::min<int>(a.y2, lv_obj_get_height(lv_scr_act()) - 1) - 2);
        for (int i = 0; i < 40 && lv_obj_get_scroll_bottom(lv().list) > 0; ++i) {
            screen->drag(x, bottom, x, static_cast<lv_coord_t>(bottom - 60), 6);
            screen->release();
            screen->advance(20);
        }
        screen->press(x, bottom);
        screen->advance(20);
        for (int y = bottom; y > bottom - 100; y -= 10) {
            screen->press(x, static_cast<lv_coord_t>(y));
            screen->advance(10);
        }
        screen->release();
        screen->advance(20);
    }
    bool idleWithCards(int n) {
        return runWhileFetching([n] { return cards() == n && !waiting() && getOnlineModeListStatus() == OnlineModeIdle; });
    }
    // Runs the screens until done, for as long as the library keeps fetching: 15 s past the last request the
    // fake cloud saw (a page and then each card's cover, one by one; an emulator on a loaded machine takes
    // seconds for each), at most two minutes in all.
    bool runWhileFetching(const std::function<bool()> &done) {
        QElapsedTimer all;
        all.start();
        QElapsedTimer quiet;
        quiet.start();
        int seen = cloud.requests().size();
        while (!runUntil(done, 500)) {
            const int now = cloud.requests().size();
            if (now != seen) {
                seen = now;
                quiet.restart();
            } else if (quiet.elapsed() > 15000 || all.elapsed() > 120000) {
                return done();
            }
        }
        return true;
    }

    FakeCloud cloud{root};
    QByteArray m_cover;
};

TEST_F(ModelLibraryTest, WaitingThenCardsAndAPullPastTheEndAppendsTheNextPage) {
    for (const auto &size : {std::make_pair(320, 240), std::make_pair(240, 320)}) {
        const std::string tag = std::to_string(size.first) + "x" + std::to_string(size.second);
        SCOPED_TRACE(tag);
        cloud.setModels(models(20, "o"));
        cloud.clearRequests();
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
        show(EN_WIDGET_KLW_ONLINE_MODEL);
        EXPECT_TRUE(waiting());
        ASSERT_TRUE(idleWithCards(8));
        EXPECT_EQ(cardName(0), "Model o1");
        snapshot("modellibrary35_" + tag);

        pullPastEnd();
        EXPECT_TRUE(waiting());
        pullPastEnd();  // while a page loads nothing more is asked
        ASSERT_TRUE(idleWithCards(16));
        EXPECT_EQ(cardName(15), "Model o16");
        EXPECT_EQ(pagesAsked(kOfficial), (QList<int>{1, 2}));
        clickObj(btn_return);  // deletes the client and forgets the lists
        screen->advance(40);
        EXPECT_EQ(g_pOnlineModel, nullptr);
        EXPECT_TRUE(g_itemList.isEmpty());
    }
}

TEST_F(ModelLibraryTest, APageFinishingAfterATabChangeGoesToTheListThatAskedForIt) {
    setToken("jwt");
    cloud.setModels(models(3, "o"), models(2, "w"));
    slowCover("o1", 1.0);
    startScreens(320, 240, {});
    show(EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(runUntil([] { return getOnlineModeListStatus() == OnlineModeOfficialFetching; }));
    clickObj(lv().tabs[EN_ONLINE_MOD_LIB_OWN]);
    screen->advance(40);
    ASSERT_EQ(KlwModelLibraryWidget::selectedTab(), EN_ONLINE_MOD_LIB_OWN);
    EXPECT_TRUE(waiting());

    ASSERT_TRUE(idleWithCards(2));
    EXPECT_EQ(names(g_itemList), (std::vector<std::string>{"Model o1", "Model o2", "Model o3"}));
    EXPECT_EQ(names(g_itemList_own), (std::vector<std::string>{"Model w1", "Model w2"}));
    EXPECT_EQ(cardName(0), "Model w1");

    clickObj(lv().tabs[EN_ONLINE_MOD_LIB_OFFICIAL]);
    ASSERT_TRUE(idleWithCards(3));  // built from the list: the last model first
    EXPECT_EQ(cardName(0), "Model o3");
    EXPECT_EQ(cloud.requests(kOfficial).size(), 1);
    EXPECT_EQ(cloud.requests(kOwn).size(), 1);
}

TEST_F(ModelLibraryTest, AModelOpenedMidRequestIsFetchedAgainBackInTheLibrary) {
    cloud.setModels(models(12, "o"));
    startScreens(320, 240, {EN_WIDGET_KLW_MODEL_MSG});
    show(EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(idleWithCards(8));
    QJsonArray second;
    for (int i = 9; i <= 12; ++i) {
        second.append(model("o" + QString::number(i)));
    }
    const QJsonObject page{{"code", 0}, {"result", QJsonObject{{"list", second}, {"count", 12}}}};
    cloud.route(kOfficial, {{"delay", 5}, {"body", QString::fromUtf8(QJsonDocument(page).toJson())}});
    pullPastEnd();
    ASSERT_TRUE(runUntil([this] { return cloud.requests(kOfficial).size() == 2; }));  // page 2 is on its way
    clickObj(picture(7));  // the list shows its end now
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_MODEL_MSG);
    EXPECT_EQ(g_pOnlineModel->m_modelId, "o8");
    EXPECT_EQ(getOnlineModeListStatus(), OnlineModeIdle);

    cloud.clearRoutes();
    requestReturn();
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(idleWithCards(12));
    EXPECT_EQ(pagesAsked(kOfficial), (QList<int>{1, 2, 2}));
}

// The official models share their list with the menus of other screens. A settings menu's tiles left there,
// with a client that outlived them (the paged file list makes one), are no models: the library fetches its
// first page and shows only its models.
TEST_F(ModelLibraryTest, RowsAMenuLeftInTheSharedListBecomeNoCards) {
    cloud.setModels(models(3, "o"));
    startScreens(320, 240, {});
    show(EN_WIDGET_SETTING);
    ASSERT_FALSE(g_itemList.isEmpty());
    g_pOnlineModel = new OnlineModel(nullptr, 8);
    show(EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(idleWithCards(3));
    EXPECT_EQ(names(g_itemList), (std::vector<std::string>{"Model o1", "Model o2", "Model o3"}));
    EXPECT_EQ(pagesAsked(kOfficial), (QList<int>{1}));
}

TEST_F(ModelLibraryTest, MyModelsWithoutALoginAsksForBindingAndComesBackOfficial) {
    cloud.setModels(models(2, "o"), models(2, "w"));
    startScreens(320, 240, {EN_WIDGET_DETAIL_INFO_BINDING});
    show(EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(idleWithCards(2));
    slideOff(lv().tabs[EN_ONLINE_MOD_LIB_OWN], 0, 100);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_ONLINE_MODEL);
    clickObj(lv().tabs[EN_ONLINE_MOD_LIB_OWN]);
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_DETAIL_INFO_BINDING);

    requestReturn();
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_ONLINE_MODEL);
    EXPECT_EQ(KlwModelLibraryWidget::selectedTab(), EN_ONLINE_MOD_LIB_OFFICIAL);
    ASSERT_TRUE(idleWithCards(2));
    EXPECT_TRUE(cloud.requests(kOwn).isEmpty());
}

TEST_F(ModelLibraryTest, DetailPageFillsWithOneRequestAndDownloadsOnlyWithAnAddress) {
    struct Row {
        const char *name;
        bool downloadable;
        EnumWidget afterDownload;
    };
    const Row rows[] = {
        {"a model with an address opens the download screen", true, EN_WIDGET_PRINT_FILE_DOWNLOAD},
        {"a model without one keeps the page", false, EN_WIDGET_KLW_MODEL_MSG},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cloud.setModels(QJsonArray{model("m1", 2, row.downloadable), model("m2")});
        cloud.clearRequests();
        startScreens(320, 240, {EN_WIDGET_PRINT_FILE_DOWNLOAD});
        show(EN_WIDGET_KLW_ONLINE_MODEL);
        ASSERT_TRUE(idleWithCards(2));
        int details = 0;
        QObject::connect(g_pOnlineModel, &OnlineModel::sig_getModelInfo_finish, g_pOnlineModel,
                         [&details](const QVariantMap &) { ++details; }, Qt::DirectConnection);
        clickObj(picture(0));
        ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_MODEL_MSG);
        EXPECT_EQ(mv().cover, nullptr);  // the empty page, at once
        ASSERT_NE(mv().downloadBtn, nullptr);

        ASSERT_TRUE(runUntil([] { return mv().cover != nullptr; }));
        // Both covers asked for (the second may come a little later); each once, and the details once.
        EXPECT_TRUE(runUntil([&] { return !cloud.requests("/files/covers/m1-2.png").isEmpty(); }));
        runFor(400);
        EXPECT_EQ(details, 1);
        EXPECT_EQ(cloud.requests("/files/covers/m1-1.png").size(), 1);
        EXPECT_EQ(cloud.requests("/files/covers/m1-2.png").size(), 1);
        EXPECT_EQ(modelInfoMap.value("name").toString(), "Model m1");
        EXPECT_NE(lvtest::findByText(lv_scr_act(), "Model m1"), nullptr);
        EXPECT_NE(lvtest::findByText(lv_scr_act(), "120 Layers"), nullptr);
        snapshot(std::string("modelmsg36_") + (row.downloadable ? "filled" : "noaddress"));

        BasicWidget::setSlectFileName("");
        clickObj(mv().downloadBtn);
        screen->advance(40);
        EXPECT_EQ(BasicWidget::get_currWidget(), row.afterDownload);
        EXPECT_EQ(BasicWidget::getSlectFileName(),
                  row.downloadable ? cloud.https("/files/m1.kldlpv4").toStdString() : std::string());
        show(EN_WIDGET_MAIN);
        KlwModelMsgWidget::resetForTests();
        delete g_pOnlineModel;
        g_pOnlineModel = nullptr;
        KlwModelLibraryWidget::resetForTests();
    }
}

TEST_F(ModelLibraryTest, AnUnknownModelShowsNotFoundOnceAndAsksNoMore) {
    cloud.setModels(models(2, "o"));
    startScreens(240, 320, {});
    g_pOnlineModel = new OnlineModel(nullptr, 8);
    g_pOnlineModel->m_modelId = "nope";
    int details = 0;
    QObject::connect(g_pOnlineModel, &OnlineModel::sig_getModelInfo_finish, g_pOnlineModel,
                     [&details](const QVariantMap &) { ++details; }, Qt::DirectConnection);
    show(EN_WIDGET_KLW_MODEL_MSG);
    ASSERT_TRUE(runUntil([] { return mv().notFound != nullptr; }));
    runFor(500);
    EXPECT_EQ(details, 1);
    EXPECT_NE(mv().notFound, nullptr);
    EXPECT_EQ(mv().downloadBtn, nullptr);
    snapshot("modelmsg36_notfound");
    clickObj(btn_return);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_MAIN);
    EXPECT_TRUE(modelInfoMap.isEmpty());
}

// The details request of a page left early still runs back in the library: it changes nothing there, and a
// page pulled for meanwhile is refused by the busy client and asked again once it is free.
TEST_F(ModelLibraryTest, DetailsArrivingAfterThePageWasLeftChangeNothing) {
    QJsonArray all{model("m1", 2)};
    for (const QJsonValue &m : models(8, "o")) {
        all.append(m);
    }
    cloud.setModels(all);
    // The details request's first cover is held until the library has been back for a while.
    cloud.route("/files/covers/m1-1.png", QJsonObject{{"file", "covers/m1-1.png"}, {"until", "m1-cover"}});
    startScreens(320, 240, {});
    show(EN_WIDGET_KLW_ONLINE_MODEL);
    ASSERT_TRUE(idleWithCards(8));
    clickObj(picture(0));
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_MODEL_MSG);
    runFor(150);  // the details request runs
    clickObj(btn_return);
    screen->advance(40);
    ASSERT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_KLW_ONLINE_MODEL);
    BasicWidget *library = g_currentWidget;
    ASSERT_TRUE(runUntil([] { return cards() == 8; }));
    pullPastEnd();
    EXPECT_EQ(g_onlineModelState, 1);  // still the details request
    EXPECT_TRUE(waiting());

    cloud.release("m1-cover");
    ASSERT_TRUE(idleWithCards(9));
    EXPECT_TRUE(modelInfoMap.isEmpty());
    EXPECT_EQ(g_currentWidget, library);  // no rebuild asked on the library's behalf
    EXPECT_EQ(pagesAsked(kOfficial), (QList<int>{1, 2}));
}

// The carousel layout over held details: arrows and the indicator follow the cover shown, a single cover
// leaves both arrows dim and inert, and a swipe steps like the arrows.
TEST_F(ModelLibraryTest, CarouselStepsThroughTheCoversWithArrowsAndSwipes) {
    struct Row {
        const char *name;
        int covers;
        std::vector<std::string> script;  // "L", "R", "swipe-left", "swipe-right"
        int shown;
        bool leftOn, rightOn;
    };
    const Row rows[] = {
        {"one cover: both arrows dim and inert", 1, {"R", "L"}, 1, false, false},
        {"at the first of three", 3, {}, 1, false, true},
        {"right twice reaches the last", 3, {"R", "R", "R"}, 3, true, false},
        {"right then left is back at the first", 3, {"R", "L"}, 1, false, true},
        {"a swipe to the left shows the next, to the right the previous", 3, {"swipe-left", "swipe-left",
                                                                              "swipe-right"}, 2, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startScreens(320, 240, {});
        modelInfoMap = QVariantMap{{"name", "Carousel"}, {"coverNum", row.covers}, {"modelSize", "1*2*3"},
                                   {"layersNum", "7 Layer"}, {"fileSize", "1 MB"}, {"date", "2024-01-01"}};
        for (int k = 1; k <= row.covers; ++k) {
            modelInfoMap.insert(QString("cover%1").arg(k), QString("S:printSet%1.png").arg(k == 2 ? "Velox" : "Normal"));
        }
        show(EN_WIDGET_KLW_MODEL_MSG);
        auto *page = dynamic_cast<KlwModelMsgWidget *>(g_currentWidget);
        ASSERT_NE(page, nullptr);
        lv_obj_clean(mv().body);
        page->addModelViewImgItem(mv().body);
        lv_obj_update_layout(lv_scr_act());
        for (const std::string &step : row.script) {
            if (step == "L" || step == "R") {
                clickObj(step == "L" ? mv().leftArrow : mv().rightArrow);
            } else {
                const lv_point_t c = lvtest::centreOf(mv().cover);
                const lv_coord_t dx = step == "swipe-left" ? -30 : 30;
                screen->drag(c.x, c.y, static_cast<lv_coord_t>(c.x + dx), c.y, 3);
                screen->release();
                screen->advance(40);
            }
        }
        EXPECT_EQ(curShowImg, row.shown);
        EXPECT_EQ(std::string(lv_label_get_text(mv().indicator)),
                  std::to_string(row.shown) + "/" + std::to_string(row.covers));
        EXPECT_EQ(imgSrc(mv().cover), modelInfoMap.value(QString("cover%1").arg(row.shown)).toString().toStdString());
        EXPECT_EQ(lv_obj_has_flag(mv().leftArrow, LV_OBJ_FLAG_CLICKABLE), row.leftOn);
        EXPECT_EQ(lv_obj_has_flag(mv().rightArrow, LV_OBJ_FLAG_CLICKABLE), row.rightOn);
        EXPECT_EQ(lv_obj_get_style_img_opa(lv_obj_get_child(mv().leftArrow, 0), LV_PART_MAIN), row.leftOn ? 255 : 76);
        if (row.covers == 3 && row.script.empty()) {
            snapshot("modelmsg36_carousel");
        }
        KlwModelMsgWidget::resetForTests();
    }
}

TEST(ModelDetailSwipe, DirectionFromPressAndRelease) {
    struct Swipe {
        const char *name;
        lv_point_t to;
        int dir;
    };
    const Swipe swipes[] = {
        {"15 left is no swipe", {-15, 0}, 0}, {"16 left", {-16, 3}, 1},  {"16 right", {16, -3}, 2},
        {"16 up", {2, -16}, 4},               {"16 down", {-2, 16}, 8}, {"diagonal", {20, 20}, 0},
    };
    for (const Swipe &s : swipes) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(judgment_get_slide_gesture({100, 100}, {static_cast<lv_coord_t>(100 + s.to.x),
                                                          static_cast<lv_coord_t>(100 + s.to.y)}),
                  s.dir);
    }
}

}  // namespace
