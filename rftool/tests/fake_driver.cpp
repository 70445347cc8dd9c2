/*
 * Plays the kernel driver and the module's firmware over a netlink socket, so the tool can be
 * tested without hardware. One thread receives frames, records each request, wakes any waiting
 * test and then answers from the configured state and a byte-wise memory. Tests change that state
 * from their own thread, so m_lock guards it. Messages normally leave through emit, which takes
 * m_lock itself; a caller has to let go of the lock first or it would block on itself.
 */
#include "fake_driver.h"

#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "hi_msg.h"

FakeDriver::FakeDriver(int protocol) {
    m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (m_fd < 0) throw std::runtime_error("fake driver: no netlink socket");
    // A port of its own, away from process ids, so the tool in the same process can bind its pid.
    for (uint32_t i = 0; i < 64 && m_port == 0; ++i) {
        struct sockaddr_nl a;
        memset(&a, 0, sizeof(a));
        a.nl_family = AF_NETLINK;
        // Each process gets a run of 64 ports: pid 1000 tries 0x7E000000 + 64000 and the 63 after
        // it. Processes that differ in the low 16 bits of their pid therefore never compete for a
        // port.
        a.nl_pid = 0x7E000000u + ((uint32_t)getpid() & 0xFFFFu) * 64u + i;
        if (bind(m_fd, (struct sockaddr *)&a, sizeof(a)) == 0) m_port = a.nl_pid;
    }
    if (m_port == 0) throw std::runtime_error("fake driver: no port");
    int big = 1 << 20;
    // Netlink drops messages when the receive buffer is full, so a larger one is asked for to hold
    // bursts; the kernel may grant less.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_cli.fill(0);
    // Started last, because the thread uses the socket, the wake descriptor and the state at once.
    m_thread = std::thread([this] { run(); });
}

FakeDriver::~FakeDriver() {
    // Set before the wake-up is written, so the thread finds it when poll returns. The descriptors
    // may be closed only after the join, as the thread polls both.
    m_quit = true;
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof(one)) < 0) {
    }
    m_thread.join();
    close(m_fd);
    close(m_wake);
}

void FakeDriver::setConnected(bool on) {
    std::lock_guard<std::mutex> g(m_lock);
    m_connected = on;
}

bool FakeDriver::connected() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_connected;
}

// Returns a copy, so the caller can walk it while the thread goes on adding requests.
std::vector<FakeDriver::Request> FakeDriver::requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

void FakeDriver::clearRequests() {
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.clear();
}

// Counts everything since the last clearRequests and returns at once if enough are there. A
// request is listed before it is answered, so true means it arrived, not that the tool has its
// confirm.
bool FakeDriver::waitForRequests(size_t n, int ms) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cond.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_requests.size() >= n; });
}

void FakeDriver::silence(uint16_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_silent.insert(id);
}

void FakeDriver::setStatus(uint16_t id, uint32_t status) {
    std::lock_guard<std::mutex> g(m_lock);
    m_status[id] = status;
}

// The first four bytes are overwritten with length and id, so the caller only needs to leave room
// for them. The reply is used only while connected, and not for ids the fake answers as the driver
// itself; it also replaces any status from setStatus.
void FakeDriver::setReply(uint16_t id, std::vector<uint8_t> confirm) {
    if (confirm.size() < 4) confirm.resize(4, 0);
    hi_put_u16(confirm.data(), 0, (uint16_t)confirm.size());
    hi_put_u16(confirm.data(), 2, (uint16_t)(id | HI_MSG_TYPE_CNF));
    std::lock_guard<std::mutex> g(m_lock);
    m_reply[id] = std::move(confirm);
}

// Applies even when not connected and comes before every other answer; only silence outranks it.
void FakeDriver::refuseWithBoot(uint16_t id, uint32_t result) {
    std::lock_guard<std::mutex> g(m_lock);
    m_refuse[id] = result;
}

// The wait happens on the receiving thread, so requests that follow are recorded late as well.
void FakeDriver::setDelayMs(int ms) {
    std::lock_guard<std::mutex> g(m_lock);
    m_delay_ms = ms;
}

// Turning this off does not send what was kept back; that takes releaseAnswers.
void FakeDriver::holdAnswers(bool hold) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = hold;
}

