// The camera switch when its file cannot be written: the screen shows what getCameraState says, so the live
// stream must run exactly when that says on (privacy).
#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

#include "lanbridge/cencrypt.h"
#include "standins.h"
#include "tempdevroot.h"
#include "waituntil.h"

namespace {

class CameraSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        standIns.install("/usr/bin/webrtc-daemon");
        QDir().mkpath(QString::fromStdString(root.path("/etc")));
    }
    QList<StandInCall> daemonCalls() const { return standIns.calls("webrtc-daemon"); }
    // Waits for two more rounds of the presence loop: the second began after the caller's change, also when
    // the loop itself made that change in the round under way.
    static bool aPresenceLoopLooked(const Cencrypt &store) {
        const uint64_t before = store.presenceLooks();
        return waitUntil([&store, before] { return store.presenceLooks() >= before + 2; });
    }
    // /etc/PLAINCODE turned into a folder: it can be neither read nor replaced.
    void breakSwitchFile() const {
        std::filesystem::remove_all(root.path(PLAIN_CODE_FILE_PATH));
        root.write(std::string(PLAIN_CODE_FILE_PATH) + "/blocker", "");
    }
    void mendSwitchFile(const char *state) const {
        std::filesystem::remove_all(root.path(PLAIN_CODE_FILE_PATH));
        root.write(PLAIN_CODE_FILE_PATH, std::string("PlainCode=\nCameraState=") + state + "\n");
    }

    TempDeviceRoot root;
    StandIns standIns{root};
};

TEST_F(CameraSwitchTest, AnUnstoredSwitchNeverLeavesTheStreamDisagreeingWithTheScreen) {
    Cencrypt store;
    ASSERT_FALSE(store.getCameraState());
    root.write(CAMERA_DEVICE_PATH, "");

    // Switching on fails: the switch stays off and no stream is started, now or by the presence loop.
    breakSwitchFile();
    EXPECT_FALSE(store.setCameraState(true));
    EXPECT_FALSE(store.getCameraState());
    ASSERT_TRUE(aPresenceLoopLooked(store));
    EXPECT_TRUE(daemonCalls().isEmpty());

    // On, streaming; then switching off fails to be stored: the stream still stops and the switch reads off, and
    // the presence loop does not bring the stream back.
    mendSwitchFile("OFF");
    ASSERT_TRUE(store.setCameraState(true));
    ASSERT_EQ(daemonCalls().size(), 1);
    breakSwitchFile();
    EXPECT_FALSE(store.setCameraState(false));
    EXPECT_FALSE(store.getCameraState());
    ASSERT_EQ(daemonCalls().size(), 2);
    EXPECT_EQ(daemonCalls().last().args, QStringList({"stop"}));
    ASSERT_TRUE(aPresenceLoopLooked(store));
    EXPECT_EQ(daemonCalls().size(), 2);
}

}  // namespace
