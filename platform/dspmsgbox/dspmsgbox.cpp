/*
 * Provides a message box whose other side is a thread in the same process. Creating one makes a
 * socket pair and starts that thread, which records each message, asks the script for replies and
 * sends them back. A packet is a four-byte message id in host byte order followed by the text.
 * Sending and receiving work only between open and close; the script and the record are shared by
 * all boxes.
 */
#include "dspmsgbox.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Guards the script and the record, which peer threads and test code both use.
std::mutex g_scriptLock;
dspmsgbox::PeerScript g_script;
std::vector<std::pair<uint32_t, std::string>> g_received;

struct Box {
    int fd = -1;      // our end
    int peerFd = -1;  // the peer's end
    std::atomic<bool> opened{false};
    std::thread peer;
};

// Copies the script and calls it after the lock is released, so a script may itself use
// setPeerScript or receivedMessages without deadlock. With no script, the first word is confirmed
// under the same id: "START 5" gives "START_OK".
std::vector<dspmsgbox::PeerReply> answer(uint32_t id, const std::string &text) {
    dspmsgbox::PeerScript script;
    {
        std::lock_guard<std::mutex> lock(g_scriptLock);
        g_received.emplace_back(id, text);
        script = g_script;
    }
    if (script) {
        return script(id, text);
    }
    const std::string type = text.substr(0, text.find(' '));
    return {{id, type + "_OK", std::chrono::milliseconds(0)}};
}

bool sendPacket(int fd, uint32_t id, const std::string &text) {
    std::string packet(sizeof(id), '\0');
    std::memcpy(&packet[0], &id, sizeof(id));
    packet += text;
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
    // the process.
    return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

void peerLoop(int fd) {
    char buf[4096];
    for (;;) {
        // The sequenced-packet socket keeps message boundaries, so one recv yields one whole
        // message and no length field is needed.
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;  // the mailbox side was closed
        }
        if (static_cast<size_t>(n) < sizeof(uint32_t)) {
            continue;
        }
        uint32_t id = 0;
        std::memcpy(&id, buf, sizeof(id));
        const std::string text(buf + sizeof(id), static_cast<size_t>(n) - sizeof(id));
        for (const auto &reply : answer(id, text)) {
            // The delay is slept on this thread, so replies stay in order and later messages wait
            // behind it.
            if (reply.delay.count() > 0) {
                std::this_thread::sleep_for(reply.delay);
            }
            if (!sendPacket(fd, reply.msgId, reply.text)) {
                return;
            }
        }
    }
}

Box *boxOf(DspMsgbox *self) { return self ? static_cast<Box *>(self->priv) : nullptr; }

// Only sets a flag; the socket and the peer thread exist from creation, so a box can be closed and
// opened again.
int boxOpen(DspMsgbox *self) {
    Box *b = boxOf(self);
    if (b == nullptr || b->fd < 0) {
        return -1;
    }
    b->opened = true;
    return 0;
}

int boxClose(DspMsgbox *self) {
    Box *b = boxOf(self);
    if (b == nullptr) {
        return -1;
    }
    b->opened = false;
    return 0;
}

int boxSend(DspMsgbox *self, DspMsg *msg) {
    Box *b = boxOf(self);
    if (b == nullptr || !b->opened || msg == nullptr || self->exitFlag != 0) {
        return -1;
    }
    if (msg->dataSize > dspmsgbox::kMaxMessage || (msg->dataSize > 0 && msg->data == nullptr)) {
        return -1;
    }
    const std::string text(static_cast<const char *>(msg->data), msg->dataSize);
    return sendPacket(b->fd, msg->msgId, text) ? 0 : -1;
}

// On entry dataSize is the capacity of data, on success the length of the text. A capacity of 16
// takes at most 15 bytes plus the zero; a longer message is cut. Returns -1 when nothing arrives
// in time, and a negative wait counts as 0.
int boxRecv(DspMsgbox *self, DspMsg *msg, int waitMs) {
    Box *b = boxOf(self);
    if (b == nullptr || !b->opened || msg == nullptr || msg->data == nullptr || self->exitFlag != 0) {
        return -1;
    }
    struct pollfd p {b->fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs < 0 ? 0 : waitMs) <= 0) {
        return -1;
    }
    char buf[4096];
    const ssize_t n = ::recv(b->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(uint32_t))) {
        return -1;
    }
    std::memcpy(&msg->msgId, buf, sizeof(uint32_t));
    size_t len = static_cast<size_t>(n) - sizeof(uint32_t);
    const size_t capacity = msg->dataSize;
    if (capacity == 0) {
        return -1;
    }
    // Keep room for a terminating zero so the caller may read the data as text.
    if (len > capacity - 1) {
        len = capacity - 1;
    }
    std::memcpy(msg->data, buf + sizeof(uint32_t), len);
    static_cast<char *>(msg->data)[len] = '\0';
    msg->dataSize = static_cast<uint32_t>(len);
    return 0;
}

}  // namespace

extern "C" DspMsgbox *CreateDspMsgbox(void) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
    }
    auto *box = new DspMsgbox();
    auto *b = new Box();
    b->fd = fds[0];
    b->peerFd = fds[1];
    b->peer = std::thread(peerLoop, b->peerFd);
    box->open = boxOpen;
    box->close = boxClose;
    box->send = boxSend;
    box->recv = boxRecv;
    box->exitFlag = 0;
    box->priv = b;
    return box;
}

// The shutdown wakes a peer blocked in recv, so the join can finish; a delay in progress is waited
// out. Both descriptors are closed only after the join, as the thread uses one until then.
extern "C" void DesDspMsgbox(DspMsgbox *box) {
    if (box == nullptr) {
        return;
    }
    Box *b = boxOf(box);
    if (b != nullptr) {
        b->opened = false;
        ::shutdown(b->fd, SHUT_RDWR);
        if (b->peer.joinable()) {
            b->peer.join();
        }
        ::close(b->fd);
        ::close(b->peerFd);
        delete b;
    }
    delete box;
}

namespace dspmsgbox {

void setPeerScript(PeerScript script) {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    g_script = std::move(script);
}

std::vector<std::pair<uint32_t, std::string>> receivedMessages() {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    return g_received;
}

void clearReceivedMessages() {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    g_received.clear();
}

}  // namespace dspmsgbox
