// The program itself, headless in a temporary root against the motion-board simulator, as a desktop on the
// network sees it: found by our scanner, then a python LAN client uploads a file without a token, prints it
// with the token, changes a parameter, pauses, resumes and follows the print to its end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include "basicudpscan.h"
#include "childprocess.h"
#include "lanbridge/des.h"
#include "guitestsupport.h"
#include "privatenet.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

const quint16 kScanPort = 50124;

bool pumpUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The motion board, its moves 50 times faster than real.
class FastBoard {
public:
    explicit FastBoard(const TempDeviceRoot &root) {
        const std::string link = root.path("/dev/ttyS2");
        m_pid = childprocess::spawn({TESSARON_MOTIONBOARD_SIM, "--time-scale", "0.02", "--link", link,
                                     "--log", root.dir() + "/board.log"},
                                    {}, "");
        // A loaded host may take seconds to start it; the test fails when its link never appears.
        m_linked = m_pid > 0 && pumpUntil([&] { return access(link.c_str(), F_OK) == 0; }, 30000);
    }
    ~FastBoard() { childprocess::stopChild(m_pid); }
    bool ok() const { return m_linked; }

private:
    pid_t m_pid = -1;
    bool m_linked = false;
};

class LanEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRIVATENET_REQUIRE();
        seedPrinterRoot(root);
        // A printer past its first-start screens: the main screen picks up remote print requests.
        std::string ui = root.read("/usr/bin/Tessaron/TORVE_UIConfig.ini");
        const size_t at = ui.find("loginNum=0");
        ASSERT_NE(at, std::string::npos);
        ui.replace(at, 10, "loginNum=1");
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", ui);
        // The exposure panel's frame buffer, file-backed as the simulated printer has it.
        root.write("/dev/fb0.info", "xres=1920\nyres=1200\nbits_per_pixel=32\n");
        root.write("/dev/fb0", std::string(1920 * 1200 * 4, '\0'));
        root.write("/dev/disp", "");
        root.write("/etc/PLAINCODE", "PlainCode=4321\nCameraState=OFF\n");
        char *t = des_encrypt_str("4321");
        token = QString::fromUtf8(t);
        free(t);
        setenv("snum", "SN-E2E", 1);
    }
    void TearDown() override { unsetenv("snum"); }
    std::string log() const { return readHostFile(root.path("/mnt/UDISK/trovRunning.log")); }

    TempDeviceRoot root;
    QString token;
};

TEST_F(LanEndToEndTest, DesktopFindsThePrinterUploadsWithoutTokenAndPrintsWithIt) {
    FastBoard board(root);
    ASSERT_TRUE(board.ok()) << "the motion-board simulator never linked its pseudo-terminal";
    ProgramRun program(root, "QX31");
    ASSERT_TRUE(ProgramRun::waitForText(root.path("/mnt/UDISK/trovRunning.log"),
                                        "KLController::startIotMonitorThread()", 15000))
        << readHostFile(root.dir() + "/program.out");

    // Our scanner finds it on the namespace's networks.
    BasicUdpScan scan(kScanPort);
    ASSERT_EQ(scan.socketBind(), 1);
    QHostAddress printer;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (scan.getPrinterDataMap()->contains("SN-E2E")) {
                printer = scan.getPrinterDataMap()->value("SN-E2E").m_hostAddr;
                return true;
            }
            scan.scanPrinter();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
            return false;
        },
        10000));
    const PrinterData found = scan.getPrinterDataMap()->value("SN-E2E");
    EXPECT_EQ(found.m_protocol, "01");
    EXPECT_EQ(found.m_state, "00");
    EXPECT_FALSE(found.m_name.isEmpty());

    JobFile job;  // at the model's resolution, with empty layers
    job.width = 3840;
    job.height = 2400;
    job.patterned = false;
    job.exposure = 1.0f;
    job.bottomExposure = 1.0f;
    job.lightOffDelay = 0.0f;
    job.centroids = {12, 30, 60, 45, 5, 20, 33, 18};
    QTemporaryDir desktop;
    const std::string upload = desktop.filePath("lan-upload.kldlpv4").toStdString();
    writeJobFile(upload, job);

    QProcess client;
    client.start(TESSARON_PYTHON,
                 {LAN_PEER_PY, "session",
                  QString("ws://%1:18188").arg(QHostAddress(printer.toIPv4Address()).toString()), token,
                  QString::fromStdString(upload), "lan job.kldlpv4"});
    ASSERT_TRUE(pumpUntil([&] { return client.state() == QProcess::NotRunning; }, 240000))
        << "the session did not end";
    const QJsonObject out = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    ASSERT_FALSE(out.isEmpty()) << client.readAllStandardError().toStdString();

    // Without a token or with a wrong one, nothing that changes the printer is done; only an upload may come
    // without a token.
    for (const char *how : {"none", "wrong"}) {
        SCOPED_TRACE(how);
        const QJsonObject refused = out.value("refused").toObject().value(how).toObject();
        if (std::string(how) == "wrong") {
            EXPECT_EQ(refused.value("START_FILE").toObject().value("errorcode").toInt(), 4);
        } else {
            EXPECT_FALSE(refused.contains("START_FILE"));
        }
        EXPECT_EQ(refused.value("START_PRINT").toObject().value("status").toString(), "PRINT_TOKEN_ERROR");
        for (const char *cmd : {"PRINT_PAUSE", "PRINT_STOP", "PRINT_PARA_SET"}) {
            EXPECT_EQ(refused.value(cmd).toObject().value("status").toString(), "TOKEN_ERROR") << cmd;
        }
    }

    EXPECT_EQ(out.value("start_file").toObject().value("errorcode").toInt(-1), 0);
    EXPECT_EQ(out.value("check_data").toObject().value("checkstate").toInt(), 1);
    const QJsonArray start = out.value("start_print").toArray();
    ASSERT_EQ(start.size(), 2);
    EXPECT_EQ(start.at(0).toObject().value("status").toString(), "CHECKING");
    EXPECT_EQ(start.at(1).toObject().value("status").toString(), "STARTED");
    EXPECT_TRUE(out.value("printing").toBool());
    EXPECT_EQ(out.value("para_in_range").toObject().value("status").toString(), "CMD_SUCCES");
    EXPECT_EQ(out.value("para_wrapping").toObject().value("status").toString(), "CMD_FAIL");
    EXPECT_EQ(out.value("pause").toObject().value("status").toString(), "CMD_SUCCES");
    EXPECT_TRUE(out.value("paused").toBool());
    EXPECT_EQ(out.value("resume").toObject().value("status").toString(), "CMD_SUCCES");
    EXPECT_TRUE(out.value("resumed").toBool());

    // While it ran, the status named the file and counted its layers.
    bool named = false;
    for (const QJsonValue &v : out.value("status").toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value("printStatus").toString() == "PRINT_PROCESSING") {
            named = named || (s.value("filename").toString().endsWith("lan job.kldlpv4") &&
                              s.value("sliceLayerCount").toString() == QString::number(job.centroids.size()));
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(out.value("last").toObject().value("printStatus").toString(), "PRINT_COMPLETE");
    EXPECT_TRUE(root.exists("/mnt/UDISK/lan job.kldlpv4"));
    // The token stays out of the log.
    EXPECT_EQ(log().find(token.toStdString()), std::string::npos);
}

}  // namespace
