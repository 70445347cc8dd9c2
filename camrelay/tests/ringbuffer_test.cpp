/*
 * Drives the frame ring with a writer and a reader in one thread. Scripted cases write numbered
 * frames, keep one read position across the steps and check which frame a read lands on once the
 * reader lags or is overrun. Two plain tests cover the record size limit, the wrap to offset 0 and
 * the rules for setting up. The ring is shared state, so each test resets it first, initialises it
 * before frames can be accepted, and destroys it at the end.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "RingBuffLib.h"
#include "testsupport.h"

namespace {

struct RbScript {
    const char *name;
    // Passed to each read. With 3, a reader three frames behind still gets the next frame, but one
    // five behind does not. With 0 there is no such skip: frame 7 still follows frame 6 while 11
    // is the newest.
    int max_lag;
    // Writes: I<len>, P<len>, X<len> (another type); "place" puts the reader on the newest record;
    // "read=N" expects frame number N, "read=-" nothing.
    const char *steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RbScript; otherwise a failing case prints as raw bytes.
void PrintTo(const RbScript &s, std::ostream *os) { *os << s.steps; }

// Small channel: records of 20,000 bytes fill the 100,000-byte area in five; 20 slots, 12 kept safe.
const rb_config kSmall = {1, {{20481, 100000, 20}}};

class RingBufferScript : public ::testing::TestWithParam<RbScript> {
protected:
    void SetUp() override {
        reset_camrelay_state();
        ASSERT_EQ(Rbuffer_init(&kSmall), 0);
    }
    void TearDown() override { Rbuffer_destroy(); }
};

TEST_P(RingBufferScript, ReaderSeesTheExpectedFrames) {
    const RbScript &s = GetParam();
    std::vector<uint8_t> payload(30000, 0x42);
    // One position serves the whole script and moves on with each read, so the order of the steps
    // decides what later reads return.
    rb_read_pos pos;
    memset(&pos, 0, sizeof pos);
    uint32_t frame_no = 0;
    std::istringstream in(s.steps);
    std::string step;
    while (in >> step) {
        SCOPED_TRACE(step);
        if (step == "place") {
            ASSERT_EQ(Rbuffer_getLatestPos(0, 0, &pos), 0);
        } else if (step.rfind("read=", 0) == 0) {
            const int size = Adjust_get_frame_pos(0, 0, s.max_lag, &pos);
            if (step == "read=-") {
                EXPECT_EQ(size, 0);
                continue;
            }
            ASSERT_GT(size, 0);
            rb_frame_head head;
            memcpy(&head, pos.p_data + pos.data_start, sizeof head);
            EXPECT_EQ(head.frame_no, (uint32_t)std::stoi(step.substr(5)));
            // The size includes the 32-byte header: a frame written by I100 reads back as 132.
            EXPECT_EQ((uint32_t)size, head.frame_len + 32);
        } else {
            rb_frame f;
            memset(&f, 0, sizeof f);
            f.head.frame_type = step[0] == 'I' ? 1 : step[0] == 'P' ? 2 : 7;
            f.head.frame_len = (uint32_t)std::stoul(step.substr(1));
            // Counts writes of every type from 1, so read=6 means the sixth write step.
            f.head.frame_no = ++frame_no;
            f.data = payload.data();
            ASSERT_EQ(Rbuffer_sendFrameToBuff(&f), 0);
        }
    }
}

// In the jump case the reader has frame 1 and the newest is 8, so it skips P-frames 2 to 5 and
// lands on I-frame 6. In the data overrun case each record takes 20,032 bytes; four end at 80,128,
// and a fifth would end at 100,160, past the area, so it goes over the oldest data.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingBufferScript,
    ::testing::Values(
        RbScript{"PlacedReaderGetsNewestThenNothing", 25, "I100 P100 place read=2 read=- P100 read=3"},
        RbScript{"PlacedBeforeAnyWriteStartsAtTheFirst", 25, "place I100 P100 read=1 read=2 read=-"},
        RbScript{"ZeroLengthFrameIsARecord", 25, "I0 place read=1"},
        RbScript{"SlowReaderJumpsToNextIFrame", 3, "I100 place read=1 P100 P100 P100 P100 I100 P100 P100 read=6 read=7"},
        RbScript{"SlowReaderWithoutIFrameGetsNothing", 3, "I100 place read=1 P100 P100 P100 P100 P100 read=- I100 read=7"},
        RbScript{"WithinTheLagNothingIsSkipped", 3, "I100 place read=1 P100 P100 P100 read=2 read=3 read=4"},
        RbScript{"SlotOverrunMovesToSafeIFrame", 0,
                 "I100 place read=1 P100 P100 P100 P100 I100 P100 P100 P100 P100 P100 read=6 read=7"},
        RbScript{"SlotOverrunWithOnlyPFramesGetsNothing", 0,
                 "I100 place read=1 P100 P100 P100 P100 P100 P100 P100 P100 P100 P100 read=- read=-"},
        RbScript{"DataOverrunWaitsForASafeIFrame", 0,
                 "I20000 place read=1 P20000 P20000 P20000 P20000 read=- I20000 read=6"},
        RbScript{"OtherTypesAreNotSafe", 3, "I100 place read=1 X100 X100 X100 X100 X100 read=-"}),
    [](const ::testing::TestParamInfo<RbScript> &info) { return std::string(info.param.name); });

TEST(RingBuffer, RecordSizeLimitAndWrap) {
    reset_camrelay_state();
    ASSERT_EQ(Rbuffer_init(&kSmall), 0);
    std::vector<uint8_t> payload(30000, 1);
    rb_frame f;
    memset(&f, 0, sizeof f);
    f.data = payload.data();
    f.head.frame_type = 1;
    f.head.frame_len = 20481 - 32;  // 32 + length equals the max: refused
    EXPECT_EQ(Rbuffer_sendFrameToBuff(&f), -1);
    f.head.frame_len = 20481 - 33;
    EXPECT_EQ(Rbuffer_sendFrameToBuff(&f), 0);

    // Four records of 20,480 bytes end at 81,920; the fifth does not fit behind them and starts at 0.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Rbuffer_sendFrameToBuff(&f), 0);
    }
    rb_read_pos pos;
    memset(&pos, 0, sizeof pos);
    ASSERT_EQ(Rbuffer_sendFrameToBuff(&f), 0);
    Rbuffer_getLatestPos(0, 0, &pos);
    // Also shows that the refused send took no room; had it done so, the wrap would have come one
    // record earlier and this one would not start at 0.
    EXPECT_EQ(pos.data_start, 0u);
    EXPECT_EQ(pos.data_circle, 1u);
    Rbuffer_destroy();
}

TEST(RingBuffer, SetUpRules) {
    reset_camrelay_state();
    rb_frame f;
    memset(&f, 0, sizeof f);
    EXPECT_FALSE(Rbuffer_isReady());
    EXPECT_EQ(Rbuffer_sendFrameToBuff(&f), -1);  // not set up
    EXPECT_EQ(Rbuffer_sendFrameToBuff(nullptr), -1);

    const rb_config two = {2, {{0, 0, 0}}};
    EXPECT_EQ(Rbuffer_init(&two), -1);
    EXPECT_FALSE(Rbuffer_isReady());

    // Zeros take the defaults: 819,200-byte records at most in 2 MiB, so 819,167 bytes of frame pass.
    const rb_config zeros = {1, {{0, 0, 0}}};
    ASSERT_EQ(Rbuffer_init(&zeros), 0);
    EXPECT_TRUE(Rbuffer_isReady());
    std::vector<uint8_t> big(819168, 3);
    f.data = big.data();
    f.head.frame_len = 819168;
    // 819,168 + 32 is exactly 819,200, and a record equal to the maximum is refused.
    EXPECT_EQ(Rbuffer_sendFrameToBuff(&f), -1);
    f.head.frame_len = 819167;
    EXPECT_EQ(Rbuffer_sendFrameToBuff(&f), 0);
    EXPECT_EQ(Rbuffer_destroy(), 0);
    EXPECT_FALSE(Rbuffer_isReady());
}

}  // namespace
