// Camera capture against the fake camera: format choice, granted sizes, MJPEG to H.264 into the shared area,
// H.264 passed through, buffers that are skipped rather than reopened, stalls, and the capture thread.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "camdev.h"
#include "camsupport.h"
#include "encode.h"
#include "jpeg_to_yuv.h"
#include "tempdevroot.h"
#include "testsupport.h"
#include "uvc_stream.h"

namespace {

const char kFake[] = "fakecam:injected";

struct CaptureFixture : ::testing::Test {
    void SetUp() override {
        root.write("/tmp/.keep", "");
        memset(&vd, 0, sizeof vd);
        vd.fd = -1;
        uvc_set_select_timeouts(300, 100);
    }
    void TearDown() override {
        release_v4l2(&vd);
        decode_jpeg_release();
        encode_release();
        if (vd.share.ctx != nullptr) {
            memfd_uninit(vd.share.ctx);
            free(vd.share.ctx);
        }
        fakecam_set_config(nullptr);
        fakecam_set_frames(nullptr, nullptr, 0);
        uvc_set_select_timeouts(5000, 500);
    }
    static void configure(const char *formats, int stall_after = 0, uint32_t grant_w = 0,
                          uint32_t grant_h = 0, uint32_t buffer_size = 0) {
        fakecam_config c;
        memset(&c, 0, sizeof c);
        c.formats = formats;
        c.stall_after = stall_after;
        c.grant_width = grant_w;
        c.grant_height = grant_h;
        c.buffer_size = buffer_size;
        fakecam_set_config(&c);
    }
    static void play(const std::vector<Bytes> &frames) {
        std::vector<const uint8_t *> ptrs;
        std::vector<uint32_t> lens;
        for (const Bytes &f : frames) {
            ptrs.push_back(f.data());
            lens.push_back((uint32_t)f.size());
        }
        fakecam_set_frames(ptrs.data(), lens.data(), (int)frames.size());
    }
    // Grabs n times; every grab must succeed. Returns how many frames were published meanwhile.
    int grab_all(int n, const ShareReader &reader) {
        int published = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t before = reader.word(SHARE_OFF_READY);
            EXPECT_EQ(uvcGrab(&vd), 0) << "grab " << i;
            published += reader.word(SHARE_OFF_READY) != before ? 1 : 0;
        }
        return published;
    }
    TempDeviceRoot root;
    VideoIn vd;
};

TEST_F(CaptureFixture, MjpegCameraIsEncodedAndPublishedWhateverModeWasAsked) {
    configure("YUYV 4:2:2|Motion-JPEG");
    play({make_jpeg(160, 120, 3, 80, 160), make_jpeg(160, 120, 3, 100, 140)});
    ASSERT_EQ(init_videoIn(&vd, kFake, 160, 120, 50, V4L2_PIX_FMT_H264, 0, IO_METHOD_MMAP), 0);
    EXPECT_EQ(vd.formatIn, (uint32_t)V4L2_PIX_FMT_MJPEG);
    EXPECT_EQ(vd.framesizeIn, 160u * 120u * 2u);
    ASSERT_NE(decode_jpeg, nullptr);
    ASSERT_NE(encode_param, nullptr);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.word(SHARE_OFF_WIDTH), 160u);
    EXPECT_EQ(reader.word(SHARE_OFF_HEIGHT), 120u);
    EXPECT_EQ(reader.word(SHARE_OFF_FPS), 50u);
    EXPECT_EQ(grab_all(6, reader), 6);
    EXPECT_EQ(vd.framecount, 6);
    const Bytes f = reader.ready_frame();
    const std::vector<int> types = nal_types(f.data(), f.size());
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(types[1], 8);
    EXPECT_EQ(types.back(), 1);
}

