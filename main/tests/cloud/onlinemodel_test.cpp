// The model-library client against the fake cloud: paging, record mapping, list statuses, the picture
// cache, details, stopping mid-request, and an instance deleted while its fetch runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>

#include "config/cussetting.h"
#include "fakecloud.h"
#include "cloud/klhttpserver.h"
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include "cloud/onlinemodel.h"
#include "config/printparamater.h"

namespace {

// The fake cloud logs each request under its path, so these two strings serve both to script an
// answer with route() and to look up afterwards what the client sent.
const char kOfficial[] = "/api/klw/v2/gcode/dlplist";
const char kOwn[] = "/api/klw/v2/gcodev2/deviceOwnerList";
// Behind the signature comes plain filler, not image data, so the leading bytes are what tells a
// PNG from a JPEG here. The explicit lengths, 8 and 4, are exactly the bytes of each signature.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'p');
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'j');

class OnlineModelTest : public FakeCloudTest {
protected:
    void SetUp() override {
        FakeCloudTest::SetUp();
        root.write(TORVE_UI_CONFIG_FILE_PATH, "currentArea=1\n");
        // The token is emptied because the own list depends on it: a test that wants that list has
        // to set one first. The machine name is what the request bodies are later expected to
        // carry.
        editPrintParamater([](PrintParamater &p) {
            p.TorveMachine = "QX31";
            p.jwtToken.clear();
        });
        // The list status and the fetch state are globals that outlive a test. Both go back to
        // idle, or the next test would start with the end state of the previous one.
        setOnlineModeListStatus(OnlineModeIdle);
        g_onlineModelState = 0;
    }
    void TearDown() override {
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
        setOnlineModeListStatus(OnlineModeIdle);
        g_onlineModelState = 0;
    }

    // A model element whose cover is served as PNG (or JPEG).
    QJsonObject model(const QString &id, bool png = true) {
        // Building a record also serves its cover, so the thumbnail address in the record can be
        // fetched at once. Tests that change the id afterwards keep the cover address of the
        // original id.
        const QString cover = "covers/" + id + (png ? ".png" : ".jpg");
        cloud.serveFile(cover, png ? kPng : kJpeg);
        // The defaults give known results: 1700000000 is 14 November 2023 in UTC, and 2097152
        // bytes are 2 × 1048576.
        return {{"id", id}, {"name", "Model " + id}, {"addTime", 1700000000}, {"thumbnail", cloud.https("/files/" + cover)},
                {"x", 10}, {"y", 20}, {"z", 30}, {"layerCount", 100}, {"size", 2097152},
                {"downloadLink", cloud.https("/files/" + id + ".kldlpv4")}};
    }
    QJsonArray models(int count, const QString &prefix = "m") {
        QJsonArray a;
        for (int i = 1; i <= count; ++i) {
            a.append(model(prefix + QString::number(i)));
        }
        return a;
    }

    // As a screen does: ask for a page, then poll the status until the fetch reports its end.
    static OnlineModeListStatus fetch(OnlineModel &m, bool own = false) {
        // The wanted status is set before the call, which replaces the done or failed value of an
        // earlier fetch. Otherwise the wait below could end at once on that old value.
        setOnlineModeListStatus(own ? OnlineModeOwnWanted : OnlineModeOfficialWanted);
        EXPECT_EQ(own ? m.run_getOnlineModelList_own() : m.run_getOnlineModelList(), 0);
        waitUntil([&] {
            // The end states of both lists are compared as numbers, so one helper serves official
            // and own fetches. Renumbering the status enum means changing this condition too.
            const int s = getOnlineModeListStatus();
            return s == 3 || s == 4 || s == 7 || s == 8;
        });
        // Status and state are separate globals, and the end status alone does not show that the
        // fetch has wound up. Without this second wait the next fetch could be refused as one too
        // many.
        waitUntil([] { return g_onlineModelState == 2; });
        return getOnlineModeListStatus();
    }

    // Returns the page numbers in the order the requests were logged, repeats included. A body
    // without a numeric page would show up as 0.
    QList<int> pagesAsked(const char *path) const {
        QList<int> pages;
        for (const QJsonObject &r : cloud.requests(path)) {
            pages << QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().value("page").toInt();
        }
        return pages;
    }
    int coverRequests(const QString &id, const char *suffix = ".png") const {
        return cloud.requests("/files/covers/" + id + suffix).size();
    }
};

