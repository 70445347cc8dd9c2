// A stand-in for the Wi-Fi driver and the module's test firmware, for tests only. It listens on a netlink
// socket of NETLINK_USERSOCK (no kernel module involved) and answers host-interface messages the way the
// firmware does: API context, connect with its start-up and boot-state indications, disconnect, the CLI
// parameter block the driver keeps, memory and register access, the SDD path and elements. Tests can
// hold, silence or refuse answers and inject indications and raw datagrams.
#pragma once

#include <linux/netlink.h>
#include <pthread.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FakeDriver {
public:
    struct Request {
        uint16_t raw_id;               // with the sequence bits the tool put in
        std::vector<uint8_t> msg;      // the HI message as its length field says
        std::vector<uint8_t> frame;    // the whole datagram, netlink header included
    };

    explicit FakeDriver(int protocol = NETLINK_USERSOCK);
    ~FakeDriver();
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    uint32_t port() const { return m_port; }

    // Firmware and driver facts.
    struct Config {
        uint16_t window = 4;
        uint16_t input_buffer = 1024;
        uint16_t api_version = 0x0427;
        std::string label = "WSM_A40.01.0003";
        uint32_t mib_base = 0x0900C000;
        uint32_t driver_version = 0x01010002;  // 1.1.2
        std::string sdd_path = "/lib/firmware/sdd.bin";
        std::vector<uint8_t> sdd;  // what the driver has loaded (0x3F9 reads elements from it)
        bool send_boot_after_startup = true;
        uint32_t sdd_missing_status = 0;  // status of an element read for an element the SDD lacks
    };
    // Changes the facts under the driver's lock, e.g. configure([](auto &c) { c.window = 2; }).
    template <typename F>
    void configure(F change) {
        std::lock_guard<std::mutex> g(m_lock);
        change(m_cfg);
    }

    void setConnected(bool on);
    bool connected();

    std::vector<Request> requests();
    void clearRequests();
    // Waits until at least n requests arrived; false on time-out.
    bool waitForRequests(size_t n, int ms);

    // Answer control.
    void silence(uint16_t id);                          // never answer this request id
    void setStatus(uint16_t id, uint32_t status);       // status word of its confirms
    void refuseWithBoot(uint16_t id, uint32_t result);  // answer with a boot-state indication
    void setDelayMs(int ms);                            // every answer waits this long
    // Answers this request id with the given confirm (length and id with the confirm bit filled in); the
    // bytes from offset 4 on are the test's, status included.
    void setReply(uint16_t id, std::vector<uint8_t> confirm);
    void holdAnswers(bool hold);                        // keep answers back until released
    void releaseAnswers(size_t count = SIZE_MAX);

    // Unsolicited messages; these take the firmware's next sequence number like any other.
    void sendBootState(uint32_t state, uint32_t result);
    void sendIndication(uint16_t id, const std::vector<uint8_t> &payload = {});
    void sendMessage(std::vector<uint8_t> msg, bool number = true);
    void sendRaw(const std::vector<uint8_t> &payload);  // one datagram, payload as given

    std::array<uint8_t, 50> cliBlock();
    void setCliBlock(const std::array<uint8_t, 50> &block);
    uint8_t memByte(uint32_t address);
    void setMemWord(uint32_t address, uint32_t value);

private:
    void run();
    void handle(const uint8_t *frame, size_t n);
    void answer(const uint16_t id, const uint8_t *msg, uint16_t len);
    std::vector<uint8_t> confirm(uint16_t id, uint16_t size);
    void emit(std::vector<uint8_t> msg, bool number);
    void transmit(const std::vector<uint8_t> &payload);

    int m_fd = -1;
    int m_wake = -1;
    uint32_t m_port = 0;
    std::atomic<uint32_t> m_tool{0};
    std::thread m_thread;
    std::atomic<bool> m_quit{false};

    std::mutex m_lock;
    Config m_cfg;
    std::condition_variable m_cond;
    std::vector<Request> m_requests;
    std::set<uint16_t> m_silent;
    std::map<uint16_t, uint32_t> m_status;
    std::map<uint16_t, uint32_t> m_refuse;
    std::map<uint16_t, std::vector<uint8_t>> m_reply;
    std::map<uint32_t, uint8_t> m_mem;
    std::array<uint8_t, 50> m_cli{};
    bool m_connected = false;
    int m_delay_ms = 0;
    bool m_hold = false;
    std::deque<std::vector<uint8_t>> m_held;
    uint32_t m_out_seq = 0;
};
