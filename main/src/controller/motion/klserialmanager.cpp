/*
 * Sends motion commands and fetches their replies over the serial port or the DSP mailbox, chosen
 * at each call by a machine setting. Serial replies are found by command type, mailbox replies by
 * message id. A serial exchange holds its lock from send to reply, so commands take turns; the
 * mailbox locks send and receive separately and keeps replies meant for other ids aside. Exit
 * signals only raise a counter, and the next mailbox call that finds it changed closes the
 * mailbox.
 */
#include "motion/klserialmanager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QTime>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/klparsefilemanager.h"
#include "config/logcategories.h"

namespace {

constexpr uint32_t kDspBufferSize = 128;
// A count instead of a flag: KLDsp remembers the value it last acted on, so nothing has to be
// reset and a signal arriving in between is not lost.
std::atomic<uint64_t> g_dspSignals{0};
std::mutex g_msgIdMutex;
int m_sMsgId = 0;

// Only records the request: releasing the mailbox takes locks and frees memory, which a handler may not do.
extern "C" void dspSignalHandler(int signo) {
    // On Linux these are SIGHUP (1), SIGINT (2) and SIGQUIT (3), the three installed below.
    if (signo >= 1 && signo <= 3) {
        g_dspSignals.fetch_add(1);
    }
}

std::atomic<bool> g_exitSignalsWaited{false};
std::atomic<bool> g_dspCreated{false};

void installDspSignalHandler() {
    if (g_exitSignalsWaited) {
        return;  // the program's exit-signal thread applies the rule (dspTakeExitSignal)
    }
    struct sigaction sa {};
    sa.sa_handler = dspSignalHandler;
    sigemptyset(&sa.sa_mask);
    // Lets many system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

// Has to be called before the first KLDsp::getInstance(), because the constructor decides there,
// once, whether to install the handler.
void setExitSignalsWaited() { g_exitSignalsWaited = true; }

// True means the signal was counted for the mailbox. Before a KLDsp exists, or for other signals,
// it returns false and changes nothing.
bool dspTakeExitSignal(int signo) {
    if (!g_dspCreated || (signo != SIGINT && signo != SIGQUIT && signo != SIGHUP)) {
        return false;
    }
    g_dspSignals.fetch_add(1);
    return true;
}

// The copy returned keeps the port alive for its caller even if setPrinterSerial() replaces it
// meanwhile. The variable may be replaced while others read it, so access it through these two
// functions.
std::shared_ptr<KLSerialControl> printerSerial() { return std::atomic_load(&g_printerSerial); }

void setPrinterSerial(std::shared_ptr<KLSerialControl> port) { std::atomic_store(&g_printerSerial, std::move(port)); }

KLSerial *KLSerial::getInstance() {
    static KLSerial *instance = new KLSerial();
    return instance;
}

QString KLSerial::GetMsgByCmd(const QString &cmd) {
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    if (!port) {
        qCWarning(lcMotion) << "QString KLSerial::GetMsgByCmd(const QString&)" << "no serial port, not sent:" << cmd;
        return {};
    }
    qCDebug(lcMotion) << "QString KLSerial::GetMsgByCmd(const QString&)" << "send cmd : " << cmd;
    const size_t ret = port->SendMsgToSerial(cmd.toStdString());
    qCDebug(lcMotion) << "QString KLSerial::GetMsgByCmd(const QString&)" << "ret : " << ret;
    QString msg;
    // The command is sent once and only the wait is repeated. With the default 100 ms reply
    // time-out, ten rounds of 100 + 12 ms hold the lock for about 1.1 s when no answer comes.
    for (int i = 0; i < 10; ++i) {
        msg = QString::fromStdString(port->GetRecvMsgFromSerial(cmd));
        qCDebug(lcMotion) << "i : " << i << "   msg : " << msg;
        if (!msg.isEmpty()) {
            break;
        }
        QThread::msleep(12);
    }
    qCDebug(lcMotion) << "msg : " << msg;
    return msg;
}

KLDsp *KLDsp::getInstance() {
    static std::once_flag once;
    static KLDsp *instance = nullptr;
    std::call_once(once, [] {
        instance = new KLDsp();
        std::srand(static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay()));
    });
    return instance;
}

int KLDsp::getMsgId() {
    std::lock_guard<std::mutex> locker(g_msgIdMutex);
    m_sMsgId += 1;
    // Ids run from 1 to 9999 and then start at 1 again, so they recur; that is why
    // SendMsgToSerial() first discards replies kept under the id it is about to use.
    if (m_sMsgId > 9999) {
        qCDebug(lcMotion) << "static int KLDsp::getMsgId() m_sMsgId > 9999";
        m_sMsgId = 1;
    }
    return m_sMsgId;
}

// The next id handed out is one higher: after setLastMsgId(41) it is 42.
void KLDsp::setLastMsgId(int id) {
    std::lock_guard<std::mutex> locker(g_msgIdMutex);
    m_sMsgId = id;
}

KLDsp::KLDsp() {
    // Signals counted before this object existed are taken as handled; otherwise the first call
    // would close the mailbox just opened.
    m_handledSignals = g_dspSignals.load();
    installDspSignalHandler();
    g_dspCreated = true;
    m_sendBuf = new unsigned char[kDspBufferSize]();
    m_recvBuf = new unsigned char[kDspBufferSize]();
    m_sendMsg = {0, m_sendBuf, 0};
    m_recvMsg = {0, m_recvBuf, 0};
    m_port = CreateDspMsgbox();
    // Without a mailbox m_port stays null, and the methods treat that as closed: sending returns
    // -1 and receiving gives an empty string.
    if (m_port != nullptr) {
        m_port->open(m_port);
    }
}

KLDsp::~KLDsp() {
    release();
    delete[] m_sendBuf;
    delete[] m_recvBuf;
}

// Setting the pointer to null makes a second call do nothing, so the destructor can follow a
// release caused by a signal.
void KLDsp::release() {
    if (m_port != nullptr) {
        m_port->exitFlag = 1;
        m_port->close(m_port);
        DesDspMsgbox(m_port);
        m_port = nullptr;
    }
}

// Runs on an ordinary calling thread with m_mutex held, where locking and freeing are allowed.
// Several signals since the last call, say a count going from 0 to 3, lead to one release.
void KLDsp::releaseIfSignalled() {
    const uint64_t raised = g_dspSignals.load();
    if (raised != m_handledSignals) {
        m_handledSignals = raised;
        if (m_port != nullptr) {
            qCDebug(lcMotion) << "void signal_handel()";
            release();
        }
    }
}

bool KLDsp::isOpen() {
    std::lock_guard<std::mutex> locker(m_mutex);
    releaseIfSignalled();
    return m_port != nullptr;
}

int KLDsp::SendMsgToSerial(const QString &cmd, unsigned int msgId) {
    static const char *sig = "int KLDsp::SendMsgToSerial(const QString&, unsigned int)";
    std::lock_guard<std::mutex> locker(m_mutex);
    releaseIfSignalled();
    while (m_revMsgMap.contains(msgId)) {
        m_revMsgMap.remove(msgId);
        qCDebug(lcMotion) << sig << "remove revMsg1 : " << msgId;
    }
    const QByteArray text = cmd.toUtf8();
    // At most 127 bytes fit, because the copy below also takes the closing zero byte, which
    // dataSize does not count.
    if (static_cast<uint32_t>(text.size()) >= kDspBufferSize) {
        qCWarning(lcMotion) << sig << "command too long for the mailbox:" << text.size() << "bytes";
        return -1;
    }
    std::memcpy(m_sendBuf, text.constData(), static_cast<size_t>(text.size()) + 1);
    m_sendMsg.dataSize = static_cast<uint32_t>(text.size());
    m_sendMsg.msgId = msgId;
    if (m_port == nullptr) {
        qCDebug(lcMotion) << sig << "msg:" << text << ", msgId:" << msgId << ", dataSize:" << m_sendMsg.dataSize;
        return -1;
    }
    const int ret = m_port->send(m_port, &m_sendMsg);
    qCDebug(lcMotion) << sig << "cmd=" << cmd << ret;
    // The lock is still held during this pause, so the next mailbox call from another thread comes
    // at least 20 ms after the send.
    QThread::msleep(20);
    return ret;
}

QString KLDsp::GetRecvMsgFromSerial(unsigned int msgId) {
    static const char *sig = "QString KLDsp::GetRecvMsgFromSerial(unsigned int)";
    std::lock_guard<std::mutex> locker(m_mutex);
    releaseIfSignalled();
    // Another thread's call may already have read this reply and put it aside. Taking it removes
    // it, so it is delivered once.
    if (m_revMsgMap.contains(msgId)) {
        const QString text = m_revMsgMap.take(msgId);
        qCDebug(lcMotion) << sig << "revMsg1 : " << text;
        return text;
    }
    if (m_port == nullptr) {
        return {};
    }
    QThread::msleep(10);
    // Replies of other waiters (one that came late, say) are kept aside and the mailbox read on within the
    // same 40 ms: taking only one message a call, a single late reply left every later call one behind.
    QElapsedTimer waited;
    waited.start();
    const qint64 window = m_replyWindowMs;
    // The time left shrinks with each foreign reply: in a 40 ms window, one that arrives after 15
    // ms leaves 25 ms for the next receive.
    for (qint64 left = window; left > 0; left = window - waited.elapsed()) {
        m_recvMsg.data = m_recvBuf;
        // Set again in each round, because the receive replaces the capacity with the length of
        // the message.
        m_recvMsg.dataSize = kDspBufferSize;  // capacity; the mailbox cuts a longer message
        if (m_port->recv(m_port, &m_recvMsg, static_cast<int>(left)) == -1) {
            break;
        }
        // A reported length of 128 or more is read as 127, which keeps the conversion inside the
        // buffer.
        const uint32_t size = m_recvMsg.dataSize < kDspBufferSize ? m_recvMsg.dataSize : kDspBufferSize - 1;
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(m_recvBuf), static_cast<int>(size));
        if (m_recvMsg.msgId == msgId) {
            qCDebug(lcMotion) << sig << "revMsg2 : " << text;
            return text;
        }
        qCDebug(lcMotion) << sig << "instert key:" << m_recvMsg.msgId << ", instert value:" << text;
        m_revMsgMap.insert(m_recvMsg.msgId, text);
    }
    return {};
}