TEST_F(CaptureFixture, H264CameraListedFirstIsPublishedAsDelivered) {
    configure("H.264|Motion-JPEG", 0, 0, 0, 256 * 1024);
    const Bytes au = concat({test_sps(), test_pps(), nal(0x65, 700)});
    const Bytes p_frame = nal(0x41, 300);
    const Bytes too_big = concat({nal(0x41, 160 * 120 * 2 + 100)});  // over framesizeIn: dropped, not cut
    play({au, p_frame, too_big});
    ASSERT_EQ(init_videoIn(&vd, kFake, 160, 120, 50, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    EXPECT_EQ(vd.formatIn, (uint32_t)V4L2_PIX_FMT_H264);
    EXPECT_EQ(decode_jpeg, nullptr) << "no decoder for an H.264 camera";
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(grab_all(1, reader), 1);
    EXPECT_EQ(reader.ready_frame(), au);
    EXPECT_EQ(grab_all(1, reader), 1);
    EXPECT_EQ(reader.ready_frame(), p_frame);
    EXPECT_EQ(grab_all(1, reader), 0);
    EXPECT_EQ(reader.ready_frame(), p_frame);
    EXPECT_EQ(grab_all(3, reader), 2) << "the buffer of the dropped frame went back to the camera";
}

TEST_F(CaptureFixture, TheGrantedSizeIsUsedEverywhere) {
    configure(nullptr, 0, 160, 120);
    play({make_jpeg(160, 120, 3)});
    ASSERT_EQ(init_videoIn(&vd, kFake, 320, 240, 50, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    EXPECT_EQ(vd.width, 160);
    EXPECT_EQ(vd.height, 120);
    EXPECT_EQ(vd.framesizeIn, 160u * 120u * 2u);
    EXPECT_EQ(decode_jpeg->cfg_width, 160);
    EXPECT_EQ(encode_param->out_width, 160);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.word(SHARE_OFF_WIDTH), 160u);
    EXPECT_EQ(reader.word(SHARE_OFF_HEIGHT), 120u);
    EXPECT_EQ(grab_all(2, reader), 2);
}

TEST_F(CaptureFixture, BadBuffersAreSkippedAndRequeuedWithoutReopening) {
    const int w = 160, h = 120;
    const Bytes good = make_jpeg(w, h, 3);
    Bytes corrupt = good;
    memset(corrupt.data() + 2, 0x00, 60);  // headers wiped
    Bytes oversize = good;
    oversize.resize((size_t)w * h * 2 + 1, 0);  // more than framesizeIn
    configure(nullptr, 0, 0, 0, 128 * 1024);
    play({good, Bytes(), Bytes(20, 0xff), corrupt, make_jpeg(w * 2, h, 3), oversize, good});
    ASSERT_EQ(init_videoIn(&vd, kFake, w, h, 100, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    const int opens = fakecam_open_count();
    // Two rounds through the list: far more bad buffers than the camera has, so any that was not given back
    // would stall the capture.
    EXPECT_EQ(grab_all(14, reader), 4);
    EXPECT_EQ(fakecam_open_count(), opens);
    EXPECT_EQ(vd.framecount, 10) << "buffers of 32 bytes or fewer are empty and not counted";
}

TEST_F(CaptureFixture, ACameraThatStopsDeliveringIsReopened) {
    configure(nullptr, 2);
    play({make_jpeg(160, 120, 3)});
    ASSERT_EQ(init_videoIn(&vd, kFake, 160, 120, 50, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(grab_all(2, reader), 2);
    uvc_set_select_timeouts(50, 50);
    EXPECT_EQ(uvcGrab(&vd), -1) << "two waits in vain";
    const int opens = fakecam_open_count();
    EXPECT_EQ(re_init_v4l2(&vd), 0);
    EXPECT_EQ(fakecam_open_count(), opens + 1);
    EXPECT_EQ(grab_all(2, reader), 2) << "the same decoder, encoder and area go on";
}

TEST_F(CaptureFixture, TheCaptureThreadLeavesOnStopBeforeTheCameraIsReleased) {
    play({make_jpeg(160, 120, 3)});
    ASSERT_EQ(init_videoIn(&vd, kFake, 160, 120, 100, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    videoIn = &vd;
    stop = 0;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, cam_thread, nullptr), 0);
    EXPECT_TRUE(reader.wait_frames(5, 3000));
    stop = 1;
    pthread_join(t, nullptr);
    videoIn = nullptr;
    const int frames = vd.framecount;
    release_v4l2(&vd);
    EXPECT_EQ(vd.fd, -1);
    EXPECT_EQ(vd.framecount, frames);
    EXPECT_GE(frames, 5);
}

// Threads of this process now.
int thread_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// The threads the process had before any test ran: one, or two under an emulator that runs a thread of its
// own beside the program's from the start (qemu-arm's).
const int kThreadsAtStart = thread_count();

// Runs fn in a child process and gives its exit status (-1 when it did not exit normally in 30 s). Forked
// only from a process that started no thread of its own: a child of a threaded one inherits every lock another
// thread held at that moment (the allocator's, the sanitizer's, the log's), and its exit may then wait on them
// for ever.
template <typename Fn>
int exit_status_of(Fn fn) {
    if (thread_count() != kThreadsAtStart) {
        ADD_FAILURE() << "forking a process with " << thread_count() << " threads";
        return -1;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(99);  // fn was expected to end the process
    }
    int status = 0;
    for (int waited_ms = 0; pid > 0 && waited_ms < 30000; waited_ms += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return -1;
}

TEST_F(CaptureFixture, DevicesThatCannotBeOpenedEndTheProcessWithStatusOne) {
    // /dev/video1 exists: opening the path cut to 11 characters would find it instead of /dev/video10.
    root.write("/dev/video1", "");
    EXPECT_EQ(exit_status_of([this] {
                  init_videoIn(&vd, "/dev/video10", 640, 480, 25, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP);
              }),
              1);

    // The camera is gone when it is set up again. The set-up starts the shared area's thread, so all of it
    // happens in the child.
    play({make_jpeg(160, 120, 3)});
    EXPECT_EQ(exit_status_of([this] {
                  if (init_videoIn(&vd, kFake, 160, 120, 50, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP) != 0) {
                      _exit(98);
                  }
                  free(vd.videodevice);
                  vd.videodevice = strdup("/dev/video10");
                  re_init_v4l2(&vd);
              }),
              1);

    ASSERT_EQ(init_videoIn(&vd, kFake, 160, 120, 50, V4L2_PIX_FMT_MJPEG, 0, IO_METHOD_MMAP), 0);
    EXPECT_STREQ(vd.devname, "fakecam:inj");
}

}  // namespace
