// The bridge's answers to the LAN server's twelve questions, over a temporary root with the access-code store
// and the facade's state set per case.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <cstdlib>
#include <fstream>

#include "lanaccesscode.h"
#include "lanbridge/cencrypt.h"
#include "configtestsupport.h"
#include "lanbridge/des.h"
#include "klcontroller.h"
#include "config/klparsefilemanager.h"
#include "klsslechoserver.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "lanbridge/lanprinter.h"
#include "lanbridge/websockettransfile.h"
#include "print/machineclaim.h"

namespace {

// Missing: the request has no token member; Empty: it has one, empty.
enum Tok { Good, Wrong, Missing, Empty };

// The facade as the bridge sees it, but the cases set the print status without a job: the job's phase takes
// every pause and stop the status lets through (whole prints answer from their phase: printinmotion_test.cpp).
class TakingPrinter : public LanPrinter {
public:
    // Holds a reference, not a copy, so the wrapped facade has to outlive this object. What is
    // forwarded below behaves as the real facade does.
    explicit TakingPrinter(LanPrinter &facade) : m_facade(facade) {}
    QString printFileName() override { return m_facade.printFileName(); }
    bool printFileData(PrintFileData &out) override { return m_facade.printFileData(out); }
    // Pause and stop answer true without reaching the facade, so a refusal the tests see comes
    // from the bridge's own look at the token and the print status.
    bool pausePrint() override { return true; }
    bool stopPrint() override { return true; }
    void printFile(const QString &path, int type) override { m_facade.printFile(path, type); }
    void printParaData(PrintParaData &out) override { m_facade.printParaData(out); }
    void applyParaData(PrintParamater &p, const PrintParaData &data) override { m_facade.applyParaData(p, data); }
    bool checkPrintParamater(const PrintParamater &p) override { return m_facade.checkPrintParamater(p); }
    void setPrintParamater(const PrintParamater &p) override { m_facade.setPrintParamater(p); }

private:
    LanPrinter &m_facade;
};

// Puts the bridge over a temporary root with a fresh access code and resets the state that
// outlives a test: the installed printer, the print status, the machine claim, the selected file
// and a pending print request.
class LanBridgeTest : public ::testing::Test {
protected:
    // Declared before the access store, which is built over it, and so destroyed after it.
    TempDeviceRoot root;
    std::unique_ptr<LanAccessCode> access;
    WebsocketTransFile bridge;
    QString token;
    // Taken while the fixture is constructed, before SetUp installs the wrapper, so it names the
    // printer that was there before and can be put back. It must stand before taking, whose
    // initialiser reads it.
    LanPrinter &facade = LanPrinter::installed();
    TakingPrinter taking{facade};

