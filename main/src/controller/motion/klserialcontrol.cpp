/*
 * Sends commands to the motion board and shares its reply lines among the calling threads. The
 * reader thread stores each typed reply in a map and appends each line, numbered, to a log, then
 * wakes the waiters. Callers fetch a reply by type from the map, or take lines in order from the
 * log through a view kept per thread. One lock guards map, log and views; writing has its own, so
 * a slow write does not stop replies from being stored. A framed send must empty the map entry and
 * pass over old answers before it writes.
 */
#include "motion/klserialcontrol.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include "config/logcategories.h"

std::shared_ptr<KLSerialControl> g_printerSerial;

namespace {
constexpr size_t kFrameText = 96;
constexpr size_t kMaxReplyLine = 100;
constexpr size_t kKeptLines = 256;
constexpr size_t kMaxViews = 64;
}  // namespace

KLSerialControl::KLSerialControl(const std::string &port, int baudrate)
    : serial::Serial(port, static_cast<uint32_t>(baudrate), serial::Timeout::simpleTimeout(100), serial::eightbits,
                     serial::parity_none, serial::stopbits_one, serial::flowcontrol_none) {
    m_reader = std::thread(&KLSerialControl::readerLoop, this);
}

// The reader uses both the port and the members, so it must have ended before either is destroyed.
// It looks at m_stop once per round, so the join can last as long as the read in progress.
KLSerialControl::~KLSerialControl() {
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        m_stop = true;
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

std::string KLSerialControl::frameCommand(const std::string &cmd) {
    // The last character is dropped whatever it is, so a command passed without its closing blank
    // would lose a real character. "M114 " becomes "M114" and 92 blanks, then "UUUU" and the
    // newline: 96 + 5 = 101 bytes. Text beyond 96 characters is cut.
    std::string text = cmd.empty() ? cmd : cmd.substr(0, cmd.size() - 1);
    if (text.size() > kFrameText) {
        text.resize(kFrameText);
    }
    std::string frame(kFrameText, ' ');
    frame.replace(0, text.size(), text);
    frame += "UUUU\n";
    return frame;
}

size_t KLSerialControl::writeWhole(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(m_writeLock);
    return write(bytes);
}

// The caller must hold m_storeLock.
KLSerialControl::ReadView &KLSerialControl::viewLocked() {
    auto it = m_views.find(std::this_thread::get_id());
    if (it == m_views.end()) {
        // Threads come and go (a feed watcher is a new thread per run): the view read least recently goes.
        if (m_views.size() >= kMaxViews) {
            auto oldest = m_views.begin();
            for (auto v = m_views.begin(); v != m_views.end(); ++v) {
                if (v->second.cursor < oldest->second.cursor) {
                    oldest = v;
                }
            }
            m_views.erase(oldest);
        }
        // A new view starts at the newest line, so older lines are not delivered to it: with
        // m_lastSeq at 40, the first line this thread can read is 41.
        it = m_views.emplace(std::this_thread::get_id(), ReadView{m_lastSeq, {}, {}}).first;
    }
    return it->second;
}

void KLSerialControl::takeUnreadLocked(ReadView &view, const std::string &cmdType) {
    // An answer is typed as its command ("M114_OK", "MODELS:AB12"), or begins with the command's type and
    // "_" where the type itself holds one ("IMG_END_OK").
    const std::string prefix = cmdType + "_";
    for (const Line &line : m_lines) {
        // Both tests are needed: "IMG_END_OK" is logged under type "IMG", because the type is cut
        // at the first underscore, so a command of type "IMG_END" finds it only by the prefix.
        if (line.seq > view.cursor &&
            (line.type == cmdType || line.text.compare(0, prefix.size(), prefix) == 0)) {
            view.taken.insert(line.seq);
        }
    }
    settleLocked(view);
}

void KLSerialControl::settleLocked(ReadView &view) {
    // Lines gone from the log cannot be read any more; read lines right after the cursor move it on.
    if (!m_lines.empty() && view.cursor + 1 < m_lines.front().seq) {
        view.cursor = m_lines.front().seq - 1;
    }
    while (!view.taken.empty() && *view.taken.begin() <= view.cursor + 1) {
        view.cursor = std::max(view.cursor, *view.taken.begin());
        view.taken.erase(view.taken.begin());
    }
}

size_t KLSerialControl::SendMsgToSerial(const std::string &cmd) {
    const std::string frame = frameCommand(cmd);
    // Forget older answers of this type before the frame goes out, so a quick answer that the reader stores
    // while the write is still returning is not wiped out.
    setCmdMap(frame);
    const QString type = getCmdType(QString::fromStdString(frame));
    if (!type.isEmpty()) {
        std::lock_guard<std::mutex> lock(m_storeLock);
        ReadView &view = viewLocked();
        view.sentTypes.insert(type.toStdString());
        // Covers the types of this thread's earlier commands too, not just the one being sent: a
        // late answer to one of those would otherwise be the next line it reads.
        for (const std::string &sent : view.sentTypes) {
            takeUnreadLocked(view, sent);
        }
    }
    size_t written = 0;
    try {
        // The store lock is free again here, so the reader can store an answer while the write is
        // still going on. If the write throws, written is still 0 and that is returned.
        written = writeWhole(frame);
    } catch (const std::exception &e) {
        qCWarning(lcMotion) << "SendMsgToSerial exception::" << e.what() << written;
    }
    return written;
}

std::string KLSerialControl::RecvMsgFromSerial() {
    std::unique_lock<std::mutex> lock(m_storeLock);
    ReadView &view = viewLocked();
    settleLocked(view);
    // Searches from the front on each call, because the wait gives up the lock and the reader may
    // add or drop lines meanwhile, which makes an older iterator useless.
    const auto unread = [this, &view] {
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            if (it->seq > view.cursor && view.taken.count(it->seq) == 0) {
                return it;
            }
        }
        return m_lines.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyWaitMs.load());
    m_arrived.wait_until(lock, deadline, [&] { return unread() != m_lines.end(); });
    const auto it = unread();
    if (it == m_lines.end()) {
        return {};
    }
    // The cursor passes only over lines this thread has already taken or that the log no longer
    // holds, so their entries in the set can go as well.
    view.cursor = it->seq;
    view.taken.erase(view.taken.begin(), view.taken.upper_bound(view.cursor));
    return it->text;
}

