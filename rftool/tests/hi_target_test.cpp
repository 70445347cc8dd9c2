/*
 * Drives the Target layer over the netlink transport against the in-process fake driver: sequence
 * numbers, the send window, boot-state indications, bad input and bad configurations. Requests
 * leave through Target_SendToAdapter, and whatever the layer accepts comes back through
 * Inbox::receive, where the test waits for it by count. Log text gathers in a global that SetUp
 * empties before the sink is installed. Tests that call openWindow find its start-up indication as
 * the first inbox message, so their later counts begin at one.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "rf_fixture.h"

namespace {

using namespace std::chrono_literals;

// The callback and the test can run on different threads, so msgs is touched only under the lock
// while messages may still arrive.
struct Inbox {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::vector<uint8_t>> msgs;

    static void receive(void *user, uint8_t *msg) {
        Inbox *in = (Inbox *)user;
        std::lock_guard<std::mutex> g(in->lock);
        // Copies as many bytes as the message's own length field gives, so the entry does not
        // depend on the receive buffer afterwards.
        in->msgs.emplace_back(msg, msg + hi_msg_len(msg));
        in->cond.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds t = 15000ms) {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is checked before sleeping, so messages that came earlier count too. n is
        // the total since the fixture was built, not the number of new ones.
        return cond.wait_for(g, t, [&] { return msgs.size() >= n; });
    }
    std::vector<std::vector<uint8_t>> all() {
        std::lock_guard<std::mutex> g(lock);
        return msgs;
    }
};

std::mutex g_log_lock;
std::string g_log;
void log_sink(const char *text) {
    std::lock_guard<std::mutex> g(g_log_lock);
    g_log += text;
}
// Swapping empties the global, so each call returns just the text logged since the previous call.
std::string take_log() {
    std::lock_guard<std::mutex> g(g_log_lock);
    std::string s;
    s.swap(g_log);
    return s;
}

// Builds a Target directly instead of going through start(), so ctx stays null and the base stop()
// has only the adapter to disconnect.
class TargetTest : public RfTest {
protected:
    void SetUp() override {
        // The base set-up must come first: it creates the driver and points the adapter at its
        // port, which adapter_connect relies on.
        RfTest::SetUp();
        take_log();
        target_set_log_sink(log_sink);
        ASSERT_EQ(0, adapter_connect());
        target = Target_Create();
        TargetCfg cfg{};
        cfg.hi_api_version = 0x0427;
        cfg.connection_type = 5;
        // Success is 1 here, while adapter_connect reports it as 0.
        ASSERT_EQ(1, Target_Init(target, &cfg, Inbox::receive, &inbox));
    }
    void TearDown() override {
        // Destroyed while the adapter and the driver still exist; the base TearDown then takes
        // those away.
        Target_Destroy(target);
        target_set_log_sink(nullptr);
        RfTest::TearDown();
    }

    int send(uint16_t id, uint8_t resend = 0) {
        uint8_t msg[8];
        hi_msg_init(msg, sizeof(msg), id);
        int rc = Target_SendToAdapter(target, msg, resend);
        last_id = hi_msg_id(msg);
        return rc;
    }

    // Opens the firmware's send window by connecting (start-up indication with the window size).
    void openWindow(uint16_t window) {
        driver->configure([&](FakeDriver::Config &d) { d.window = window; });
        ASSERT_EQ(1, send(0x3FA));
        ASSERT_TRUE(inbox.waitFor(1));
        ASSERT_EQ(HI_STARTUP_IND_ID, hi_msg_id(inbox.all()[0].data()));
        ASSERT_EQ(window, target->uart->window.load());
        // Forgets the connect request, so that request counts and indexes in the tests start with
        // their own first message, which carries sequence number 0.
        driver->clearRequests();
    }

    Inbox inbox;
    Target *target = nullptr;
    uint16_t last_id = 0;
};

TEST_F(TargetTest, FullWindowHoldsTheSenderUntilAConfirmArrives) {
    openWindow(2);
    driver->holdAnswers(true);
    EXPECT_EQ(1, send(0x3C));
    EXPECT_EQ(1, send(0x3C));
    auto third = std::async(std::launch::async, [&] { return send(0x3C); });
    // Two unanswered requests fill the window of 2, so the third send must still be blocked after
    // 150 ms, and the driver must have seen only two.
    EXPECT_EQ(std::future_status::timeout, third.wait_for(150ms));
    EXPECT_EQ(2u, driver->requests().size());
    driver->releaseAnswers(1);
    ASSERT_EQ(std::future_status::ready, third.wait_for(2000ms));
    EXPECT_EQ(1, third.get());
    ASSERT_TRUE(driver->waitForRequests(3, 15000));

    // The hold ends before the queue is released, so the requests that follow are answered without
    // a further release.
    driver->holdAnswers(false);
    driver->releaseAnswers();
    // Seven more sends make ten in total, enough to take the three-bit sequence number past 7 and
    // back to 0 and 1.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(1, send(0x3C));
        ASSERT_TRUE(driver->waitForRequests(4 + i, 15000));
    }
    std::vector<int> seqs;
    for (const auto &r : driver->requests()) seqs.push_back(r.raw_id >> 13);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}), seqs);
    // One start-up indication plus ten confirms. Their ids must reach the callback with the three
    // sequence bits cleared.
    ASSERT_TRUE(inbox.waitFor(1 + 10));
    for (const auto &m : inbox.all()) EXPECT_EQ(0, hi_msg_id(m.data()) >> 13);
    EXPECT_EQ(std::string::npos, take_log().find("Wrong message sequence"));
}

TEST_F(TargetTest, ResendKeepsTheSequenceNumber) {
    openWindow(4);
    driver->silence(0x3C);
    uint8_t msg[8];
    hi_msg_init(msg, sizeof(msg), 0x3C);
    ASSERT_EQ(1, Target_SendToAdapter(target, msg, 0));
    // The resend flag sends the same buffer again without advancing the counter: the first two
    // requests carry 0 and the new one carries 1. The window of 4 has room for all three although
    // 0x3C is never answered.
    ASSERT_EQ(1, Target_SendToAdapter(target, msg, 1));
    ASSERT_EQ(1, send(0x3D));
    ASSERT_TRUE(driver->waitForRequests(3, 15000));
    auto r = driver->requests();
    EXPECT_EQ(0, r[0].raw_id >> 13);
    EXPECT_EQ(0, r[1].raw_id >> 13);
    EXPECT_EQ(1, r[2].raw_id >> 13);
}

TEST_F(TargetTest, ClosingReleasesASenderWaitingForTheWindow) {
    openWindow(1);
    driver->holdAnswers(true);
    EXPECT_EQ(1, send(0x3C));
    auto blocked = std::async(std::launch::async, [&] { return send(0x3C); });
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(100ms));
    // quit is set before the broadcast, and the broadcast is made under the lock, so a sender that
    // checks quit while holding that lock cannot miss the wake-up and sleep on.
    target->uart->quit.store(true);
    pthread_mutex_lock(&target->uart->lock);
    pthread_cond_broadcast(&target->uart->window_cond);
    pthread_mutex_unlock(&target->uart->lock);
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(2000ms));
    // 2 tells a send given up because of closing from one that went out, which returns 1.
    EXPECT_EQ(2, blocked.get());
}

TEST_F(TargetTest, OutOfOrderConfirmIsLoggedAndStillDelivered) {
    openWindow(4);
    std::vector<uint8_t> m(8, 0);
    hi_put_u16(m.data(), 0, 8);
    // The sequence number sits in the top three bits: 5 << 13 is 0xA000, which makes the id
    // 0xA43C.
    hi_put_u16(m.data(), 2, (uint16_t)(0x43C | (5u << 13)));  // expected sequence is 1
    // Passing false keeps the driver from putting its own sequence number over the wrong one.
    driver->sendMessage(m, false);
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(0x43C, hi_msg_id(inbox.all()[1].data()));
    EXPECT_NE(std::string::npos, take_log().find("Wrong message sequence number 0005 0001"));
    // The start-up indication and the misnumbered confirm both count as received.
    EXPECT_EQ(2u, target->uart->received.load());
    EXPECT_EQ(1u, target->uart->confirmed.load());
}

TEST_F(TargetTest, BootStateIndications) {
    struct Case {
        uint32_t state, result;
        bool delivered;
        uint16_t id;
        const char *printed;
    } cases[] = {
        {3, 0, false, 0, ""},
        {0, 0, true, 0x7FB, ""},
        {1, 7, true, 0xBFF, "ETF not connect,please connect first!\n"},
        {1, 5, true, 0xBFF, "ETF has already connected!\n"},
        {2, 6, true, 0xBFF, "Please turn off WIFI!\n"},
        {1, 8, true, 0xBFF, "Try to solve it by reboot!\n"},
        {1, 9, true, 0xBFF, "Try to solve it by reboot!\n"},
        {1, 10, true, 0xBFF, "Please upgrade rfprobe version!\n"},
        {1, 42, true, 0xBFF, "Driver Unkown error(42)!\n"},
        {4, 0, false, 0, ""},
    };
    // The cases share one Target and run in order, as the flags checked after the loop depend on
    // what earlier rows left behind.
    for (const Case &c : cases) {
        size_t before = inbox.all().size();
        // Cleared before sending, so that the wait below cannot be satisfied by the previous row's
        // indication.
        target_boot_ind_clear();
        capture();
        driver->sendBootState(c.state, c.result);
        // The wait must succeed for each row, including 3/0 and 4/0, which are not handed to the
        // callback.
        ASSERT_TRUE(target_boot_ind_wait(2000));
        // A trace indication behind it shows when the boot-state one has been handled.
        driver->sendIndication(HI_TRACE_IND_ID);
        ASSERT_TRUE(inbox.waitFor(before + (c.delivered ? 2 : 1)));
        std::string out = captured();
        auto msgs = inbox.all();
        EXPECT_EQ(before + (c.delivered ? 2 : 1), msgs.size()) << c.state << "/" << c.result;
        if (c.delivered) {
            EXPECT_EQ(c.id, hi_msg_id(msgs[before].data())) << c.state << "/" << c.result;
        }
        EXPECT_EQ(c.printed, out) << c.state << "/" << c.result;
    }
    EXPECT_TRUE(target->uart->sdd_accepted.load());
    EXPECT_FALSE(target->uart->bootloader_running.load());  // set by 3/0, cleared by 0/0
}

TEST_F(TargetTest, MalformedInputIsDropped) {
    // The length field and the real datagram size are set separately, so a header can claim more
    // or less than is sent.
    auto msg = [](uint16_t len, uint16_t id, size_t bytes) {
        std::vector<uint8_t> m(bytes, 0);
        hi_put_u16(m.data(), 0, len);
        hi_put_u16(m.data(), 2, id);
        return m;
    };
    capture();
    driver->sendRaw(msg(8, 0x03C, 8));         // a request id
    driver->sendRaw(msg(2, 0x43C, 8));         // length below the header
    driver->sendRaw(msg(9000, 0x43C, 8));      // length beyond the format
    driver->sendRaw(msg(200, 0x43C, 20));      // length beyond what arrived
    std::vector<uint8_t> two = msg(8, 0x802, 8);
    std::vector<uint8_t> second = msg(8, 0x800, 8);
    two.insert(two.end(), second.begin(), second.end());
    driver->sendRaw(two);                      // two messages in one datagram
    driver->sendRaw(msg(8, 0x800, 8));         // marks the end
    // Just one message per datagram is taken: 0x802 is delivered, and of the two 0x800 messages
    // sent only one may show up.
    ASSERT_TRUE(inbox.waitFor(2));
    // waitFor returns as soon as two messages are there; the pause gives a wrongly delivered third
    // one time to appear.
    std::this_thread::sleep_for(50ms);
    std::string out = captured();
    auto msgs = inbox.all();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ(0x802, hi_msg_id(msgs[0].data()));
    EXPECT_EQ(0x800, hi_msg_id(msgs[1].data()));
    EXPECT_EQ("Warning:Buffer overflow!\ndata length:200 \tbuffer length:20 MsgId = 0x0000043c\n", out);
    std::string log = take_log();
    EXPECT_NE(std::string::npos, log.find("Wrong Message Id 0x003c"));
    EXPECT_NE(std::string::npos, log.find("Invalid Message Length 0x0002"));
    // The log gives lengths in hexadecimal; 0x2328 is the 9000 sent above.
    EXPECT_NE(std::string::npos, log.find("Invalid Message Length 0x2328"));
}

TEST_F(TargetTest, InitRefusesBadConfigurations) {
    Target *t = Target_Create();
    TargetCfg cfg{};
    cfg.hi_api_version = 0x0527;
    EXPECT_EQ(0, Target_Init(t, &cfg, Inbox::receive, &inbox));
    EXPECT_EQ(0, Target_Init(t, nullptr, Inbox::receive, &inbox));
    // Back to the version the fixture itself opens with, which leaves the null callback as the
    // only reason to refuse.
    cfg.hi_api_version = 0x0427;
    EXPECT_EQ(0, Target_Init(t, &cfg, nullptr, &inbox));
    EXPECT_EQ(0, Target_Init(nullptr, &cfg, Inbox::receive, &inbox));
    Target_Destroy(t);
    std::string log = take_log();
    EXPECT_NE(std::string::npos, log.find("incompatible HI API version"));
    EXPECT_NE(std::string::npos, log.find("null pCfg"));
    EXPECT_NE(std::string::npos, log.find("no receive callback"));
}

}  // namespace