    void SetUp() override {
        LanPrinter::install(&taking);
        QDir().mkpath(QString::fromStdString(root.path("/mnt/UDISK")));
        useCode("1234");
        g_printStatus = 2;
        resetMachineClaimForTests();
        KLController::setPrintFileName(QString());
    }
    void TearDown() override {
        // The installed printer is a member of this fixture. Without this step the global would
        // point at a destroyed object once the test ends.
        LanPrinter::install(&facade);
        access.reset();
        KLController::setPrintFileName(QString());
        g_printStatus = 2;
        resetMachineClaimForTests();
        QString path;
        int type = 0;
        // The result is ignored: the call just takes a print request that a test left waiting, so
        // the next test does not find it.
        takeRemotePrintRequest(path, type);
    }
    void useCode(const char *code) {
        // The old store goes before the new one is built. Assignment alone would construct the new
        // one first and run the old destructor after it, over the same root.
        access.reset();
        access = std::make_unique<LanAccessCode>(root, code);
        token = access->token;
    }
    // Missing and Empty both give an empty string here. What tells them apart is the flag the
    // caller passes beside the token.
    QString tokenFor(Tok t) const { return t == Good ? token : (t == Wrong ? QString("AAAAAAAAAAA=") : QString()); }
    QString host(const std::string &devicePath) const { return QString::fromStdString(root.path(devicePath)); }
};

TEST_F(LanBridgeTest, AnswersFollowTokenPrintStatusBusyStateAndSelection) {
    const struct {
        const char *what;
        Tok tok;
        bool emptyStore;
        int printStatus;
        int busy;
        bool selected;
        // Expected answers, in the order the loop asks for them. In these rows -1 is a refused
        // token and -2 a pause or stop that the print status does not allow. The numbers are per
        // question: 8 under status is a refused token, while under para that is 6. A para of -99
        // skips the parameter request.
        int upload, start, pause, stop, status, para;
    } cases[] = {
        {"idle", Good, false, 2, 0, false, 1, 1, -2, -2, 0, 8},
        {"wrong token", Wrong, false, 2, 0, false, -1, -1, -1, -1, 8, 6},
        {"no token", Missing, false, 2, 0, false, 1, -1, -1, -1, 8, 6},
        {"no token, machine busy", Missing, false, 2, 2, false, 0, -1, -1, -1, 8, 6},
        {"no token, printing", Missing, false, 1, 1, true, 0, -1, -1, -1, 8, 6},
        {"empty token", Empty, false, 2, 0, false, -1, -1, -1, -1, 8, 6},
        {"store empty", Missing, true, 2, 0, false, 1, -1, -1, -1, 8, 6},
        {"store empty, empty token", Empty, true, 2, 0, false, -1, -1, -1, -1, 8, 6},
        {"machine busy", Good, false, 2, 2, false, 0, 0, -2, -2, 0, 8},
        {"printing", Good, false, 1, 1, true, 0, 0, 1, 1, 1, -99},
        {"paused", Good, false, 5, 1, true, 0, 1, 1, 1, 5, -99},
        {"pausing", Good, false, 6, 1, true, 0, 0, -2, 1, 6, -99},
        {"stop asked", Good, false, 7, 1, true, 0, 0, -2, -2, 7, -99},
        {"file selected", Good, false, 2, 0, true, 0, 0, -2, -2, 2, -99},
        {"failed, none selected", Good, false, 3, 0, false, 1, 1, -2, -2, 0, 8},
        {"ended, selected", Good, false, 4, 0, true, 0, 0, -2, -2, 4, -99},
        {"general", Good, false, 0, 0, false, 1, 1, -2, -2, 0, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useCode(c.emptyStore ? "" : "1234");
        g_printStatus = c.printStatus;
        holdMachineForTests(c.busy);
        // The selection decides the status answer too: status 2 is reported as 2 with a file
        // selected and as 0 without one, and a failed print (3) with none selected also reads 0.
        KLController::setPrintFileName(c.selected ? "job.kldlpv4" : "");
        // Read after useCode, which replaces the token for each case.
        const QString t = tokenFor(c.tok);
        int state = -99;
        // The last argument says whether the request had a token member. On the idle printer a
        // request without one may upload (1), but one with an empty token is refused (-1).
        bridge.onGetPrintState(state, t, c.tok != Missing);
        EXPECT_EQ(state, c.upload) << "upload";
        // The assignment yields state itself, so the call gets the variable already reset to -99.
        // An answer that was not written then shows up, instead of the previous one passing for
        // it. The flag is fixed to true here, so the "no token" row gets -1 where the upload
        // question gave 1.
        bridge.onGetFilePrintState(state = -99, t, true);
        EXPECT_EQ(state, c.start) << "start";
        bridge.onPause(state = -99, t);
        EXPECT_EQ(state, c.pause) << "pause";
        bridge.onStop(state = -99, t);
        EXPECT_EQ(state, c.stop) << "stop";
        PrintStatusPara status;
        bridge.onGetPrinterStatus(status, t);
        EXPECT_EQ(status.printStatus, c.status) << "status";
        EXPECT_EQ(status.mode, "0");
        EXPECT_EQ(status.camera, "0");
        // The skipped rows are those with a good token and a selected file. A request that gets
        // through there needs machine parameters, which
        // ParameterRequestChangesOnlyTheFieldsItFills sets up.
        if (c.para != -99) {
            PrintStatusPara para;
            para.printExposure = "3";
            bridge.onSetPrintPara(para, t);
            EXPECT_EQ(para.cmdExeStatus, c.para) << "parameters";
        }
        QString version;
        WebsocketTransFile::onGetVersion(version);
        EXPECT_EQ(version, "1");
    }
}

// An upload on the idle printer holds it and replaces the print files of local storage, which go only once the
// new file is stored and checked: a cancelled upload, or one whose file fails its check, leaves them.
TEST_F(LanBridgeTest, UploadTakesAndHandsBackTheBusyState) {
    root.write("/mnt/UDISK/old.kldlpv4", "x");
    root.write("/mnt/UDISK/keep.txt", "x");
    bridge.onFileTranStart();
    // 6 is the number of the upload's own hold. The old file is still there at this point because
    // clearing waits for onFinish.
    EXPECT_EQ(machineBusyNumber(), 6);
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));
    bridge.onTransferEnded("cancle");
    EXPECT_EQ(machineBusyNumber(), 0);
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));

    holdMachineForTests(2);  // levelling: the transfer leaves it alone at both ends, and the files too
    bridge.onFileTranStart();
    EXPECT_EQ(machineBusyNumber(), 2);
    writeJobFile(root.path("/mnt/UDISK/up.kldlpv4"), JobFile());
    int state = -1;
    // The upload itself succeeds, but it did not get the machine at its start. So it neither
    // releases the hold of 2 nor clears the older print file.
    bridge.onFinish(host("/mnt/UDISK/up.kldlpv4"), state);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(machineBusyNumber(), 2);
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));

    // Ends the levelling hold, so that the next start can take the machine.
    resetMachineClaimForTests();
    bridge.onFileTranStart();
    root.write("/mnt/UDISK/bad.kldlpv4", "not a print file at all, not even close");
    bridge.onFinish(host("/mnt/UDISK/bad.kldlpv4"), state = -1);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(root.exists("/mnt/UDISK/old.kldlpv4"));

    bridge.onFileTranStart();
    bridge.onFinish(host("/mnt/UDISK/up.kldlpv4"), state = -1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(machineBusyNumber(), 0);
    // Of the older files the print file goes. The text file stays, and so does up.kldlpv4, which
    // is the new file itself.
    EXPECT_FALSE(root.exists("/mnt/UDISK/old.kldlpv4"));
    EXPECT_TRUE(root.exists("/mnt/UDISK/up.kldlpv4"));
    EXPECT_TRUE(root.exists("/mnt/UDISK/keep.txt"));
}

