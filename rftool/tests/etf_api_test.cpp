/*
 * Checks the host side of the link: connecting, matching confirms to requests, time-outs and
 * retries, refusals by the driver, and the parameter block kept in the driver. start() opens the
 * link with the firmware still marked as not running, ETF_Connect then brings it up, and
 * startConnected() gives tests a context that is ready for requests. The fake driver keeps its
 * connected state after stop(), so tests that connect again call setConnected(false) first.
 * Indications come in through a callback and are collected in a global list under a lock.
 */
#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "rf_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a wait cannot distort the result.
// Fractions of a millisecond are cut off.
long elapsed_ms(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The callback may run on the receiving thread while the test polls the list, so both sides take
// this lock.
std::mutex g_ind_lock;
std::vector<uint16_t> g_indications;
void record_indication(void *, const uint8_t *msg) {
    std::lock_guard<std::mutex> g(g_ind_lock);
    g_indications.push_back(hi_msg_id(msg));
}
// Returns a copy made under the lock, which lets the caller read it while further indications
// arrive.
std::vector<uint16_t> indications() {
    std::lock_guard<std::mutex> g(g_ind_lock);
    return g_indications;
}

class EtfApiTest : public RfTest {
protected:
    void SetUp() override {
        RfTest::SetUp();
        // The list is global and outlives a test, so ids left by an earlier one must go before
        // this one counts.
        std::lock_guard<std::mutex> g(g_ind_lock);
        g_indications.clear();
    }
};

TEST_F(EtfApiTest, ConnectAndDisconnect) {
    ASSERT_EQ(0, start());
    EXPECT_EQ(0, ctx->fw_running.load());  // the driver says the test firmware is not running yet
    capture();
    // The refusal is made on the host, before anything is sent; ETF_ERR_FW_NOT_RUNNING is the 43
    // in the printed text.
    EXPECT_EQ(ETF_ERR_FW_NOT_RUNNING, ETF_SoftReset(ctx));
    EXPECT_EQ("ETF_API_FW_NOT_RUNNING!\nETF_SoftReset failed (43:unknown error)\n", captured());

    driver->clearRequests();
    ASSERT_EQ(0, ETF_Connect(ctx));
    auto connect = driver->requests().at(0).msg;
    ASSERT_EQ(12u, connect.size());
    EXPECT_EQ(0x3FA, hi_msg_id(connect.data()));
    EXPECT_EQ(0x02000007u, hi_get_u32(connect.data(), 4));
    EXPECT_EQ(50u, hi_get_u32(connect.data(), 8));
    // Connecting sets this flag, and it is what lets the ETF_SoftReset below through when the same
    // call was refused above.
    EXPECT_EQ(1, ctx->fw_running.load());
    EXPECT_STREQ("WSM_A40.01.0003", ctx->fw_label);
    EXPECT_EQ(1024u, ctx->input_buffer_size);
    EXPECT_EQ(0x0900C000u, ctx->mib_base);
    EXPECT_EQ(0x0427, ctx->fw_hi_api_version);
    EXPECT_EQ(4, ctx->target->uart->window.load());
    EXPECT_TRUE(driver->connected());

    EXPECT_EQ(0, ETF_SoftReset(ctx));
    EXPECT_EQ(0, ETF_Disconnect(ctx));  // answered by a boot-state indication taken as its confirm
    EXPECT_FALSE(driver->connected());
    auto r = driver->requests();
    // Index 0 is the connect, so the reset is at 1. The mask strips the sequence number, which
    // sits in the top three bits and is read with the shift by 13.
    EXPECT_EQ(0x3FF, r.at(1).raw_id & HI_MSG_ID_MASK);
    EXPECT_EQ(0, r.at(1).raw_id >> 13);  // numbering starts with the window, after the connect
    EXPECT_EQ(0x3FB, r.at(2).raw_id & HI_MSG_ID_MASK);
    EXPECT_EQ(1, r.at(2).raw_id >> 13);
}

TEST_F(EtfApiTest, ConnectFailures) {
    // Already connected: the driver refuses with a boot result, printed with its name and hint.
    startConnected();
    capture();
    EXPECT_EQ(5, ETF_Connect(ctx));
    EXPECT_EQ("ETF has already connected!\n"
              "ETF_Connect failed (5:BOOT_ERR_CONNECTED\tETF has already connected!)\n",
              captured());
    stop();

    // Started, but the driver never reports its boot state.
    driver->setConnected(false);
    // The link itself opens, so start() succeeds; the missing boot report is noticed only when
    // ETF_Connect needs it.
    driver->configure([](FakeDriver::Config &d) { d.send_boot_after_startup = false; });
    ASSERT_EQ(0, start());
    capture();
    EXPECT_EQ(-1, ETF_Connect(ctx));
    EXPECT_EQ("The boot loader is not running\nETF_Connect failed (-1:unknown error)\n", captured());
    stop();

    // No answer at all.
    driver->setConnected(false);
    driver->silence(0x3FA);
    // The short 200 ms time-out keeps this silent case quick.
    ASSERT_EQ(0, start(200));
    capture();
    // The missing confirm is code 1, which the result table also uses for BOOT_ERR_DECODE, hence
    // that name in the printed line.
    EXPECT_EQ(1, ETF_Connect(ctx));
    EXPECT_EQ("Wait for cnf timed out!\nMaybe etf has already connected!\n"
              "ETF_Connect failed (1:BOOT_ERR_DECODE\tFirmware error!)\n",
              captured());
}

TEST_F(EtfApiTest, FirmwareLabelDecidesTheA10Word) {
    // A10 must stand as a whole: A1.01 and A100 do not count, and B10 has the wrong letter. A
    // prefix such as WSM_ is optional.
    struct Case {
        const char *label;
        uint16_t a10;
    } cases[] = {
        {"WSM_A10.01.0003", 1},
        {"A10", 1},
        {"WSM_A1.01", 0},
        {"WSM_A100", 0},
        {"WSM_B10", 0},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxA10", 0},  // the A lies beyond the first 32 characters
    };
    for (const Case &c : cases) {
        // Cleared for each label, so that a 1 from an earlier case cannot pass for the result of
        // this one.
        g_cli_param.fw_a10 = 0;
        driver->setConnected(false);
        driver->configure([&](FakeDriver::Config &d) { d.label = c.label; });
        ASSERT_EQ(0, start());
        ASSERT_EQ(0, ETF_Connect(ctx)) << c.label;
        EXPECT_EQ(c.a10, g_cli_param.fw_a10) << c.label;
        stop();
    }
}

TEST_F(EtfApiTest, RequestWithoutAnswerEndsInItsTimeOut) {
    startConnected(300);
    driver->silence(0x3FF);
    capture();
    auto t0 = Clock::now();
    EXPECT_EQ(ETF_ERR_NO_CNF, ETF_SoftReset(ctx));
    long ms = elapsed_ms(t0);
    EXPECT_EQ("Wait for cnf timed out!\n"
              "Adapter_Request pEtfApiContext->MsgReceivedSize == 0\n"
              "ETF_SoftReset failed (1:BOOT_ERR_DECODE\tFirmware error!)\n",
              captured());
    // Ten milliseconds of slack below the 300 ms time-out absorb clock rounding; the upper bound
    // is loose for slow machines.
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 3000);

    // Retries resend with the sequence number of the first attempt.
    driver->clearRequests();
    // Two retries after the first attempt make three sends, which is the count expected below.
    ETF_SetRequestTimeout(ctx, 100, 2);
    uint32_t t = 0;
    int32_t retries = 0;
    ETF_GetRequestTimeout(ctx, &t, &retries);
    EXPECT_EQ(100u, t);
    EXPECT_EQ(2, retries);
    capture();
    EXPECT_EQ(ETF_ERR_NO_CNF, ETF_SoftReset(ctx));
    // Ends the capture and drops the text, which the first half of the test has already compared.
    captured();
    auto r = driver->requests();
    ASSERT_EQ(3u, r.size());
    // raw_id includes the sequence bits, so equal values show that a retry is a repeat and not a
    // new request.
    EXPECT_EQ(r[0].raw_id, r[1].raw_id);
    EXPECT_EQ(r[0].raw_id, r[2].raw_id);
}

