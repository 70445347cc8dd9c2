/*
 * Checks how a session turns frames into RTP packets, queues them and writes them to its socket.
 * Frames enter through send_video_frm directly, or through prefetch_frm, which pulls them from
 * stub_cb; either way packets land on the session's send queue. Tests then pop that queue to
 * inspect the bytes, or let consume_send_buf write to sv[0] and read the result from sv[1]. Other
 * tests cover start code scanning, the time-out of a full queue and the shared send budget. The
 * server state, the stub frames and the clock are global, so what a test changes there has to be
 * put back.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "rtspLib.h"
#include "rtsp_rtp.h"
#include "rtsp_sd_handler.h"
#include "rtsp_session.h"
#include "rtsp_task.h"
#include "rtsp_util.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One session on a socket pair, driven by hand.
class RtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        open_hand_driven_server();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        // Without this a send into a full socket would block the test, since reader and writer
        // share one thread.
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        ASSERT_EQ(create_rtsp_session(sv[0]), 0);
        epoll_add_event(sv[0], EPOLLIN | EPOLLET);
        // The new session is the only one in the list. The cast works only while the list link is
        // the first member of rtsp_sess.
        sess = reinterpret_cast<rtsp_sess *>(g_srv_mgr.sess_list.next);
        sess->intlvd_mode = 1;
        sess->track[0].intlvd_rtp_ch = 0;
        // 0x80 is RTP version 2 with no padding, extension or CSRC entries; the next byte is
        // payload type 98 with the marker bit clear.
        sess->track[0].hdr[0] = 0x80;
        sess->track[0].hdr[1] = 98;
    }
    void TearDown() override {
        close_hand_driven_server();
        close(sv[1]);
        g_stub_frames.clear();
    }

    // Empties the send queue in order, copying each packet before its buffer is destroyed. Some
    // tests call it just to drain the queue.
    std::vector<Bytes> take_packets() {
        std::vector<Bytes> out;
        while (send_buf *b = pop_send_buf(sess)) {
            out.emplace_back(b->data, b->data + b->len);
            destroy_send_buf(b);
        }
        return out;
    }

    static std::vector<stream_frame> g_stub_frames;
    // Static because stream_cb takes a plain function. Only the frame descriptor is copied: its
    // data pointer still refers to the test's own vector, which must outlive the fetch. With no
    // frame left it returns -1.
    static int stub_cb(int, int, stream_frame *f) {
        if (g_stub_frames.empty()) {
            return -1;
        }
        *f = g_stub_frames.front();
        g_stub_frames.erase(g_stub_frames.begin());
        return 0;
    }

    int sv[2] = {-1, -1};
    rtsp_sess *sess = nullptr;
};

std::vector<stream_frame> RtpTest::g_stub_frames;

// Fragment payloads include two FU-A bytes, and the unit's own header byte is not repeated in the
// data. So 4000 bytes leave 3999, split as 1422 + 1422 + 1155, which gives payloads of 1424, 1424
// and 1157.
struct PacketCase {
    const char *name;
    std::vector<size_t> nal_sizes;  // NAL units of one frame, header byte included
    std::vector<size_t> payloads;   // RTP payload sizes expected, in order
    std::vector<int> fu_flags;      // per packet: 0 single, 'S', 'M' (middle), 'E'
};

TEST_F(RtpTest, PacketisesSingleUnitsAndFragments) {
    const std::vector<PacketCase> cases = {
        {"1424 bytes: one packet", {1424}, {1424}, {0}},
        {"1425 bytes: two fragments of 1422 and 2", {1425}, {1424, 4}, {'S', 'E'}},
        {"2845 bytes: two full fragments", {2845}, {1424, 1424}, {'S', 'E'}},
        {"4000 bytes: three fragments", {4000}, {1424, 1424, 1157}, {'S', 'M', 'E'}},
        {"small units then a large one", {10, 20, 1500}, {10, 20, 1424, 79}, {0, 0, 'S', 'E'}},
    };
    for (const PacketCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> units;
        for (size_t n : c.nal_sizes) {
            units.push_back(nal(0x65, n));
        }
        const Bytes frame = concat(units);
        stream_frame f;
        memset(&f, 0, sizeof f);
        f.frame_type = 1;
        f.len = (uint32_t)frame.size();
        f.sec = 1700000000;
        f.usec = 123456;
        f.data = frame.data();
        // Read before sending, because numbering runs on from case to case. The 16-bit casts let
        // the expected number wrap from 65535 to 0.
        const uint16_t seq0 = (uint16_t)(sess->track[0].hdr[2] << 8 | sess->track[0].hdr[3]);
        send_video_frm(sess, &f);
        const std::vector<Bytes> pkts = take_packets();
        ASSERT_EQ(pkts.size(), c.payloads.size());
        // The 90 kHz clock counted from milliseconds: 123456 us is cut to 123 ms. Unsigned
        // arithmetic wraps modulo 2^32, as the 32-bit timestamp field does.
        const uint32_t ts = 90u * (1700000000u * 1000u + 123u);
        for (size_t i = 0; i < pkts.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes &p = pkts[i];
            // Four bytes of interleaved header, twelve of RTP header and at least one of payload,
            // so the reads below stay in bounds.
            ASSERT_GE(p.size(), 17u);
            EXPECT_EQ(p[0], '$');
            EXPECT_EQ(p[1], 0);
            // The length field leaves out its own four-byte prefix: a payload of 1424 gives 1436
            // in a packet of 1440 bytes.
            EXPECT_EQ((size_t)(p[2] << 8 | p[3]), p.size() - 4);
            const uint8_t *rtp = p.data() + 4;
            EXPECT_EQ(rtp[0], 0x80);
            EXPECT_EQ(rtp[1] & 0x7f, 98);
            EXPECT_EQ((rtp[1] & 0x80) != 0, i + 1 == pkts.size()) << "marker only on the frame's last packet";
            EXPECT_EQ((uint16_t)(rtp[2] << 8 | rtp[3]), (uint16_t)(seq0 + i));
            EXPECT_EQ((uint32_t)(rtp[4] << 24 | rtp[5] << 16 | rtp[6] << 8 | rtp[7]), ts);
            EXPECT_EQ(p.size() - 4 - 12, c.payloads[i]);
            const uint8_t *pl = rtp + 12;
            if (c.fu_flags[i] == 0) {
                EXPECT_EQ(pl[0], 0x65);
            } else {
                EXPECT_EQ(pl[0], 0x60 | 28);  // F and NRI of the unit, type 28
                // Type 5 comes from the low bits of 0x65. A first fragment therefore carries 0x85,
                // a middle one 0x05 and the last 0x45.
                const uint8_t want = (uint8_t)(5 | (c.fu_flags[i] == 'S' ? 0x80 : 0) | (c.fu_flags[i] == 'E' ? 0x40 : 0));
                EXPECT_EQ(pl[1], want);
            }
        }
    }
}

TEST_F(RtpTest, UdpPacketsHaveNoInterleavedHeader) {
    sess->intlvd_mode = 0;
    const Bytes frame = nal(0x41, 50);
    stream_frame f;
    memset(&f, 0, sizeof f);
    f.len = (uint32_t)frame.size();
    f.data = frame.data();
    send_video_frm(sess, &f);
    const std::vector<Bytes> pkts = take_packets();
    ASSERT_EQ(pkts.size(), 1u);
    EXPECT_EQ(pkts[0].size(), 12u + 50u);
    EXPECT_EQ(pkts[0][0], 0x80);
    EXPECT_EQ(pkts[0][12], 0x41);
}

// find_nalu_start returns the header byte behind the start code, and get_nalu_len counts up to the
// next start code or the end. Searching again from a unit's header byte therefore yields the next
// unit: offsets 4, 10 and 16, then null.
TEST(NalScan, StartCodesOfThreeAndFourBytes) {
    const Bytes b = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9};
    const uint8_t *end = b.data() + b.size();
    const uint8_t *first = find_nalu_start(b.data(), end);
    ASSERT_EQ(first, b.data() + 4);
    EXPECT_EQ(get_nalu_len(first, end), 3u);
    const uint8_t *second = find_nalu_start(first, end);
    ASSERT_EQ(second, b.data() + 10);
    EXPECT_EQ(get_nalu_len(second, end), 2u);  // the zero before 00 00 01 belongs to the start code
    const uint8_t *third = find_nalu_start(second, end);
    ASSERT_EQ(third, b.data() + 16);
    EXPECT_EQ(get_nalu_len(third, end), 2u);
    EXPECT_EQ(find_nalu_start(third, end), nullptr);
}

// The value returned by prefetch_frm tells the outcomes apart: 1000 when the callback has no
// frame, 20000 after a P- or I-frame, 5000 after another record type, 15000 while throttled and -1
// when not playing.
TEST_F(RtpTest, FetchWaitsForTheFirstIFrameAndBacksOffWhenCongested) {
    g_srv_mgr.stream_cb = stub_cb;
    ASSERT_EQ(rtp_take_reader(sess, 0), 0);
    sess->play_state = PLAY_STATE_PLAYING;
    const Bytes p = nal(0x41, 30), i = nal(0x65, 30);
    stream_frame fp;
    memset(&fp, 0, sizeof fp);
    fp.frame_type = 2;
    fp.len = (uint32_t)p.size();
    fp.data = p.data();
    stream_frame fi = fp;
    fi.frame_type = 1;
    fi.data = i.data();
    stream_frame fsps = fp;
    fsps.frame_type = 7;

    EXPECT_EQ(prefetch_frm(sess), 1000);  // nothing yet
    g_stub_frames = {fp, fsps, fi, fp};
    EXPECT_EQ(prefetch_frm(sess), 20000);
    EXPECT_EQ(sess->send_queue_len, 0u) << "a P-frame before any I-frame is skipped";
    EXPECT_EQ(prefetch_frm(sess), 5000);  // parameter-set record: passed over
    EXPECT_EQ(prefetch_frm(sess), 20000);
    EXPECT_EQ(sess->send_queue_len, 1u);
    EXPECT_EQ(prefetch_frm(sess), 20000);
    EXPECT_EQ(sess->send_queue_len, 2u);

    // A full queue: throttled until the queue is down to 10.
    while (!send_queue_full(sess)) {
        add_send_buf(sess, create_send_buf(SEND_BUF_RTP0, RTP_SEND_BUF_SIZE));
    }
    // This one frame has to survive both throttled calls: the last fetch returns 20000 only if it
    // is still there, and would return 1000 otherwise.
    g_stub_frames = {fp};
    EXPECT_EQ(prefetch_frm(sess), 15000);
    take_packets();
    // Eleven tiny buffers do not fill the queue, so a result of 15000 shows that the throttle is
    // remembered from the earlier full queue. No fetch may run while the queue is empty in
    // between, or it would lift the throttle.
    for (int k = 0; k < 11; ++k) {
        add_send_buf(sess, create_send_buf(SEND_BUF_RTP0, 16));
    }
    EXPECT_EQ(prefetch_frm(sess), 15000) << "still 11 queued";
    take_packets();
    EXPECT_EQ(prefetch_frm(sess), 20000);

    sess->play_state = PLAY_STATE_READY;
    EXPECT_EQ(prefetch_frm(sess), -1);
}

uint64_t g_fake_now;
uint64_t fake_now() { return g_fake_now; }

// A viewer that stops reading: its queue fills and stays full, and the session ends once it has been full
// for the queue time-out, counted afresh whenever the viewer takes something.
TEST_F(RtpTest, AQueueThatStaysFullEndsTheSession) {
    // Fake time in microseconds. The queue is full at 1.0 s and passes the check at 2.9 s, when a
    // packet is taken and replaced. At 4.8 s it has been full again for 1.9 s, and at 5.0 s for
    // 2.1 s, past the limit of 2 s.
    g_fake_now = 1000000;
    rtsp_task_set_clock(fake_now);
    rtsp_limits lim = kRtspDefaultLimits;
    lim.queue_timeout_us = 2000000;
    rtsp_set_limits(&lim);
    sess->request_seen = 1;
    sess->play_state = PLAY_STATE_PLAYING;  // over its own connection: only the queue tells
    while (!send_queue_full(sess)) {
        add_send_buf(sess, create_send_buf(SEND_BUF_RTP0, RTP_SEND_BUF_SIZE));
    }
    EXPECT_LE(sess->queue_bytes, lim.queue_bytes + 2 * RTP_SEND_BUF_SIZE);
    g_fake_now += 1900000;
    EXPECT_GT(watch_rtsp_sess(sess), 0);
    destroy_send_buf(pop_send_buf(sess));  // the viewer took a packet: room again
    add_send_buf(sess, create_send_buf(SEND_BUF_RTP0, RTP_SEND_BUF_SIZE));
    g_fake_now += 1900000;
    EXPECT_GT(watch_rtsp_sess(sess), 0);
    ASSERT_TRUE(sess_in_list(sess));
    g_fake_now += 200000;
    // The session may be gone after this call, so the test asks the list about the pointer and
    // does not read through it.
    watch_rtsp_sess(sess);
    EXPECT_FALSE(sess_in_list(sess));
    // The clock hook is global; left in place, later tests would run on g_fake_now.
    rtsp_task_set_clock(nullptr);
}

TEST_F(RtpTest, SendBudgetIsSharedPerHalfSecond) {
    // The window is wall-clock time: a run that a loaded host stalls past it starts a new window, so it is
    // tried again; one that fits is judged.
    for (int attempt = 0; attempt < 20; ++attempt) {
        rtp_reset_send_rate();
        const auto start = std::chrono::steady_clock::now();
        const bool opening = check_send_rate();  // starts the window
        add_send_bytes(1573887);
        usleep(2000);
        // Reaching the budget exactly still passes; the single byte added next tips it over.
        const bool atBudget = check_send_rate();
        add_send_bytes(1);
        const bool beyond = check_send_rate();
        // Results are judged only if the whole try took under 400 ms, which leaves 100 ms of
        // margin before the window ends.
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) {
            EXPECT_FALSE(opening);
            EXPECT_FALSE(atBudget);
            EXPECT_TRUE(beyond);
            return;
        }
    }
    FAIL() << "no try fitted into the half-second window";
}

TEST_F(RtpTest, ShortSendsKeepTheRestForTheNextReadiness) {
    sess->intlvd_mode = 0;
    int small = 4096;
    // A small socket buffer keeps the 300,000 bytes from leaving in one send, so the rest has to
    // go out over several rounds.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    send_buf *b = create_send_buf(SEND_BUF_RTSP, 300000);
    for (uint32_t k = 0; k < b->len; ++k) {
        // The pattern repeats only every 256 bytes, so a lost or repeated stretch shows up unless
        // its length is a multiple of 256.
        b->data[k] = (uint8_t)(k * 7);
    }
    // Copied before queueing, because the buffer belongs to the queue from then on.
    const Bytes sent(b->data, b->data + b->len);
    add_send_buf(sess, b);

    Bytes got;
    int rounds = 0;
    // The cap on rounds turns a stalled transfer into a failed comparison instead of an endless
    // loop.
    while (got.size() < sent.size() && rounds++ < 10000) {
        ASSERT_EQ(consume_send_buf(sess, SEND_BUF_RTSP), 0);  // short or refused sends are no failure
        uint8_t buf[65536];
        ssize_t n;
        // Draining the peer makes room for the next round's send.
        while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            got.insert(got.end(), buf, buf + n);
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(sess->send_queue_len, 0u);
    EXPECT_TRUE(list_empty(&sess->send_queue));
}

TEST_F(RtpTest, RefusedSendKeepsTheBufferWhole) {
    sess->intlvd_mode = 0;
    // Fill the socket until it refuses.
    Bytes junk(65536, 1);
    while (send(sv[0], junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
    }
    send_buf *b = create_send_buf(SEND_BUF_RTSP, 100);
    add_send_buf(sess, b);
    EXPECT_EQ(consume_send_buf(sess, SEND_BUF_RTSP), 0);
    EXPECT_EQ(sess->send_queue_len, 1u);
    // The buffer is still queued, so it can be read here. With nothing counted as sent, a later
    // try starts from its first byte.
    EXPECT_EQ(b->sent, 0u);
    // A broken connection is a failure: the caller destroys the session.
    close(sv[1]);
    sv[1] = -1;
    EXPECT_EQ(consume_send_buf(sess, SEND_BUF_RTSP), -1);
    // TearDown closes sv[1] without a check, so it gets a descriptor of its own here.
    sv[1] = open("/dev/null", O_RDONLY);
}

}  // namespace
