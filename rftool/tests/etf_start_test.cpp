/*
 * Runs the firmware and SDD download and the adapter start against the fake driver and checks what
 * reaches the module. The fixture makes the fake record five request ids without answering them,
 * shortens the start waits, and gathers the target log in a string guarded by a mutex. With no
 * answers coming, the tests set the uart flags by hand to choose the path a download takes. They
 * then compare the recorded messages, the captured output and the log with exact expected values.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "rf_fixture.h"
#include "tempdevroot.h"

namespace {

std::mutex g_log_lock;
std::string g_log;
// Appends each text as it comes, without a separator, so a search of the log can span several log
// calls and thereby check their order.
void keep_log(const char *text) {
    std::lock_guard<std::mutex> g(g_log_lock);
    g_log += text;
}
std::string target_log_text() {
    std::lock_guard<std::mutex> g(g_log_lock);
    return g_log;
}

// Builds a block with an 8-byte header, kind then length, followed by payload bytes of i * 7 cut
// to 8 bits. A length of 2500 gives 2508 bytes, and payload byte 37 is 259 - 256 = 3.
std::vector<uint8_t> image(uint32_t kind, uint32_t length) {
    std::vector<uint8_t> b(8 + length);
    hi_put_u32(b.data(), 0, kind);
    hi_put_u32(b.data(), 4, length);
    for (uint32_t i = 0; i < length; ++i) b[8 + i] = (uint8_t)(i * 7);
    return b;
}

class DownloadTest : public RfTest {
protected:
    void SetUp() override {
        RfTest::SetUp();
        {
            // The inner scope drops the lock before the sink is installed, and clearing first
            // keeps text of an earlier test out of this one.
            std::lock_guard<std::mutex> g(g_log_lock);
            g_log.clear();
        }
        target_set_log_sink(keep_log);
        // The fake still records a silenced request but returns before it builds an answer. This
        // has to follow the base SetUp, which provides the driver.
        for (uint16_t id : {0x3FE, 0x3FD, 0x3FC, 0x3FF, 0x3FB}) driver->silence(id);
        etf_set_start_waits(300, 300);
    }
    void TearDown() override {
        // The sink and the waits are set without a context, so they would carry over into later
        // tests if they were not put back here.
        target_set_log_sink(nullptr);
        etf_set_start_waits(10000, 5000);
        RfTest::TearDown();
    }
    TargetUart *uart() { return ctx->target->uart; }

    // Compares the id with its sequence bits left in, so a message numbered other than 0 is not
    // found. A match therefore also shows that the message went out unnumbered.
    std::vector<FakeDriver::Request> plain(uint16_t id) {
        std::vector<FakeDriver::Request> r;
        for (auto &q : driver->requests()) {
            if (q.raw_id == id) r.push_back(q);
        }
        return r;
    }
};

TEST_F(DownloadTest, FirmwareGoesOutInChunksWithOffsetsAndFlags) {
    startAndConnect();  // the send window is open: the driver messages still carry no sequence number
    driver->clearRequests();
    // Without this flag or sdd_accepted the request takes the reboot path that a later test
    // checks, and no chunk goes out.
    uart()->bootloader_running.store(true);
    auto block = image(0, 2500);
    capture();
    EXPECT_EQ(0, target_driver_request(uart(), 1, block.data(), (uint32_t)block.size(), 0));
    EXPECT_EQ("target_driver_request:  MsgId: 0x1\n", captured());
    // The fake records on its own thread, so the requests may not all be listed yet when the call
    // returns.
    ASSERT_TRUE(driver->waitForRequests(3, 15000));
    auto chunks = plain(0x3FE);
    ASSERT_EQ(3u, chunks.size());
    // Each message is a 12-byte head plus data: 2500 = 1024 + 1024 + 452, so the last one has 464
    // bytes. Flag 1 marks the first chunk, 2 the last and 0 those between.
    const uint32_t offsets[3] = {0, 1024, 2048}, flags[3] = {1, 0, 2}, lengths[3] = {1036, 1036, 464};
    for (int i = 0; i < 3; ++i) {
        const auto &m = chunks[i].msg;
        EXPECT_EQ(lengths[i], m.size());
        EXPECT_EQ(offsets[i], hi_get_u32(m.data(), 4));
        EXPECT_EQ(flags[i], hi_get_u32(m.data(), 8));
        // The block's own 8-byte header is not sent; offset 0 means the first payload byte after
        // it.
        EXPECT_TRUE(std::equal(m.begin() + 12, m.end(), block.begin() + 8 + offsets[i]));
    }
    // No module acknowledges the boot here: the final wait fails and the receive side is reset.
    EXPECT_NE(std::string::npos, target_log_text().find("\rFW Download Remaining = 0000000 bytes\n"));
    EXPECT_NE(std::string::npos, target_log_text().find("The UART boot loader is not running\n"));
}

TEST_F(DownloadTest, SingleChunksAndInlineText) {
    startConnected();
    driver->clearRequests();
    // This is the only flag the test sets, and the firmware chunk goes out with it too.
    uart()->sdd_accepted.store(true);
    auto fw = image(0, 300);
    target_driver_request(uart(), 1, fw.data(), (uint32_t)fw.size(), 0);
    auto sdd = image(8, 300);
    // The SDD download reports success whatever the final wait says.
    EXPECT_EQ(1, target_driver_request(uart(), 8, sdd.data(), (uint32_t)sdd.size(), 0));
    ASSERT_TRUE(driver->waitForRequests(2, 15000));
    ASSERT_EQ(1u, plain(0x3FE).size());
    // A chunk that is both first and last carries 2 alone, not 1 + 2.
    EXPECT_EQ(2u, hi_get_u32(plain(0x3FE)[0].msg.data(), 8));
    ASSERT_EQ(1u, plain(0x3FD).size());
    // 6 is the 2 of a last chunk plus 4. An SDD read from a file carries only the 2, as the file
    // test below shows.
    EXPECT_EQ(6u, hi_get_u32(plain(0x3FD)[0].msg.data(), 8));
    EXPECT_EQ(312u, plain(0x3FD)[0].msg.size());

    driver->clearRequests();
    auto empty = image(0, 0);
    EXPECT_EQ(1, target_driver_request(uart(), 1, empty.data(), (uint32_t)empty.size(), 0));
    auto boot = image(0, 16);
    // Request 17 wipes all 24 bytes of the caller's block, header included, so the block cannot be
    // used again afterwards.
    EXPECT_EQ(1, target_driver_request(uart(), 17, boot.data(), (uint32_t)boot.size(), 0));
    EXPECT_EQ(std::vector<uint8_t>(boot.size(), 0), boot);  // cleared, not sent
    // A length beyond the block handed in is not read.
    auto lying = image(0, 10);
    hi_put_u32(lying.data(), 4, 5000);
    EXPECT_EQ(0, target_driver_request(uart(), 1, lying.data(), (uint32_t)lying.size(), 0));
    // A request sent after them reaches the module after anything they sent: it comes alone.
    EXPECT_EQ(0, target_driver_request(uart(), 18, nullptr, 0, 0));
    ASSERT_TRUE(driver->waitForRequests(1, 15000));
    ASSERT_EQ(1u, driver->requests().size());
    EXPECT_EQ(0x3FC, driver->requests()[0].raw_id);
}

TEST_F(DownloadTest, WithoutABootLoaderTheModuleIsRebootedTwiceThenGivenUp) {
    startConnected();
    driver->clearRequests();
    auto fw = image(0, 100);
    EXPECT_EQ(0, target_driver_request(uart(), 1, fw.data(), (uint32_t)fw.size(), 0));
    ASSERT_TRUE(driver->waitForRequests(2, 15000));
    auto reboots = plain(0x3FF);
    ASSERT_EQ(2u, reboots.size());
    // Four bytes is the message header alone; a reboot request has no payload.
    EXPECT_EQ(4u, reboots[0].msg.size());
    EXPECT_TRUE(plain(0x3FE).empty());
    std::string log = target_log_text();
    // The spelling has to stay as the target logs it, since the search is for the exact text.
    EXPECT_NE(std::string::npos, log.find("Requsting firmware to reboot board\nThe UART boot loader is not running\n"
                                          "Trying again...\n"));
    EXPECT_NE(std::string::npos, log.find("Kindly Reboot the versatile board!\n"));

    driver->clearRequests();
    EXPECT_EQ(0, target_driver_request(uart(), 18, nullptr, 0, 0));
    ASSERT_TRUE(driver->waitForRequests(1, 15000));
    EXPECT_EQ(1u, plain(0x3FC).size());
    EXPECT_EQ(1, target_send_disconnect_ind(uart()));
    // Waits for two because the list was not cleared after the first request, and the count covers
    // everything since the last clear.
    ASSERT_TRUE(driver->waitForRequests(2, 15000));
    EXPECT_EQ(1u, plain(0x3FB).size());
}

TEST_F(DownloadTest, StartSequenceSendsTheInlineSddAndWaitsForTheFirmware) {
    ASSERT_EQ(0, start());
    uart()->sdd_accepted.store(true);
    // The caret marks inline text: what follows it is sent as the SDD itself instead of being
    // opened as a file.
    ETF_SetSDDPath(ctx, "^abc");
    ctx->sdd_version[0] = 2;
    ctx->sdd_version[1] = 5;
    // The firmware announces itself until the start has taken the announcement.
    std::atomic<bool> done{false};
    std::thread fw([&] {
        // sendIndication puts 4 header bytes in front, so payload offsets 14, 20 and 152 become
        // 18, 24 and 156 of a 168-byte message, the layout of the fake's own startup message.
        std::vector<uint8_t> ind(164, 0);
        hi_put_u16(ind.data(), 0, 8);     // window, at offset 4 of the message
        hi_put_u16(ind.data(), 2, 1500);  // input buffer, at 6
        hi_put_u16(ind.data(), 14, 0x0427);
        memcpy(ind.data() + 20, "WSM_A10.1", 9);
        hi_put_u32(ind.data(), 152, 0x0900D000);
        while (!done.load()) {
            driver->sendIndication(HI_STARTUP_IND_ID, ind);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    capture();
    int rc = Adapter_Start(ctx, "");
    std::string text = captured();
    // Stopping and joining comes before any ASSERT, because an early return with the thread still
    // joinable would end the process.
    done.store(true);
    fw.join();
    EXPECT_EQ(1, rc);
    EXPECT_EQ(0u, text.find("Adapter_Start\nMakeTargetStartRequest\nTARGET_MSG_ID_SEND_SDD\nTarget_Request\n"
                            "target_driver_request:  MsgId: 0x8\nbootloader\nTARGET_MSG_ID_START_ADAPTER\n"));
    auto sdd = plain(0x3FD);
    ASSERT_EQ(1u, sdd.size());
    EXPECT_EQ(16u, sdd[0].msg.size());
    EXPECT_EQ(6u, hi_get_u32(sdd[0].msg.data(), 8));
    // Compares four bytes so that the terminating zero is covered; 12 + 4 gives the 16 bytes
    // above.
    EXPECT_EQ(0, memcmp(sdd[0].msg.data() + 12, "abc", 4));
    EXPECT_TRUE(plain(0x3FE).empty());  // no firmware image: nothing to download
    EXPECT_EQ(2, ctx->sdd_version[0]);  // inline text leaves the version alone
    EXPECT_EQ(5, ctx->sdd_version[1]);
    EXPECT_EQ(1500u, ctx->input_buffer_size);
    EXPECT_EQ(0x0900D000u, ctx->mib_base);
    EXPECT_STREQ("WSM_A10.1", ctx->fw_label);
    EXPECT_EQ(1, ctx->fw_running.load());
}

TEST_F(DownloadTest, StartFailsWithoutAnnouncementAndReadsTheFileVersion) {
    TempDeviceRoot root;
    // Two elements of id, length and data. The data of the first, 2 and 3, becomes the version,
    // and the 7 bytes make a 19-byte message.
    root.write("/fw/sdd.bin", std::string("\xC0\x02\x02\x03\xC9\x01\x10", 7));
    ASSERT_EQ(0, start());
    uart()->sdd_accepted.store(true);
    ETF_SetSDDPath(ctx, "/fw/sdd.bin");
    capture();
    EXPECT_EQ(0, Adapter_Start(ctx, ""));
    captured();
    EXPECT_EQ(2, ctx->sdd_version[0]);
    EXPECT_EQ(3, ctx->sdd_version[1]);
    EXPECT_EQ(19u, plain(0x3FD).at(0).msg.size());
    EXPECT_EQ(2u, hi_get_u32(plain(0x3FD)[0].msg.data(), 8));  // one chunk from a file

    root.write("/fw/sdd.bin", "plain text");
    capture();
    EXPECT_EQ(0, Adapter_Start(ctx, ""));
    captured();
    // A file without such an element resets the version, so the 2 of the earlier run does not
    // linger.
    EXPECT_EQ(0, ctx->sdd_version[0]);
    ETF_SetSDDPath(ctx, "/fw/missing.bin");
    capture();
    EXPECT_EQ(0, Adapter_Start(ctx, ""));
    captured();
}

// Needs no fake driver, since each start call gives up on a missing argument. The result code
// differs between the variants, 0 for one and 1 for others.
TEST(StartVariants, MissingNamesEndBeforeAnyContext) {
    StdoutCapture cap;
    cap.begin();
    etf_start_result r = ETF_Start_CliHif("fw.bin", "sdd.bin", nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(nullptr, r.ctx);
    EXPECT_EQ(0, r.code);
    r = ETF_Start_SpiSdioHifExtended(nullptr, "fw.bin", "", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(1, r.code);
    r = ETF_Start_RemoteHif(nullptr, "fw.bin", "sdd.bin", 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(nullptr, ETF_Start_SpiSdioHif(nullptr, nullptr, nullptr, nullptr));
    std::string text = cap.end();
    EXPECT_NE(std::string::npos, text.find("Error ?UART Config not provided\n"));
    EXPECT_NE(std::string::npos, text.find("Error ?Invalid SDD filename\n"));
    EXPECT_NE(std::string::npos, text.find("Error ?Invalid firmware filename or remoteIp\n"));
    EXPECT_NE(std::string::npos, text.find("Error - Invalid firmware filename\n"));

    EtfContext *ctx = ETF_Create(nullptr, nullptr);
    EXPECT_EQ(ETF_ERR_INVALID_ARG, adapter_hif_config(ctx, nullptr));
    // Turns a status into the start calls' convention: status 0 gives 1 for success, and 5 gives
    // 0.
    EXPECT_EQ(1, etf_report_done(ctx, 0));
    EXPECT_EQ(0, etf_report_done(ctx, 5));
    ETF_Destroy(ctx);
}

}  // namespace