TEST_F(EtfApiTest, TimeOutsCountInMilliseconds) {
    startConnected(600);
    // The 200 ms delay lies within the 600 ms time-out, so the call must wait and succeed. A
    // time-out counted in a finer unit would end it too early.
    driver->setDelayMs(200);
    auto t0 = Clock::now();
    EXPECT_EQ(0, ETF_SoftReset(ctx));
    EXPECT_GE(elapsed_ms(t0), 190);
}

TEST_F(EtfApiTest, StrayBootIndicationDoesNotAnswerTheNextRequest) {
    startConnected(500);
    ETF_SetCallbackFunction(ctx, record_indication);
    capture();
    driver->sendBootState(1, 7);
    driver->sendIndication(HI_EXCEPTION_IND_ID);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Both indications must be handled before the next request goes out; a boot indication
    // arriving while a request waits is taken as its answer, as the next test shows. The 15 second
    // limit stops the loop if one is lost.
    while (indications().size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(0, ETF_SoftReset(ctx));
    // The hint for result 7 is printed when the stray indication arrives, although the reset
    // itself succeeds.
    EXPECT_EQ("ETF not connect,please connect first!\n", captured());
    EXPECT_EQ((std::vector<uint16_t>{0xBFF, 0x800}), indications());
}

TEST_F(EtfApiTest, BootResultAnswersAWaitingRequest) {
    startConnected();
    driver->refuseWithBoot(0x3FF, 9);
    capture();
    // The boot result becomes the return value of the waiting call, so 9 comes back instead of a
    // time-out.
    EXPECT_EQ(9, ETF_SoftReset(ctx));
    EXPECT_EQ("Try to solve it by reboot!\nETF_SoftReset failed (9:ETF_ERR_DRIVER_HANG\tTry to solve it by reboot!)\n",
              captured());

    // The refusal counts even for a request whose confirm buffer is smaller than the indication.
    driver->setConnected(false);
    capture();
    EXPECT_EQ(7, ETF_SddConfig(ctx, 0));
    EXPECT_EQ("ETF not connect,please connect first!\n"
              "ETF_SddConfig failed (7:ETF_ERR_NOT_CONNECT\tPlease connect first!)\n",
              captured());
}

TEST_F(EtfApiTest, ConfirmLongerThanTheCallersBufferIsNotCopied) {
    startConnected(300);
    // 0x37 is answered with 20 bytes; the raw request only has room for 8.
    capture();
    // The oversized confirm is dropped rather than cut to fit, so the caller sees the same result
    // as with no answer.
    EXPECT_EQ(ETF_ERR_NO_CNF, ETF_SendReqToFw_Raw(ctx, 0x37, nullptr, 0));
    captured();
}

TEST_F(EtfApiTest, FailedSendClosesTheLink) {
    startConnected();
    // Closes the connection underneath the context, which still believes it is up. The first
    // request then fails in sending (41) and drops the target, so the second is refused before
    // sending (43).
    adapter_disconnect();
    capture();
    EXPECT_EQ(ETF_ERR_SEND, ETF_SoftReset(ctx));
    EXPECT_EQ(nullptr, ctx->target);
    EXPECT_EQ(ETF_ERR_FW_NOT_RUNNING, ETF_SoftReset(ctx));
    EXPECT_EQ("adapter_sendmsg socket is not ready!\nDriver exception!Please check!!\n"
              "ETF_SoftReset failed (41:unknown error)\n"
              "ETF_API_FW_NOT_RUNNING!\nETF_SoftReset failed (43:unknown error)\n",
              captured());
}

TEST_F(EtfApiTest, WaitingForAConfirmUsesNoCpu) {
    startConnected(1000);
    driver->silence(0x3FF);
    struct timespec a, b;
    // This clock adds up the CPU time of all threads in the process, so a busy loop in either
    // thread would show. The one second wait may cost at most 50 ms.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    capture();
    EXPECT_EQ(ETF_ERR_NO_CNF, ETF_SoftReset(ctx));
    captured();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    double cpu_ms = (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 50.0) << "both threads should sleep while the confirm is awaited";
}

TEST_F(EtfApiTest, CliParameterBlockFollowsTheDriverVersion) {
    startConnected();
    cli_param block;
    cli_param_reset(&block);
    // Makes the block differ from its reset state, so the comparison cannot succeed on defaults
    // alone.
    block.sdd_version = 25;
    EXPECT_EQ(0, ETF_Set_Cli_Param(ctx, &block));
    auto stored = driver->cliBlock();
    EXPECT_EQ(0, memcmp(stored.data(), &block, 50));

    struct Case {
        uint32_t version;
        int supported;
    } cases[] = {{0x01010001, 0}, {0x01010002, 1}, {0x01020000, 1}, {0x00090009, 0}, {0x02000000, 1}};
    // The version is compared from the top byte down: 0x01010002 is 1.1.2, the lowest accepted,
    // while 0x00090009 is 0.9.9 and fails despite its larger lower parts.
    for (const Case &c : cases) {
        driver->configure([&](FakeDriver::Config &d) { d.driver_version = c.version; });
        cli_param got;
        // Filling with 0xFF makes an untouched block recognisable, so channel still reads 0xFFFF
        // after a refusal; supported starts at -1 to show that it is written in both cases.
        memset(&got, 0xFF, sizeof(got));
        int supported = -1;
        capture();
        int rc = ETF_Get_Cli_Param(ctx, &got, &supported, 1);
        std::string out = captured();
        EXPECT_EQ(c.supported, supported) << std::hex << c.version;
        if (c.supported) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(0, memcmp(&got, &block, 50));
            EXPECT_EQ("", out);
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_NE(std::string::npos, out.find("Your Adapter version is too low, 1.1.2 or above is recommended."));
            EXPECT_EQ(0xFFFF, got.channel) << "the block is left alone";
        }
    }
}

