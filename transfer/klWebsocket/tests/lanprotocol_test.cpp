// The LAN protocol as an independent client (python websockets) sees it, against the server hosted by the
// test host.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <memory>

#include "devroot_qt.h"
#include "tempdevroot.h"
#include "testhost.h"
#include "qtprint.h"
#include "testsupport.h"

namespace {

// The access code that resetHost() gives the host and that well-behaved requests send.
const QString kToken = QStringLiteral("5f3c9a0e7b12d4c8");

// Runs the server inside a TestHost and talks to it through WsDriver, a separate client whose
// connections are addressed by name. Tests send JSON or binary chunks on a named connection, read
// the replies back in order, and then compare the host's fields, its event list and the files in
// outDir. One test can hold several connections at a time, which is how two competing clients are
// played.
class LanProtocol : public ::testing::Test {
protected:
    // A server that can't listen is reported with its own error text here, before the tests run
    // into connection failures that would say less.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(outDir));
        host = std::make_unique<TestHost>(outDir);
        ASSERT_TRUE(host->server().isListening()) << host->server().listenError().toStdString();
        resetHost();
        ASSERT_TRUE(driver.started());
    }

    // Puts the host into a known state: idle (printStatus 2; 1 is printing and 5 paused), no
    // selected job, camera off and files passing their check. It leaves connections and files in
    // outDir alone, so a test that loops over cases has to close and delete those itself.
    void resetHost() {
        host->accessToken = kToken;
        host->machineStatus = 0;
        host->printStatus = 2;
        host->selectedFile.clear();
        host->cameraOn = false;
        host->job = PrintStatusPara();
        host->acceptParameters = true;
        host->fileIsGood = [](const QString &) { return true; };
        host->events.clear();
    }

    // An upload is collected under this fixed name and appears under its real name once complete.
    // A client may not use the name for its own file.
    QString tmpPath() const { return outDir + "wifi_tranfer.tmp"; }

    // Sends one request and returns every reply it got up to a version request sent behind it as a fence:
    // `expected` replies are read first, so "no further reply" is known without waiting for a time-out.
    QList<QJsonObject> exchange(const QString &conn, const QString &request, int expected) {
        driver.text(conn, request);
        driver.json(conn, {{"cmd", "VERSION_CHECK"}});
        const QJsonObject fence{{"version", "1"}};
        QList<QJsonObject> replies;
        // Up to three reads more than expected, so surplus replies are collected and shown in the
        // failure message while the loop still ends.
        for (int i = 0; i < expected + 3; ++i) {
            const QJsonObject reply = driver.recv(conn);
            // The driver reports a time-out or a closed connection as an object of its own. It is
            // added to the list, so the caller's size check fails and its message shows the
            // reason.
            if (reply.contains("timeout") || reply.contains("closed")) {
                replies << reply;
                break;
            }
            // The fence counts only after the expected replies, because a tested VERSION_CHECK
            // gets the same answer: with expected = 1 the first one is kept and the second ends
            // the loop. If a reply is missing, the fence is taken for it, the next read times out,
            // and the list comes out too long.
            if (i >= expected && reply == fence) {
                break;
            }
            replies << reply;
        }
        return replies;
    }
    QList<QJsonObject> exchange(const QString &conn, const QJsonObject &request, int expected) {
        return exchange(conn, QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)), expected);
    }

    // Requests an upload with the valid token and returns the server's first answer. The request
    // names offset "0"; where the data really starts is decided by the offset in the reply. Sizes
    // and offsets are decimal strings in both directions.
    QJsonObject startFile(const QString &conn, const QString &name, qint64 size, const QString &key) {
        driver.json(conn, {{"cmd", "START_FILE"}, {"filename", name}, {"size", QString::number(size)},
                           {"offset", "0"}, {"key", key}, {"token", kToken}});
        return driver.recv(conn);
    }

    // Declared first and so destroyed last, after the driver and the host whose files live in it.
    TempDeviceRoot root;
    const QString outDir = devicePath("/mnt/UDISK/");
    std::unique_ptr<TestHost> host;
    WsDriver driver;
};