// Sends up to count held answers, oldest first, and stops early when none are left. They are moved
// out under the lock and sent after it is released.
void FakeDriver::releaseAnswers(size_t count) {
    std::deque<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (count-- > 0 && !m_held.empty()) {
            out.push_back(std::move(m_held.front()));
            m_held.pop_front();
        }
    }
    for (auto &p : out) transmit(p);
}

std::array<uint8_t, 50> FakeDriver::cliBlock() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cli;
}

void FakeDriver::setCliBlock(const std::array<uint8_t, 50> &block) {
    std::lock_guard<std::mutex> g(m_lock);
    m_cli = block;
}

uint8_t FakeDriver::memByte(uint32_t address) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_mem.find(address);
    // Bytes never written follow a fixed pattern, so reads can be checked without preparing
    // memory: 0x7000 gives 7, and 0x7001 gives 20.
    return it != m_mem.end() ? it->second : (uint8_t)(address * 13u + 7u);
}

void FakeDriver::setMemWord(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> g(m_lock);
    // Stores the lowest byte first: 0x1234ABCD at 0x7000 becomes CD AB 34 12.
    for (int i = 0; i < 4; ++i) m_mem[address + i] = (uint8_t)(value >> (8 * i));
}

void FakeDriver::sendBootState(uint32_t state, uint32_t result) {
    std::vector<uint8_t> m(12, 0);
    hi_put_u16(m.data(), 0, 12);
    hi_put_u16(m.data(), 2, HI_BOOT_STATE_IND_ID);
    hi_put_u32(m.data(), 4, state);
    hi_put_u32(m.data(), 8, result);
    emit(m, false);
}

void FakeDriver::sendIndication(uint16_t id, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> m(4 + payload.size(), 0);
    hi_put_u16(m.data(), 0, (uint16_t)m.size());
    hi_put_u16(m.data(), 2, id);
    if (!payload.empty()) memcpy(m.data() + 4, payload.data(), payload.size());
    emit(m, id != HI_EXCEPTION_IND_ID);
}

// The message needs its 4-byte header already in place, since emit reads the id at offset 2.
void FakeDriver::sendMessage(std::vector<uint8_t> msg, bool number) { emit(std::move(msg), number); }

// Goes round emit, so the bytes are neither numbered nor held back, and malformed payloads can be
// sent.
void FakeDriver::sendRaw(const std::vector<uint8_t> &payload) { transmit(payload); }

// Numbers an outgoing message as the firmware does (exception and boot-state indications are not
// counted) and sends it, or keeps it back while answers are held.
void FakeDriver::emit(std::vector<uint8_t> msg, bool number) {
    bool hold;
    {
        std::lock_guard<std::mutex> g(m_lock);
        uint16_t id = hi_get_u16(msg.data(), 2);
        // A startup begins the numbering afresh: it goes out as 0 itself and the next message as
        // 1.
        if (id == HI_STARTUP_IND_ID) m_out_seq = 0;
        if (number) {
            // The number has three bits, so after 7 comes 0 again. Masking the id first clears any
            // sequence bits the caller left in it.
            hi_put_u16(msg.data(), 2, (uint16_t)((id & HI_MSG_ID_MASK) | ((m_out_seq & 7u) << HI_MSG_SEQ_SHIFT)));
            ++m_out_seq;
        }
        // Only confirms are held. They are stored with their number already set, so an indication
        // sent meanwhile overtakes them with a higher number.
        hold = m_hold && (id & HI_MSG_TYPE_CNF);
        if (hold) m_held.push_back(msg);
    }
    if (!hold) transmit(msg);
}

void FakeDriver::transmit(const std::vector<uint8_t> &payload) {
    // The payload follows a 16-byte netlink header with the total length at 0 and the sender's
    // port at 12; the fields between stay zero.
    std::vector<uint8_t> frame(16 + payload.size(), 0);
    hi_put_u32(frame.data(), 0, (uint32_t)frame.size());
    hi_put_u32(frame.data(), 12, m_port);
    if (!payload.empty()) memcpy(frame.data() + 16, payload.data(), payload.size());
    struct sockaddr_nl to;
    memset(&to, 0, sizeof(to));
    to.nl_family = AF_NETLINK;
    // Until a first request has shown the tool's port, the process id is used, so an indication
    // can be sent before the tool has said anything.
    to.nl_pid = m_tool.load() ? m_tool.load() : (uint32_t)getpid();
    sendto(m_fd, frame.data(), frame.size(), 0, (struct sockaddr *)&to, sizeof(to));
}

