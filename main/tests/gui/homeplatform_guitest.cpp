// The first screens against the platform: the Wi-Fi interface's MAC and IPv4 address as the Wi-Fi layer has
// them, the factory screen ageing in a child process against the motion-board
// simulator, and the binding QR code read back from the panel's SPI byte stream.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "basicwidget.h"
#include "childprocess.h"
#include "config/cussetting.h"
#include "fbport.h"
#include "guiglobals.h"
#include "guitestsupport.h"
#include "kitfixture.h"
#include "klWidgets/detailinfobindingwidget.h"
#include "klWidgets/devidedetailedinfowidget.h"
#include "klWidgets/mainwidget.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "lv_drivers.h"
#include "lv_lite_host.h"
#include "lv_test.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "spipanel.h"
#include "startup.h"
#include "tempdevroot.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "wifimg.h"

namespace {

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The home screen reads the station interface's MAC once, through the Wi-Fi code's reader; the device details
// show the interface's IPv4 address while joined; the QR code carries the MAC without colons. All three are
// the Wi-Fi layer's one answer.
TEST(HomeNetwork, MacAndAddressOfTheWifiInterface) {
    KitScreen kit(320, 240);
    g_userCustomInfo = UserCustomInfo();
    struct Case {
        const char *factoryMac;  // null: no factory file, so no interface
        const char *mac;
    } cases[] = {{"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EE:FF"}, {nullptr, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        kit.root.remove("/device/VBK/factory/wifi_mac.txt");
        if (c.factoryMac != nullptr) {
            wifimg::setHardwareAddress(c.factoryMac);
        }
        MainWidget::resetRunForTests();
        auto home = std::make_unique<MainWidget>(320, 240);
        EXPECT_EQ(g_MacAddr.toStdString(), c.mac);
    }
    // The first home screen that found an address keeps it.
    wifimg::setHardwareAddress("02:00:00:00:00:09");
    MainWidget::resetRunForTests();
    auto home = std::make_unique<MainWidget>(320, 240);
    wifimg::setHardwareAddress("aa:bb:cc:dd:ee:ff");
    home.reset();
    home = std::make_unique<MainWidget>(320, 240);
    EXPECT_EQ(g_MacAddr.toStdString(), "02:00:00:00:00:09");
    setenv("dn", "P1", 1);
    EXPECT_EQ(QRCode().getQRcodeString().toStdString(), "P1\n020000000009");
    unsetenv("dn");

    wifimg::SimAir air;
    air.networks = {{"Workshop", -52, "resin-printer-1", false, "10.9.8.7"}};
    wifimg::writeAir(air);
    wifimg::joinStored("Workshop", "resin-printer-1");
    auto details = std::make_unique<DevideDetailedInfoWidget>(320, 240);
    ASSERT_EQ(g_itemList.size(), 7);
    EXPECT_EQ(g_itemList.last().toMap().value("value").toString().toStdString(), "10.9.8.7");
}

const char kAgeingPty[] = "TESSARON_TEST_AGEING_PTY";

QStringList lightFrames(const SimBoard &board) {
    return board.frames().filter("M42 P2 M1");
}

// Screen ageing (and no motor ageing) never returns from the home screen's constructor: the clear test's
// light goes on and off in turn with the configured times, here 1 s each.
TEST(HomeScreenAgeing, LightOnAndOffInTurn) {
    if (const char *pty = getenv(kAgeingPty)) {
        // The child: the root and the frame buffer come from the parent.
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setStringValueToTorveMachine("SendImageType", "fb");
        store->setIntValueToTorveMachine("OriginalResolutionX", 540);
        store->setIntValueToTorveMachine("OriginalResolutionY", 2560);
        store->setIntValueToTorveMachine("MaxCurrent", 80);
        store->setIntValueToTorveMachine("MinCurrent", 10);
        creatPrintParamaterFromFile();
        auto port = std::make_shared<KLSerialControl>(pty, 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        lvtest::Screen screen(320, 240);
        g_isHorizontal = true;
        ui_theme_style_init(320, 240, 1, 2);
        g_userCustomInfo.screenAging = true;
        g_userCustomInfo.openLightTime = 1;
        g_userCustomInfo.closeLightTime = 1;
        MainWidget home(320, 240);
        ADD_FAILURE() << "the ageing loop returned";
        return;
    }
    SimBoard board;
    REQUIRE_SIM(board);
    TempDeviceRoot root;
    root.write(TORVE_UI_CONFIG_FILE_PATH, "[General]\nloginNum=1\nairPurifyModeIndex=1\n");
    root.write("/dev/disp", "");
    ASSERT_TRUE(fbport::createFileFramebuffer(root.path("/dev/fb0"), 180, 2560, 32));
    const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    root.write("/usr/share/fonts/.keep", "");
    ASSERT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
    ASSERT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);

    const pid_t child = childprocess::spawn(
        {selfPath(), "--gtest_filter=HomeScreenAgeing.LightOnAndOffInTurn"},
        {std::string(kAgeingPty) + "=" + board.pty()}, root.path("/child.out"));
    ASSERT_GT(child, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lightFrames(board).size() < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 0;
    const bool running = waitpid(child, &status, WNOHANG) == 0;
    childprocess::stopChild(child);
    EXPECT_TRUE(running) << readHostFile(root.path("/child.out"));
    const QStringList lights = lightFrames(board).mid(0, 4);
    EXPECT_EQ(lights, (QStringList{"M42 P2 M1 S0", "M42 P2 M1 S1", "M42 P2 M1 S0", "M42 P2 M1 S1"}))
        << readHostFile(root.path("/child.out"));
}

// The binding QR code as the panel receives it: the frame decoded from the SPI bytes, saved as PNG, read by
// zbarimg, gives exactly the binding text, in both orientations.
TEST(BindingPanelQr, DecodesFromThePanelStream) {
    struct Case {
        lv_disp_rot_t rotation;
        short w, h;
    } cases[] = {{LV_DISP_ROT_90, 320, 240}, {LV_DISP_ROT_NONE, 240, 320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        TempDeviceRoot root;
        seedPrinterRoot(root);
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        root.write("/usr/share/fonts/.keep", "");
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
        ASSERT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);
        root.write("/dev/spidev1.0", "");
        root.write("/dev/lgc_gpio", "");
        spipanel::resetModel();
        ASSERT_EQ(lcd_spidev_init(), 1);
        lv_init();
        std::vector<lv_color_t> buffer(240 * 320);
        lv_disp_t *disp = registerPanelDisplay(c.rotation, buffer.data(), 240, 320);
        g_isHorizontal = c.w > c.h;
        ui_theme_style_init(c.w, c.h, 1, 2);
        setenv("dn", "P1", 1);
        g_MacAddr = "AA:BB:CC:DD:EE:FF";
        {
            DetailInfoBindingWidget page(c.w, c.h);
            lv_scr_load(page.get_current_obj());
            lv_refr_now(disp);
            lv_scr_load(lv_obj_create(nullptr));
        }
        unsetenv("dn");
        g_MacAddr.clear();
        // The model keeps the frame as the wire sends it; the PNG writer takes the toolkit's byte order.
        const std::vector<uint16_t> frame = spipanel::frame();
        std::vector<lv_color_t> pixels(frame.size());
        for (size_t i = 0; i < frame.size(); ++i) {
            pixels[i].full = static_cast<uint16_t>((frame[i] & 0xFF) << 8 | frame[i] >> 8);
        }
        const std::string png = root.dir() + "/panel.png";
        ASSERT_TRUE(lv_lite_save_png(png.c_str(), pixels.data(), 240, 320));
        lv_disp_remove(disp);
        lcd_spidev_exit();
        lv_deinit();
        QProcess zbar;
        zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(png)});
        ASSERT_TRUE(zbar.waitForFinished(20000));
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).toStdString(), "P1\nAABBCCDDEEFF\n");
    }
}

}  // namespace