// Makes a list of replies readable in failure messages.
std::string show(const QList<QJsonObject> &replies) {
    QJsonArray array;
    for (const QJsonObject &o : replies) {
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// The main road: compressed chunks, a break, a resume from the trailer, the file byte for byte.
TEST_F(LanProtocol, UploadBrokenOffAndResumedArrivesByteForByte) {
    // 307217 bytes, which in pieces of 65536 makes four full ones and a short fifth. The first
    // upload stops after two pieces, 131072 bytes, and the second one sends the remaining 176145.
    const QByteArray content = patternBytes(300 * 1024 + 17, 7);
    const QString source = QString::fromStdString(root.path("/src/model.kldlpv4"));
    QDir().mkpath(QFileInfo(source).path());
    writeFile(source, content);
    const QString key = "content-key-1";

    ASSERT_TRUE(driver.open("a", host->url()));
    QJsonObject first = driver.call({{"op", "upload"}, {"conn", "a"}, {"path", source}, {"name", "model.kldlpv4"},
                                     {"key", key}, {"token", kToken}, {"piece", 65536}, {"stop_after", 131072}});
    ASSERT_TRUE(first.value("ok").toBool()) << QJsonDocument(first).toJson().toStdString();
    const QJsonObject accepted = first.value("replies").toArray().at(0).toObject();
    // A subset check: further members in the reply are allowed here, unlike in the exact
    // comparisons further down.
    EXPECT_TRUE(containsAll(accepted, {{"cmd", "START_FILE"}, {"errorcode", 0}, {"compress", true},
                                       {"filename", "model.kldlpv4"}, {"size", QString::number(content.size())},
                                       {"offset", "0"}, {"key", key}}));
    EXPECT_EQ(first.value("broken_off_at").toInt(), 131072);
    driver.call({{"op", "close"}, {"conn", "a"}});  // already closed by the upload; forgets the name
    ASSERT_TRUE(waitUntil([&] { return host->events.contains("fileTranDisconnet"); }));
    EXPECT_EQ(host->machineStatus, 0) << "a broken upload hands the printer back";
    // Data in place, trailer right behind it.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(tmpPath()).size() > content.size(); }));
    QFile tmp(tmpPath());
    ASSERT_TRUE(tmp.open(QIODevice::ReadOnly));
    EXPECT_EQ(tmp.read(131072), content.left(131072));
    // The temporary file has its full length from the start, so the trailer sits at offset 307217
    // and not behind the 131072 bytes received. That is why a resume needs the same size to find
    // it.
    tmp.seek(content.size());
    QDataStream trailer(&tmp);
    // Pinned by number, since the stream's default follows the Qt version of the build and reader
    // and writer must agree on the format.
    trailer.setVersion(18);
    qint64 size = 0, received = 0;
    QString name, trailerKey;
    // The fields have no tags, so this order is the format: two 64-bit integers, the full size and
    // the bytes received, followed by the name and the key as strings.
    trailer >> size >> received >> name >> trailerKey;
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(received, 131072);
    EXPECT_EQ(name, "model.kldlpv4");
    EXPECT_EQ(trailerKey, key);
    tmp.close();

    ASSERT_TRUE(driver.open("b", host->url()));
    // Sends another name with the same key and size. The reply must carry the name stored in the
    // trailer, and the file is stored under that name.
    QJsonObject second = driver.call({{"op", "upload"}, {"conn", "b"}, {"path", source},
                                      {"name", "ignored-on-resume.kldlpv4"}, {"key", key}, {"token", kToken},
                                      {"piece", 65536}});
    ASSERT_TRUE(second.value("ok").toBool()) << QJsonDocument(second).toJson().toStdString();
    const QJsonArray replies = second.value("replies").toArray();
    const QJsonObject resumed = replies.at(0).toObject();
    // Compared exactly: the reply to a resumed upload has no errorcode member, while the reply to
    // a fresh one has errorcode 0.
    EXPECT_EQ(resumed, (QJsonObject{{"cmd", "START_FILE"}, {"key", key}, {"filename", "model.kldlpv4"},
                                    {"size", QString::number(content.size())}, {"offset", "131072"},
                                    {"compress", true}}));
    EXPECT_EQ(replies.last().toObject(), (QJsonObject{{"cmd", "CHECK_DATA"}, {"key", key}, {"checkstate", 1}}));
    EXPECT_EQ(readAll(outDir + "model.kldlpv4"), content);
    EXPECT_FALSE(QFile::exists(tmpPath()));
    // One start per attempt, the break between them, and a single finish with the full path of the
    // stored file.
    EXPECT_EQ(host->events, (QStringList{"fileTranStart", "fileTranDisconnet", "fileTranStart",
                                         "finish:" + outDir + "model.kldlpv4"}));
    EXPECT_EQ(host->machineStatus, 0);
}

TEST_F(LanProtocol, TrailerResumesOnlyTheSameKeyAndSize) {
    // An upload of 10 bytes under key k1, broken off after 4.
    const auto interrupt = [&] {
        // The helper runs three times and the event list keeps growing, so it waits for one more
        // event than before. Testing with contains() would succeed at once from the second run on,
        // before the server had noticed the close.
        const int before = host->events.count("fileTranDisconnet");
        ASSERT_TRUE(driver.open("seed", host->url()));
        ASSERT_EQ(startFile("seed", "part.kldlpv4", 10, "k1").value("offset"), "0");
        driver.chunk("seed", "0123");
        ASSERT_EQ(driver.recv("seed").value("received"), "4");
        driver.close("seed");
        ASSERT_TRUE(waitUntil([&] { return host->events.count("fileTranDisconnet") > before; }));
    };
    // Uploads that must not continue the interrupted one. With size 11 the server looks for a
    // trailer one byte too far along. With key k2 the trailer is found, but it belongs to other
    // content.
    struct Resume {
        const char *why;
        qint64 size;
        const char *key;
    } cases[] = {{"other size: no trailer there", 11, "k1"}, {"other key", 10, "k2"}};
    for (const Resume &c : cases) {
        SCOPED_TRACE(c.why);
        interrupt();
        ASSERT_TRUE(driver.open("c", host->url()));
        const QJsonObject reply = startFile("c", "part.kldlpv4", c.size, c.key);
        EXPECT_EQ(reply.value("offset"), "0");
        EXPECT_EQ(reply.value("size").toString(), QString::number(c.size));
        // The file is exactly as long as the new upload, 11 or 10 bytes, so the old trailer is
        // gone as well.
        EXPECT_EQ(QFileInfo(tmpPath()).size(), c.size) << "started afresh over the old temporary file";
        driver.close("c");
        // Closing this upload leaves a trailer of its own, for size 11 or key k2. Neither matches
        // the next interrupt(), which therefore starts at "0" again. The wait for status 0 keeps
        // that start from being refused as busy.
        ASSERT_TRUE(waitUntil([&] { return host->server().connectionCount() == 0 && host->machineStatus == 0; }));
    }
    interrupt();
    ASSERT_TRUE(driver.open("d", host->url()));
    // The counterpart: with key and size both equal the upload goes on after the 4 stored bytes,
    // so the zeros above are due to the mismatch alone.
    EXPECT_EQ(startFile("d", "part.kldlpv4", 10, "k1").value("offset"), "4");
}

// One row of the request table: the state to put the host in, the message to send, and what must
// come back and happen. The request is raw text and not an object, so that malformed messages can
// be listed too.
struct Case {
    const char *name;
    std::function<void(TestHost &)> setup;
    QString request;
    QList<QJsonObject> replies;  // each reply must hold these members; [] means no reply
    QStringList events;          // host events, "%out%" standing for the output folder
};

QString req(const QJsonObject &o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TEST_F(LanProtocol, EveryRequestIsAnsweredAsTheProtocolSays) {
    const auto none = [](TestHost &) {};
    // Takes the object by value, so the change is made to a copy and the shared emptyStatus stays
    // as it is for the other rows.
    const auto with = [](QJsonObject o, const char *key, const char *value) {
        o.insert(key, value);
        return o;
    };
    // A host in the middle of a job. The camera is on as well, so that a status reply has to show
    // "1" for it.
    const auto printing = [](TestHost &h) {
        h.printStatus = 1;
        h.selectedFile = "/x/job.kldlpv4";
        h.cameraOn = true;
        h.job.filename = "job.kldlpv4";
        h.job.sliceLayerCount = "200";
        h.job.curSliceLayer = "12";
        h.job.printExposure = "2.5";
    };
    const auto selected = [](TestHost &h) { h.selectedFile = "/x/job.kldlpv4"; };
    const auto badFile = [](TestHost &h) { h.fileIsGood = [](const QString &) { return false; }; };
    // The answer to a status request with a missing, wrong or non-string token: the job fields are
    // blank and printStatus says TOKEN_ERROR. The camera flag is still reported, which is why the
    // row with a printing host changes it to "1".
    const QJsonObject emptyStatus{{"cmd", "GET_PRINT_STATUS"}, {"printStatus", "TOKEN_ERROR"}, {"filename", ""},
                                  {"sliceLayerCount", ""}, {"printExposure", ""}, {"mode", "0"}, {"camera", "0"}};
    // What an upload with a wrong token gets. An empty token gets the same, even when the host has
    // no access code set, so two empty strings do not count as a match.
    const QJsonObject tokenRefused{{"cmd", "START_FILE"}, {"errorcode", 4}, {"wifistate", 6}, {"compress", true}};
    // Used for names that are refused and also for sizes that are: a negative one, or one beyond
    // the free space.
    const QJsonObject nameRefused{{"cmd", "START_FILE"}, {"errorcode", 2}, {"compress", true}};
    // An undefined token leaves the member out altogether, which is not the same as sending an
    // empty one: without the member a free printer accepts the upload, with an empty string it
    // refuses.
    const auto upload = [](const QString &name, const QJsonValue &token, const QString &size = "10") {
        QJsonObject o{{"cmd", "START_FILE"}, {"filename", name}, {"size", size}, {"offset", "0"}, {"key", "k"}};
        if (!token.isUndefined()) {
            o.insert("token", token);
        }
        return req(o);
    };
    // Here a missing token is refused just like a wrong one, unlike for uploads.
    const auto print = [](const QString &name, const QJsonValue &token) {
        QJsonObject o{{"cmd", "START_PRINT"}, {"filename", name}};
        if (!token.isUndefined()) {
            o.insert("token", token);
        }
        return req(o);
    };

    // Rows are grouped by command. Replies list only the members that matter, but their number is
    // exact, so {} states that the server stays silent, as it does for unknown commands and for
    // text that is not a JSON object. The event list is exact too: a refused request must leave no
    // trace on the host, and a paused job (printStatus 5) that is resumed shows its file check but
    // no new "print". To add a command, cover at least the good case, a wrong token and a missing
    // one.
    const QList<Case> cases = {
        {"version", none, req({{"cmd", "VERSION_CHECK"}}), {{{"version", "1"}}}, {}},
        {"status of an idle printer", none, req({{"cmd", "GET_PRINT_STATUS"}, {"token", kToken}}),
         {{{"cmd", "GET_PRINT_STATUS"}, {"printStatus", "PRINT_GENERAL"}, {"filename", ""}, {"resin", ""},
           {"mode", "0"}, {"camera", "0"}}}, {}},
        {"status while printing", printing, req({{"cmd", "GET_PRINT_STATUS"}, {"token", kToken}}),
         {{{"cmd", "GET_PRINT_STATUS"}, {"printStatus", "PRINT_PROCESSING"}, {"filename", "job.kldlpv4"},
           {"sliceLayerCount", "200"}, {"curSliceLayer", "12"}, {"printExposure", "2.5"}, {"camera", "1"}}}, {}},
        {"status, wrong token", printing, req({{"cmd", "GET_PRINT_STATUS"}, {"token", "nope"}}),
         {with(emptyStatus, "camera", "1")}, {}},
        {"status, no token", none, req({{"cmd", "GET_PRINT_STATUS"}}), {emptyStatus}, {}},
        {"status, token as a number", none, req({{"cmd", "GET_PRINT_STATUS"}, {"token", 5}}), {emptyStatus}, {}},
        {"status, no access code set", [](TestHost &h) { h.accessToken.clear(); },
         req({{"cmd", "GET_PRINT_STATUS"}, {"token", ""}}), {emptyStatus}, {}},
        {"pause while printing", printing, req({{"cmd", "PRINT_PAUSE"}, {"token", kToken}}),
         {{{"cmd", "PRINT_PAUSE"}, {"status", "CMD_SUCCES"}}}, {"pause"}},
        {"pause when idle", none, req({{"cmd", "PRINT_PAUSE"}, {"token", kToken}}),
         {{{"cmd", "PRINT_PAUSE"}, {"status", "CMD_FAIL"}}}, {}},
        {"pause, wrong token", printing, req({{"cmd", "PRINT_PAUSE"}, {"token", "nope"}}),
         {{{"cmd", "PRINT_PAUSE"}, {"status", "TOKEN_ERROR"}}}, {}},
        {"pause, no token", printing, req({{"cmd", "PRINT_PAUSE"}}),
         {{{"cmd", "PRINT_PAUSE"}, {"status", "TOKEN_ERROR"}}}, {}},
        {"stop while printing", printing, req({{"cmd", "PRINT_STOP"}, {"token", kToken}}),
         {{{"cmd", "PRINT_STOP"}, {"status", "CMD_SUCCES"}}}, {"stop"}},
        {"stop when idle", none, req({{"cmd", "PRINT_STOP"}, {"token", kToken}}),
         {{{"cmd", "PRINT_STOP"}, {"status", "CMD_FAIL"}}}, {}},
        {"stop, no token", printing, req({{"cmd", "PRINT_STOP"}}),
         {{{"cmd", "PRINT_STOP"}, {"status", "TOKEN_ERROR"}}}, {}},
        {"parameters of the selected job", selected,
         req({{"cmd", "PRINT_PARA_SET"}, {"token", kToken}, {"initExposure", "40"}, {"printExposure", "2.5"},
              {"eleSpeed", 3}}),
         {{{"cmd", "PRINT_PARA_SET"}, {"status", "CMD_SUCCES"}}}, {"setPara"}},
        {"parameters without a job", none, req({{"cmd", "PRINT_PARA_SET"}, {"token", kToken}}),
         {{{"cmd", "PRINT_PARA_SET"}, {"status", "CMD_FAIL"}}}, {}},
        {"parameters, no token", selected, req({{"cmd", "PRINT_PARA_SET"}, {"initExposure", "40"}}),
         {{{"cmd", "PRINT_PARA_SET"}, {"status", "TOKEN_ERROR"}}}, {}},
        {"print a good file", none, print("job.kldlpv4", kToken),
         {{{"cmd", "START_PRINT"}, {"status", "CHECKING"}, {"filename", "job.kldlpv4"}},
          {{"cmd", "START_PRINT"}, {"status", "STARTED"}, {"filename", "job.kldlpv4"}}},
         {"checkFile:%out%job.kldlpv4", "print:%out%job.kldlpv4"}},
        {"print a file that fails its check", badFile, print("job.kldlpv4", kToken),
         {{{"cmd", "START_PRINT"}, {"status", "CHECKING"}}, {{"cmd", "START_PRINT"}, {"status", "CHECK_FALSE"}}},
         {"checkFile:%out%job.kldlpv4"}},
        {"print resumes a paused print", [](TestHost &h) { h.printStatus = 5; }, print("job.kldlpv4", kToken),
         {{{"status", "CHECKING"}}, {{"status", "STARTED"}}}, {"checkFile:%out%job.kldlpv4"}},
        {"print while printing", printing, print("job.kldlpv4", kToken),
         {{{"cmd", "START_PRINT"}, {"status", "BUSY"}, {"filename", "job.kldlpv4"}}}, {}},
        {"print, wrong token", none, print("job.kldlpv4", "nope"),
         {{{"cmd", "START_PRINT"}, {"status", "PRINT_TOKEN_ERROR"}, {"filename", "job.kldlpv4"}}}, {}},
        {"print, no token", none, print("job.kldlpv4", QJsonValue::Undefined),
         {{{"cmd", "START_PRINT"}, {"status", "PRINT_TOKEN_ERROR"}}}, {}},
        {"print ../ escapes", none, print("../job.kldlpv4", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"print absolute path", none, print("/etc/job.kldlpv4", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"print backslash", none, print("..\\job.kldlpv4", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"print NUL in name", none, print(QString("job") + QChar(0) + ".kldlpv4", kToken),
         {{{"status", "CHECK_FALSE"}}}, {}},
        {"print line break in name", none, print("job\n.kldlpv4", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"print right-to-left override", none, print(QString("job") + QChar(0x202e) + "4vpldlk.kldlpv4", kToken),
         {{{"status", "CHECK_FALSE"}}}, {}},
        {"print not a print file", none, print("run.sh", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"print empty name", none, print("", kToken), {{{"status", "CHECK_FALSE"}}}, {}},
        {"upload accepted", none, upload("new.kldlpv4", kToken),
         {{{"cmd", "START_FILE"}, {"errorcode", 0}, {"compress", true}, {"filename", "new.kldlpv4"},
           {"size", "10"}, {"offset", "0"}, {"key", "k"}}}, {"fileTranStart"}},
        {"upload, CTB in capitals", none, upload("NEW.CTB", kToken), {{{"errorcode", 0}}}, {"fileTranStart"}},
        {"upload without a token member", none, upload("new.kldlpv4", QJsonValue::Undefined),
         {{{"cmd", "START_FILE"}, {"errorcode", 0}, {"filename", "new.kldlpv4"}, {"offset", "0"}}},
         {"fileTranStart"}},
        {"upload without a token member while printing", printing, upload("new.kldlpv4", QJsonValue::Undefined),
         {{{"cmd", "START_FILE"}, {"errorcode", 1}, {"wifistate", 5}}}, {}},
        {"upload, wrong token", none, upload("new.kldlpv4", "nope"), {tokenRefused}, {}},
        {"upload, empty token member", none, upload("new.kldlpv4", ""), {tokenRefused}, {}},
        {"upload, empty token and no access code", [](TestHost &h) { h.accessToken.clear(); },
         upload("new.kldlpv4", ""), {tokenRefused}, {}},
        {"upload while printing", printing, upload("new.kldlpv4", kToken),
         {{{"cmd", "START_FILE"}, {"errorcode", 1}, {"wifistate", 5}}}, {}},
        {"upload ../ escapes", none, upload("../new.kldlpv4", kToken), {nameRefused}, {}},
        {"upload into a sub folder", none, upload("sub/new.kldlpv4", kToken), {nameRefused}, {}},
        {"upload backslash", none, upload("sub\\new.kldlpv4", kToken), {nameRefused}, {}},
        {"upload NUL", none, upload(QString("new") + QChar(0) + ".kldlpv4", kToken), {nameRefused}, {}},
        {"upload escape character", none, upload("new\x1b[2J.kldlpv4", kToken), {nameRefused}, {}},
        {"upload C1 control", none, upload(QString("new") + QChar(0x85) + ".kldlpv4", kToken), {nameRefused}, {}},
        {"upload isolate mark", none, upload(QString("new") + QChar(0x2067) + ".ctb", kToken), {nameRefused}, {}},
        {"upload not a print file", none, upload("new.sh", kToken), {nameRefused}, {}},
        {"upload over the temporary file", none, upload("wifi_tranfer.tmp", kToken), {nameRefused}, {}},
        {"upload larger than the free space", none, upload("big.kldlpv4", kToken, "1125899906842624"),
         {nameRefused}, {}},
        {"upload of a negative size", none, upload("neg.kldlpv4", kToken, "-5"), {nameRefused}, {}},
        {"cancel without an upload", none, req({{"cmd", "CANCEL_FILE"}}),
         {{{"cmd", "CANCEL_FILE"}, {"errorcode", 0}}}, {}},
        {"unknown command", none, req({{"cmd", "FORMAT_DISK"}}), {}, {}},
        {"server-side command from a client", none, req({{"cmd", "CHECK_DATA"}}), {}, {}},
        {"command as a number", none, req({{"cmd", 9}}), {}, {}},
        {"empty object", none, "{}", {}, {}},
        {"JSON array", none, "[1,2]", {}, {}},
        {"not JSON", none, "hello", {}, {}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetHost();
        // After resetHost(), which would undo it.
        c.setup(*host);
        const QString conn = QString::fromLatin1(c.name);
        ASSERT_TRUE(driver.open(conn, host->url()));
        // The row's own reply count tells exchange() from which reply on the fence may end the
        // reading.
        const QList<QJsonObject> replies = exchange(conn, c.request, c.replies.size());
        // Has to be an ASSERT: the loop below indexes both lists with the same i.
        ASSERT_EQ(replies.size(), c.replies.size()) << show(replies);
        for (int i = 0; i < replies.size(); ++i) {
            EXPECT_TRUE(containsAll(replies[i], c.replies[i])) << show(replies);
        }
        QStringList events = c.events;
        // Works on a copy, because the row is const and the output folder is known only at run
        // time.
        events.replaceInStrings("%out%", outDir);
        EXPECT_EQ(host->events, events);
        driver.close(conn);
        ASSERT_TRUE(waitUntil([&] { return host->server().connectionCount() == 0; }));
        // Accepted rows leave a temporary file with a trailer for key "k" and size 10. The next
        // accepted row uses the same key and size, so it would match that trailer and be treated
        // as a resume, whose reply has no errorcode.
        QFile::remove(tmpPath());
    }
    EXPECT_FALSE(QFile::exists(QDir(outDir).absoluteFilePath("../job.kldlpv4")));
}

// Parameters are passed through as text, without conversion: "2.5" stays "2.5". The 3 given for
// eleSpeed is a JSON number, and it arrives as an empty string.
TEST_F(LanProtocol, ParametersReachTheHostAsStrings) {
    host->selectedFile = "/x/job.kldlpv4";
    ASSERT_TRUE(driver.open("a", host->url()));
    // The reply itself is not checked here. Reading it makes sure that the host has been given the
    // parameters before they are compared.
    exchange("a", req({{"cmd", "PRINT_PARA_SET"}, {"token", kToken}, {"initExposure", "40"}, {"delayLight", "2"},
                       {"printExposure", "2.5"}, {"printHeight", "6"}, {"eleSpeed", 3}, {"bottomExposureNum", "4"}}), 1);
    EXPECT_EQ(host->appliedPara.initExposure, "40");
    EXPECT_EQ(host->appliedPara.delayLight, "2");
    EXPECT_EQ(host->appliedPara.printExposure, "2.5");
    EXPECT_EQ(host->appliedPara.printHeight, "6");
    EXPECT_EQ(host->appliedPara.eleSpeed, "") << "a number is read as an empty string";
    EXPECT_EQ(host->appliedPara.bottomExposureNum, "4");
}

TEST_F(LanProtocol, BadChunksAreErrorsAndDoNotAdvanceTheUpload) {
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "c.kldlpv4", 10, "k").value("errorcode"), 0);
    // The answer to each of the four bad chunks. "received" staying at "0" is the point: an error
    // must not move the position at which the next good chunk is written.
    const QJsonObject refused{{"cmd", "START_DATA"}, {"key", "k"}, {"errorcode", 2}, {"size", "10"},
                              {"received", "0"}};

    // The third argument replaces the uncompressed size that chunk() would declare, so the header
    // can contradict the data.
    driver.chunk("a", "0123456789", 64 * 1024 * 1024);  // declares more than a chunk may hold
    EXPECT_EQ(driver.recv("a"), refused);
    // The four leading bytes are the uncompressed size in big-endian order, as qCompress() writes
    // it. They say 10, which fits this upload, so it is the body that must cause the refusal.
    driver.binary("a", QByteArray::fromHex("0000000a") + "not zlib at all");
    EXPECT_EQ(driver.recv("a"), refused);
    driver.binary("a", "ab");  // too short to hold a size
    EXPECT_EQ(driver.recv("a"), refused);
    // The data is valid and expands to 5 bytes, but 7 were announced.
    driver.chunk("a", "01234", 7);  // decompresses to fewer bytes than declared
    EXPECT_EQ(driver.recv("a"), refused);

    // After four errors the same upload goes on from byte 0 and completes as 5 + 5 = 10 bytes, so
    // a client may send a refused chunk again without starting over.
    driver.chunk("a", "01234");
    EXPECT_EQ(driver.recv("a").value("received"), "5");
    driver.chunk("a", "56789");
    EXPECT_EQ(driver.recv("a").value("received"), "10");
    EXPECT_EQ(driver.recv("a"), (QJsonObject{{"cmd", "CHECK_DATA"}, {"key", "k"}, {"checkstate", 1}}));
    EXPECT_EQ(readAll(outDir + "c.kldlpv4"), "0123456789");
}

TEST_F(LanProtocol, RefusedSecondStartLeavesTheRunningUploadAlone) {
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "one.kldlpv4", 10, "k").value("errorcode"), 0);
    // The same connection asks again while its first upload is running, with another name, size
    // and key. None of these may replace the running ones.
    EXPECT_TRUE(containsAll(startFile("a", "two.kldlpv4", 4, "k2"), {{"errorcode", 1}, {"wifistate", 3}}));
    driver.chunk("a", "0123");
    const QJsonObject ack = driver.recv("a");
    // Still the first upload's size. Had the second request's size of 4 been taken over, these
    // four bytes would already have completed the file.
    EXPECT_EQ(ack.value("size"), "10");
    EXPECT_EQ(ack.value("received"), "4");
    driver.chunk("a", "456789");
    EXPECT_EQ(driver.recv("a").value("received"), "10");
    EXPECT_EQ(driver.recv("a").value("cmd"), "CHECK_DATA");
    EXPECT_EQ(readAll(outDir + "one.kldlpv4"), "0123456789");
}

TEST_F(LanProtocol, SecondClientIsRefusedAndCannotDisturbTheUpload) {
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_TRUE(driver.open("b", host->url()));
    ASSERT_EQ(startFile("a", "one.kldlpv4", 10, "k").value("errorcode"), 0);
    driver.chunk("a", "0123");
    ASSERT_EQ(driver.recv("a").value("received"), "4");

    EXPECT_TRUE(containsAll(startFile("b", "two.kldlpv4", 4, "k2"), {{"errorcode", 1}, {"wifistate", 3}}));
    // The printer counts as busy during an upload, even for a client that isn't the one uploading.
    auto replies = exchange("b", req({{"cmd", "START_PRINT"}, {"filename", "one.kldlpv4"}, {"token", kToken}}), 1);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].value("status"), "BUSY");
    driver.chunk("b", "XXXX");  // b has no upload: ignored
    replies = exchange("b", req({{"cmd", "CANCEL_FILE"}}), 1);
    ASSERT_EQ(replies.size(), 1);
    // A cancel without an upload of one's own is answered with success as well, so the reply alone
    // doesn't tell whether anything was cancelled; the next two checks do.
    EXPECT_EQ(replies[0], (QJsonObject{{"cmd", "CANCEL_FILE"}, {"errorcode", 0}}));
    EXPECT_FALSE(host->events.contains("cancle")) << "b's cancel must not release a's upload";
    // 6 is the status the host holds for as long as an upload runs.
    EXPECT_EQ(host->machineStatus, 6);
    replies = exchange("b", req({{"cmd", "GET_PRINT_STATUS"}, {"token", kToken}}), 1);
    ASSERT_EQ(replies.size(), 1);
    // The upload does not show in the print status: the printer is still reported as idle.
    EXPECT_EQ(replies[0].value("printStatus"), "PRINT_GENERAL");

    driver.chunk("a", "456789");
    EXPECT_EQ(driver.recv("a").value("received"), "10");
    EXPECT_EQ(driver.recv("a").value("checkstate"), 1);
    EXPECT_EQ(readAll(outDir + "one.kldlpv4"), "0123456789");
}

TEST_F(LanProtocol, CancelDeletesTheOwnUploadAndReleasesThePrinter) {
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "one.kldlpv4", 10, "k").value("errorcode"), 0);
    driver.chunk("a", "0123");
    // Takes the chunk's acknowledgement off the connection; otherwise exchange() would read it as
    // the first reply to the cancel.
    driver.recv("a");
    EXPECT_EQ(host->machineStatus, 6);
    const auto replies = exchange("a", req({{"cmd", "CANCEL_FILE"}, {"token", kToken}}), 1);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(containsAll(replies[0], {{"cmd", "CANCEL_FILE"}, {"errorcode", 0}}));
    EXPECT_FALSE(QFile::exists(tmpPath()));
    EXPECT_EQ(host->events, (QStringList{"fileTranStart", "cancle"}));
    EXPECT_EQ(host->machineStatus, 0);
    driver.chunk("a", "456789");  // no upload any more: ignored
    // Sends an empty text and then the fence. An empty list shows that neither that text nor the
    // chunk before it was answered.
    EXPECT_TRUE(exchange("a", QString(), 0).isEmpty());
}

TEST_F(LanProtocol, ClosingAnUploadTellsTheHostBeforeTheTrailerIsWritten) {
    // Stays at -1 if the signal never comes, a value no file size can take.
    qint64 sizeWhenTold = -1;
    // The direct connection runs the lambda inside the server's emit, so the size is taken before
    // the server does anything further. A queued one would run later, when the trailer might
    // already be there.
    QObject::connect(&host->server(), &KlSslEchoServer::fileTranDisconnet, host.get(),
                     [&] { sizeWhenTold = QFileInfo(tmpPath()).size(); }, Qt::DirectConnection);
    ASSERT_TRUE(driver.open("idle", host->url()));
    driver.close("idle");
    ASSERT_TRUE(waitUntil([&] { return host->server().connectionCount() == 0; }));
    EXPECT_TRUE(host->events.isEmpty()) << "an idle connection closes silently";

    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "one.kldlpv4", 10, "k").value("errorcode"), 0);
    driver.close("a");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(tmpPath()).size() > 10; }));
    // 10 is the announced size, which the file has although no data arrived. Anything larger would
    // mean that the trailer was written before the host was told.
    EXPECT_EQ(sizeWhenTold, 10);
}

