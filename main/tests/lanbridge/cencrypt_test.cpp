// The access-code store over a temporary root: its two files, their line rules, the token, and the camera
// switch driving a recording stand-in of the live-stream daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lanbridge/cencrypt.h"
#include "lanbridge/des.h"
#include "config/klparsefilemanager.h"
#include "logcapture.h"
#include "standins.h"
#include "tempdevroot.h"
#include "waituntil.h"

namespace {

QString tokenOf(const char *code) {
    char *t = des_encrypt_str(code);
    const QString s = QString::fromUtf8(t);
    free(t);
    return s;
}

int modeOf(const std::string &hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class CencryptTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
    StandIns standIns{root};
    void SetUp() override {
        standIns.install("/usr/bin/webrtc-daemon");
        QDir().mkpath(host("/etc"));
    }
    QList<StandInCall> daemonCalls() const { return standIns.calls("webrtc-daemon"); }
    // Waits for two more rounds of the presence loop: the second began after the caller's change, also when
    // the loop itself made that change in the round under way.
    static bool aPresenceLoopLooked(const Cencrypt &store) {
        const uint64_t before = store.presenceLooks();
        return waitUntil([&store, before] { return store.presenceLooks() >= before + 2; });
    }
    QString host(const char *devicePath) const { return QString::fromStdString(root.path(devicePath)); }
};

TEST_F(CencryptTest, FirstStartCreatesOwnerOnlyFilesAndRestartDerivesTheToken) {
    {
        Cencrypt store;
        EXPECT_EQ(root.read(PLAIN_CODE_FILE_PATH), "PlainCode=\nCameraState=OFF\n");
        EXPECT_EQ(root.read(CENCRYPT_FILE_PATH), "UserName=klqm\ncencrypt=\n");
        EXPECT_TRUE(store.getEncryptData().isEmpty());
        EXPECT_FALSE(store.getCameraState());
        for (const char *file : {PLAIN_CODE_FILE_PATH, CENCRYPT_FILE_PATH}) {
            EXPECT_EQ(modeOf(root.path(file)), 0600) << file;
        }

        LogCapture log;
        EXPECT_TRUE(store.savePlainCode("s3cr3t-code"));
        EXPECT_EQ(store.getEncryptData(), tokenOf("s3cr3t-code"));
        EXPECT_EQ(root.read(CENCRYPT_FILE_PATH),
                  "UserName=klqm\ncencrypt=" + tokenOf("s3cr3t-code").toStdString() + "\n");
        EXPECT_FALSE(store.savePlainCode("two\nlines"));
        EXPECT_FALSE(store.savePlainCode("cr\r"));
        EXPECT_EQ(store.getEncryptData(), tokenOf("s3cr3t-code"));
        EXPECT_FALSE(log.text().contains("s3cr3t")) << log.text().toStdString();
        EXPECT_FALSE(log.text().contains(tokenOf("s3cr3t-code"))) << log.text().toStdString();

        // The same code again writes nothing.
        root.remove(PLAIN_CODE_FILE_PATH);
        EXPECT_TRUE(store.savePlainCode("s3cr3t-code"));
        EXPECT_FALSE(root.exists(PLAIN_CODE_FILE_PATH));
    }
    // The token is computed again from the code at every start; a stale one in /etc/CENCRYPT is replaced.
    root.write(PLAIN_CODE_FILE_PATH, "PlainCode=1234=5678\nCameraState=ON\n");
    root.write(CENCRYPT_FILE_PATH, "UserName=klqm\ncencrypt=stale\n");
    Cencrypt store;
    EXPECT_EQ(store.getEncryptData(), tokenOf("1234=5678"));
    EXPECT_EQ(root.read(CENCRYPT_FILE_PATH),
              "UserName=klqm\ncencrypt=" + tokenOf("1234=5678").toStdString() + "\n");
    EXPECT_EQ(modeOf(root.path(CENCRYPT_FILE_PATH)), 0600);
}

TEST_F(CencryptTest, MachineSettingReplacesTheLanKey) {
    unsigned char saved[8];
    memcpy(saved, defautl_key, 8);
    root.write(PLAIN_CODE_FILE_PATH, "PlainCode=1234\nCameraState=OFF\n");
    const QString withDefault = tokenOf("1234");
    KLParseFileManager *machine = KLParseFileManager::getInstance();
    machine->setStringValueToTorveMachine("LanTokenKey", "short");  // not 8 bytes: the default stays
    {
        Cencrypt store;
        EXPECT_EQ(store.getEncryptData(), withDefault);
    }
    machine->setStringValueToTorveMachine("LanTokenKey", "Abcdefgh");
    {
        Cencrypt store;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(defautl_key), 8), "Abcdefgh");
        EXPECT_NE(store.getEncryptData(), withDefault);
        EXPECT_EQ(store.getEncryptData(), tokenOf("1234"));
    }
    des_set_default_key(saved);
    machine->clear();
}

