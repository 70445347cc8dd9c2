#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "RingBuffLib.h"
#include "rtspLib.h"
#include "rtspServer.h"
#include "rtsp_session.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kOptions[] = "OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 1\r\n\r\n";

// The real server thread on a loopback port, fed through the real feed.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_camrelay_state();
        root.write("/tmp/.keep", "");
        ASSERT_EQ(rtspsrv_init(), 0);
        port = free_loopback_port();
        ASSERT_EQ(rtsp_startService(port, rtsp_GetStream_CallBack), 0);
        g_rtspStarted = 1;
    }
    void TearDown() override { reset_camrelay_state(); }

    void feed(const Bytes &frame) { rtsp_feed_frame(frame.data(), (uint32_t)frame.size()); }

    // The server again on the same port, with the limits changed by the caller.
    template <typename Change>
    void restart_with(Change change) {
        rtsp_stopService();
        rtsp_limits lim = kRtspDefaultLimits;
        change(lim);
        rtsp_set_limits(&lim);
        ASSERT_EQ(rtsp_startService(port, rtsp_GetStream_CallBack), 0);
    }

    std::string session_of(RtspTestClient &c, const std::string &transport) {
        c.send_text("SETUP rtsp://127.0.0.1/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\nTransport: " + transport +
                    "\r\n\r\n");
        const std::string a = c.read_answer();
        EXPECT_EQ(a.rfind("RTSP/1.0 200 OK", 0), 0u) << a;
        return header_value(a, "Session");
    }

    TempDeviceRoot root;
    uint16_t port = 0;
};

// A connection must bring a whole request within the request time-out, whatever it sent of one; waiting for
// it stalls nobody else.
TEST_F(ServerTest, ConnectionsWithoutACompleteRequestAreClosedAfterTheirTime) {
    ASSERT_NO_FATAL_FAILURE(restart_with([](rtsp_limits &l) { l.request_timeout_us = 2000000; }));

    const char *const partial[] = {"", "OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\n",
                                   "OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 1\r\n"};
    std::vector<std::unique_ptr<RtspTestClient>> idle;
    for (const char *sent : partial) {
        idle.push_back(std::make_unique<RtspTestClient>());
        ASSERT_TRUE(idle.back()->connect_to(port));
        ASSERT_TRUE(*sent == '\0' || idle.back()->send_text(sent));
    }
    RtspTestClient other;
    ASSERT_TRUE(other.connect_to(port));
    ASSERT_TRUE(other.send_text(kOptions));
    EXPECT_NE(other.read_answer(1500).find("RTSP/1.0 200 OK"), std::string::npos) << "answered meanwhile";
    // Silent from after other's request: once it is closed for that, other's own time is up as well.
    RtspTestClient later;
    ASSERT_TRUE(later.connect_to(port));
    for (size_t i = 0; i < idle.size(); ++i) {
        EXPECT_TRUE(idle[i]->closed_within(10000)) << "sent: " << partial[i];
    }
    EXPECT_TRUE(later.closed_within(10000));
    ASSERT_TRUE(other.send_text(kOptions)) << "a client past its first request is kept";
    EXPECT_NE(other.read_answer().find("RTSP/1.0 200 OK"), std::string::npos) << "a client past its first request is kept";
}

// A loopback address of its own, for a client that stands for a host of its own.
std::string host(int n) { return "127.0.0." + std::to_string(n); }

// A new connection from the host is served once the server has seen the closes that make room for it: until
// then it is closed at once, and the next try comes.
bool served_once_the_server_has_seen_the_close(uint16_t port, const std::string &from) {
    for (int tries = 0; tries < 300; ++tries) {
        RtspTestClient c;
        if (c.connect_to(port, from.c_str()) && c.send_text(kOptions) &&
            c.read_answer(2000).rfind("RTSP/1.0 200 OK", 0) == 0) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

// Beyond the cap a connection is accepted and closed at once, so a flood cannot take the process's
// descriptors; a slot that frees up serves the next.
TEST_F(ServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(restart_with([](rtsp_limits &l) { l.max_sessions = 3; }));

    std::vector<std::unique_ptr<RtspTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<RtspTestClient>());
        ASSERT_TRUE(clients.back()->connect_to(port, host(10 + i).c_str()));
        usleep(20000);  // accepted in this order
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clients[(size_t)i]->send_text(kOptions));
        EXPECT_NE(clients[(size_t)i]->read_answer().find("RTSP/1.0 200 OK"), std::string::npos) << i;
    }
    EXPECT_TRUE(clients[3]->closed_within(5000));
    EXPECT_TRUE(clients[4]->closed_within(5000));
    clients[0]->close_now();
    EXPECT_TRUE(served_once_the_server_has_seen_the_close(port, host(1)));
}