TEST_F(LanProtocol, EmptyUploadCompletesWithItsFirstFrame) {
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "empty.kldlpv4", 0, "k").value("errorcode"), 0);
    // Accepting an upload of 0 bytes doesn't finish it. A client has to send one chunk, even an
    // empty one, to get the acknowledgement and the final CHECK_DATA.
    driver.chunk("a", QByteArray());
    EXPECT_EQ(driver.recv("a").value("received"), "0");
    EXPECT_EQ(driver.recv("a").value("cmd"), "CHECK_DATA");
    EXPECT_TRUE(QFile::exists(outDir + "empty.kldlpv4"));
    EXPECT_EQ(QFileInfo(outDir + "empty.kldlpv4").size(), 0);
}

TEST_F(LanProtocol, RejectedUploadIsRemovedByTheHost) {
    host->fileIsGood = [](const QString &) { return false; };
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "bad.kldlpv4", 3, "k").value("errorcode"), 0);
    driver.chunk("a", "abc");
    // The chunk itself is acknowledged as usual. The verdict on the file follows in the second
    // message, where checkstate 0 means rejected.
    driver.recv("a");
    EXPECT_EQ(driver.recv("a").value("checkstate"), 0);
    EXPECT_FALSE(QFile::exists(outDir + "bad.kldlpv4"));
}