std::string KLSerialControl::GetRecvMsgFromSerial(const QString &cmd) {
    const QString type = getCmdType(cmd);
    if (type.isEmpty()) {
        return {};
    }
    std::unique_lock<std::mutex> lock(m_storeLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyWaitMs.load());
    // An empty entry means "no answer yet", which is how setCmdMap() leaves it before a send.
    // Reading does not empty it, so a second call for the same command returns the same message
    // until the next send.
    m_arrived.wait_until(lock, deadline, [this, &type] {
        const auto it = m_recvMap.find(type);
        return it != m_recvMap.end() && !it->second.isEmpty();
    });
    const auto it = m_recvMap.find(type);
    if (it == m_recvMap.end() || it->second.isEmpty()) {
        return {};
    }
    takeUnreadLocked(viewLocked(), type.toStdString());
    return it->second.toStdString();
}

void KLSerialControl::Clear() {
    std::lock_guard<std::mutex> lock(m_storeLock);
    ReadView &view = viewLocked();
    // Affects this thread's view alone; the other views and the stored messages stay as they are.
    view.cursor = m_lastSeq;
    view.taken.clear();
}

// The type is the text before the first colon or blank: "G1 Z5" gives "G1" and "MODELS:AB12" gives
// "MODELS". Text that begins with a colon gives an empty type, which the callers here treat as
// nothing to do.
QString KLSerialControl::getCmdType(const QString &cmd) {
    static const QRegularExpression pattern(":| ");
    const QStringList pieces = cmd.trimmed().split(pattern, Qt::KeepEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

// The underscore is tested first, so it decides even when the line also contains "SWV" or
// "MODELS". "M114_OK" gives type "M114" and message "OK" with a newline. That added newline keeps
// the message of a bare "M114_" from being empty, so it still counts as an answer.
bool KLSerialControl::getRecvTypeAndMsg(const std::string &line, QString &type, QString &msg) {
    const QString trimmed = QString::fromStdString(line).trimmed();
    const int underscore = trimmed.indexOf('_');
    if (underscore >= 0) {
        type = trimmed.left(underscore);
        msg = trimmed.mid(underscore + 1) + "\n";
        return true;
    }
    if (trimmed.contains("SWV")) {
        type = "V114";
        msg = trimmed;
        return true;
    }
    if (trimmed.contains("MODELS")) {
        type = "MODELS";
        msg = trimmed;
        return true;
    }
    type.clear();
    msg.clear();
    return false;
}

void KLSerialControl::setCmdMap(const std::string &text) {
    const QString type = getCmdType(QString::fromStdString(text));
    if (type.isEmpty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (m_recvMap.find(type) == m_recvMap.end()) {
        qCDebug(lcMotion) << "setCmdMap insert key ==" << type;
    }
    m_recvMap[type] = QString();
}

QString KLSerialControl::setRecMap(const std::string &line, QString &type, QString &msg) {
    if (!getRecvTypeAndMsg(line, type, msg)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(m_storeLock);
    if (m_recvMap.find(type) == m_recvMap.end()) {
        qCDebug(lcMotion) << "setRecMap insert key ==" << type << msg;
    }
    m_recvMap[type] = msg;
    return msg;
}

QString KLSerialControl::storedMessage(const QString &type) const {
    std::lock_guard<std::mutex> lock(m_storeLock);
    const auto it = m_recvMap.find(type);
    return it == m_recvMap.end() ? QString() : it->second;
}

uint64_t KLSerialControl::linesTakenIn() const {
    std::lock_guard<std::mutex> lock(m_storeLock);
    return m_lastSeq;
}

void KLSerialControl::MengClear() { Clear(); }

size_t KLSerialControl::SendMsgMengToSerial(const std::string &cmd) {
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        // The view has to exist before the write: one created by the later read would start behind
        // a quick reply and miss it.
        viewLocked();  // this thread reads from here on
    }
    try {
        // Unlike the framed send, this neither empties a store entry nor passes over old answers,
        // so lines still unread come first at the next read unless MengClear() was called.
        return writeWhole(cmd + "\n");
    } catch (const std::exception &e) {
        qCWarning(lcMotion) << "SendMsgMengToSerial exception::" << e.what();
        return 0;
    }
}

std::string KLSerialControl::RecvMsgMengFromSerial() { return RecvMsgFromSerial(); }

void KLSerialControl::readerLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_storeLock);
            if (m_stop) {
                return;
            }
        }
        std::string line;
        try {
            // A reply line gets the read time-out from its first byte, not from whenever this read began:
            // a line whose bytes straddle a read window would otherwise be stored as two broken replies.
            if (!waitReadable()) {
                continue;
            }
            readline(line, kMaxReplyLine, "\n");
        } catch (const std::exception &e) {
            qCWarning(lcMotion) << "RecvMsgFromSerial exception::" << e.what();
            // Keeps a port that fails at once on every read from spinning this loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (line.empty()) {
            continue;
        }
        QString type;
        QString msg;
        // A line without a recognised type leaves the map alone but still enters the log, with an
        // empty type, so RecvMsgFromSerial() can return it.
        setRecMap(line, type, msg);
        {
            std::lock_guard<std::mutex> lock(m_storeLock);
            m_lines.push_back(Line{++m_lastSeq, line, type.toStdString()});
            // A thread more than 256 lines behind loses the oldest ones; settleLocked() then moves
            // its cursor up.
            while (m_lines.size() > kKeptLines) {
                m_lines.pop_front();
            }
        }
        // Wakes all waiters, because each waits for its own type or its own next line, and waking
        // just one might pick a thread this line does not concern.
        m_arrived.notify_all();
    }
}