// The lock is free between the two calls, so another waiter may read this reply first; it is then
// found in m_revMsgMap. Do not call this with m_mutex held, as both calls lock it.
QString KLDsp::GetMsgByCmd(const QString &cmd, unsigned int msgId) {
    if (SendMsgToSerial(cmd, msgId) == -1) {
        return {};
    }
    return GetRecvMsgFromSerial(msgId);
}

KLSerialManager *KLSerialManager::getInstance() {
    static KLSerialManager *instance = new KLSerialManager();
    return instance;
}

namespace {
bool useDsp() { return KLParseFileManager::getInstance()->getBoolValueFromTorveMachine("IsDspCommunicate"); }
}  // namespace

QString KLSerialManager::GetMsgByCmd(const QString &cmd) {
    if (useDsp()) {
        return KLDsp::getInstance()->GetMsgByCmd(cmd, static_cast<unsigned>(KLDsp::getMsgId()));
    }
    return KLSerial::getInstance()->GetMsgByCmd(cmd);
}

// The result depends on the route: the mailbox gives its send result, with -1 for a command that
// was not sent, while the serial port gives the bytes written, with 0 for failure. msgId is set on
// the mailbox route only.
int KLSerialManager::OnlySengCmd(const QString &cmd, uint32_t &msgId) {
    if (useDsp()) {
        msgId = static_cast<uint32_t>(KLDsp::getMsgId());
        return KLDsp::getInstance()->SendMsgToSerial(cmd, msgId);
    }
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    if (!port) {
        qCWarning(lcMotion) << "int KLSerialManager::OnlySengCmd(const QString&, uint32_t&)" << "no serial port";
        return 0;
    }
    const size_t ret = port->SendMsgToSerial(cmd.toStdString());
    qCDebug(lcMotion) << "int KLSerialManager::OnlySengCmd(const QString&, uint32_t&)" << "ret : " << ret;
    return static_cast<int>(ret);
}

QString KLSerialManager::onlyGetMsgfromSerialOrDisp(unsigned int msgId) {
    if (useDsp()) {
        return KLDsp::getInstance()->GetRecvMsgFromSerial(msgId);
    }
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    if (!port) {
        return {};
    }
    // The serial route ignores msgId and returns the calling thread's own next unread line, so the
    // reply has to be fetched on the thread that sent the command.
    return QString::fromStdString(port->RecvMsgFromSerial());
}