TEST_F(LanBridgeTest, FilesAreCheckedDeletedAndPrintedOnlyUnderLocalStorage) {
    writeJobFile(root.path("/mnt/UDISK/good.kldlpv4"), JobFile());
    root.write("/mnt/UDISK/bad.kldlpv4", "not a print file at all, not even close");
    // Lies one level above the storage folder, exactly where "../outside.kldlpv4" leads from
    // /mnt/UDISK.
    root.write("/mnt/outside.kldlpv4", "outside");
    QDir().mkpath(host("/mnt/UDISK/sub"));
    // A valid job file, so its refusal below rests on the subfolder and not on the content.
    writeJobFile(root.path("/mnt/UDISK/sub/inner.kldlpv4"), JobFile());
    const struct {
        const char *name;
        bool joined;  // handed as the server does: joined to the storage folder
        int finishState, checkState;
        const char *gone;  // device path deleted by the check, if any
    } cases[] = {
        {"good.kldlpv4", true, 1, 1, nullptr},
        {"good.kldlpv4", false, 1, 1, nullptr},
        {"bad.kldlpv4", true, 0, 0, "/mnt/UDISK/bad.kldlpv4"},
        {"../outside.kldlpv4", true, 0, 0, nullptr},
        {"../outside.kldlpv4", false, 0, 0, nullptr},
        {"sub/inner.kldlpv4", true, 0, 0, nullptr},
        {"good.txt", true, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gone != nullptr) {
            // Both calls delete a file that fails the check, so it is written before each of them.
            // Otherwise the second would meet a missing file and its deletion would go untested.
            root.write(c.gone, "not a print file at all, not even close");
        }
        // The joined form is a host path inside the temporary root, the other a bare name. The
        // bridge has to bring both to the same file in local storage.
        const QString handed = c.joined ? host("/mnt/UDISK/") + c.name : QString(c.name);
        int state = -1;
        bridge.onFinish(handed, state);
        EXPECT_EQ(state, c.finishState) << "finish";
        if (c.gone != nullptr) {
            EXPECT_FALSE(root.exists(c.gone));
            root.write(c.gone, "not a print file at all, not even close");
        }
        WebsocketTransFile::onCheckFile(handed, state = -1);
        EXPECT_EQ(state, c.checkState) << "check";
        QString path;
        int type = 0;
        // The call reports whether a request is waiting and takes it, so a request left by one
        // case cannot satisfy the next. A refused file must leave none.
        EXPECT_EQ(takeRemotePrintRequest(path, type), c.checkState == 1);
        if (c.checkState == 1) {
            // The request carries the device path, whichever form was handed in and without the
            // temporary root in front.
            EXPECT_EQ(path, "/mnt/UDISK/good.kldlpv4");
            EXPECT_EQ(type, 2);
        }
        if (c.gone != nullptr) {
            EXPECT_FALSE(root.exists(c.gone));
        }
    }
    EXPECT_EQ(root.read("/mnt/outside.kldlpv4"), "outside");
    EXPECT_TRUE(root.exists("/mnt/UDISK/sub/inner.kldlpv4"));
    EXPECT_TRUE(root.exists("/mnt/UDISK/good.kldlpv4"));

    // While a print runs the check answers busy; while one is paused it resumes it without looking.
    root.write("/mnt/UDISK/bad.kldlpv4", "not a print file at all, not even close");
    const struct {
        int status, state;
    } running[] = {{1, 2}, {6, 2}, {7, 2}, {5, 1}};
    for (const auto &r : running) {
        g_printStatus = r.status;
        int state = -1;
        WebsocketTransFile::onCheckFile("bad.kldlpv4", state);
        EXPECT_EQ(state, r.state) << r.status;
        // On the idle printer the same file was answered with 0 and deleted. That it survives here
        // shows the status was looked at before the content.
        EXPECT_TRUE(root.exists("/mnt/UDISK/bad.kldlpv4"));
    }
}

