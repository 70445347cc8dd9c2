// The device-control screen (33) headless: the camera switch as the store writes it into /etc/PLAINCODE,
// a switch the store could not write, the access code saved only by OK and whole whatever its byte length,
// and the way back taken once.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "lanbridge/cencrypt.h"
#include "childprocess.h"
#include "hosttool.h"
#include "klWidgets/devctlsetwidget.h"
#include "menuscreenfixture.h"
#include "ui_header.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"

namespace {

std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }

class SettingsBDevCtlTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        dropStore();
        root.write("/etc/PLAINCODE", "PlainCode=1234\nCameraState=OFF\n");
    }
    void TearDown() override {
        MenuScreenTest::TearDown();
        dropStore();
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
    }
    static void dropStore() {
        delete g_pCencrypt;
        g_pCencrypt = nullptr;
    }
    DevCtlSetWidget *screen33() const { return dynamic_cast<DevCtlSetWidget *>(g_currentWidget); }
    // The file's own lines, read without the store.
    std::string plainCodeLine(const std::string &key) const {
        const std::string text = root.read("/etc/PLAINCODE");
        const size_t at = text.find(key + "=");
        if (at == std::string::npos) {
            return "";
        }
        const size_t end = text.find('\n', at);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // What the password entry does when confirmed: the text into the field, then the layout event.
    void enterCode(const std::string &code) {
        lv_obj_t *ta = screen33()->entry().textArea;
        lv_textarea_set_text(ta, code.c_str());
        lv_event_send(ta, LV_EVENT_LAYOUT_CHANGED, nullptr);
        screen->advance(20);
    }
    bool okClickable() const { return lv_obj_has_flag(screen33()->entry().okBtn, LV_OBJ_FLAG_CLICKABLE); }
};

TEST_F(SettingsBDevCtlTest, SwitchWritesTheCameraStateAndFallsBackWhenTheStoreCannotWrite) {
    for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{480, 320}}) {
        SCOPED_TRACE(size.first);
        dropStore();
        root.write("/etc/PLAINCODE", "PlainCode=1234\nCameraState=OFF\n");
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
        show(EN_WIDGET_DEV_CTL_SET);
        ASSERT_NE(screen33(), nullptr);
        EXPECT_FALSE(DevCtlSetWidget::cameraState());
        lv_obj_t *area = screen33()->switchArea();
        clickObj(area);
        EXPECT_EQ(plainCodeLine("CameraState"), "CameraState=ON");
        EXPECT_EQ(imgSrc(lv_obj_get_child(area, 0)), "S:switchIcon_checked.png");
        EXPECT_EQ(std::string(lv_label_get_text(lv_obj_get_child(area, 1))), "ON");
        clickObj(area);
        EXPECT_EQ(plainCodeLine("CameraState"), "CameraState=OFF");
        EXPECT_EQ(plainCodeLine("PlainCode"), "PlainCode=1234");

        // A store that cannot write: the file's place is taken by a folder.
        root.remove("/etc/PLAINCODE");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.path("/etc/PLAINCODE"))));
        clickObj(area);
        EXPECT_FALSE(DevCtlSetWidget::cameraState());
        EXPECT_EQ(imgSrc(lv_obj_get_child(area, 0)), "S:switchIcon_unchecked.png");
        EXPECT_EQ(std::string(lv_label_get_text(lv_obj_get_child(area, 1))), "OFF");
        ASSERT_TRUE(QDir(QString::fromStdString(root.path("/etc/PLAINCODE"))).removeRecursively());
    }
}

TEST_F(SettingsBDevCtlTest, CodeIsSavedByOkOnlyAndWhole) {
    startScreens(240, 320, {EN_WIDGET_PRINT_SET});
    show(EN_WIDGET_PRINT_SET);
    show(EN_WIDGET_DEV_CTL_SET);
    ASSERT_NE(screen33(), nullptr);
    EXPECT_EQ(std::string(lv_textarea_get_text(screen33()->entry().textArea)), "1234");
    EXPECT_FALSE(okClickable());

    // 64 symbols of three bytes each: 192 bytes, more than any fixed 100-byte buffer holds.
    std::string euros;
    for (int i = 0; i < 32; ++i) {
        euros += "€￡";
    }
    for (const std::string &code : {euros, std::string("ab·¥9"), std::string()}) {
        SCOPED_TRACE(code.size());
        enterCode(code);
        EXPECT_TRUE(okClickable());
        clickObj(screen33()->entry().okBtn);
        EXPECT_FALSE(okClickable());
        EXPECT_EQ(plainCodeLine("PlainCode"), "PlainCode=" + code);
        EXPECT_EQ(g_pCencrypt->getPlainCode().toStdString(), code);
    }

    // The eye shows the code and hides it again without touching it.
    lv_obj_t *ta = screen33()->entry().textArea;
    clickObj(screen33()->eyeButton());
    EXPECT_FALSE(lv_textarea_get_password_mode(ta));
    EXPECT_EQ(imgSrc(screen33()->eyeButton()), "S:wlanPWD_show.png");
    clickObj(screen33()->eyeButton());
    EXPECT_TRUE(lv_textarea_get_password_mode(ta));

    // Typed but left with back: nothing saved; a double tap on back sends one request.
    enterCode("9999");
    // Two taps before the framework acts on the first: one way back, to screen 10 and not past it.
    lv_event_send(btn_return, LV_EVENT_CLICKED, nullptr);
    lv_event_send(btn_return, LV_EVENT_CLICKED, nullptr);
    screen->advance(100);
    EXPECT_EQ(BasicWidget::get_currWidget(), EN_WIDGET_PRINT_SET);
    EXPECT_EQ(plainCodeLine("PlainCode"), "PlainCode=");
}

