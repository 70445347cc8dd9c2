// The motion-board serial port: framed commands out, typed replies in. One reader thread owns the input: it
// reads every reply line, stores the last message of each type, and keeps recent raw lines. Every thread
// that talks to the board reads these lines in order from where it last read, as from a port of its own:
// a line it has not read stays for its next read, whatever it sends meanwhile, except the unread answers to
// its own earlier commands (a board may answer a position query twice, and a late answer would be taken for
// the new command's). No caller reads
// or flushes the port itself, so threads never take each other's replies. Every frame is written whole under
// one write lock. A reply line may come in pieces: its bytes are kept until its newline, for up to 100 ms
// from its first byte.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "serial/serial.h"

class KLSerialControl : public serial::Serial {
public:
    // Opens the port (100 ms time-outs, 8N1, no flow control); throws when it cannot be opened.
    KLSerialControl(const std::string &port, int baudrate);
    ~KLSerialControl() override;

    // Builds the 101-byte frame of a command written ending in one blank.
    static std::string frameCommand(const std::string &cmd);

    // One framed command; the bytes written (0 on failure). The store entry of its type is emptied first, and
    // this thread's unread answers to its earlier commands are passed over, so only a reply that arrives
    // after this command answers it; other unread lines (reports the board sends by itself) stay.
    size_t SendMsgToSerial(const std::string &cmd);
    // The next reply line (raw, newline included) this thread has not read yet, waiting up to the read
    // time-out; empty when none came.
    std::string RecvMsgFromSerial();
    // The message answering cmd from the reply store, waiting up to the read time-out for it; the lines that
    // carried it count as read by this thread.
    std::string GetRecvMsgFromSerial(const QString &cmd);
    // Drops the lines this thread has not read yet (the port input is left to the reader).
    void Clear();

    static QString getCmdType(const QString &cmd);
    static bool getRecvTypeAndMsg(const std::string &line, QString &type, QString &msg);
    void setCmdMap(const std::string &text);
    QString setRecMap(const std::string &line, QString &type, QString &msg);
    // The stored message of a reply type ("" when none).
    QString storedMessage(const QString &type) const;
    // How many reply lines the reader has taken in so far (tests wait on it).
    uint64_t linesTakenIn() const;

    // Plain-line mode (no padding): the command and a newline.
    void MengClear();
    size_t SendMsgMengToSerial(const std::string &cmd);
    std::string RecvMsgMengFromSerial();

    // Read time-out of the waits above (100 ms; tests may shorten it).
    void setReplyWaitMs(int ms) { m_replyWaitMs = ms; }

private:
    // What one thread has read: every line up to its cursor, and the later lines in taken; and the types
    // of the commands it sent.
    struct ReadView {
        uint64_t cursor = 0;
        std::set<uint64_t> taken;
        std::set<std::string> sentTypes;
    };

    size_t writeWhole(const std::string &bytes);
    void readerLoop();
    ReadView &viewLocked();
    // Marks this thread's unread answers to commands of cmdType as read.
    void takeUnreadLocked(ReadView &view, const std::string &cmdType);
    void settleLocked(ReadView &view);

    std::mutex m_writeLock;
    mutable std::mutex m_storeLock;  // guards the store, the line log and the cursors
    std::condition_variable m_arrived;
    std::map<QString, QString> m_recvMap;
    // Recent reply lines: number, raw line, reply type ("" for none).
    struct Line {
        uint64_t seq;
        std::string text;
        std::string type;
    };
    std::deque<Line> m_lines;
    uint64_t m_lastSeq = 0;
    std::map<std::thread::id, ReadView> m_views;
    std::atomic<int> m_replyWaitMs{100};
    bool m_stop = false;
    std::thread m_reader;
};

// The motion-board port, set once by start-up; empty when it could not be opened.
extern std::shared_ptr<KLSerialControl> g_printerSerial;
