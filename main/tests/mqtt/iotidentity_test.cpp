// The cloud identity from config.json, the registration thread and the worker without an identity.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <mutex>
#include <thread>

#include "configtestsupport.h"
#include "cloud/kliotmanager.h"
#include "config/machineinfo.h"
#include "mqtt/mqttbroker.h"
#include "print/printfiledata.h"
#include "recordingpublisher.h"
#include "tempdevroot.h"
#include "mqtt/threadworkiot.h"
#include "print/machineclaim.h"

namespace {

const char kIdentity[] = "/usr/bin/Tessaron/config.json";
const char kUi[] = "/usr/bin/Tessaron/TORVE_UIConfig.ini";

class IotIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        m->disconnectIotMqtt();
        m->reset();
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        saved = g_machineInfo;
        g_machineInfo.klwHomeUrl = "http://home.invalid/";
        g_machineInfo.klwAbroadUrl = "http://abroad.invalid/";
        // The worker never reaches a real broker from here.
        g_machineInfo.mqttHomeServerUrl = g_machineInfo.mqttAbroadServerUrl =
            QString("127.0.0.1:%1").arg(freeLoopbackPort());
    }
    void TearDown() override {
        m->wait(5000);
        m->setRegistrar(nullptr);
        m->disconnectIotMqtt();
        m->reset();
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo = saved;
    }
    TempDeviceRoot root;
    KLIotManager *m = KLIotManager::getInstance();
    MachineInfo saved;
};

TEST_F(IotIdentityTest, ConfigJsonVariants) {
    struct Case {
        const char *name;
        const char *content;  // nullptr: no file
        bool valid;
    } cases[] = {
        {"absent", nullptr, false},
        {"empty", "", false},
        {"not JSON", "{", false},
        {"not an object", R"(["ab","cd"])", false},
        {"flag as a string", R"({"hasPostIotData":"true","deviceName":"ab","tbToken":"cd"})", false},
        {"flag false", R"({"hasPostIotData":false,"deviceName":"ab","tbToken":"cd"})", false},
        {"one-character name", R"({"hasPostIotData":true,"deviceName":"a","tbToken":"cd"})", false},
        {"one-character token", R"({"hasPostIotData":true,"deviceName":"ab","tbToken":"c"})", false},
        {"token not a string", R"({"hasPostIotData":true,"deviceName":"ab","tbToken":12})", false},
        {"two characters each", R"({"hasPostIotData":true,"deviceName":"ab","tbToken":"cd"})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->reset();
        root.write(kUi, "");  // the folder exists, as on the printer
        root.remove(kIdentity);
        if (c.content) {
            root.write(kIdentity, c.content);
        }
        m->updateDeviceExistByJsonFile();
        EXPECT_EQ(m->getDeviceExist(), c.valid);
        EXPECT_EQ(m->getDeviceName(), c.valid ? "ab" : "");
        EXPECT_EQ(m->getTbToken(), c.valid ? "cd" : "");
        EXPECT_TRUE(root.exists(kIdentity));
        EXPECT_EQ(root.read(kIdentity), c.content ? c.content : "");
    }
}

// A registration's stored identity reaches the link's side with its name and token, never before them: the
// watchdog starts the link as soon as it sees an identity, and a link started without them never connects.
TEST_F(IotIdentityTest, AStoredIdentityIsSeenOnlyWithItsNameAndToken) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        m->reset();
        root.write(kIdentity, R"({"hasPostIotData":true,"deviceName":"dev9","tbToken":"tk9"})");
        std::atomic<bool> reported{false};
        QString name = "not seen";
        QString token;
        std::thread watchdog([&] {
            for (;;) {
                const bool last = reported;
                if (m->getDeviceExist()) {
                    name = m->getDeviceName();
                    token = m->getTbToken();
                    return;
                }
                if (last) {
                    return;
                }
            }
        });
        m->updateDeviceExist(true);
        reported = true;
        watchdog.join();
        EXPECT_EQ(name, "dev9");
        EXPECT_EQ(token, "tk9");
    }
}