// The leftovers of earlier transfers stay while an upload runs (a cut or a broken upload keeps them) and go once
// it is stored; the stored file is spared even when it has a leftover's suffix.
TEST_F(LanProtocol, LeftoversAreRemovedWhenAnUploadIsStored) {
    // The two "old" files and "half.bak" are leftovers that must go. "keep.kldlpv4" has a
    // different suffix, and "keep.KLDLP" stays because the suffixes are matched by case.
    // "new.kldlp" has a leftover's suffix but is also the name of the upload below.
    for (const char *name : {"old.kldlp", "old.klline", "half.bak", "keep.kldlpv4", "keep.KLDLP", "new.kldlp"}) {
        writeFile(outDir + name, "x");
    }
    const QStringList before = QDir(outDir).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_EQ(startFile("a", "new.kldlp", 10, "k").value("errorcode"), 0);
    driver.chunk("a", "01234");
    EXPECT_EQ(driver.recv("a").value("received"), "5");
    // The temporary file can simply be appended, since its name sorts behind the others. The copy
    // is needed because before is const.
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files, QDir::Name), QStringList(before) << "wifi_tranfer.tmp");
    driver.chunk("a", "56789");
    EXPECT_EQ(driver.recv("a").value("received"), "10");
    EXPECT_EQ(driver.recv("a").value("cmd"), "CHECK_DATA");
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files, QDir::Name),
              (QStringList{"keep.KLDLP", "keep.kldlpv4", "new.kldlp"}));
    // 10 bytes and not the 1 written at the start, so the upload has replaced the earlier file of
    // that name.
    EXPECT_EQ(QFileInfo(outDir + "new.kldlp").size(), 10);
}

