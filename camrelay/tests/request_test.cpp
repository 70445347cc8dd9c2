#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "RingBuffLib.h"
#include "rtspServer.h"
#include "rtsp_mthd_handler.h"
#include "rtsp_rtp.h"
#include "rtsp_sd_handler.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

uint64_t g_now;
uint64_t fake_clock() { return g_now; }

// Sessions on real loopback connections, driven without the server thread: a request is put into the
// receive buffer and the request task is run by hand.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        open_hand_driven_server();
        lsn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsn, (struct sockaddr *)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(lsn, (struct sockaddr *)&a, &len);
        listen(lsn, 64);
        addr = a;
        sess = new_session();
    }
    void TearDown() override {
        close_hand_driven_server();
        for (int fd : peers) {
            close(fd);
        }
        close(lsn);
        rtp_reset_readers();
    }

    // From the given loopback address (127.0.0.1 when 0): each is a host of its own to the server.
    rtsp_sess *new_session(int host = 0) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (host != 0) {
            struct sockaddr_in from;
            memset(&from, 0, sizeof from);
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000000u | (uint32_t)host);
            EXPECT_EQ(bind(c, (struct sockaddr *)&from, sizeof from), 0);
        }
        connect(c, (struct sockaddr *)&addr, sizeof addr);
        int s = accept4(lsn, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        peers.push_back(c);
        EXPECT_EQ(create_rtsp_session(s), 0);
        epoll_add_event(s, EPOLLIN | EPOLLET);
        return reinterpret_cast<rtsp_sess *>(g_srv_mgr.sess_list.next);  // new sessions go to the front
    }

    // Runs one request and returns the answer it queued ("" when none).
    std::string ask(rtsp_sess *s, const std::string &request) {
        memcpy(s->recv_buf + s->recv_len, request.data(), request.size());
        s->recv_len += (uint32_t)request.size();
        s->recv_buf[s->recv_len] = '\0';
        handle_rtsp_req(s);
        return take_answers(s);
    }

    // What the session's queue holds, answers as text; RTP packets are dropped.
    static std::string take_answers(rtsp_sess *s) {
        std::string answer;
        while (send_buf *b = pop_send_buf(s)) {
            if (b->type == SEND_BUF_RTSP) {
                answer.append(reinterpret_cast<char *>(b->data), b->len);
            }
            destroy_send_buf(b);
        }
        return answer;
    }

    std::string ask(const std::string &request) { return ask(sess, request); }

    static std::string status_line(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

    uint64_t setup_tcp(rtsp_sess *s) {
        std::string a = ask(s, "SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n"
                               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
        EXPECT_EQ(status_line(a), "RTSP/1.0 200 OK");
        return std::stoull(header_value(a, "Session"));  // the id before ";timeout="
    }

    std::string play(rtsp_sess *s, uint64_t id) {
        return ask(s,
                   "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + std::to_string(id) + "\r\n\r\n");
    }

    int lsn = -1;
    struct sockaddr_in addr;
    std::vector<int> peers;
    rtsp_sess *sess = nullptr;
};

struct AnswerCase {
    const char *name;
    std::string request;
    const char *status;
    std::vector<std::string> lines;
};

TEST_F(RequestTest, AnswersByCase) {
    const std::string uri255 = "rtsp://h/" + std::string(246, 'a');
    const std::vector<AnswerCase> cases = {
        {"options", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 200 OK",
         {"CSeq: 1", "Server: ORVANTIXS-RTSP-Server", "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE,"}},
        {"no header at all", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\n\r\n", "RTSP/1.0 200 OK", {"CSeq: 0"}},
        {"other methods", "GET_PARAMETER rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 7\r\n\r\n", "RTSP/1.0 501 Not Implemented",
         {"CSeq: 7"}},
        {"channel 4", "OPTIONS rtsp://h/ch4_0 RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 457 Invalid Range", {"CSeq: 2"}},
        {"stream 32", "OPTIONS rtsp://h/ch0_32 RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 457 Invalid Range", {}},
        {"channel 3 stream 31", "OPTIONS rtsp://h/ch3_31 RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 200 OK", {}},
        {"track 2", "OPTIONS rtsp://h/x/track2 RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 457 Invalid Range", {}},
        {"URI of 256", "OPTIONS " + uri255 + "b RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 414 Request-URI Too Large", {}},
        {"URI of 255", "OPTIONS " + uri255 + " RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 200 OK", {}},
        {"bare scheme", "OPTIONS rtsp:// RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 457 Invalid Range", {}},
        {"not rtsp", "OPTIONS http://h/ch0_0 RTSP/1.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 404 Not Found", {}},
        {"version 2", "OPTIONS rtsp://h/ch0_0 RTSP/2.0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 505 Version not supported", {}},
        {"no version", "OPTIONS rtsp://h/ch0_0\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 400 Bad Request", {"CSeq: 2"}},
        {"no URI", "OPTIONS\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 400 Bad Request", {}},
        {"bad CSeq", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: x\r\n\r\n", "RTSP/1.0 500 Internal Server Error", {}},
        {"headers without CSeq", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nUser-Agent: t\r\n\r\n",
         "RTSP/1.0 500 Internal Server Error", {}},
        {"unknown session", "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: 42\r\n\r\n",
         "RTSP/1.0 454 Session Not Found", {"CSeq: 4"}},
        {"PLAY before SETUP", "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\n\r\n",
         "RTSP/1.0 455 Method Not Valid in This State", {}},
        {"DESCRIBE before the parameter sets", "DESCRIBE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 2\r\n\r\n",
         "RTSP/1.0 503 Service Unavailable", {"CSeq: 2"}},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = ask(c.request);
        EXPECT_EQ(status_line(a), c.status) << a;
        for (const std::string &line : c.lines) {
            EXPECT_NE(a.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << a;
        }
        EXPECT_EQ(sess->req_state, (uint32_t)REQ_IDLE);
        EXPECT_EQ(sess->recv_len, 0u);
    }
}

// A SETUP whose Transport the server cannot serve as asked is refused, and the session stays as it was.
TEST_F(RequestTest, UnservableTransportsAreRefusedWith461) {
    const char *const refused[] = {
        nullptr,  // no Transport header at all
        "garbage",
        "RTP/AVP;unicast",  // UDP without the client's ports
        "RTP/AVP;unicast;client_port=a-b",
        "RTP/AVP;unicast;client_port=5000",
        "RTP/AVP;unicast;client_port=65535-65536",
        "RTP/AVP;unicast;client_port=0-1",
        "RTP/AVP;unicast;client_port=-5000-5001",
        "RTP/AVP;unicast;client_port=5000-5001x",
        "RTP/AVP;unicast;client_port=99999999999999999999-5001",
        "RTP/AVP/TCP;unicast",  // TCP without channels
        "RTP/AVP/TCP;unicast;interleaved=256-257",
        "RTP/AVP/TCP;unicast;interleaved=-1-0",
        "unicast;client_port=5000-5001",  // no transport named
    };
    for (const char *t : refused) {
        SCOPED_TRACE(t ? t : "none");
        const std::string transport = t ? std::string("Transport: ") + t + "\r\n" : "";
        const std::string a =
            ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n" + transport + "\r\n");
        EXPECT_EQ(status_line(a), "RTSP/1.0 461 Unsupported transport") << a;
        EXPECT_EQ(header_value(a, "CSeq"), "3");
        EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_INIT);
        EXPECT_EQ(sess->track[0].rtp_sd, -1);
    }
    EXPECT_EQ(status_line(ask("SETUP rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 3\r\nTransport:RTP/AVP\r\n\r\n")),
              "RTSP/1.0 461 Unsupported transport");

    // Channels are unsigned: 200-201 is answered as asked. A refused SETUP afterwards keeps the transport.
    const std::string a = ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 5\r\n"
                              "Transport: RTP/AVP/TCP;unicast;interleaved=200-201\r\n\r\n");
    EXPECT_EQ(header_value(a, "Transport"), "RTP/AVP/TCP;unicast;interleaved=200-201") << a;
    EXPECT_EQ(sess->track[0].intlvd_rtp_ch, 200);
    ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP;client_port=1-\r\n\r\n");
    EXPECT_EQ(sess->intlvd_mode, 1u);
    // The first of several transports is the one served.
    const std::string b =
        ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 7\r\n"
            "Transport: RTP/AVP;unicast;client_port=5000-5001,RTP/AVP/TCP;interleaved=0-1\r\n\r\n");
    EXPECT_EQ(status_line(b), "RTSP/1.0 200 OK") << b;
    EXPECT_EQ(sess->intlvd_mode, 0u);
}

TEST_F(RequestTest, ErrorAnswerCarriesOnlyStatusCSeqDateAndServer) {
    const std::string a = ask("GET_PARAMETER rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 9\r\nUser-Agent: t\r\n\r\n");
    const std::regex shape("RTSP/1\\.0 501 Not Implemented\r\nCSeq: 9\r\n"
                           "Date: [A-Z][a-z]{2}, [A-Z][a-z]{2} \\d\\d \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                           "Server: ORVANTIXS-RTSP-Server\r\n\r\n");
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
}

TEST_F(RequestTest, PipelinedRequestsAreAnsweredInOrder) {
    const std::string a = ask("OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                              "SET_PARAMETER rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nx: y\n"
                              "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 3\r\n\r\n"
                              "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSe");
    const size_t c1 = a.find("CSeq: 1\r\n"), c2 = a.find("CSeq: 2\r\n"), c3 = a.find("CSeq: 3\r\n");
    ASSERT_NE(c3, std::string::npos) << a;
    EXPECT_LT(c1, c2);
    EXPECT_LT(c2, c3);
    EXPECT_NE(a.find("501 Not Implemented"), std::string::npos);
    // The unfinished fourth waits for the rest.
    EXPECT_EQ(ask("q: 4\r\n\r\n").find("CSeq: 4\r\n") != std::string::npos, true);
}

TEST_F(RequestTest, SetupPlayPauseTeardownOverTcp) {
    const std::string a = ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n"
                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    EXPECT_EQ(status_line(a), "RTSP/1.0 200 OK");
    EXPECT_NE(a.find("\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos) << a;
    const std::string session = header_value(a, "Session");
    const std::string id = session.substr(0, session.find(';'));
    EXPECT_EQ(session, id + ";timeout=60") << "the time-out a client must keep to";
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(std::stoull(id), sess->sess_id);
    EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_READY);
    EXPECT_EQ(sess->track[0].rtp_sd, -1);  // no UDP socket in interleaved mode

    const std::string p = ask("PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n");
    EXPECT_EQ(status_line(p), "RTSP/1.0 200 OK");
    EXPECT_EQ(header_value(p, "Session"), id);
    EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_PLAYING);
    EXPECT_EQ(rtp_reader_owner(sess->reader_idx), sess);

    ask("PAUSE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n");
    EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_READY);

    const std::string t = ask("TEARDOWN rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 6\r\nSession: " + id + "\r\n\r\n");
    EXPECT_EQ(status_line(t), "RTSP/1.0 200 OK");
    EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_INIT);
    EXPECT_TRUE(sess_in_list(sess));  // destroyed 10 ms later by its task
}

// A packet takes its framing when it is made and its way when it is sent, so a session changes between UDP and
// interleaved TCP only while it neither plays nor has packets waiting; otherwise the SETUP gets 455 and the
// session keeps its transport.
TEST_F(RequestTest, TransportChangesOnlyWhileNothingStreams) {
    const std::string udp = "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n";
    const std::string tcp = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    const struct {
        const char *name;
        std::string first, second;
        bool pause, packetWaiting;
        const char *status;
        uint32_t intlvdAfter;
    } cases[] = {
        {"playing over UDP, to TCP", udp, tcp, false, false, "RTSP/1.0 455 Method Not Valid in This State", 0},
        {"playing over TCP, to UDP", tcp, udp, false, false, "RTSP/1.0 455 Method Not Valid in This State", 1},
        {"paused, a packet waiting", udp, tcp, true, true, "RTSP/1.0 455 Method Not Valid in This State", 0},
        {"paused, nothing waiting", udp, tcp, true, false, "RTSP/1.0 200 OK", 1},
        {"playing, the same transport again", tcp, tcp, false, false, "RTSP/1.0 200 OK", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rtsp_sess *s = new_session(3);
        ASSERT_EQ(status_line(ask(s, "SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 1\r\n" + c.first + "\r\n")),
                  "RTSP/1.0 200 OK");
        ASSERT_EQ(status_line(ask(s, "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 2\r\n\r\n")), "RTSP/1.0 200 OK");
        if (c.pause) {
            ask(s, "PAUSE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 3\r\n\r\n");
        }
        if (c.packetWaiting) {
            add_send_buf(s, create_send_buf(SEND_BUF_RTP0, 16));
        }
        const std::string a = ask(s, "SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 4\r\n" + c.second + "\r\n");
        EXPECT_EQ(status_line(a), c.status) << a;
        EXPECT_EQ(s->intlvd_mode, c.intlvdAfter);
        s->req_state = REQ_IDLE;
        destroy_rtsp_sess(s);
        rtp_reset_readers();
    }
}

TEST_F(RequestTest, SetupOverUdpPairsTheServerPorts) {
    const std::string a = ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n"
                              "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n\r\n");
    EXPECT_EQ(status_line(a), "RTSP/1.0 200 OK") << a;
    std::smatch m;
    const std::string transport = header_value(a, "Transport");
    ASSERT_TRUE(std::regex_match(transport, m,
                                 std::regex(R"(RTP/AVP/UDP;unicast;client_port=50000-50001;server_port=(\d+)-(\d+))")))
        << transport;
    const int rtp = std::stoi(m[1]), rtcp = std::stoi(m[2]);
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_EQ(rtcp, rtp + 1);
    EXPECT_GE(sess->track[0].rtp_sd, 0);
    EXPECT_EQ(ntohs(sess->track[0].peer_rtp.sin_port), 50000);
    EXPECT_EQ(ntohs(sess->track[0].peer_rtcp.sin_port), 50001);
    EXPECT_EQ(sess->track[0].peer_rtp.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(RequestTest, FailedSetupIsAnsweredAndLeavesNoSocket) {
    const int epoll_fd = g_srv_mgr.epoll_fd;
    g_srv_mgr.epoll_fd = -1;  // the UDP sockets cannot be watched
    const std::string a = ask("SETUP rtsp://h/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n"
                              "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n\r\n");
    g_srv_mgr.epoll_fd = epoll_fd;
    EXPECT_EQ(status_line(a), "RTSP/1.0 500 Internal Server Error");
    EXPECT_EQ(header_value(a, "CSeq"), "3");
    EXPECT_EQ(sess->track[0].rtp_sd, -1);
    EXPECT_EQ(sess->track[0].rtcp_sd, -1);
    EXPECT_EQ(sess->play_state, (uint32_t)PLAY_STATE_INIT);
}

TEST_F(RequestTest, DescribeGivesTheSessionDescription) {
    TempDeviceRoot root;
    root.write("/tmp/.keep", "");
    ASSERT_EQ(rtspsrv_init(), 0);
    g_rtspStarted = 1;
    // A parameter set is encoded only up to a start code inside it.
    const auto frame = concat({test_sps(), test_pps(), nal(0x65, 30)});
    rtsp_feed_frame(frame.data(), (uint32_t)frame.size());

    const std::string a = ask("DESCRIBE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
    EXPECT_EQ(status_line(a), "RTSP/1.0 200 OK") << a;
    EXPECT_EQ(header_value(a, "Content-type"), "application/sdp");
    const size_t body = a.find("\r\n\r\n") + 4;
    EXPECT_EQ((size_t)std::stoi(header_value(a, "Content-length")), a.size() - body);
    const std::string sdp = a.substr(body);
    EXPECT_TRUE(std::regex_search(sdp, std::regex(R"(^v=0\r\no=- (\d+) \d+ IN IP4 127\.0\.0\.1\r\n)"))) << sdp;
    EXPECT_NE(sdp.find("s=streamed by the Orvantixs RTSP server\r\nt=0 0\r\nm=video 0 RTP/AVP 98\r\n"
                       "a=rtpmap:98 H264/90000\r\na=control:video/track0\r\na=recvonly\r\n"
                       "a=fmtp:98 packetization-mode=1;profile-level-id=4d401e;"
                       "sprop-parameter-sets=Z01AHppmEQ==,aO48gA==\r\n"),
              std::string::npos)
        << sdp;
    EXPECT_EQ(sdp.find("c="), std::string::npos);
    Rbuffer_destroy();
}

TEST(Base64, EncodesWithinItsRoom) {
    const struct {
        std::string in;
        const char *out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto &c : cases) {
        char dst[64];
        EXPECT_EQ(base64_encode_buf(dst, sizeof dst, reinterpret_cast<const uint8_t *>(c.in.data()), (int)c.in.size()),
                  (int)strlen(c.out));
        EXPECT_STREQ(dst, c.out);
    }
    // The SDP's fields: an SPS of 93 bytes fits 128, 94 does not; a PPS of 27 fits 40, 28 does not.
    std::vector<uint8_t> src(94, 7);
    char sps[128], pps[40];
    EXPECT_EQ(base64_encode_buf(sps, sizeof sps, src.data(), 93), 124);
    EXPECT_EQ(base64_encode_buf(sps, sizeof sps, src.data(), 94), -1);
    EXPECT_EQ(base64_encode_buf(pps, sizeof pps, src.data(), 27), 36);
    EXPECT_EQ(base64_encode_buf(pps, sizeof pps, src.data(), 28), -1);
    EXPECT_EQ(base64_encode_buf(nullptr, 8, src.data(), 1), -1);
}

TEST(Reasons, UnknownStatusHasTheUndefinedReason) {
    EXPECT_STREQ(get_rtsp_reason(455), "Method Not Valid in This State");
    EXPECT_STREQ(get_rtsp_reason(551), "Option not supported");
    EXPECT_STREQ(get_rtsp_reason(299), "Corresponding Reason Undefined");
}

TEST_F(RequestTest, PlayNeverTakesAnotherLiveSessionsReader) {
    std::vector<rtsp_sess *> all = {sess};
    for (int i = 1; i < 33; ++i) {
        all.push_back(new_session(10 + i));  // hosts of their own: no share limits them
    }
    std::vector<bool> used(RTSP_MAX_READERS, false);
    for (int i = 0; i < 32; ++i) {
        const std::string p = play(all[(size_t)i], setup_tcp(all[(size_t)i]));
        ASSERT_EQ(status_line(p), "RTSP/1.0 200 OK");
        ASSERT_FALSE(used[all[(size_t)i]->reader_idx]);
        used[all[(size_t)i]->reader_idx] = true;
    }
    // The 33rd player finds every reader taken: refused, and nobody is torn down.
    const uint64_t id = setup_tcp(all[32]);
    const std::string play33 = "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + std::to_string(id) + "\r\n\r\n";
    EXPECT_EQ(status_line(ask(all[32], play33)), "RTSP/1.0 453 Not Enough Bandwidth");
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(all[(size_t)i]->play_state, (uint32_t)PLAY_STATE_PLAYING);
        EXPECT_EQ(rtp_reader_owner(all[(size_t)i]->reader_idx), all[(size_t)i]);
    }
    // A session that goes frees its reader for the next.
    const uint32_t freed = all[5]->reader_idx;
    ASSERT_EQ(destroy_rtsp_sess(all[5]), 0);
    EXPECT_EQ(status_line(ask(all[32], play33)), "RTSP/1.0 200 OK");
    EXPECT_EQ(all[32]->reader_idx, freed);
}

// One host plays on as many readers as its share, and the last readers go only to hosts that play on none:
// whatever one host holds, another still gets a picture.
TEST_F(RequestTest, ReadersAreSharedOutByHost) {
    const rtsp_limits &lim = rtsp_get_limits();
    ASSERT_EQ(lim.max_readers_per_peer, 4u);
    ASSERT_EQ(lim.readers_for_new_peers, 4u);
    struct Row {
        int host;
        int players;
        int playing;  // of them
    };
    const Row rows[] = {
        {2, 6, 4},  // its share of 4, the rest 453
        {3, 4, 4}, {4, 4, 4}, {5, 4, 4}, {6, 4, 4}, {7, 4, 4},
        {8, 4, 4},  // 28 taken: four are left, kept for hosts that play on none
        {9, 2, 1},  {10, 1, 1}, {11, 1, 1}, {12, 1, 1},  // one each for new hosts
        {13, 1, 0},  // all 32 taken
    };
    for (const Row &r : rows) {
        int playing = 0;
        for (int i = 0; i < r.players; ++i) {
            rtsp_sess *s = new_session(r.host);
            const std::string answer = status_line(play(s, setup_tcp(s)));
            playing += answer == "RTSP/1.0 200 OK" ? 1 : 0;
            EXPECT_TRUE(answer == "RTSP/1.0 200 OK" || answer == "RTSP/1.0 453 Not Enough Bandwidth") << answer;
        }
        EXPECT_EQ(playing, r.playing) << "host 127.0.0." << r.host;
    }
}

// Only what a viewer means shows that it is alive: a whole request, or its RTCP on its own connection; a
// byte of a request that never ends, or RTP-channel data, shows nothing.
TEST_F(RequestTest, SignsOfLife) {
    struct Row {
        const char *name;
        std::string sent;
        bool alive;
    };
    const Row rows[] = {
        {"a whole request", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 9\r\n\r\n", true},
        {"part of a header", "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nX-Pad: aaa", false},
        {"RTCP on the interleaved channel", std::string("$\x01\x00\x04" "abcd", 8), true},
        {"data on the RTP channel", std::string("$\x00\x00\x04" "abcd", 8), false},
    };
    g_now = 1000000;
    rtsp_task_set_clock(fake_clock);
    for (const Row &r : rows) {
        rtsp_sess *s = new_session();
        setup_tcp(s);  // interleaved=0-1
        const uint64_t before = s->alive_us;
        g_now += 5000000;
        ASSERT_EQ(send(peers.back(), r.sent.data(), r.sent.size(), MSG_NOSIGNAL), (ssize_t)r.sent.size());
        struct pollfd readable = {s->rtsp_sd, POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, 15000), 1) << r.name;  // the bytes are there to be read
        ASSERT_EQ(receive_msg_from_client(s), 0) << r.name;
        EXPECT_EQ(s->alive_us, r.alive ? g_now : before) << r.name;
        take_answers(s);
    }
    rtsp_task_set_clock(nullptr);
}

// Runs what is due now, as the server loop would.
void run_due_tasks() {
    for (int i = 0; i < 100 && get_next_delay() == 0; ++i) {
        run_delay_task();
    }
}

int fetch_tasks_of(const rtsp_sess *s) {
    int n = 0;
    for (rtsp_list *l = g_srv_mgr.task_list.next; l != &g_srv_mgr.task_list; l = l->next) {
        const delay_task *t = reinterpret_cast<const delay_task *>(l);
        n += t->fn == prefetch_frm && t->arg == s ? 1 : 0;
    }
    return n;
}

// Every PLAY is answered, but a session has one fetch task however often it asks: each task polls the ring
// buffer every millisecond while no frame is ready.
TEST_F(RequestTest, OneFetchTaskPerSessionHoweverManyPlays) {
    const std::string id = std::to_string(setup_tcp(sess));
    const std::string one = "PLAY rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n";
    std::string plays;
    for (int i = 0; i < 20; ++i) {
        plays += one;
    }
    std::string answers = ask(plays);
    size_t count = 0;
    for (size_t at = 0; (at = answers.find("RTSP/1.0 200 OK", at)) != std::string::npos; ++at) {
        ++count;
    }
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(fetch_tasks_of(sess), 1);
    // Paused and played again before the task has seen the pause: still one.
    ask("PAUSE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n" + one);
    EXPECT_EQ(fetch_tasks_of(sess), 1);
    // Once the task has ended on a pause, the next PLAY starts another.
    ask("PAUSE rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 6\r\nSession: " + id + "\r\n\r\n");
    run_due_tasks();  // the fetch task sees the pause
    EXPECT_EQ(fetch_tasks_of(sess), 0);
    ask(one);
    EXPECT_EQ(fetch_tasks_of(sess), 1);
}

// A client that asks without reading the answers gets no more answered than its queue may hold; the rest
// waits in its socket and is answered once it reads.
TEST_F(RequestTest, RequestsWaitWhileTheQueueIsFull) {
    while (!send_queue_full(sess)) {
        add_send_buf(sess, create_send_buf(SEND_BUF_RTP0, 1440));
    }
    const std::string options = "OPTIONS rtsp://h/ch0_0 RTSP/1.0\r\nCSeq: 8\r\n\r\n";
    memcpy(sess->recv_buf, options.data(), options.size());
    sess->recv_len = (uint32_t)options.size();
    const uint32_t queued = sess->send_queue_len;
    handle_rtsp_req(sess);
    EXPECT_EQ(sess->send_queue_len, queued) << "not answered while the queue is full";
    destroy_send_buf(pop_send_buf(sess));  // the client read something
    run_due_tasks();                       // the request task it scheduled
    EXPECT_NE(take_answers(sess).find("CSeq: 8"), std::string::npos);
}

TEST(SessionIds, ComeFromTheKernelNotTheSeededGenerator) {
    srandom(1);
    const uint64_t a = random_sess_id();
    srandom(1);
    EXPECT_NE(random_sess_id(), a) << "every process would hand out the same first id";
}

}  // namespace
