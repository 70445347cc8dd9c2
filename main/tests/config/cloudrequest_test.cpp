// Cloud endpoints from /etc/machine.json, the common request headers, and one real request to the fake
// cloud, whose certificate comes from its test CA.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include "configtestsupport.h"
#include "config/cussetting.h"
#include "fakecloud.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"

namespace {

// Changes one environment variable for the length of a scope and then puts the earlier state back,
// so that a test's snum or TZ does not leak into the tests that run after it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name) {
        if (const char *old = std::getenv(name)) {
            // The old value is copied into a string because the pointer from getenv may no longer
            // be valid once setenv or unsetenv has run.
            m_old = old;
            m_had = true;
        }
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
        // The C library takes a new TZ into its time zone state through tzset, so it is called
        // after the change here and again after the restore in the destructor.
        tzset();
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
        tzset();
    }

private:
    // Just the pointer is kept and the destructor reads it again, so the name must outlive the
    // object. The tests pass string literals.
    const char *m_name;
    std::string m_old;
    // Tells a variable that was set but empty from one that was not set at all; the destructor
    // restores the first and unsets the second.
    bool m_had = false;
};

// Gives each test a temporary device root and a known parameter record. Tests write the UI
// settings and the machine file into that root, then call the code under test, which reads them
// from there.
class CloudRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parameter record outlives a single test, so it goes back to defaults first. The
        // group QX31 is then set because generated request ids begin with it, and the token is
        // emptied so that a test has to supply its own.
        writePrintParamater(PrintParamater());
        editPrintParamater([](PrintParamater &p) {
            p.TorveMachine = "QX31";
            p.jwtToken.clear();
        });
    }
    void TearDown() override {
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
        writePrintParamater(PrintParamater());
    }
    void uiConfig(const std::string &content) const { writeFresh(root, TORVE_UI_CONFIG_FILE_PATH, content); }
    void machineJson(const std::string &content) const { writeFresh(root, MACHINE_JSON_FILE_PATH, content); }

    // Sends a GET and returns the reply body; error receives the network error.
    static QByteArray get(const QNetworkRequest &request, QNetworkReply::NetworkError *error) {
        // A manager is made for each call, so no connection is reused between two requests and the
        // TLS handshake takes place anew each time.
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 15 seconds if the server never answers. The reply is then unfinished
        // and is reported as TimeoutError, since its own error could still read NoError.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        *error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
        // The body is taken out before the reply is given up; the manager owns the reply and
        // deletes it at the latest when this function returns.
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    TempDeviceRoot root;
};