void FakeDriver::run() {
    std::vector<uint8_t> buf(65536);
    while (!m_quit) {
        struct pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Poll has no timeout; the wake descriptor is what ends the wait at shutdown. It is never
        // read, which does no harm as the loop ends with m_quit.
        if (poll(p, 2, -1) <= 0 || m_quit) continue;
        if (!(p[0].revents & POLLIN)) continue;
        struct sockaddr_nl from;
        socklen_t fl = sizeof(from);
        // Must not block: a thread stuck here would miss the wake-up, and the destructor would
        // hang in join.
        ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), MSG_DONTWAIT, (struct sockaddr *)&from, &fl);
        if (n <= 0) continue;
        m_tool = from.nl_pid;
        handle(buf.data(), (size_t)n);
    }
}

// Builds a zeroed confirm with length, id and the status from setStatus, or 0, at offset 4 when it
// fits. It reads m_status, so the caller must hold m_lock.
std::vector<uint8_t> FakeDriver::confirm(uint16_t id, uint16_t size) {
    std::vector<uint8_t> m(size, 0);
    hi_put_u16(m.data(), 0, size);
    hi_put_u16(m.data(), 2, (uint16_t)(id | HI_MSG_TYPE_CNF));
    auto it = m_status.find(id);
    if (size >= 8) hi_put_u32(m.data(), 4, it != m_status.end() ? it->second : 0);
    return m;
}

void FakeDriver::handle(const uint8_t *frame, size_t n) {
    if (n < 16 + 4) return;
    const uint8_t *msg = frame + 16;
    uint16_t len = hi_msg_len(msg);
    // The length inside the message has to fit what follows the frame header: a 40-byte frame can
    // hold at most 24 bytes.
    if (len < 4 || len > n - 16) return;
    uint16_t raw_id = hi_msg_id(msg);
    int delay;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Keeps the id with its sequence bits and the whole frame, so tests can check the
        // numbering too.
        m_requests.push_back({raw_id, std::vector<uint8_t>(msg, msg + len), std::vector<uint8_t>(frame, frame + n)});
        delay = m_delay_ms;
    }
    m_cond.notify_all();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    answer(raw_id & HI_MSG_ID_MASK, msg, len);
}