// The answers reach a client through a real server, connected the way the bridge thread connects it.
TEST_F(LanBridgeTest, ClientSeesTheAnswersOverTheServer) {
    // Port 0 lets the system pick a free port, which the client reads back from serverPort().
    KlSslEchoServer server(0, ":/localhost.cert", ":/localhost.key", host("/mnt/UDISK/"), &g_lanFileState, nullptr,
                           QHostAddress(QHostAddress::LocalHost));
    ASSERT_TRUE(server.isListening()) << server.listenError().toStdString();
    bridge.connectServer(&server);
    QWebSocket client;
    QList<QJsonObject> replies;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString &m) { replies << QJsonDocument::fromJson(m.toUtf8()).object(); });
    client.open(QUrl(QString("ws://127.0.0.1:%1").arg(server.serverPort())));
    // The client lives on this thread and no event loop runs in the test, so its events are
    // handled here until the condition holds or 5 seconds pass. The condition is evaluated once
    // more at the end, so a success in the last round still counts.
    const auto pump = [&](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    const auto ask = [&](const QJsonObject &request) {
        // Cleared before sending, so an earlier reply cannot be taken for this one. If none comes
        // in time the empty object gives empty strings, and the comparison fails with a readable
        // difference.
        replies.clear();
        client.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        return pump([&] { return !replies.isEmpty(); }) ? replies.last() : QJsonObject();
    };
    EXPECT_EQ(ask({{"cmd", "VERSION_CHECK"}}).value("version").toString(), "1");
    EXPECT_EQ(ask({{"cmd", "GET_PRINT_STATUS"}, {"token", "AAAAAAAAAAA="}}).value("printStatus").toString(),
              "TOKEN_ERROR");
    EXPECT_EQ(ask({{"cmd", "GET_PRINT_STATUS"}, {"token", token}}).value("printStatus").toString(), "PRINT_GENERAL");
    EXPECT_EQ(ask({{"cmd", "PRINT_PAUSE"}}).value("status").toString(), "TOKEN_ERROR");
    // Stop is accepted while a print runs; at status 2 it would be refused even with the right
    // token.
    g_printStatus = 1;
    EXPECT_EQ(ask({{"cmd", "PRINT_STOP"}, {"token", token}}).value("status").toString(), "CMD_SUCCES");
    client.close();
}