// One host holds its share of the sessions and no more, and the last sessions go only to hosts that hold
// none: however many connections one host opens, another still gets in.
TEST_F(ServerTest, OneHostCannotShutTheOthersOut) {
    ASSERT_NO_FATAL_FAILURE(restart_with([](rtsp_limits &l) {
        l.max_sessions = 7;
        l.max_sessions_per_peer = 3;
        l.sessions_for_new_peers = 2;
    }));
    struct Row {
        int host;
        bool kept;
        const char *why;
    };
    const Row rows[] = {
        {2, true, "first of host 2"},       {2, true, "second"},
        {2, true, "third: its share"},      {2, false, "beyond its share"},
        {3, true, "first of host 3"},       {3, true, "second: 5 held, 2 left"},
        {3, false, "the last two are kept for new hosts"},
        {4, true, "a new host takes one"},  {5, true, "another takes the last"},
        {6, false, "all taken"},
    };
    std::vector<std::unique_ptr<RtspTestClient>> clients;
    for (const Row &r : rows) {
        clients.push_back(std::make_unique<RtspTestClient>());
        RtspTestClient &c = *clients.back();
        ASSERT_TRUE(c.connect_to(port, host(r.host).c_str())) << r.why;
        c.send_text(kOptions);
        const bool answered = c.read_answer(5000).rfind("RTSP/1.0 200 OK", 0) == 0;
        EXPECT_EQ(answered, r.kept) << r.why;
        if (!r.kept) {
            EXPECT_TRUE(c.closed_within(5000)) << r.why;
        }
    }
    // Room comes back as sessions go: with four held, host 2 (two of them) may take a third again.
    for (size_t gone : {0, 4, 7}) {
        clients[gone]->close_now();
    }
    EXPECT_TRUE(served_once_the_server_has_seen_the_close(port, host(2)));
}

TEST_F(ServerTest, AcceptsEveryPendingConnection) {
    std::vector<std::unique_ptr<RtspTestClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RtspTestClient>());
        ASSERT_TRUE(clients.back()->connect_to(port, host(10 + i).c_str()));
    }
    for (auto &c : clients) {
        ASSERT_TRUE(c->send_text(kOptions));
    }
    for (auto &c : clients) {
        EXPECT_NE(c->read_answer().find("RTSP/1.0 200 OK"), std::string::npos);
    }
}

TEST_F(ServerTest, SplitAndPipelinedRequests) {
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    const std::string req = kOptions;
    ASSERT_TRUE(c.send_text(req.substr(0, 10)));
    usleep(30000);
    ASSERT_TRUE(c.send_text(req.substr(10, 20)));
    usleep(30000);
    ASSERT_TRUE(c.send_text(req.substr(30)));
    EXPECT_EQ(header_value(c.read_answer(), "CSeq"), "1");

    std::string many;
    for (int i = 2; i < 40; ++i) {  // more than the receive buffer holds at once
        many += "OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
    }
    ASSERT_TRUE(c.send_text(many));
    for (int i = 2; i < 40; ++i) {
        EXPECT_EQ(header_value(c.read_answer(), "CSeq"), std::to_string(i));
    }
}

TEST_F(ServerTest, OversizedRequestIsDroppedAndTheConnectionGoesOn) {
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(c.send_text(kOptions));
    EXPECT_FALSE(c.read_answer().empty());
    ASSERT_TRUE(c.send_text("OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nX: " + std::string(4000, 'y') +
                            "\r\nCSeq: 5\r\n\r\n"));
    ASSERT_TRUE(c.send_text("OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 6\r\n\r\n"));
    EXPECT_EQ(header_value(c.read_answer(), "CSeq"), "6");
}