// The checks run in a fixed order: silence, refusal, requests to the driver itself, connection,
// prepared reply, built-in answer. The first that applies decides. Each path unlocks before
// sending.
void FakeDriver::answer(const uint16_t id, const uint8_t *msg, uint16_t len) {
    std::unique_lock<std::mutex> g(m_lock);
    if (m_silent.count(id)) return;
    auto refuse = m_refuse.find(id);
    if (refuse != m_refuse.end()) {
        // Copied while the lock is held, since another thread may change the entry once it is
        // released.
        uint32_t result = refuse->second;
        g.unlock();
        sendBootState(1, result);
        return;
    }
    // A field past the end of a short message reads as 0: u32(8) in a 10-byte message gives 0.
    auto u32 = [&](unsigned off) { return off + 4 <= len ? hi_get_u32(msg, off) : 0u; };
    auto u16 = [&](unsigned off) { return off + 2 <= len ? hi_get_u16(msg, off) : (uint16_t)0; };
    // Does what memByte does, which cannot be called here because m_lock is already held.
    auto byte_at = [&](uint32_t a) {
        auto it = m_mem.find(a);
        return it != m_mem.end() ? it->second : (uint8_t)(a * 13u + 7u);
    };
    // Driver-side requests, answered whether or not the test firmware runs.
    switch (id) {
    case 0x3F8: {
        auto m = confirm(id, 148);
        m[8] = m_connected ? 1 : 0;
        hi_put_u32(m.data(), 12, m_cfg.mib_base);
        hi_put_u16(m.data(), 144, m_cfg.api_version);
        g.unlock();
        emit(m, true);
        return;
    }
    case 0x3FA: {
        // Connecting twice is refused with result 5. The first connect is answered by a startup
        // indication, not by a confirm.
        if (m_connected) {
            g.unlock();
            sendBootState(1, 5);
            return;
        }
        m_connected = true;
        std::vector<uint8_t> s(168, 0);
        hi_put_u16(s.data(), 0, 168);
        hi_put_u16(s.data(), 2, HI_STARTUP_IND_ID);
        hi_put_u16(s.data(), 4, m_cfg.window);
        hi_put_u16(s.data(), 6, m_cfg.input_buffer);
        hi_put_u16(s.data(), 18, m_cfg.api_version);
        // At most 120 bytes of the label are copied; from offset 24 that ends at 144, clear of the
        // MIB base at 156.
        memcpy(s.data() + 24, m_cfg.label.c_str(), m_cfg.label.size() < 120 ? m_cfg.label.size() : 120);
        hi_put_u32(s.data(), 156, m_cfg.mib_base);
        bool boot = m_cfg.send_boot_after_startup;
        g.unlock();
        emit(s, true);
        if (boot) sendBootState(3, 0);
        return;
    }
    case 0x3FB: {
        bool was = m_connected;
        m_connected = false;
        g.unlock();
        // The result depends on the state before the request: 0 and 0 if it was connected,
        // otherwise 1 and 7.
        sendBootState(was ? 0 : 1, was ? 0 : 7);
        return;
    }
    case 0x3E1: {
        auto m = confirm(id, 68);
        hi_put_u32(m.data(), 8, 50);
        hi_put_u32(m.data(), 12, m_cfg.driver_version);
        memcpy(m.data() + 16, m_cli.data(), 50);
        g.unlock();
        emit(m, true);
        return;
    }
    case 0x3E2: {
        // The block fills offsets 16 to 65. A shorter message leaves it as it was but is confirmed
        // all the same.
        if (len >= 66) memcpy(m_cli.data(), msg + 16, 50);
        auto m = confirm(id, 8);
        g.unlock();
        emit(m, true);
        return;
    }
    case 0x3E3: {
        auto m = confirm(id, 76);
        // The path is cut to 64 bytes, which just fills the message: 12 + 64 = 76.
        size_t n = m_cfg.sdd_path.size() < 64 ? m_cfg.sdd_path.size() : 64;
        hi_put_u32(m.data(), 8, (uint32_t)n);
        memcpy(m.data() + 12, m_cfg.sdd_path.data(), n);
        g.unlock();
        emit(m, true);
        return;
    }
    default:
        break;
    }
    // Everything below is answered only by running firmware; without a connection the reply is a
    // boot state with result 7.
    if (!m_connected) {
        g.unlock();
        sendBootState(1, 7);
        return;
    }
    auto reply = m_reply.find(id);
    if (reply != m_reply.end()) {
        auto m = reply->second;
        g.unlock();
        emit(m, true);
        return;
    }
    std::vector<uint8_t> m;
    switch (id) {
    case 0x3FC:
    case 0x3FF:
        m = confirm(id, 12);
        break;
    case 0x00: {  // memory read
        uint32_t a = u32(4);
        uint16_t count = u16(8);
        m = confirm(id, (uint16_t)(8 + count));
        for (uint32_t i = 0; i < count; ++i) m[8 + i] = byte_at(a + i);
        break;
    }
    case 0x01: {  // memory write, alignment bytes first
        uint32_t a = u32(4);
        uint16_t count = u16(8);
        uint32_t skip = a % 4;
        // Skips the filler: for address 0x1002 and count 8, skip is 2, so msg[14] lands at 0x1002
        // and six bytes are stored. The loop also stops at the end of the message. Storing does
        // not depend on the status, so a write given an error by setStatus still changes memory.
        for (uint32_t i = skip; i < count && 12u + i < len; ++i) m_mem[a + i - skip] = msg[12 + i];
        m = confirm(id, 8);
        break;
    }
    case 0x05: {  // register list read
        uint16_t count = u16(4);
        m = confirm(id, (uint16_t)(8 + 4 * count));
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t a = u32(8 + 4 * i);
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= (uint32_t)byte_at(a + b) << (8 * b);
            hi_put_u32(m.data(), 8 + 4 * i, v);
        }
        break;
    }
    case 0x06: {
        uint16_t count = u16(4);
        for (uint32_t i = 0; i < count; ++i) {
            // The values always begin at 520, which is 8 + 128 * 4, however many pairs are in use.
            uint32_t a = u32(8 + 4 * i), v = u32(520 + 4 * i);
            for (int b = 0; b < 4; ++b) m_mem[a + b] = (uint8_t)(v >> (8 * b));
        }
        m = confirm(id, 8);
        break;
    }
    case 0x07: {
        uint32_t a = u32(4), v = 0;
        for (int b = 0; b < 4; ++b) v |= (uint32_t)byte_at(a + b) << (8 * b);
        m = confirm(id, 16);
        hi_put_u32(m.data(), 8, v);
        // This confirm carries the status twice, at 4 and at 12, so a status from setStatus shows
        // up in both places.
        hi_put_u32(m.data(), 12, hi_get_u32(m.data(), 4));
        break;
    }
    case 0x08: {
        uint32_t a = u32(4), v = u32(8);
        for (int b = 0; b < 4; ++b) m_mem[a + b] = (uint8_t)(v >> (8 * b));
        m = confirm(id, 16);
        hi_put_u32(m.data(), 12, hi_get_u32(m.data(), 4));
        break;
    }
    case 0x3F6: {
        uint32_t a = u32(8), n = u32(12);
        // A longer read is cut to 1024 bytes, and the count returned at offset 8 tells the caller
        // how much came back.
        if (n > 1024) n = 1024;
        m = confirm(id, (uint16_t)(12 + n));
        hi_put_u32(m.data(), 8, n);
        for (uint32_t i = 0; i < n; ++i) m[12 + i] = byte_at(a + i);
        break;
    }
    case 0x3F7: {  // register-space write; one address space here
        uint32_t a = u32(12), v = u32(16);
        for (int b = 0; b < 4; ++b) m_mem[a + b] = (uint8_t)(v >> (8 * b));
        m = confirm(id, 20);
        break;
    }
    case 0x3A: {
        uint32_t a = u32(8), v = 0;
        for (int b = 0; b < 4; ++b) v |= (uint32_t)byte_at(a + b) << (8 * b);
        m = confirm(id, 12);
        hi_put_u32(m.data(), 8, v);
        break;
    }
    case 0x2AF:
        m = confirm(id, 12);
        // Reports mode 0, the value a caller is expected to put back after changing it.
        hi_put_u32(m.data(), 8, 0);
        break;
    case 0x37:
        m = confirm(id, 20);
        for (int i = 0; i < 6; ++i) m[12 + i] = (uint8_t)(0xA0 + i);
        break;
    case 0x2C: {
        m = confirm(id, 96);
        for (int i = 0; i < 6; ++i) m[11 + i] = (uint8_t)(0x10 + i);
        break;
    }
    case 0x3F9: {  // one element of the loaded SDD
        uint8_t want = len > 5 ? msg[5] : 0;
        m = confirm(id, 12);
        if (m_cfg.sdd_missing_status != 0) hi_put_u32(m.data(), 4, m_cfg.sdd_missing_status);
        // Walks elements of id, length and data. Looking for C9 in C0 02 02 03 C9 01 10 steps from
        // 0 to 4 and returns one data byte, 10, in a 13-byte message.
        for (size_t p = 0; p + 2 <= m_cfg.sdd.size(); p += 2 + m_cfg.sdd[p + 1]) {
            // An element whose data would run past the end of the SDD is passed over, so the copy
            // stays inside the buffer.
            if (m_cfg.sdd[p] == want && p + 2 + m_cfg.sdd[p + 1] <= m_cfg.sdd.size()) {
                // Building the confirm again drops the status for a missing element that was set
                // before the search.
                m = confirm(id, (uint16_t)(12 + m_cfg.sdd[p + 1]));
                hi_put_u32(m.data(), 8, m_cfg.sdd[p + 1]);
                memcpy(m.data() + 12, m_cfg.sdd.data() + p + 2, m_cfg.sdd[p + 1]);
                break;
            }
        }
        break;
    }
    default:
        // Any other request, such as 0x2AE or 0x63, gets a bare 8-byte confirm holding just the
        // status.
        m = confirm(id, 8);
        break;
    }
    g.unlock();
    emit(m, true);
}
