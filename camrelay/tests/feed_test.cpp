/*
 * Drives the feed path and the service switch of the camera relay inside one process, with device
 * files redirected to a temporary root. The feed tests push whole encoder frames in through
 * rtsp_feed_frame and read back what reached the ring buffer, either as record headers or through
 * the stream callback. The switch tests first check the reading of /etc/PLAINCODE alone, then run
 * the real service thread and watch it open and close its port as that file changes. Server state,
 * service options and descriptor limits are process-wide, so each test resets what it depends on
 * and puts back the options or limits it changes.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "RingBuffLib.h"
#include "rtspServer.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expected values are written as {type, len, frame_no}. The length includes the four-byte start
// code, so nal(0x65, 200) shows up as 204.
struct Record {
    int type;
    uint32_t len;
    uint32_t frame_no;
    bool operator==(const Record &o) const {
        return std::tie(type, len, frame_no) == std::tie(o.type, o.len, o.frame_no);
    }
};

// Lets gtest print a differing record in readable form when two vectors do not match.
std::ostream &operator<<(std::ostream &os, const Record &r) {
    return os << "{type " << r.type << ", len " << r.len << ", no " << r.frame_no << "}";
}

class FeedTest : public ::testing::Test {
protected:
    // The .keep file creates /tmp in the temporary root, where rtspsrv_init puts its video flag.
    // The started flag is raised by hand because no service thread runs here and rtsp_feed_frame
    // drops frames while it is 0. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        reset_camrelay_state();
        root.write("/tmp/.keep", "");
        ASSERT_EQ(rtspsrv_init(), 0);
        g_rtspStarted = 1;
        memset(&pos, 0, sizeof pos);
        Rbuffer_getLatestPos(0, 0, &pos);  // before any write: reads from the first record on
    }
    // Runs before the member root is destroyed, so the state is reset while the temporary folder
    // still exists.
    void TearDown() override { reset_camrelay_state(); }

    // Reads on from pos until no record is left, so pos ends behind the last one and a second call
    // returns only what was written in between.
    std::vector<Record> records() {
        std::vector<Record> out;
        while (Adjust_get_frame_pos(0, 0, 0, &pos) > 0) {
            rb_frame_head h;
            // Copied out instead of cast, since nothing here guarantees that the position in the
            // byte buffer is aligned for the struct.
            memcpy(&h, pos.p_data + pos.data_start, sizeof h);
            out.push_back({h.frame_type, h.frame_len, h.frame_no});
        }
        return out;
    }

    TempDeviceRoot root;
    rb_read_pos pos;
};

TEST_F(FeedTest, SetUpWritesTheVideoFlag) { EXPECT_EQ(root.read("/tmp/video"), "video=1\n"); }

// Each element of frames goes in with one rtsp_feed_frame call; expected lists the records of all
// those calls together, in order.
struct SplitCase {
    const char *name;
    std::vector<Bytes> frames;
    std::vector<Record> expected;
};

// Numbers count the units found, not the records stored. In the first case the second frame
// repeats SPS and PPS, which use up 4 and 5 without being written, so the P slice becomes {2, 104,
// 6}. An IDR has type 5 while no SPS has been seen and type 1 afterwards.
TEST_F(FeedTest, SplitterTypesAndCutsUnits) {
    const Bytes sps = test_sps(0x11), sps_other = test_sps(0x22), pps = test_pps();
    const Bytes idr = nal(0x65, 200), p = nal(0x41, 100);
    const std::vector<SplitCase> cases = {
        {"encoder frames", {concat({sps, pps, idr}), concat({sps, pps, p})}, {{7, 11, 1}, {8, 8, 2}, {1, 204, 3}, {2, 104, 6}}},
        {"IDR before any SPS", {idr, concat({sps, pps, idr})}, {{5, 204, 1}, {7, 11, 2}, {8, 8, 3}, {1, 204, 4}}},
        {"SEI or delimiter first: whole frame passed over", {concat({nal(0x06, 20), sps, pps, idr}), concat({nal(0x09, 2), p})}, {}},
        {"same-length SPS with other content replaces the cache",
         {concat({sps, pps, idr}), concat({sps_other, pps, p})},
         {{7, 11, 1}, {8, 8, 2}, {1, 204, 3}, {7, 11, 4}, {2, 104, 6}}},
        {"3-byte start codes are not recognised", {Bytes{0, 0, 1, 0x65, 1, 2, 3}}, {}},
        {"a start code without its header byte does not count", {Bytes{9, 9, 0, 0, 0, 1}}, {}},
    };
    // Every case starts from a full reset, because the frame numbers and the cached parameter sets
    // would otherwise carry over; the expected numbers begin at 1 each time.
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_camrelay_state();
        ASSERT_EQ(rtspsrv_init(), 0);
        g_rtspStarted = 1;
        memset(&pos, 0, sizeof pos);
        Rbuffer_getLatestPos(0, 0, &pos);
        for (const Bytes &f : c.frames) {
            rtsp_feed_frame(f.data(), (uint32_t)f.size());
        }
        EXPECT_EQ(records(), c.expected);
    }
    // The last case of the cache: the newer SPS is what DESCRIBE gets.
    reset_camrelay_state();
    ASSERT_EQ(rtspsrv_init(), 0);
    g_rtspStarted = 1;
    // Both temporaries live until the end of the full expression, so the pointer stays valid for
    // the whole call.
    rtsp_feed_frame(concat({sps, pps, idr}).data(), (uint32_t)concat({sps, pps, idr}).size());
    const Bytes second = concat({sps_other, pps, p});
    rtsp_feed_frame(second.data(), (uint32_t)second.size());
    uint8_t s[RTSP_PARAM_SET_MAX], q[RTSP_PARAM_SET_MAX];
    int sl = 0, ql = 0;
    rtsp_get_param_sets(s, &sl, q, &ql);
    // The cache holds the sets without their start code, hence the four bytes skipped in the
    // expected value.
    EXPECT_EQ(Bytes(s, s + sl), Bytes(sps_other.begin() + 4, sps_other.end()));
    EXPECT_EQ(Bytes(q, q + ql), Bytes(pps.begin() + 4, pps.end()));
}

TEST_F(FeedTest, FramesAreNotFedWhileTheServiceIsOff) {
    const Bytes f = concat({test_sps(), test_pps(), nal(0x65, 50)});
    g_rtspStarted = 0;
    rtsp_feed_frame(f.data(), (uint32_t)f.size());
    EXPECT_TRUE(records().empty());
    g_rtspStarted = 1;
    // The started flag is 1 again at this point, so it is the absent ring buffer alone that stops
    // the next feed.
    Rbuffer_destroy();
    rtsp_feed_frame(f.data(), (uint32_t)f.size());  // no ring buffer: nothing, no crash
    EXPECT_FALSE(Rbuffer_isReady());
}

// The second argument chooses the place: 1 moves reader 3 to the newest frame, here the 44-byte
// slice b and not the older IDR; 0 goes on from where the reader stands and gives -1 when nothing
// newer has come.
TEST_F(FeedTest, StreamCallbackPlacesANewReaderAtTheNewestFrame) {
    stream_frame frm;
    memset(&frm, 0, sizeof frm);
    EXPECT_EQ(rtsp_GetStream_CallBack(3, 1, &frm), -1);  // nothing written yet
    const Bytes a = concat({test_sps(), test_pps(), nal(0x65, 300)});
    const Bytes b = nal(0x41, 40);
    rtsp_feed_frame(a.data(), (uint32_t)a.size());
    rtsp_feed_frame(b.data(), (uint32_t)b.size());
    ASSERT_EQ(rtsp_GetStream_CallBack(3, 1, &frm), 0);
    EXPECT_EQ(frm.frame_type, 2u);
    EXPECT_EQ(frm.len, 44u);
    EXPECT_EQ(Bytes(frm.data, frm.data + frm.len), b);
    EXPECT_EQ(rtsp_GetStream_CallBack(3, 0, &frm), -1);
    rtsp_feed_frame(a.data(), (uint32_t)a.size());  // parameter sets unchanged: only the slice is added
    ASSERT_EQ(rtsp_GetStream_CallBack(3, 0, &frm), 0);
    EXPECT_EQ(frm.frame_type, 1u);
    EXPECT_EQ(frm.len, 304u);
    EXPECT_EQ(rtsp_GetStream_CallBack(99, 0, &frm), -1);
}

// A missing file means off, but one that is there and cannot be read gives SWITCH_UNKNOWN, so
// callers can tell the two apart. In the 1024-byte case the filler and its newline put the key at
// offset 1101.
TEST(CameraSwitch, TheLineMustStandWhole) {
    TempDeviceRoot root;
    const std::string filler(1100, 'x');
    const struct {
        const char *name;
        std::string content;  // "-" for no file, "/" for a folder in its place
        camera_switch state;
    } cases[] = {
        {"no file", "-", SWITCH_OFF},
        {"empty", "", SWITCH_OFF},
        {"alone", "CameraState=ON\n", SWITCH_ON},
        {"after the code", "PlainCode=1234\nCameraState=ON\n", SWITCH_ON},
        {"last line without newline", "PlainCode=1\nCameraState=ON", SWITCH_ON},
        {"CR LF", "CameraState=ON\r\n", SWITCH_ON},
        {"off", "PlainCode=\nCameraState=OFF\n", SWITCH_OFF},
        {"prefixed key", "XCameraState=ON\n", SWITCH_OFF},
        {"longer value", "CameraState=ONLY\n", SWITCH_OFF},
        {"inside a comment", "# CameraState=ON\n", SWITCH_OFF},
        {"beyond 1024 bytes", filler + "\nCameraState=ON\n", SWITCH_OFF},
        {"there but unreadable", "/", SWITCH_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that "no file" really finds none.
        root.remove("/etc/PLAINCODE");
        if (c.content == "/") {
            // Creates a folder named PLAINCODE. Reading a folder as a file fails even for root,
            // which taking away permission bits would not achieve.
            root.write("/etc/PLAINCODE/.keep", "");
        } else if (c.content != "-") {
            root.write("/etc/PLAINCODE", c.content);
        }
        EXPECT_EQ(camera_switch_read(), c.state);
    }
}

// True only if something listens on the loopback port. The probe closes its connection at once, so
// the server sees a client that comes and goes without a request.
bool can_connect(uint16_t port) {
    int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(sd, (struct sockaddr *)&a, sizeof a) == 0;
    close(sd);
    return ok;
}

// Checks every 10 ms and once more after the last sleep. Only the sleeps count towards the limit,
// so a slow condition makes the wait longer; the condition may run many times and must bear that.
bool eventually(const std::function<bool()> &what, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (what()) {
            return true;
        }
        usleep(10000);
    }
    return what();
}

TEST(ServiceSwitch, FollowsThePlainCodeLine) {
    reset_camrelay_state();
    TempDeviceRoot root;
    root.write("/tmp/.keep", "");
    const uint16_t port = free_loopback_port();
    const rtsp_service_options opt = {port, 50, 10};
    rtsp_service_set_options(&opt);
    // Taken before the start, so the wait below counts only readings made from here on.
    const uint32_t reads = rtsp_service_switch_reads();
    ASSERT_EQ(rtsp_service_start(), 0);

    // Two readings of the switch: the first, read off, has been acted on.
    ASSERT_TRUE(eventually([reads] { return rtsp_service_switch_reads() >= reads + 2; }, 15000));
    EXPECT_FALSE(can_connect(port));
    EXPECT_FALSE(Rbuffer_isReady());

    root.write("/etc/PLAINCODE", "PlainCode=\nCameraState=ON\n");
    ASSERT_TRUE(eventually([] { return g_rtspStarted.load() == 1; }, 15000));
    // Checked without waiting: by the time g_rtspStarted is 1, the port must already be listening
    // and the video flag written.
    EXPECT_TRUE(can_connect(port));
    EXPECT_EQ(root.read("/tmp/video"), "video=1\n");
    const Bytes f = concat({test_sps(), test_pps(), nal(0x65, 50)});
    rtsp_feed_frame(f.data(), (uint32_t)f.size());

    root.write("/etc/PLAINCODE", "PlainCode=\nCameraState=OFF\n");
    ASSERT_TRUE(eventually([&] { return !can_connect(port); }, 15000));
    EXPECT_TRUE(eventually([] { return !Rbuffer_isReady(); }, 15000));
    // Also read without waiting, so the flag has to drop no later than the ring buffer goes.
    EXPECT_EQ(g_rtspStarted.load(), 0);

    // On again: the same port is bound again and the parameter sets are kept.
    root.remove("/tmp/video");
    // The video flag was just deleted, so finding it again proves that the initialisation ran a
    // second time.
    root.write("/etc/PLAINCODE", "CameraState=ON\n");
    ASSERT_TRUE(eventually([] { return g_rtspStarted.load() == 1; }, 15000));
    EXPECT_TRUE(can_connect(port));
    EXPECT_EQ(root.read("/tmp/video"), "video=1\n");
    uint8_t s[RTSP_PARAM_SET_MAX], q[RTSP_PARAM_SET_MAX];
    int sl = 0, ql = 0;
    rtsp_get_param_sets(s, &sl, q, &ql);
    // No frame has been fed since the restart, so these are the sets from before the switch-off:
    // 11 and 8 bytes less the start code.
    EXPECT_EQ(sl, 7);
    EXPECT_EQ(ql, 4);

    // The checks that follow do not wait, so the stop must return only after port and ring buffer
    // are gone.
    rtsp_service_stop();
    EXPECT_FALSE(can_connect(port));
    EXPECT_FALSE(Rbuffer_isReady());
    const rtsp_service_options defaults = {RTSP_DEFAULT_PORT, 2000, 500};
    rtsp_service_set_options(&defaults);
}

// With every descriptor taken (a flood of connections did it once), the switch file cannot be opened. That
// says nothing about the switch: the service stays on.
TEST(ServiceSwitch, ASwitchFileThatCannotBeOpenedKeepsTheServiceOn) {
    reset_camrelay_state();
    TempDeviceRoot root;
    root.write("/tmp/.keep", "");
    root.write("/etc/PLAINCODE", "CameraState=ON\n");
    const rtsp_service_options opt = {free_loopback_port(), 20, 10};
    rtsp_service_set_options(&opt);
    ASSERT_EQ(rtsp_service_start(), 0);
    // The service has to be up before the descriptors run out, since opening its sockets needs
    // some itself.
    ASSERT_TRUE(eventually([] { return g_rtspStarted.load() == 1; }, 15000));

    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    const struct rlimit saved = lim;
    // Only the soft limit is lowered, to 1024 at most, which keeps the filling loop short and lets
    // the old value be set again.
    lim.rlim_cur = lim.rlim_cur < 1024 ? lim.rlim_cur : 1024;
    setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> taken;
    for (int fd; (fd = eventfd(0, EFD_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    // Saved at once, because later calls may overwrite errno. EMFILE shows that the per-process
    // limit ended the loop and not some other failure.
    const int why = errno;
    const uint32_t reads = rtsp_service_switch_reads();
    // The outcome is kept in variables and judged only after the descriptors are closed and the
    // limit is restored; a failing ASSERT here would return early and leave later tests without
    // descriptors.
    const bool read = eventually([reads] { return rtsp_service_switch_reads() >= reads + 10; }, 15000);
    const bool stayed = g_rtspStarted.load() == 1;
    for (int fd : taken) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(why, EMFILE);
    EXPECT_TRUE(read) << "ten readings of the switch";
    EXPECT_TRUE(stayed);

    rtsp_service_stop();
    const rtsp_service_options defaults = {RTSP_DEFAULT_PORT, 2000, 500};
    rtsp_service_set_options(&defaults);
}

}  // namespace