TEST_F(LanBridgeTest, ParameterRequestChangesOnlyTheFieldsItFills) {
    // The limits matter as much as the values: the refused requests below are chosen against them,
    // such as 2 to 10 for the height and 1 to 10 for the speed.
    writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini",
               "[P1]\nInitExposure=30\nDelayLight=4\nPrintExposure=25\nPrintHeight=6\nEleSpeed=3\n"
               "BottomExposureNum=5\nMinInitExposure=10\nMaxInitExposure=70\nMinDelayLight=1\nMaxDelayLight=10\n"
               "MinPrintExposure=10\nMaxPrintExposure=200\nMinRiseHeight=2\nMaxRiseHeight=10\n"
               "MinMotorSpeed=1\nMaxMotorSpeed=10\nMinExposureLayersNum=1\nMaxExposureLayersNum=10\n"
               "CushionMinDelayLight=0\nCushionMaxDelayLight=5\nCushionMinSpeed=0.5\nCushionMaxSpeed=100\n"
               "CushionMinThickness=0\nCushionMaxThickness=5\n");
    // The section has to be parsed first, as the parameters are then built from what was read.
    KLParseFileManager::getInstance()->parseTorveMachineFile("P1");
    creatPrintParamaterFromFile();
    // A job whose cushion speed lies below its limit, as a file that sets none has it: no request is about it.
    PrintParamater current = readPrintParamater();
    current.CushionSpeed = 0;
    writePrintParamater(current);
    // With a good token but no file selected the request would be answered 8, as in the "idle" row
    // of the first test, and the values would not be tried.
    KLController::setPrintFileName("job.kldlpv4");

    PrintStatusPara para;
    // The spaces are tolerated, and the exposure is stored in tenths: 3 is saved as 30 in place of
    // 25. It is this scaled number that fits the limits 10 to 200; a plain 3 would lie below them.
    para.printExposure = " 3 ";
    bridge.onSetPrintPara(para, token);
    EXPECT_EQ(para.cmdExeStatus, 7);
    const QJsonObject saved =
        readIniIndependently(host("/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    EXPECT_EQ(saved.value("PrintExposure").toString(), "30");
    // The request left these fields empty, and an empty field means no change, not zero.
    const struct {
        const char *key, *value;
    } kept[] = {{"InitExposure", "30"}, {"DelayLight", "4"}, {"PrintHeight", "6"}, {"EleSpeed", "3"},
                {"BottomExposureNum", "5"}};
    for (const auto &k : kept) {
        EXPECT_EQ(saved.value(k.key).toString(), k.value) << k.key;
    }

    // Values outside their limits, or outside the field that holds them (which would wrap into the limits),
    // change nothing.
    const struct {
        // A pointer to member, so that each row names the one request field its text goes into.
        QString PrintStatusPara::*field;
        // The large numbers would pass if cut to the field's width. In 16 bits 65541 becomes 5,
        // 65539 becomes 3 and -65531 becomes 5; in 32 bits 4294967336 becomes 40, 4294967298
        // becomes 2 and -4294967294 becomes 2, each within its limits. "6x" would pass as 6 if
        // reading stopped at the letter, and nan compares false with both limits, so a test for
        // too small or too large alone lets it through.
        const char *value;
    } refused[] = {
        {&PrintStatusPara::eleSpeed, "11"},
        {&PrintStatusPara::printHeight, "65541"},
        {&PrintStatusPara::eleSpeed, "65539"},
        {&PrintStatusPara::printHeight, "-65531"},
        {&PrintStatusPara::initExposure, "4294967336"},
        {&PrintStatusPara::bottomExposureNum, "4294967298"},
        {&PrintStatusPara::delayLight, "-4294967294"},
        {&PrintStatusPara::printHeight, "6x"},
        {&PrintStatusPara::printExposure, "nan"},
        {&PrintStatusPara::printExposure, "inf"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.value);
        // A fresh request each time, or the previous row's bad value would still be in it and
        // cause the refusal.
        para = PrintStatusPara();
        para.*r.field = r.value;
        bridge.onSetPrintPara(para, token);
        EXPECT_EQ(para.cmdExeStatus, 8);
        // The whole section is compared with the one saved after the accepted request, so a change
        // to another key would show as well.
        EXPECT_EQ(readIniIndependently(host("/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject(), saved);
    }
    para = PrintStatusPara();
    // A good value is still taken after the refusals. The height is stored as given, without the
    // exposure's factor of ten.
    para.printHeight = "7";
    bridge.onSetPrintPara(para, token);
    EXPECT_EQ(para.cmdExeStatus, 7);
    EXPECT_EQ(readIniIndependently(host("/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject()
                  .value("PrintHeight").toString(), "7");
    // The parsed file and the current parameters are shared beyond this fixture and TearDown does
    // not reset them, so the test does it itself.
    KLParseFileManager::getInstance()->clear();
    writePrintParamater(PrintParamater());
}

}  // namespace
