// The board identity from /etc/machine.json over the built-in defaults.
#include <gtest/gtest.h>

#include "config/klparsefilemanager.h"
#include "tempdevroot.h"

namespace {

// One text for the board file and the complete identity expected after parsing it, in which fields
// the text does not touch hold their defaults.
struct Case {
    const char *title;
    const char *json;  // nullptr: no file
    MachineInfo expected;
};

MachineInfo defaults() { return MachineInfo(); }

// Starts from the defaults, so a case names only what differs. The parameter is a plain function
// pointer, which only lambdas without captures convert to.
MachineInfo with(void (*change)(MachineInfo &)) {
    MachineInfo m;
    change(m);
    return m;
}

TEST(MachineInfoTest, FileVariantsOverTheDefaults) {
    // The name given to the parser is taken over as soon as the text is valid JSON, even an array.
    // With no file, an empty one or a malformed one, the default name stays too.
    const Case cases[] = {
        {"no file", nullptr, defaults()},
        {"empty file", "", defaults()},
        {"malformed", "{\"version\": ", defaults()},
        {"not an object", "[1, 2, 3]", with([](MachineInfo &m) { m.name = "AB12"; })},
        {"partial", "{\"version\": \"2.1.0\"}", with([](MachineInfo &m) {
             m.name = "AB12";
             m.version = "2.1.0";
         })},
        {"wrong types and empty text", "{\"appid\": 12, \"releaseType\": \"\", \"stage\": null}",
         with([](MachineInfo &m) {
             // A key that is present but null, empty or not a string clears its field, while an
             // absent key, such as the version here, keeps the default.
             m.name = "AB12";
             m.appid = "";
             m.releaseType = "";
             m.stage = "";
         })},
        {"every key, others ignored",
         "{\"version\":\"3.0.1\",\"appid\":\"A1\",\"releaseType\":\"Release\",\"stage\":\"prod\","
         "\"otasz\":\"o\",\"ota-url\":\"https://o\",\"fullPathOtaUrl\":\"https://f\",\"klw_home_url\":\"https://h/\","
         "\"klw_abroad_url\":\"https://a/\",\"klw_test_url\":\"http://t/\",\"mqtt_home_url\":\"h:1883\","
         "\"mqtt_abroad_url\":\"a:1883\",\"mqtt_test_url\":\"tcp://127.0.0.1:1883\",\"webrtc_flag\":1}",
         with([](MachineInfo &m) {
             // The values follow the order in which the struct declares its fields. Swapping two
             // text fields there would still compile and mix up the values here.
             m = MachineInfo{"AB12", "3.0.1", "A1", "Release", "prod", "o", "https://o", "https://f", "https://h/",
                             "https://a/", "http://t/", "h:1883", "a:1883", "tcp://127.0.0.1:1883"};
         })},
    };
    for (const Case &c : cases) {
        TempDeviceRoot root;
        if (c.json) {
            root.write(MACHINE_JSON_FILE_PATH, c.json);
        }
        // The global and the parser's single instance both outlive a case. Without the reset,
        // values of the case before would pass for defaults.
        g_machineInfo = MachineInfo();
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles("AB12");
        const MachineInfo got = KLParseFileManager::getInstance()->getMachineInfo();
        const MachineInfo &e = c.expected;
        SCOPED_TRACE(c.title);
        EXPECT_EQ(got.name, e.name);
        EXPECT_EQ(got.version, e.version);
        EXPECT_EQ(got.appid, e.appid);
        EXPECT_EQ(got.releaseType, e.releaseType);
        EXPECT_EQ(got.stage, e.stage);
        EXPECT_EQ(got.otaSz, e.otaSz);
        EXPECT_EQ(got.otaUrl, e.otaUrl);
        EXPECT_EQ(got.fullPathOtaUrl, e.fullPathOtaUrl);
        EXPECT_EQ(got.klwHomeUrl, e.klwHomeUrl);
        EXPECT_EQ(got.klwAbroadUrl, e.klwAbroadUrl);
        EXPECT_EQ(got.klwTestUrl, e.klwTestUrl);
        EXPECT_EQ(got.mqttHomeServerUrl, e.mqttHomeServerUrl);
        EXPECT_EQ(got.mqttAbroadServerUrl, e.mqttAbroadServerUrl);
        EXPECT_EQ(got.mqttTestServerUrl, e.mqttTestServerUrl);
    }
    // Later tests in the same process must not see the values of the last case.
    g_machineInfo = MachineInfo();
    KLParseFileManager::getInstance()->clear();
}

TEST(MachineInfoTest, DefaultsKeepTheirForms) {
    const MachineInfo m;
    EXPECT_EQ(m.name, "qx31");
    // The forms differ on purpose in the checks: the update address has no final slash, while the
    // web addresses below must have one.
    EXPECT_TRUE(m.otaUrl.startsWith("https://") && !m.otaUrl.endsWith("/"));
    for (const QString &url : {m.klwHomeUrl, m.klwAbroadUrl}) {
        EXPECT_TRUE(url.startsWith("https://") && url.endsWith("/")) << url.toStdString();
    }
    EXPECT_TRUE(m.klwTestUrl.startsWith("http://") && m.klwTestUrl.endsWith("/"));
    // The home broker is a bare host and port, and only the test broker carries the tcp scheme.
    EXPECT_TRUE(m.mqttHomeServerUrl.endsWith(":1883") && !m.mqttHomeServerUrl.contains("://"));
    EXPECT_TRUE(m.mqttTestServerUrl.startsWith("tcp://") && m.mqttTestServerUrl.endsWith(":1883"));
}

}  // namespace