TEST_F(LanProtocol, ConnectionsBeyondTheCapAreClosed) {
    host->server().setMaxConnections(2);
    ASSERT_TRUE(driver.open("a", host->url()));
    ASSERT_TRUE(driver.open("b", host->url()));
    const bool third = driver.open("c", host->url());
    // Both outcomes are right. The connection may fail while opening, or it may open and be closed
    // by the server at once; in the second case the driver's next read reports "closed".
    if (third) {
        const QJsonObject reply = driver.recv("c");
        EXPECT_TRUE(reply.value("closed").toBool()) << QJsonDocument(reply).toJson().toStdString();
    }
    EXPECT_EQ(host->server().connectionCount(), 2);
    EXPECT_EQ(exchange("a", req({{"cmd", "VERSION_CHECK"}}), 1).size(), 1) << "the first two are served";
}

// Needs no fixture, because no client ever connects. The constructor does not fail on an occupied
// port; the owner has to ask isListening() and can show listenError() to the user.
TEST(LanServer, ListenFailureIsReportedToTheHost) {
    TempDeviceRoot root;
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    // The address must be the one the squatter listens on, since the same port could be free on
    // another address.
    KlSslEchoServer server(squatter.serverPort(), QString(), QString(), QString::fromStdString(root.dir()), nullptr,
                           nullptr, QHostAddress::LocalHost);
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(server.listenError().isEmpty());
}

}  // namespace