TEST_F(OnlineModelTest, PageArithmetic) {
    struct Row {
        const char *name;
        int pageSize;
        int available;
        int fetchesBefore;
        bool turnUp;
        QList<int> pages;
    };
    // With 21 models and pages of 8 the fetches bring 8, 8 and 5, and the fourth asks for page 4
    // and gets nothing. With 16 models in pages of 4, one page up after page 4 makes the next
    // request ask for page 3.
    const Row rows[] = {
        {"full pages, then a short one, then past the end", 8, 21, 4, false, {1, 2, 3, 4}},
        {"after a short page the next page is asked", 8, 5, 2, false, {1, 2}},
        {"16 received, one page up", 4, 16, 4, true, {1, 2, 3, 4, 3}},
        {"6 received, one page up goes to the start", 4, 6, 2, true, {1, 2, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cloud.setModels(models(row.available));
        // The log is shared by all rows, so it is emptied here; otherwise pagesAsked() would also
        // return the pages of the rows before.
        cloud.clearRequests();
        OnlineModel m(nullptr, row.pageSize);
        for (int i = 0; i < row.fetchesBefore; ++i) {
            EXPECT_EQ(fetch(m), OnlineModeOfficialDone);
        }
        if (row.turnUp) {
            m.turnOnePageUp();
            EXPECT_EQ(fetch(m), OnlineModeOfficialDone);
        }
        EXPECT_EQ(pagesAsked(kOfficial), row.pages);
        // The total must equal the number available even where a page was fetched a second time
        // after turning up: 6 models stay 6 although page 1 came twice.
        EXPECT_EQ(m.getOnlineModelTotalNumber(), row.available);
    }
}

TEST_F(OnlineModelTest, RecordsCoversAndDetails) {
    // Dates are formatted in local time. 1700000000 is 22:13:20 UTC, so a zone two hours or more
    // ahead would already show 15 November. tzset() makes the C library take up the changed
    // variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    QJsonObject rich = model("rich");
    rich.insert("x", 120.5);
    rich.insert("y", 68);
    rich.insert("z", 150);
    // 10485760 is 10 × 1048576, shown later as "10 MB". The removed layerCount must read as 0
    // layers, and the fractional x must keep its half as "120.5".
    rich.insert("size", 10485760);
    rich.remove("layerCount");
    rich.insert("authorInfo", QJsonObject{{"nickName", "Ann"}});
    cloud.serveFile("covers/rich-2.png", kPng);
    cloud.serveFile("covers/rich-3.png", kPng);
    rich.insert("covers", QJsonArray{cloud.https("/files/covers/rich.png"), cloud.https("/files/covers/rich-2.png"),
                                     cloud.https("/files/covers/rich-3.png")});
    QJsonObject mixed = model("mixed");
    cloud.serveFile("covers/mixed-2.jpg", kJpeg);
    // One byte short of 1048576, yet the details are expected to say "1 MB": the size is rounded,
    // not cut down to 0.
    mixed.insert("size", 1048575);
    // Only the middle entry is a PNG. The details below expect coverNum 1 and the name "cover2",
    // so the numbering follows the position in this list while the count covers just the usable
    // pictures.
    mixed.insert("covers", QJsonArray{cloud.https("/files/covers/mixed-2.jpg"), cloud.https("/files/covers/mixed.png"),
                                      cloud.https("/files/covers/mixed-2.jpg")});
    QJsonObject jpeg = model("jpeg", false);
    QJsonObject hostile = model("evil");
    // The id changes after model() has served covers/evil.png. A client that went for the cover
    // regardless would therefore succeed and leave a request in the log, which is checked below.
    hostile.insert("id", "../../../../etc/evil");
    // A bare name that Qt would take for a resource path: its cover still goes to the cache. Its time is past
    // what a date holds: no date.
    QJsonObject colon = model("colon");
    colon.insert("id", ":colon");
    // The value is above 9.2e18, the most a signed 64-bit integer holds, so it cannot simply be
    // converted to a number of seconds.
    colon.insert("addTime", 21474836481700000000.0);
    cloud.setModels({rich, jpeg, hostile, mixed, colon});

    OnlineModel m(nullptr, 8);
    ASSERT_EQ(fetch(m), OnlineModeOfficialDone);
    QVariantList page;
    m.getModelListCurrt_offi(page);
    // The JPEG model and the id that is no bare name are left out, but count as received.
    ASSERT_EQ(page.size(), 3);
    // Five were received although three are shown. The received count has to include the omitted
    // ones, since paging goes by what the server sent.
    EXPECT_EQ(m.getonlineModelOfficialNumber(), 5);
    const QVariantMap first = page[0].toMap();
    EXPECT_EQ(first.value("id").toString(), "rich");
    EXPECT_EQ(first.value("name").toString(), "Model rich");
    EXPECT_EQ(first.value("date").toString(), "2023-11-14");
    EXPECT_EQ(first.value("filePath").toString(), "S:../onlineMode/rich.png");
    // QVariantMap returns its keys sorted, hence the alphabetical list. Comparing all keys also
    // shows that authorInfo, size and the rest do not reach the page record.
    EXPECT_EQ(first.keys(), (QStringList{"date", "filePath", "id", "name"}));
    EXPECT_EQ(page[1].toMap().value("id").toString(), "mixed");
    EXPECT_EQ(page[2].toMap().value("filePath").toString(), "S:../onlineMode/:colon.png");
    EXPECT_EQ(page[2].toMap().value("date").toString(), "");
    const QString cache = QString::fromStdString(root.path(ONLINE_MODEL_CACHE_DIR));
    EXPECT_TRUE(QFileInfo::exists(cache + "rich.png"));
    // The JPEG is kept in the cache although its model is not shown. That is why the second fetch
    // below does not have to download it again.
    EXPECT_TRUE(QFileInfo::exists(cache + "jpeg.jpg"));
    EXPECT_TRUE(QFileInfo::exists(cache + ":colon.png"));
    EXPECT_TRUE(cloud.requests("/files/covers/evil.png").isEmpty());
    EXPECT_FALSE(root.exists("/etc/evil.png"));
    // Every file under the test root must lie in one of the expected places, so a cover written
    // anywhere else is noticed, whatever its name. rfind() with position 0 is a test for a prefix.
    for (const std::string &f : root.files()) {
        EXPECT_TRUE(f.rfind("/tmp/", 0) == 0 || f.rfind(ONLINE_MODEL_CACHE_DIR, 0) == 0 || f == "/etc/machine.json" ||
                    f == TORVE_UI_CONFIG_FILE_PATH)
            << f;
    }

    // Covers are fetched once: a second fetch of the page reuses the cache.
    m.resetAllData();
    ASSERT_EQ(fetch(m), OnlineModeOfficialDone);
    // The request log was not emptied between the two fetches, so 1 means that the first fetch
    // downloaded the cover and the second did not.
    EXPECT_EQ(coverRequests("rich"), 1);
    EXPECT_EQ(coverRequests("jpeg", ".jpg"), 1);

    struct Detail {
        const char *id;
        QVariantMap expected;
    };
    // Each map is compared whole, so a surplus key fails as well as a missing one. An unknown id
    // must still be answered, with an empty map; otherwise the waiting screen would hear nothing.
    const Detail details[] = {
        {"rich",
         {{"id", "rich"}, {"name", "Model rich"}, {"date", "2023-11-14"}, {"modelSize", "120.5*68*150"},
          {"fileSize", "10 MB"}, {"layersNum", "0 Layer"}, {"fileDownUrl", cloud.https("/files/rich.kldlpv4")},
          {"coverNum", 3}, {"cover1", "S:../onlineMode/richcover1.png"}, {"cover2", "S:../onlineMode/richcover2.png"},
          {"cover3", "S:../onlineMode/richcover3.png"}}},
        {"mixed",
         {{"id", "mixed"}, {"name", "Model mixed"}, {"date", "2023-11-14"}, {"modelSize", "10*20*30"},
          {"fileSize", "1 MB"}, {"layersNum", "100 Layer"}, {"fileDownUrl", cloud.https("/files/mixed.kldlpv4")},
          {"coverNum", 1}, {"cover1", "S:../onlineMode/mixed.png"}, {"cover2", "S:../onlineMode/mixedcover2.png"}}},
        {"unknown", {}},
    };
    for (const Detail &d : details) {
        SCOPED_TRACE(d.id);
        QVariantMap got;
        bool emitted = false;
        // As the detail screen receives it: queued to the main thread.
        QObject screen;
        // The connection ends with `screen` at the close of each pass. As it is declared last it
        // is destroyed first, before the captured `got` and `emitted` go out of scope.
        QObject::connect(&m, &OnlineModel::sig_getModelInfo_finish, &screen, [&](const QVariantMap &info) {
                got = info;
                emitted = true;
            });
        ASSERT_EQ(m.run_getOnlineModelInfo(d.id), 0);
        // The signal can arrive before the state reaches 2. Both are awaited, because a details
        // request made while another fetch runs returns 1 instead of 0.
        ASSERT_TRUE(waitUntil([&] { return emitted && g_onlineModelState == 2; }));
        EXPECT_EQ(got, d.expected);
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(OnlineModelTest, StatusesOfOfficialAndOwnFetches) {
    cloud.setModels(models(3), models(2, "own"));
    OnlineModel m(nullptr, 8);
    // No token: failed at once, nothing sent.
    EXPECT_EQ(fetch(m, true), OnlineModeOwnFailed);
    EXPECT_TRUE(cloud.requests(kOwn).isEmpty());

    editPrintParamater([](PrintParamater &p) { p.jwtToken = "owner-token"; });
    EXPECT_EQ(fetch(m, true), OnlineModeOwnDone);
    QVariantList own;
    m.getModelListCurrt_own(own);
    EXPECT_EQ(own.size(), 2);
    // value(0) yields an empty object if nothing was logged, so a missing request fails the
    // comparisons rather than crashing the test.
    const QJsonObject request = cloud.requests(kOwn).value(0);
    EXPECT_EQ(request.value("headers").toObject().value("__KLW_JWTOKEN_").toString(), "owner-token");
    // Parsed objects are compared, so member order and spacing do not matter but an extra member
    // does. The page is still 1 after the failed attempt without a token, so that attempt did not
    // advance the paging.
    EXPECT_EQ(QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object(),
              (QJsonObject{{"page", 1}, {"pageSize", 8}, {"begin", -57152386}, {"printerInterName", "QX31"}}));

    // The same instance has just fetched an own page, yet the official request must ask for page
    // 1: the two lists count their pages separately.
    EXPECT_EQ(fetch(m), OnlineModeOfficialDone);
    EXPECT_EQ(QJsonDocument::fromJson(cloud.requests(kOfficial).value(0).value("body").toString().toUtf8()).object(),
              (QJsonObject{{"page", 1}, {"pageSize", 8}, {"printerName", "QX31"}}));
    // A network or HTTP error is a failed fetch.
    cloud.route(kOfficial, {{"status", 500}, {"body", R"({"result": {"list": []}})"}});
    EXPECT_EQ(fetch(m), OnlineModeOfficialFailed);
    cloud.route(kOwn, {{"status", 502}});
    EXPECT_EQ(fetch(m, true), OnlineModeOwnFailed);
}

TEST_F(OnlineModelTest, StopMidRequestAndRefusals) {
    cloud.setModels(models(2));
    // The answer takes 5 seconds, longer than the 3 seconds allowed to exe_exist() below. Simply
    // waiting for the reply could not pass.
    cloud.route(kOfficial, {{"delay", 5.0}, {"body", R"({"result": {"list": []}})"}});
    OnlineModel m(nullptr, 8);
    setOnlineModeListStatus(OnlineModeOfficialWanted);
    ASSERT_EQ(m.run_getOnlineModelList(), 0);
    EXPECT_EQ(m.run_getOnlineModelList(), 1);  // this list's fetch is marked running
    // The status is changed so that the own list no longer looks busy by its status. The refusal
    // that follows must come from the fetch still running, and must leave this status as it is.
    setOnlineModeListStatus(OnlineModeOwnWanted);
    EXPECT_EQ(m.run_getOnlineModelList_own(), 1);  // another fetch runs
    EXPECT_EQ(getOnlineModeListStatus(), OnlineModeOwnWanted);
    EXPECT_EQ(m.run_getOnlineModelInfo("m1"), 1);
    // Puts back the status that line of the test above overwrote, so the last check can show that
    // stopping reports neither done nor failed.
    setOnlineModeListStatus(OnlineModeOfficialFetching);
    // The request must have reached the server before the stop; otherwise the test would cover a
    // fetch that had not yet sent anything.
    ASSERT_TRUE(waitUntil([&] { return cloud.requests(kOfficial).size() == 1; }));
    QElapsedTimer t;
    t.start();
    m.exe_exist();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(g_onlineModelState, 2);
    EXPECT_EQ(getOnlineModeListStatus(), OnlineModeOfficialFetching);
}

// A screen that leaves while fetches run deletes the instance; the fetch must let it go first.
TEST_F(OnlineModelTest, InstanceDeletedWhileFetching) {
    cloud.setModels(models(6));
    // One cover out of six is slow, which widens the time in which a cancel can fall between the
    // covers rather than into the list request.
    cloud.route("/files/covers/m3.png", {{"file", "covers/m3.png"}, {"delay", 0.2}});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Without an empty cache the later rounds would find the covers on disk and no longer be
        // cancelled during a download.
        QDir(QString::fromStdString(root.path(ONLINE_MODEL_CACHE_DIR))).removeRecursively();
        ASSERT_EQ(start_OnlineModel(), 1);
        ASSERT_NE(g_pOnlineModel, nullptr);
        // The result is ignored on purpose of variety: the limit grows from 0 in the first round
        // to 200 in the last, so the cancel below meets the fetch at different points.
        waitUntil([&] { return cloud.requests(kOfficial).size() > round || getOnlineModeListStatus() != 2; },
                  round * 40);
        cancleGetOnlineModel();
        EXPECT_EQ(g_pOnlineModel, nullptr);
        // Cancelling must leave 0 here, unlike exe_exist() in the test above, which leaves 2 on an
        // instance that lives on.
        EXPECT_EQ(g_onlineModelState, 0);
        setOnlineModeListStatus(OnlineModeIdle);
    }
    clearOnlineModelData();
    EXPECT_FALSE(root.exists(ONLINE_MODEL_CACHE_DIR "m1.png"));
}

// The request functions: a failure is false with the output untouched.
TEST_F(OnlineModelTest, RequestFunctionsReportFailures) {
    cloud.route("/ok", {{"body", "payload"}});
    cloud.route("/missing", {{"status", 404}, {"body", "error page"}});
    cloud.route("/silent", {{"silent", true}});
    KLHttpServer server;
    struct Row {
        const char *path;
        int seconds;
        bool ok;
        QByteArray data;
    };
    // The silent path gets a limit of 1 second to keep the test short, while the answering ones
    // have 10 and return long before. The 404 carries a body, which must not end up in the output.
    for (const Row &row : {Row{"/ok", 10, true, "payload"}, Row{"/missing", 10, false, "untouched"},
                           Row{"/silent", 1, false, "untouched"}}) {
        SCOPED_TRACE(row.path);
        QUrl url(cloud.https(row.path));
        QByteArray data = "untouched";
        QEventLoop loop;
        QNetworkRequest request(url);
        server.setRequestHead(request);
        request.setUrl(url);
        QNetworkReply *reply = server.getAddressByPost(url, "{}", "req-7", 0);
        EXPECT_EQ(server.getPostData(reply, data, row.seconds, loop), row.ok);
        EXPECT_EQ(data, row.data);
    }
    EXPECT_EQ(cloud.requests("/ok").value(0).value("headers").toObject().value("__KLW_REQUESTID_").toString(), "req-7");
    // SetUp emptied the token, and the header must then be missing altogether, not sent with an
    // empty value.
    EXPECT_FALSE(cloud.requests("/ok").value(0).value("headers").toObject().contains("__KLW_JWTOKEN_"));

    // Pictures come only from a server that proves who it is.
    cloud.serveFile("covers/p.png", kPng);
    // Address and picture are the same in both passes, so the flag written to the machine file
    // alone decides the result. A refused picture must leave the output empty.
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        cloud.writeMachineJson({}, trusted);
        QUrl url(cloud.https("/files/covers/p.png"));
        QByteArray data;
        QEventLoop loop;
        EXPECT_EQ(server.getRequestPictrue(url, data, loop), trusted);
        EXPECT_EQ(data, trusted ? kPng : QByteArray());
    }
    cloud.writeMachineJson();

    // A print record: Latin-1 text with the common headers.
    server.postDeviceDataToTB(cloud.https("/record"), QString::fromLatin1("{\"name\":\"caf\xe9\"}"));
    const QJsonObject record = cloud.requests("/record").value(0);
    // The raw bytes are compared through base64 because the text is not valid UTF-8: é has to
    // arrive as the single byte E9, where UTF-8 would send C3 A9.
    EXPECT_EQ(QByteArray::fromBase64(record.value("body_b64").toString().toLatin1()), QByteArray("{\"name\":\"caf\xe9\"}"));
    EXPECT_EQ(record.value("headers").toObject().value("__KLW_APP_ID_").toString(), "orvantix_model");
}

}  // namespace