TEST_F(CencryptTest, KeyLinesAreEditedAndReadByTheirRules) {
    const struct {
        const char *before;
        const char *key;
        const char *value;
        const char *after;
    } edits[] = {
        {"", "PlainCode", "x", "PlainCode=x\n"},
        {"A=1\n\n  \nB=2", "B", "3", "A=1\nB=3\n"},  // blank lines dropped, last line ends
        {"PlainCode =old\n", "PlainCode", "new", "PlainCode =old\nPlainCode=new\n"},  // not the key: appended
        {"K=1\nK=2\n", "K", "9", "K=9\nK=9\n"},            // every such line replaced
        {"KEY=1\nkey=2\n", "key", "3", "KEY=1\nkey=3\n"},  // keys are case-sensitive
    };
    for (const auto &e : edits) {
        SCOPED_TRACE(e.before);
        root.write("/etc/edit", e.before);
        EXPECT_TRUE(Cencrypt::setFileParas(host("/etc/edit"), e.key, e.value));
        EXPECT_EQ(root.read("/etc/edit"), e.after);
    }
    const struct {
        const char *content;
        const char *key;
        const char *value;
    } reads[] = {
        {"PlainCode=a=b=c\n", "PlainCode", "a=b=c"},
        {"PlainCode=\n", "PlainCode", ""},
        {"PlainCode=x\r\n", "PlainCode", "x\r"},
        {"PlainCode=1\nPlainCode=2\n", "PlainCode", "1"},
        {"Other=1\n", "PlainCode", ""},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.content);
        root.write("/etc/read", r.content);
        EXPECT_EQ(Cencrypt::getFileParas(host("/etc/read"), r.key), r.value);
    }
    EXPECT_EQ(Cencrypt::getFileParas(host("/etc/missing"), "PlainCode"), "");
}

TEST_F(CencryptTest, CameraLineReadsOffOnlyWhenItSaysOff) {
    const struct {
        const char *content;
        bool on;
    } cases[] = {
        {"PlainCode=\nCameraState=OFF\n", false}, {"PlainCode=\nCameraState=off\n", false},
        {"PlainCode=\nCameraState=Off\n", false}, {"PlainCode=\nCameraState=ON\n", true},
        {"PlainCode=\nCameraState=\n", true},     {"PlainCode=\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        root.write(PLAIN_CODE_FILE_PATH, c.content);
        Cencrypt store;
        EXPECT_EQ(store.getCameraState(), c.on);
    }
}

TEST_F(CencryptTest, CameraSwitchStartsAndStopsTheStreamOncePerChange) {
    Cencrypt store;
    LogCapture log;
    // On without a camera: stored, nothing started until the camera is plugged in.
    EXPECT_TRUE(store.setCameraState(true));
    EXPECT_NE(root.read(PLAIN_CODE_FILE_PATH).find("CameraState=ON\n"), std::string::npos);
    EXPECT_TRUE(log.text().contains("camera does not exist."));
    ASSERT_TRUE(aPresenceLoopLooked(store));
    EXPECT_TRUE(daemonCalls().isEmpty());

    root.write(CAMERA_DEVICE_PATH, "");
    ASSERT_TRUE(standIns.waitForCalls("webrtc-daemon", 1, 15000));
    EXPECT_EQ(daemonCalls().last().args, QStringList({"start", "2"}));  // region 2: no "currentArea" set
    ASSERT_TRUE(aPresenceLoopLooked(store));  // the presence loop does not start it twice
    EXPECT_EQ(daemonCalls().size(), 1);

    EXPECT_TRUE(store.setCameraState(true));  // no change: nothing written or started
    EXPECT_TRUE(store.setCameraState(false));
    EXPECT_EQ(daemonCalls().size(), 2);
    EXPECT_EQ(daemonCalls().last().args, QStringList({"stop"}));
    EXPECT_NE(root.read(PLAIN_CODE_FILE_PATH).find("CameraState=OFF\n"), std::string::npos);
    ASSERT_TRUE(aPresenceLoopLooked(store));  // switched off: the camera being present restarts nothing
    EXPECT_EQ(daemonCalls().size(), 2);

    EXPECT_TRUE(store.setCameraState(true));  // camera present: started at once
    EXPECT_EQ(daemonCalls().size(), 3);
    root.remove(CAMERA_DEVICE_PATH);  // unplugged: stopped by the loop, once
    ASSERT_TRUE(standIns.waitForCalls("webrtc-daemon", 4, 15000));
    EXPECT_EQ(daemonCalls().last().args, QStringList({"stop"}));
    ASSERT_TRUE(aPresenceLoopLooked(store));
    EXPECT_EQ(daemonCalls().size(), 4);
}

}  // namespace
