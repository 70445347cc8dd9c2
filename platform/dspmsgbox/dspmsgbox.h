// Stands in for the board's DSP mailbox library (CreateDspMsgbox, DesDspMsgbox and the handle's open, close,
// send and receive calls). Here the mailbox is one end of a local socket pair; the other end is served by a
// peer thread that runs a script (set with dspmsgbox::setPeerScript) for every message it receives. Without a
// script the peer answers every command "<type>_OK", the type being the text before the first blank.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DspMsg {
    uint32_t msgId;
    void *data;
    // On send: bytes of data. On receive: the capacity of data on entry, the bytes stored on return.
    uint32_t dataSize;
} DspMsg;

typedef struct DspMsgbox DspMsgbox;
struct DspMsgbox {
    int (*open)(DspMsgbox *self);
    int (*close)(DspMsgbox *self);
    // 0 when sent, -1 when the mailbox is closed or the message does not fit (at most 127 bytes).
    int (*send)(DspMsgbox *self, DspMsg *msg);
    // Waits up to waitMs milliseconds for one message; 0 when one was stored into msg, -1 when none came.
    // A longer message is cut to the capacity given in msg->dataSize.
    int (*recv)(DspMsgbox *self, DspMsg *msg, int waitMs);
    volatile uint16_t exitFlag;
    void *priv;
};

DspMsgbox *CreateDspMsgbox(void);
void DesDspMsgbox(DspMsgbox *box);

#ifdef __cplusplus
}

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dspmsgbox {

// Largest message text the mailbox carries.
constexpr uint32_t kMaxMessage = 127;

struct PeerReply {
    uint32_t msgId;
    std::string text;
    std::chrono::milliseconds delay{0};
};

// What the peer answers to one message (id and text); replies go out in order, each after its delay.
using PeerScript = std::function<std::vector<PeerReply>(uint32_t msgId, const std::string &text)>;

// Script of mailboxes created from now on (and of those open now); an empty function restores the default.
void setPeerScript(PeerScript script);
// Every message the peers received since the last clear, in order (tests read what went to the DSP).
std::vector<std::pair<uint32_t, std::string>> receivedMessages();
void clearReceivedMessages();

}  // namespace dspmsgbox
#endif