// Checks the record behind the headers in two parts: the language number for several stored names,
// then the remaining fields with and without the snum variable.
TEST_F(CloudRequestTest, HeaderRecordFromSettingsEnvironmentAndRecords) {
    struct Case {
        const char *uiConfig;
        const char *osLang;
    };
    // Non-ASCII names are stored in the settings class's escaped form.
    const Case cases[] = {
        {"currentLang=English\n", "0"},
        {"currentLang=\\x7b80\\x4f53\\x4e2d\\x6587\n", "1"},   // 简体中文
        {"currentLang=P\\x443\\x441\\x441\\x43a\\x438\\x439 \\x44f\\x437\\x44b\\x43a\n", "4"},  // Latin P
        {"currentLang=\\x41f\\x443\\x441\\x441\\x43a\\x438\\x439 \\x44f\\x437\\x44b\\x43a\n", "0"},  // Cyrillic
        {"currentLang=T\\xfcrk\\xe7\\x65\n", "16"},
        {"", "0"},
    };
    // A new record in each pass keeps an earlier language number from satisfying a later case. In
    // the Turkish name the last letter is written as \x65, because a plain e is itself a hex digit
    // and would be read as part of the \xe7 before it.
    for (const Case &c : cases) {
        uiConfig(c.uiConfig);
        HttpUniHeaderData data;
        EXPECT_TRUE(setHttpHeaderData(data, "fixed-id"));
        EXPECT_EQ(data.osLang, c.osLang) << c.uiConfig;
    }

    HttpUniHeaderData data;
    {
        // Without snum the device id falls back to the fixed value checked below. The inner scope
        // puts the variable back before the checks run.
        const ScopedEnv snum("snum", nullptr);
        // An empty id asks for a generated one, while a given id such as fixed-id is taken over
        // unchanged.
        setHttpHeaderData(data, "");
    }
    EXPECT_EQ(data.brand, "orvantix");
    EXPECT_EQ(data.osVer, "v0.0.1");
    EXPECT_EQ(data.platform, "5");
    EXPECT_EQ(data.appCh, "orvantix");
    EXPECT_EQ(data.appId, "orvantix_model");
    EXPECT_EQ(data.appVer, g_machineInfo.version.toUtf8());
    EXPECT_EQ(data.duid, "NJ77W6648887111192359260");
    EXPECT_TRUE(QRegularExpression("^QX31\\d{22}$").match(QString::fromUtf8(data.requestId)).hasMatch())
        << data.requestId.toStdString();
    EXPECT_TRUE(data.jwToken.isEmpty());
    {
        // The same record is filled a second time, so this also shows that the fallback device id
        // and the generated request id are overwritten.
        const ScopedEnv snum("snum", "SN0042");
        setHttpHeaderData(data, "fixed-id");
    }
    EXPECT_EQ(data.duid, "SN0042");
    EXPECT_EQ(data.requestId, "fixed-id");
}

// The header holds seconds east of UTC, while a POSIX TZ string counts westward, so UTC-8 gives 8
// * 3600 = 28800. Half hours go to the higher whole hour: 5:30 east becomes 6 hours, 21600, and
// 3:30 west becomes 3 hours west, -10800.
TEST_F(CloudRequestTest, TimeZoneInWholeHours) {
    struct Case {
        const char *tz;
        const char *expected;
    };
    for (const Case &c : {Case{"UTC0", "0"}, Case{"UTC-8", "28800"}, Case{"UTC+5", "-18000"},
                          Case{"UTC-5:30", "21600"}, Case{"UTC+3:30", "-10800"}}) {
        const ScopedEnv tz("TZ", c.tz);
        HttpUniHeaderData data;
        setHttpHeaderData(data, "id");
        EXPECT_EQ(data.timeZone, c.expected) << c.tz;
    }
}

