// The motion command channel: the serialised command-and-reply call on the serial port (KLSerial), the DSP
// mailbox (KLDsp) and the router between them (KLSerialManager), chosen by "IsDspCommunicate" at every call.
#pragma once

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dspmsgbox.h"
#include "motion/klserialcontrol.h"

// A consistent reference to the motion-board port (empty when it was not opened).
std::shared_ptr<KLSerialControl> printerSerial();
void setPrinterSerial(std::shared_ptr<KLSerialControl> port);

// Once a mailbox channel exists, SIGINT, SIGQUIT and SIGHUP release it and the process goes on. The program
// takes those signals on a waiting thread (setExitSignalsWaited, then dspTakeExitSignal for each: true when
// the signal was taken so); without that thread the channel installs a flag handler of its own.
void setExitSignalsWaited();
bool dspTakeExitSignal(int signo);

class KLSerial {
public:
    static KLSerial *getInstance();
    // One command and its typed reply under the channel mutex; "" when no reply came or there is no port.
    QString GetMsgByCmd(const QString &cmd);

private:
    KLSerial() = default;
    std::mutex m_mutex;
};

class KLDsp {
public:
    static KLDsp *getInstance();
    static int getMsgId();

    // Instances other than the process-wide one are for tests.
    KLDsp();
    ~KLDsp();
    KLDsp(const KLDsp &) = delete;
    KLDsp &operator=(const KLDsp &) = delete;

    // The mailbox's send result, or -1 when it is not open or the command does not fit its buffer.
    int SendMsgToSerial(const QString &cmd, unsigned int msgId);
    QString GetRecvMsgFromSerial(unsigned int msgId);
    QString GetMsgByCmd(const QString &cmd, unsigned int msgId);
    bool isOpen();

    // Test hook: the next id handed out follows this one.
    static void setLastMsgId(int id);
    // How long a read waits for the mailbox's messages (tests on a loaded machine give it longer).
    static constexpr int kReplyWindowMs = 40;
    void setReplyWindowMs(int ms) { m_replyWindowMs = ms; }

private:
    // A termination signal asked for the mailbox to be released; done here, outside the signal handler.
    void releaseIfSignalled();
    void release();

    std::mutex m_mutex;
    QMap<uint32_t, QString> m_revMsgMap;
    DspMsg m_sendMsg {};
    DspMsg m_recvMsg {};
    unsigned char *m_sendBuf = nullptr;
    unsigned char *m_recvBuf = nullptr;
    DspMsgbox *m_port = nullptr;
    uint64_t m_handledSignals = 0;
    std::atomic<int> m_replyWindowMs{kReplyWindowMs};
};

class KLSerialManager {
public:
    static KLSerialManager *getInstance();
    QString GetMsgByCmd(const QString &cmd);
    int OnlySengCmd(const QString &cmd, uint32_t &msgId);
    QString onlyGetMsgfromSerialOrDisp(unsigned int msgId);

private:
    KLSerialManager() = default;
};