TEST_F(EtfApiTest, SettersAndQueries) {
    // No link is opened in this test; the calls work on the context alone.
    ctx = ETF_Create(nullptr, nullptr);
    capture();
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SetConnectionType(ctx, 6));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SetConnectionType(ctx, 0));
    EXPECT_EQ("ETF_SetConnectionType(): ERROR: Invalid connection type!\n"
              "ETF_SetConnectionType(): ERROR: Invalid connection type!\n",
              captured());
    for (uint32_t t = 1; t <= 5; ++t) EXPECT_EQ(0, ETF_SetConnectionType(ctx, t));
    EXPECT_EQ(ETF_ERR_NO_CONTEXT, ETF_SetConnectionType(nullptr, 5));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SetUARTCfg(ctx, nullptr));
    // 300 characters are cut to 255 without an error, leaving the stored name terminated.
    std::string longName(300, 'n');
    EXPECT_EQ(0, ETF_SetRemoteMachineName(ctx, longName.c_str()));
    EXPECT_EQ(255u, strlen(ctx->remote_name));

    char label[32];
    EXPECT_EQ(0, ETF_GetDllLabel(ctx, label));
    EXPECT_STREQ("MOD_ETF_API_A40.01.0003", label);
    uint16_t v = 0;
    EXPECT_EQ(0, ETF_GetApiVersion(ctx, &v));
    EXPECT_EQ(0x0427, v);
    EXPECT_EQ(ETF_ERR_FW_NOT_RUNNING, ETF_GetFwApiVersion(ctx, &v));
    // The firmware fields are set by hand in place of a connect. The version equals the host's own
    // 0x0427, so the two count as compatible.
    ctx->fw_running.store(1);
    ctx->fw_hi_api_version = 0x0427;
    int compatible = 0;
    EXPECT_EQ(0, ETF_CheckFwDllCompatibility(ctx, &compatible));
    EXPECT_EQ(1, compatible);
}

}  // namespace