TEST_F(SettingsBDevCtlTest, TitleFollowsPartnerBuildAndCustomerName) {
    struct Row {
        bool partner, custom;
        QString name;
        std::string title;
    };
    for (const Row &row : {Row{false, false, "", tr("devCtlPageDevControl")}, Row{true, false, "", "Dunmarra BOX"},
                           Row{true, true, "Lab Box", "Lab Box"}, Row{false, false, "Lab Box", tr("devCtlPageDevControl")}}) {
        SCOPED_TRACE(row.title);
        g_isDunmarraMachine = row.partner;
        g_userCustomInfo = UserCustomInfo();
        g_userCustomInfo.isCustom = row.custom;
        g_userCustomInfo.deviceCtrlName = row.name;
        startScreens(480, 320, {});
        show(EN_WIDGET_DEV_CTL_SET);
        EXPECT_NE(lvtest::findByText(lv_scr_act(), row.title), nullptr);
    }
}

// A port of 127.0.0.1 free right now (bound with port 0, then let go).
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// Whether ffprobe finds an H.264 stream at the address now.
bool streamSeen(const QString &url) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", url});
    if (!probe.waitForFinished(10000)) {
        probe.kill();
        probe.waitForFinished(2000);
        return false;
    }
    return probe.exitCode() == 0 && probe.readAllStandardOutput().contains("h264");
}

// The switch on the screen and the camera server share only /etc/PLAINCODE: the stream appears while it is
// on and goes when it is switched off.
TEST_F(SettingsBDevCtlTest, CameraServerFollowsTheSwitch) {
    const QString camrelay = QFileInfo(TESSARON_PROGRAM).absolutePath() + "/../camrelay/camrelay";
    ASSERT_TRUE(QFileInfo(camrelay).isExecutable()) << "the camera server is not built at " << camrelay.toStdString();
    SKIP_UNLESS_HOST_HAS("ffmpeg");
    SKIP_UNLESS_HOST_HAS("ffprobe");
    root.write("/tmp/.keep", "");
    root.write("/mnt/UDISK/.keep", "");
    const std::string clip = root.path("/tmp/clip.mjpeg");
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
                                           "-frames:v", "20", "-q:v", "5", "-f", "mjpeg",
                                           QString::fromStdString(clip)}),
              0);
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    const pid_t server = childprocess::spawn(
        {QFileInfo(camrelay).canonicalFilePath().toStdString(), "-d", "fakecam:" + clip},
        {"CAMRELAY_RTSP_PORT=" + std::to_string(port),
         "CAMRELAY_RTSP_BIND=127.0.0.1"},
        root.path("/tmp/camrelay.out"));
    ASSERT_GT(server, 0);
    const QString url = QString("rtsp://127.0.0.1:%1/ch0_0").arg(port);
    const auto waitFor = [&url](bool seen) {
        QElapsedTimer t;
        t.start();
        while (streamSeen(url) != seen && t.elapsed() < 30000) {
            QThread::msleep(300);
        }
        return streamSeen(url) == seen;
    };

    startScreens(240, 320, {});
    show(EN_WIDGET_DEV_CTL_SET);
    ASSERT_NE(screen33(), nullptr);
    EXPECT_FALSE(streamSeen(url));
    clickObj(screen33()->switchArea());
    ASSERT_EQ(plainCodeLine("CameraState"), "CameraState=ON");
    EXPECT_TRUE(waitFor(true)) << "no stream after the switch went on";
    clickObj(screen33()->switchArea());
    EXPECT_TRUE(waitFor(false)) << "stream still there after the switch went off";
    childprocess::stopChild(server);
}

// In both shapes the switch, the code field with the code the eye uncovered, the eye and OK lie whole on
// the panel.
TEST_F(SettingsBDevCtlTest, LooksInBothOrientations) {
    for (const auto &size : {std::pair<int, int>{240, 320}, std::pair<int, int>{480, 320}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second), {});
        show(EN_WIDGET_DEV_CTL_SET);
        ASSERT_NE(screen33(), nullptr);
        clickObj(screen33()->eyeButton());
        snapshot("settingsb_33_" + std::to_string(size.first) + "x" + std::to_string(size.second));
        lv_obj_t *ta = screen33()->entry().textArea;
        EXPECT_FALSE(lv_textarea_get_password_mode(ta));
        EXPECT_EQ(lvtest::shownText(ta), "1234");
        for (lv_obj_t *obj : {screen33()->switchArea(), ta, screen33()->eyeButton(), screen33()->entry().okBtn}) {
            EXPECT_TRUE(wholeOnPanel(obj));
        }
        // The captions scroll where they are longer than their place.
        for (const char *key : {"devCtlOpenCamMonitor", "devCtlCameraPasswd", "devCtlOk"}) {
            EXPECT_TRUE(wholeOnPanel(lvtest::findByText(lv_scr_act(), tr(key)))) << key;
        }
    }
}

}  // namespace
