// The libcurl helpers against the fake cloud: whole bodies, the header list as the server received it,
// verified downloads, and libcurl's time-out code against a peer that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include "network/commontools.h"
#include "fakecloud.h"
#include "network/downloadtestsupport.h"
#include "config/printparamater.h"

namespace {

class CommonToolsTest : public FakeCloudTest {
protected:
    void TearDown() override {
        // The token is stored outside the fixture, so it would otherwise carry over into the next
        // test run in this process.
        editPrintParamater([](PrintParamater &p) { p.jwtToken.clear(); });
    }

    // The body and headers of the last request to a path, as the server saw them.
    QJsonObject lastRequest(const QString &path) const { return cloud.requests(path).value(0); }
};

TEST_F(CommonToolsTest, PostBodiesArriveWhole) {
    QByteArray withNul = patternBytes(1023);
    // A body handled as a C string would end here, after 10 bytes instead of 1023.
    withNul[10] = '\0';
    // The sizes 1023 and 1024 lie on either side of a 1 KiB boundary, and 8192 is well beyond it.
    for (const QByteArray &body : {withNul, patternBytes(1024), patternBytes(8192)}) {
        SCOPED_TRACE(body.size());
        // lastRequest takes the entry at index 0, so the record is emptied first to leave only
        // this round's request there.
        cloud.clearRequests();
        std::string response;
        curl_slist *headers = CommonTools::getHeadBase(false);
        EXPECT_EQ(CommonTools::HttpPost(cloud.https("/echo").toStdString(), headers, body.toStdString(), response, 5),
                  CURLE_OK);
        // The caller owns the list, and libcurl does not copy it, so it may be freed only once the
        // post has returned.
        curl_slist_free_all(headers);
        // The server records the body as base64, since a JSON string cannot carry arbitrary bytes
        // unchanged.
        EXPECT_EQ(QByteArray::fromBase64(lastRequest("/echo").value("body_b64").toString().toLatin1()), body);
        EXPECT_FALSE(response.empty());
    }
}

TEST_F(CommonToolsTest, HeaderListAsTheServerReceivedIt) {
    // The token header is expected only when it is asked for and a non-empty token is stored; the
    // three rows cover each condition failing alone and both holding.
    struct Row {
        bool withToken;
        const char *storedToken;
        bool tokenSent;
    };
    const char *const names[] = {"__KLW_OS_VER_", "__KLW_PLATFORM_", "__KLW_APP_ID_", "__KLW_APP_VER_",
                                 "__KLW_APP_CH_", "__KLW_REQUESTID_", "__KLW_DUID_", "__KLW_OS_LANG_"};
    for (const Row &row : {Row{false, "tok-1", false}, Row{true, "", false}, Row{true, "tok-2", true}}) {
        SCOPED_TRACE(std::string(row.withToken ? "asked, " : "not asked, ") + "token '" + row.storedToken + "'");
        // getHeadBase is given only the flag, so the token has to be stored before the list is
        // built.
        editPrintParamater([&](PrintParamater &p) { p.jwtToken = row.storedToken; });
        cloud.clearRequests();
        curl_slist *list = CommonTools::getHeadBase(row.withToken);
        std::string response;
        ASSERT_EQ(CommonTools::HttpPost(cloud.https("/echo").toStdString(), list, "{}", response, 5), CURLE_OK);
        curl_slist_free_all(list);
        const QJsonObject headers = lastRequest("/echo").value("headers").toObject();
        for (const char *name : names) {
            // These are checked for presence alone; the ones with fixed values are compared below.
            EXPECT_TRUE(headers.contains(name)) << name;
        }
        EXPECT_EQ(headers.value("__KLW_OS_VER_").toString(), "v0.0.1");
        EXPECT_EQ(headers.value("__KLW_PLATFORM_").toString(), "5");
        EXPECT_EQ(headers.value("__KLW_APP_ID_").toString(), "orvantix_model");
        EXPECT_EQ(headers.value("__KLW_APP_CH_").toString(), "orvantix");
        // Reading a missing key as text also gives an empty string, so contains is what tells an
        // absent header from an empty one.
        EXPECT_EQ(headers.contains("__KLW_JWTOKEN_"), row.tokenSent);
        if (row.tokenSent) {
            EXPECT_EQ(headers.value("__KLW_JWTOKEN_").toString(), row.storedToken);
        }
        EXPECT_FALSE(headers.contains("__KLW_BRAND_"));
        EXPECT_FALSE(headers.contains("__KLW_TIMEZONE_"));
    }
}

TEST_F(CommonToolsTest, GetAndDownloadVerifyTheServer) {
    cloud.serveFile("f.bin", patternBytes(100000));
    root.write("/mnt/UDISK/keep", "");
    struct Row {
        const char *name;
        QString url;
        bool trusted;
        // This is what download_file returns; HttpGet is judged by trusted instead.
        int result;
    };
    // The two differ in the 404 row: for libcurl an error status is by default still a completed
    // transfer, so HttpGet gives CURLE_OK while the download gives -1.
    const Row rows[] = {
        {"verified https", cloud.https("/files/f.bin"), true, 0},
        {"plain http", cloud.http("/files/f.bin"), true, 0},
        {"untrusted server", cloud.https("/files/f.bin"), false, -1},
        {"404", cloud.https("/files/none.bin"), true, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cloud.writeMachineJson({}, row.trusted);
        // Without this, the file from an earlier row could satisfy the checksum of a later one.
        root.remove("/mnt/UDISK/f.bin");
        EXPECT_EQ(CommonTools::download_file(row.url.toUtf8().constData(), "/mnt/UDISK/f.bin"), row.result);
        if (row.result == 0) {
            // The download is named by its path inside the test root, and root.path turns that
            // into the real one for hashing.
            EXPECT_EQ(sha256sum(QString::fromStdString(root.path("/mnt/UDISK/f.bin"))),
                      sha256sum(cloud.filePath("f.bin")));
        }
        std::string response;
        EXPECT_EQ(CommonTools::HttpGet(row.url.toStdString(), response, 5) == CURLE_OK, row.trusted) << response;
    }
}

// A listener that takes the connection but never answers.
TEST_F(CommonToolsTest, SilentPeerGivesTheTimeOutCode) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads it
    // back for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // Listening is enough for a client to connect, because the kernel completes the handshake
    // without an accept. Both calls below therefore get a connection and then wait for a reply,
    // and the backlog of 4 has room for the two.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    std::string response;
    // A refused connection would give CURLE_COULDNT_CONNECT, so this code shows that the wait
    // itself ran out.
    EXPECT_EQ(CommonTools::HttpGet(url, response, 1), CURLE_OPERATION_TIMEDOUT);
    curl_slist *headers = CommonTools::getHeadBase(false);
    EXPECT_EQ(CommonTools::HttpPost(url, headers, "{}", response, 1), CURLE_OPERATION_TIMEDOUT);
    curl_slist_free_all(headers);
    ::close(fd);
}

}  // namespace