TEST_F(IotIdentityTest, RegistrationOutcomesEndTheThread) {
    enum Outcome { Stored, NotStored, Refused, OtherCode, Nothing };
    struct Case {
        const char *name;
        const char *ui;
        Outcome outcome;
        const char *url;
        bool identity;
    } cases[] = {
        // A missing area registers abroad, where the link then connects: an identity of the home cloud would
        // never be let onto the abroad broker.
        {"stored, area missing", "", Stored, "http://abroad.invalid/api/klw/v2/device/registerDevice", true},
        {"not stored, home", "[General]\ncurrentArea=1\n", NotStored,
         "http://home.invalid/api/klw/v2/device/registerDevice", false},
        {"refused", "[General]\ncurrentArea=0\n", Refused, "http://abroad.invalid/api/klw/v2/device/registerDevice",
         false},
        {"other code", "", OtherCode, "http://abroad.invalid/api/klw/v2/device/registerDevice", false},
        {"no outcome", "", Nothing, "http://abroad.invalid/api/klw/v2/device/registerDevice", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->reset();
        root.remove(kIdentity);
        writeFresh(root, kUi, c.ui);  // a fresh time: the settings reader caches by size and time
        m->updateDeviceExistByJsonFile();
        std::atomic<int> calls{0};
        QString url;
        m->setRegistrar([&](const QString &u) {
            url = u;
            ++calls;
            switch (c.outcome) {
            case Stored:
                root.write(kIdentity, R"({"hasPostIotData":true,"deviceName":"dev9","tbToken":"tk9"})");
                m->updateDeviceExist(true);
                break;
            case NotStored:
                m->updateDeviceExist(false);
                break;
            case Refused:
                m->recvRequestCode(516);
                break;
            case OtherCode:
                m->recvRequestCode(200);
                break;
            case Nothing:
                break;
            }
        });
        m->connectIotMqtt();
        ASSERT_TRUE(m->wait(5000));
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(m->getDeviceExist(), c.identity);
        if (c.identity) {
            EXPECT_EQ(m->getDeviceName(), "dev9");
            continue;
        }
        // The next pass registers again.
        m->connectIotMqtt();
        ASSERT_TRUE(m->wait(5000));
        EXPECT_EQ(calls.load(), 2);
    }
    // While the worker has run, nothing is started.
    m->reset();
    int calls = 0;
    m->setRegistrar([&](const QString &) { ++calls; });
    g_ThreadWorkIotIsRun = true;
    m->connectIotMqtt();
    EXPECT_TRUE(m->wait(1000));
    g_ThreadWorkIotIsRun = false;
    EXPECT_EQ(calls, 0);
}

TEST_F(IotIdentityTest, WorkerWithoutIdentityMakesNoClient) {
    root.remove(kIdentity);
    m->updateDeviceExistByJsonFile();
    {
        ThreadWorkIOT worker;
        worker.start();
        ASSERT_TRUE(worker.wait(5000));
        EXPECT_TRUE(g_ThreadWorkIotIsRun.load());
        EXPECT_FALSE(worker.reConnect());
        EXPECT_EQ(worker.Disconnect(), 0);
        EXPECT_FALSE(worker.attributes_publish("{}"));
    }
    EXPECT_FALSE(g_ThreadWorkIotIsRun.load());
}

// A server address the MQTT client refuses (a damaged or edited machine.json) leaves the link without a client,
// as a missing identity does, instead of an exception that ends the program.
TEST_F(IotIdentityTest, WorkerWithAServerAddressTheClientRefusesMakesNoClient) {
    {
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        g_machineInfo.mqttHomeServerUrl = g_machineInfo.mqttAbroadServerUrl = "mqtt.invalid.c://0941";
    }
    root.write(kUi, "");
    root.write(kIdentity, R"({"hasPostIotData":true,"deviceName":"dev9","tbToken":"tk9"})");
    m->updateDeviceExistByJsonFile();
    ThreadWorkIOT worker(m);
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_FALSE(worker.reConnect());
    EXPECT_EQ(worker.Disconnect(), 0);
    EXPECT_FALSE(worker.attributes_publish("{}"));
}

// What the queue tests leave out: an idle pass still publishes empty objects, telemetry once it is due.
TEST(IotIdlePassTest, EmptyObjectsAndTheFirstTelemetryAtOnce) {
    TempDeviceRoot root;
    KLIotManager *m = KLIotManager::getInstance();
    RecordingPublisher publisher;
    int64_t now = 5'000'000;
    m->reset();
    m->setPublisher(&publisher);
    m->setClock([&now] { return now; });
    g_IotIsConnected = true;
    g_IotTelemetryAcked = false;
    resetMachineClaimForTests();
    g_printStatus = 0;
    m->updateChangingAttributesAndTelemetry();  // "video" is new
    m->updateChangingAttributesAndTelemetry();
    now += 10'000;
    m->updateChangingAttributesAndTelemetry();
    now += 20'000;
    m->updateChangingAttributesAndTelemetry();
    const auto attributes = publisher.attributes();
    const auto telemetry = publisher.telemetry();
    m->setPublisher(nullptr);
    m->setClock(nullptr);
    m->reset();
    g_IotIsConnected = false;
    g_printStatus = 2;
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0], (QJsonObject{{"video", 0}}));
    for (size_t i = 1; i < attributes.size(); ++i) {
        EXPECT_TRUE(attributes[i].isEmpty());
    }
    // The first at once, then not before 30 s.
    ASSERT_EQ(telemetry.size(), 2u);
    EXPECT_TRUE(telemetry[0].isEmpty());
    EXPECT_TRUE(telemetry[1].isEmpty());
}

}  // namespace
