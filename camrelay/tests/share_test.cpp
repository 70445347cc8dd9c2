// The shared frame area: header, alternating slots, the order readers rely on, and frames that do not fit.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "camsupport.h"
#include "tempdevroot.h"
#include "videoShare.h"

namespace {

// The handle starts with null pointers, so a test that makes no area leaves TearDown nothing to
// release.
struct ShareFixture : ::testing::Test {
    void SetUp() override { root.write("/tmp/.keep", ""); }
    void TearDown() override {
        // The context is handed to memfd_uninit before free, which gives up the memory that call
        // works on.
        if (handle.ctx != nullptr) {
            memfd_uninit(handle.ctx);
            free(handle.ctx);
        }
    }
    int create(uint32_t size = SHARE_AREA_SIZE) {
        ShareFileParam p;
        memset(&p, 0, sizeof p);
        p.width = 640;
        p.height = 480;
        p.fps = 25;
        memcpy(p.codec, "h264", 4);
        p.size = size;
        return creatShareFile(&p, &handle);
    }
    // Builds len bytes of fill and, from five bytes on, overwrites the front with a start code and
    // 0x65, the header of an IDR unit. At length 5 that prefix is the whole frame, so the fill
    // shows nowhere; a shorter frame stays plain fill.
    static Bytes frame(uint32_t len, uint8_t fill) {
        Bytes f(len, fill);
        if (len >= 5) {
            f[0] = f[1] = f[2] = 0;
            f[3] = 1;
            f[4] = 0x65;
        }
        return f;
    }
    TempDeviceRoot root;
    ShareHandle handle{nullptr, nullptr};
};

TEST_F(ShareFixture, ReaderSeesHeaderAndAlternatingSlotsThroughTheSocket) {
    ASSERT_EQ(create(), 0);
    EXPECT_TRUE(root.exists("/tmp/h264_sock"));
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    ASSERT_EQ(reader.size(), SHARE_AREA_SIZE);
    const uint32_t expect_header[8] = {32, 640, 480, 25, 32, 32, 32, 32};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(reader.word(i * 4), expect_header[i]) << "word " << i;
    }
    // The word at a slot's own offset is the length of the frame in it, so zero at 32 means that
    // slot is still empty.
    EXPECT_EQ(reader.word(32), 0u) << "no frame yet";

    // The slots take turns, starting with SHARE_SLOT_B, so the fourth frame lands on the second
    // one at 32. Its 5 bytes after 2000 show that the length is the new frame's and not left over.
    const struct {
        uint32_t len;
        uint8_t fill;
        uint32_t slot;
    } steps[] = {
        {1000, 0x11, SHARE_SLOT_B}, {2000, 0x22, 32}, {SHARE_MAX_FRAME, 0x33, SHARE_SLOT_B}, {5, 0x44, 32}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.len);
        const Bytes f = frame(s.len, s.fill);
        share_frame_write(&handle, f.data(), s.len);
        EXPECT_EQ(reader.word(SHARE_OFF_WRITE), s.slot);
        EXPECT_EQ(reader.word(SHARE_OFF_READY), s.slot);
        EXPECT_EQ(reader.word(s.slot), s.len);
        EXPECT_EQ(reader.ready_frame(), f);
    }
}

TEST_F(ShareFixture, AFrameTooLargeForASlotIsDroppedWhole) {
    ASSERT_EQ(create(), 0);
    ShareReader reader;
    ASSERT_TRUE(reader.open());
    const Bytes first = frame(3000, 0x11);
    share_frame_write(&handle, first.data(), (uint32_t)first.size());
    const Bytes big = frame(SHARE_MAX_FRAME + 1, 0x77);
    share_frame_write(&handle, big.data(), (uint32_t)big.size());
    EXPECT_EQ(reader.word(SHARE_OFF_WRITE), SHARE_SLOT_B) << "nothing started";
    EXPECT_EQ(reader.word(SHARE_OFF_READY), SHARE_SLOT_B);
    EXPECT_EQ(reader.ready_frame(), first);
    // After the first frame in SHARE_SLOT_B the turn was at 32; a zero there shows that not even
    // the length was written.
    EXPECT_EQ(reader.word(32), 0u) << "the other slot stays untouched";
}

TEST_F(ShareFixture, WithoutAnAreaFramesCostOneLineAndNothingElse) {
    // An area of another size is refused, like a failed memory file.
    EXPECT_EQ(create(4096), -1);
    EXPECT_EQ(handle.header, nullptr);
    EXPECT_FALSE(root.exists("/tmp/h264_sock"));
    const Bytes f = frame(100, 1);
    // Standard output goes to a file inside the root meanwhile.
    root.write("/tmp/stdout", "");
    // Flushed before the switch, so that text already buffered goes to the real output and not
    // into the file.
    fflush(stdout);
    const int saved = dup(1);
    const int out = open(root.path("/tmp/stdout").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    dup2(out, 1);
    close(out);
    share_frame_write(&handle, f.data(), (uint32_t)f.size());
    share_frame_write(&handle, f.data(), (uint32_t)f.size());
    // The lines may still sit in the stdio buffer and must reach the file before descriptor 1 is
    // put back.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(root.read("/tmp/stdout"), "mh is null\nmh is null\n");
}

TEST_F(ShareFixture, ManyReadersEachGetTheArea) {
    ASSERT_EQ(create(), 0);
    const Bytes f = frame(64, 9);
    share_frame_write(&handle, f.data(), (uint32_t)f.size());
    // These connect after the frame was written and stay open together, so a late reader still
    // finds the newest frame.
    ShareReader a, b, c;
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(c.open());
    EXPECT_EQ(a.ready_frame(), f);
    EXPECT_EQ(c.ready_frame(), f);
}

}  // namespace