TEST_F(ServerTest, FirstLineWithoutAStreamPathIsRefused) {
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(c.send_text("OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_TRUE(c.closed_within(10000));
}

TEST_F(ServerTest, StopFreesThePortAndABusyPortFailsTheStart) {
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(c.send_text(kOptions));
    EXPECT_FALSE(c.read_answer().empty());
    EXPECT_EQ(rtsp_stopService(), 0);
    EXPECT_TRUE(c.closed_within(10000)) << "sessions are closed with the service";
    EXPECT_FALSE(rtsp_isRunning());

    ASSERT_EQ(rtsp_startService(port, rtsp_GetStream_CallBack), 0) << "the same port is bound again";
    ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(c.send_text(kOptions));
    EXPECT_FALSE(c.read_answer().empty());
    rtsp_stopService();

    int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_EQ(rtsp_startService(port, rtsp_GetStream_CallBack), -1);
    EXPECT_FALSE(rtsp_isRunning());
    close(other);
}

TEST(RtspPort, OutOfRangeFallsBackTo554) {
    for (uint32_t p : {0u, 65535u, 70000u}) {
        EXPECT_EQ(rtsp_check_port(p), 554u) << p;
    }
    for (uint32_t p : {1u, 8554u, 65534u}) {
        EXPECT_EQ(rtsp_check_port(p), p);
    }
}

// Reassembles the H.264 units of one frame from interleaved RTP packets up to the marker bit.
std::vector<Bytes> read_frame(RtspTestClient &c, uint16_t *first_seq) {
    std::vector<Bytes> units;
    bool first = true;
    uint16_t expect_seq = 0;
    for (;;) {
        Bytes p = c.read_interleaved(2000);
        if (p.size() < 17) {
            ADD_FAILURE() << "no packet";
            return units;
        }
        const uint8_t *rtp = p.data() + 4;
        const uint16_t seq = (uint16_t)(rtp[2] << 8 | rtp[3]);
        if (first && first_seq) {
            *first_seq = seq;
        }
        if (!first) {
            EXPECT_EQ(seq, expect_seq);
        }
        expect_seq = (uint16_t)(seq + 1);
        first = false;
        const uint8_t *pl = rtp + 12;
        const size_t n = p.size() - 16;
        if ((pl[0] & 0x1f) == 28) {
            if (pl[1] & 0x80) {
                units.push_back({(uint8_t)((pl[0] & 0xe0) | (pl[1] & 0x1f))});
            }
            units.back().insert(units.back().end(), pl + 2, pl + n);
        } else {
            units.emplace_back(pl, pl + n);
        }
        if (rtp[1] & 0x80) {
            return units;
        }
    }
}

TEST_F(ServerTest, PlayStreamsFromTheFirstIFrameOverTcp) {
    const Bytes idr = nal(0x65, 3000), p = nal(0x41, 500);
    feed(concat({test_sps(), test_pps(), idr}));
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    const std::string id = session_of(c, "RTP/AVP/TCP;unicast;interleaved=0-1");
    ASSERT_TRUE(c.send_text("PLAY rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n"));
    EXPECT_EQ(c.read_answer().rfind("RTSP/1.0 200 OK", 0), 0u);
    usleep(50000);
    feed(p);  // the newest frame at PLAY was the I-frame; a P-frame first would be skipped
    feed(concat({test_sps(), test_pps(), idr}));
    feed(p);
    // The reader starts at the newest record: the P-frame above is skipped until the I-frame comes.
    std::vector<Bytes> f1 = read_frame(c, nullptr);
    ASSERT_EQ(f1.size(), 1u);
    EXPECT_EQ(f1[0], Bytes(idr.begin() + 4, idr.end()));
    std::vector<Bytes> f2 = read_frame(c, nullptr);
    ASSERT_EQ(f2.size(), 1u);
    EXPECT_EQ(f2[0], Bytes(p.begin() + 4, p.end()));
}

TEST_F(ServerTest, PlayStreamsOverUdp) {
    int rtp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rtp, (struct sockaddr *)&a, sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(rtp, (struct sockaddr *)&a, &len);
    const int cport = ntohs(a.sin_port);

    feed(concat({test_sps(), test_pps(), nal(0x65, 2000)}));
    RtspTestClient c;
    ASSERT_TRUE(c.connect_to(port));
    const std::string id = session_of(c, "RTP/AVP;unicast;client_port=" + std::to_string(cport) + "-" +
                                             std::to_string(cport + 1));
    ASSERT_TRUE(c.send_text("PLAY rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n"));
    EXPECT_EQ(c.read_answer().rfind("RTSP/1.0 200 OK", 0), 0u);
    std::vector<Bytes> pkts;
    for (;;) {
        struct pollfd pf = {rtp, POLLIN, 0};
        ASSERT_GT(poll(&pf, 1, 2000), 0);
        uint8_t buf[2000];
        ssize_t n = recv(rtp, buf, sizeof buf, 0);
        ASSERT_GT(n, 12);
        pkts.emplace_back(buf, buf + n);
        if (buf[1] & 0x80) {
            break;
        }
    }
    ASSERT_EQ(pkts.size(), 2u);  // 2000 bytes: two FU-A fragments
    EXPECT_EQ(pkts[0][12], 0x7c);
    EXPECT_EQ(pkts[0][13], 0x85);
    EXPECT_EQ(pkts[1][13], 0x45);
    close(rtp);

    // TEARDOWN closes the session and its UDP sockets.
    ASSERT_TRUE(c.send_text("TEARDOWN rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n"));
    EXPECT_TRUE(c.closed_within(10000));
}

// A session shows it is alive by whole requests, by RTCP from its peer, or, playing over its own connection,
// by taking what is sent; one that shows nothing else (a trickled header is nothing) for the session time-out
// ends, its UDP sockets with it.
TEST_F(ServerTest, SessionsWithoutSignOfLifeEndAfterTheTimeOut) {
    // Long enough that a loaded machine keeps the reports below well inside it.
    ASSERT_NO_FATAL_FAILURE(restart_with([](rtsp_limits &l) { l.session_timeout_ms = 1500; }));
    const auto play = [this](RtspTestClient &c, const std::string &transport) {
        const std::string session = session_of(c, transport);
        EXPECT_NE(session.find(";timeout=2"), std::string::npos) << "announced in whole seconds, rounded up";
        const std::string id = session.substr(0, session.find(';'));
        c.send_text("PLAY rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n");
        EXPECT_EQ(c.read_answer().rfind("RTSP/1.0 200 OK", 0), 0u);
    };
    RtspTestClient ghost, reporting, tcp_player, set_up_only, trickler;
    for (RtspTestClient *c : {&ghost, &reporting, &tcp_player, &set_up_only, &trickler}) {
        ASSERT_TRUE(c->connect_to(port));
    }
    ASSERT_TRUE(trickler.send_text(kOptions));
    EXPECT_EQ(trickler.read_answer().rfind("RTSP/1.0 200 OK", 0), 0u);
    ASSERT_TRUE(trickler.send_text("OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nX-Pad: "));
    play(ghost, "RTP/AVP;unicast;client_port=41000-41001");
    ASSERT_TRUE(reporting.send_text("SETUP rtsp://127.0.0.1/ch0_0/video/track0 RTSP/1.0\r\nCSeq: 3\r\n"
                                    "Transport: RTP/AVP;unicast;client_port=41002-41003\r\n\r\n"));
    const std::string answer = reporting.read_answer();
    const std::string transport = header_value(answer, "Transport");
    const size_t sp = transport.find("server_port=");
    ASSERT_NE(sp, std::string::npos) << answer;
    const int rtcp_port = std::stoi(transport.substr(transport.find('-', sp) + 1));
    play(tcp_player, "RTP/AVP/TCP;unicast;interleaved=0-1");
    session_of(set_up_only, "RTP/AVP/TCP;unicast;interleaved=0-1");

    int rtcp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)rtcp_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t receiver_report[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i) {  // 2.4 s of reports, every 200 ms, and of an endless header byte by byte
        sendto(rtcp, receiver_report, sizeof receiver_report, 0, (struct sockaddr *)&to, sizeof to);
        send(trickler.fd(), "a", 1, MSG_NOSIGNAL);
        usleep(200000);
    }
    close(rtcp);
    EXPECT_TRUE(trickler.closed_within(5000)) << "a trickled byte is no sign of life";
    EXPECT_TRUE(ghost.closed_within(5000)) << "played over UDP, then silent";
    EXPECT_TRUE(set_up_only.closed_within(5000)) << "set up, then silent";
    // The server has ended the silent ones, which began with these two: these are kept.
    EXPECT_FALSE(reporting.closed_within(100)) << "sent RTCP";
    EXPECT_FALSE(tcp_player.closed_within(100)) << "plays over its own connection";
}

}  // namespace
