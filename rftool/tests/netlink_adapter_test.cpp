/*
 * Checks the netlink transport by itself: framing of sent messages, refusals, cut-offs on receive,
 * the timed wait and the choice of protocol number. Sent frames are examined as the fake driver
 * recorded them, and received data is injected as raw datagrams. Tests that need the socket open
 * it themselves, and the base TearDown closes it.
 */
#include <chrono>
#include <thread>
#include <vector>

#include "rf_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class AdapterTest : public RfTest {};

TEST_F(AdapterTest, FramesArePaddedWithAFullyWrittenHeader) {
    ASSERT_EQ(0, adapter_connect());
    // The frame is a 16-byte netlink header plus the message rounded up to a multiple of 4: 5
    // bytes become 8, giving 24.
    struct Case {
        int len;
        size_t frame;
    } cases[] = {{4, 20}, {5, 24}, {7, 24}, {8, 24}, {1520, 1536}};
    size_t seen = 0;
    for (const Case &c : cases) {
        std::vector<uint8_t> msg(c.len, 0xAB);
        hi_put_u16(msg.data(), 0, (uint16_t)c.len);
        hi_put_u16(msg.data(), 2, 0x3C);
        int sent = adapter_sendmsg(msg.data(), c.len);
        // The return value counts the padded message without the header, so sending 5 bytes
        // returns 8.
        EXPECT_EQ((int)c.frame - 16, sent) << c.len;
        // Waiting for each frame before the next send makes back() the frame of the current case.
        ASSERT_TRUE(driver->waitForRequests(++seen, 2000));
        const auto frame = driver->requests().back().frame;
        ASSERT_EQ(c.frame, frame.size()) << c.len;
        EXPECT_EQ(c.frame, hi_get_u32(frame.data(), 0));
        EXPECT_EQ(0u, hi_get_u16(frame.data(), 4));  // type
        EXPECT_EQ(0u, hi_get_u16(frame.data(), 6));  // flags
        EXPECT_EQ(0u, hi_get_u32(frame.data(), 8));  // sequence
        EXPECT_EQ((uint32_t)getpid(), hi_get_u32(frame.data(), 12));
        for (size_t i = 16 + c.len; i < c.frame; ++i) EXPECT_EQ(0, frame[i]) << "padding " << i;
    }
}

TEST_F(AdapterTest, RefusesWhatOneFrameCannotCarryAndAClosedSocket) {
    std::vector<uint8_t> msg(1521, 0);
    capture();
    EXPECT_EQ(-1, adapter_sendmsg(msg.data(), 4));
    ASSERT_EQ(0, adapter_connect());
    // 16 + 1521 is 1537, rounded up to the 1540 in the message below; 1520 bytes, giving 1536,
    // still go through in the test above.
    EXPECT_EQ(-1, adapter_sendmsg(msg.data(), 1521));
    adapter_disconnect();
    EXPECT_EQ(-1, adapter_sendmsg(msg.data(), 4));
    EXPECT_EQ(-1, adapter_recvmsg_nb(msg.data(), 100));
    std::string out = captured();
    EXPECT_EQ("adapter_sendmsg socket is not ready!\n"
              "adapter_sendmsg msg len is too big(1540)!\n"
              "adapter_sendmsg socket is not ready!\n"
              "adapter_recvmsg_nb socket is not ready!\n",
              out);
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(AdapterTest, ReceiveCutsAtTheBufferAndTheCallersMaximum) {
    ASSERT_EQ(0, adapter_connect());
    std::vector<uint8_t> big(5000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)i;
    std::vector<uint8_t> buf(8192, 0xEE);

    driver->sendRaw(big);
    EXPECT_EQ(4096, adapter_recvmsg(buf.data(), (int)buf.size(), 1000));
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 4096, buf.begin()));
    // The 5000-byte datagram is cut to 4096 although the buffer holds 8192; the untouched filler
    // shows that nothing was written past the cut.
    EXPECT_EQ(0xEE, buf[4096]);

    driver->sendRaw(big);
    EXPECT_EQ(100, adapter_recvmsg(buf.data(), 100, 1000));

    // The part of a datagram that did not fit is gone, not kept for the next call.
    EXPECT_EQ(0, adapter_recvmsg_nb(buf.data(), 100));  // nothing waiting
}

TEST_F(AdapterTest, TimedReceiveGivesUpAfterItsAttempts) {
    ASSERT_EQ(0, adapter_connect());
    uint8_t buf[64];
    auto t0 = Clock::now();
    EXPECT_EQ(0, adapter_recvmsg(buf, sizeof(buf), 250));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The bound is above the 250 ms asked for, because the wait is made up of whole attempts that
    // together run longer than the request.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 2000);
}

TEST_F(AdapterTest, ProtocolComesFromTheSettingOrTheEnvironment) {
    // -1 removes the explicit setting, so the environment decides; an unset or non-numeric
    // variable gives 30.
    adapter_set_protocol(-1);
    unsetenv("RFPROBE_NETLINK_PROTOCOL");
    EXPECT_EQ(30, adapter_protocol());
    setenv("RFPROBE_NETLINK_PROTOCOL", "2", 1);
    EXPECT_EQ(2, adapter_protocol());
    setenv("RFPROBE_NETLINK_PROTOCOL", "x", 1);
    EXPECT_EQ(30, adapter_protocol());
    // With the variable gone, the last result can come only from the explicit setting.
    unsetenv("RFPROBE_NETLINK_PROTOCOL");
    adapter_set_protocol(NETLINK_USERSOCK);
    EXPECT_EQ(NETLINK_USERSOCK, adapter_protocol());
}

}  // namespace