// A token passed as argument wins over the stored one. If a token is needed and neither exists,
// the call fails; if none is needed, no token header is sent even when both are there.
TEST_F(CloudRequestTest, TokenRules) {
    struct Case {
        const char *globalToken;
        bool needToken;
        const char *tokenArgument;
        bool result;
        const char *header;  // null: no token header
    };
    const Case cases[] = {
        {"", true, "", false, nullptr},      {"global", true, "", true, "global"},
        {"global", true, "arg", true, "arg"}, {"global", false, "arg", true, nullptr},
        {"", false, "", true, nullptr},
    };
    for (const Case &c : cases) {
        editPrintParamater([&](PrintParamater &p) { p.jwtToken = c.globalToken; });
        QNetworkRequest request;
        EXPECT_EQ(setHttpRequestHeader(request, c.needToken, "id", c.tokenArgument), c.result);
        // A failed call must leave the request without any header, so that no half-filled request
        // can be sent by mistake.
        if (!c.result) {
            EXPECT_TRUE(request.rawHeaderList().isEmpty());
            continue;
        }
        EXPECT_EQ(request.rawHeader("__KLW_REQUESTID_"), "id");
        // Presence is tested apart from the value, because rawHeader returns an empty array for a
        // missing header too.
        EXPECT_EQ(request.hasRawHeader("__KLW_JWTOKEN_"), c.header != nullptr);
        if (c.header) {
            EXPECT_EQ(request.rawHeader("__KLW_JWTOKEN_"), c.header);
        }
        // Certificates are checked, with TLS 1.2 or later.
        EXPECT_EQ(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
        EXPECT_EQ(request.sslConfiguration().protocol(), QSsl::TlsV1_2OrLater);
    }
}

// The same url and flag variables go through all the calls, so each check shows whether a call
// wrote its output or left it as it was.
TEST_F(CloudRequestTest, EndpointsFromTheBoardFile) {
    QString url = "unchanged";
    int flag = 7;
    // No file: nothing changes and nothing is created.
    EXPECT_FALSE(KLWHomeUrl(url));
    EXPECT_EQ(url, "unchanged");
    EXPECT_FALSE(WebrtcUrlFlag(flag));
    EXPECT_EQ(flag, 7);
    EXPECT_FALSE(root.exists(MACHINE_JSON_FILE_PATH));
    EXPECT_EQ(getApiPreUrl(), "");

    // The three entries cover a proper string, a value of the wrong type and an empty string. The
    // number counts as missing and gives the fallback with false, while the empty string is a
    // valid answer and gives true.
    machineJson(R"({"klw_home_url": "https://home.example/", "klw_abroad_url": 12, "mqtt_home_url": "",
                   "webrtc_flag": 1})");
    EXPECT_TRUE(KLWHomeUrl(url));
    EXPECT_EQ(url, "https://home.example/");
    EXPECT_FALSE(KLWAbroadUrl(url));
    // The call returned false and still replaced the url, so a caller gets a usable address either
    // way. The test checks the form of the fallback and not its exact text.
    EXPECT_TRUE(url.startsWith("https://") && url.endsWith("/")) << url.toStdString();
    EXPECT_TRUE(MQTTHomeServerUrl(url));
    EXPECT_EQ(url, "");
    EXPECT_FALSE(MQTTTestServerUrl(url));
    EXPECT_TRUE(url.startsWith("tcp://") && url.endsWith(":1883")) << url.toStdString();
    EXPECT_FALSE(KLWTestUrl(url));
    EXPECT_TRUE(url.startsWith("http://")) << url.toStdString();
    EXPECT_TRUE(WebrtcUrlFlag(flag));
    EXPECT_EQ(flag, 1);

    struct FlagCase {
        const char *json;
        bool result;
        int flag;
    };
    // Any JSON object gives true, with -1 when the flag is missing, is a string or is not a whole
    // number. A document that is not an object gives false, also with -1.
    for (const FlagCase &c : {FlagCase{R"({"webrtc_flag": "1"})", true, -1}, FlagCase{R"({})", true, -1},
                              FlagCase{R"({"webrtc_flag": 1.5})", true, -1}, FlagCase{R"([1, 2])", false, -1},
                              FlagCase{R"({"webrtc_flag": 0})", true, 0}}) {
        machineJson(c.json);
        // 7 is none of the expected results, so a call that leaves the flag alone is noticed.
        flag = 7;
        EXPECT_EQ(WebrtcUrlFlag(flag), c.result) << c.json;
        EXPECT_EQ(flag, c.flag) << c.json;
    }
    // An array: every address is its fallback.
    EXPECT_FALSE(MQTTAbroadServerUrl(url));
    // The loop leaves its last file in place, an object with nothing but webrtc_flag, so this
    // address falls back for want of its key. The fallback has a port but no scheme.
    EXPECT_TRUE(url.endsWith(":1883") && !url.contains("://")) << url.toStdString();

    // The region picks the base.
    machineJson(R"({"klw_home_url": "https://home.example/", "klw_abroad_url": "https://abroad.example/"})");
    // Starts at a value that is no region, so that the write through the pointer can be seen.
    // Region 1 takes the home address and region 0 the abroad one; a settings file without a
    // region counts as 0.
    int area = -1;
    uiConfig("currentArea=1\n");
    EXPECT_EQ(getApiPreUrl(&area), "https://home.example/");
    EXPECT_EQ(area, 1);
    uiConfig("currentArea=0\n");
    EXPECT_EQ(getApiPreUrl(&area), "https://abroad.example/");
    EXPECT_EQ(area, 0);
    uiConfig("");
    EXPECT_EQ(getApiPreUrl(&area), "https://abroad.example/");
    EXPECT_EQ(area, 0);
}

TEST_F(CloudRequestTest, LanguageNumbersAndRequestIds) {
    EXPECT_EQ(getCurtLanguageId("Polski"), "19");
    EXPECT_EQ(getCurtLanguageId(QString::fromUtf8("繁體")), "2");
    EXPECT_EQ(getCurtLanguageId(QString::fromUtf8("日本語")), "10");
    // Names are matched with their letter case, and an unknown one gives an empty string here.
    EXPECT_EQ(getCurtLanguageId("english"), "");
    const QString id = getQrandData();
    // After the group come 17 digits and a five-digit number from 10000 to 99999, 22 digits in
    // all, which agrees with the pattern in the header record test.
    EXPECT_TRUE(QRegularExpression("^QX31\\d{17}[1-9]\\d{4}$").match(id).hasMatch()) << id.toStdString();
}

// Runs the whole path once: base address from the machine file, headers from settings, environment
// and token, then a real TLS exchange whose reply lists the headers the server received.
TEST_F(CloudRequestTest, HttpsRequestCarriesTheHeaderSetAndVerifiesTheServer) {
    FakeCloud cloud(root);
    ASSERT_TRUE(cloud.start());
    // The abroad address is passed as empty while the settings choose region 1, so a base taken
    // from the wrong region would not reach the server.
    cloud.writeMachineJson({{"klw_abroad_url", ""}});
    uiConfig("currentArea=1\ncurrentLang=\\x7b80\\x4f53\\x4e2d\\x6587\n");
    editPrintParamater([](PrintParamater &p) { p.jwtToken = "secret-token"; });
    const ScopedEnv snum("snum", "SN0042");

    QNetworkRequest request(QUrl(getApiPreUrl() + "echo"));
    ASSERT_TRUE(setHttpRequestHeader(request, true, "req-1", ""));
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // get fills error while this statement runs, so the assertion after it can tell a failed
    // request from a reply that lacks headers.
    const QJsonObject headers = QJsonDocument::fromJson(get(request, &error)).object().value("headers").toObject();
    ASSERT_EQ(error, QNetworkReply::NoError);
    const QStringList expected = {"__KLW_BRAND_=orvantix",      "__KLW_OS_VER_=v0.0.1",
                                  "__KLW_OS_LANG_=1",           "__KLW_PLATFORM_=5",
                                  "__KLW_DUID_=SN0042",         "__KLW_APP_CH_=orvantix",
                                  "__KLW_APP_ID_=orvantix_model", "__KLW_REQUESTID_=req-1",
                                  "__KLW_JWTOKEN_=secret-token", "Content-Type=application/json"};
    for (const QString &pair : expected) {
        // The text is cut at the first equals sign: the name is before it, and everything after it
        // is the value.
        const QString name = pair.section('=', 0, 0);
        EXPECT_EQ(headers.value(name).toString(), pair.section('=', 1)) << name.toStdString();
    }
    // The version comes from the running program and the time zone from the machine, so they are
    // not in the fixed list; for the zone the presence of the header is enough.
    EXPECT_EQ(headers.value("__KLW_APP_VER_").toString(), g_machineInfo.version);
    EXPECT_TRUE(headers.contains("__KLW_TIMEZONE_"));

    // Without the test CA the server is not trusted and the request fails.
    cloud.writeMachineJson({}, false);
    // A new request is built after the file has changed, because setHttpRequestHeader is what puts
    // the TLS settings on it. It needs no token, which keeps the failure down to the certificate.
    QNetworkRequest untrusted(QUrl(getApiPreUrl() + "echo"));
    ASSERT_TRUE(setHttpRequestHeader(untrusted, false, "req-2", ""));
    get(untrusted, &error);
    EXPECT_EQ(error, QNetworkReply::SslHandshakeFailedError);
}

}  // namespace
