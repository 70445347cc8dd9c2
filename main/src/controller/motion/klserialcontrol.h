// The motion-board serial port: framed commands out, typed replies in. One reader thread owns the input: it
// reads every reply line, stores the last message of each type, and keeps recent raw lines so that every
// waiting thread sees the lines that arrived after its own command; no caller reads or flushes the port
// itself, so threads never take each other's replies. Every frame is written whole under one write lock.
// A reply line may come in pieces: its bytes are kept until its newline, for up to 100 ms from its first byte.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

    // One framed command; the bytes written (0 on failure). The store entry of its type is emptied first, so
    // only a reply that arrives after this command answers it.
    size_t SendMsgToSerial(const std::string &cmd);
    // The next reply line (raw, newline included) that arrived after this thread's last command, waiting up
    // to the read time-out; empty when none came.
    std::string RecvMsgFromSerial();
    // The message answering cmd from the reply store, waiting up to the read time-out for it.
    std::string GetRecvMsgFromSerial(const QString &cmd);
    // Drops the lines this thread has not read yet (the port input is left to the reader).
    void Clear();

    static QString getCmdType(const QString &cmd);
    static bool getRecvTypeAndMsg(const std::string &line, QString &type, QString &msg);
    void setCmdMap(const std::string &text);
    QString setRecMap(const std::string &line, QString &type, QString &msg);
    // The stored message of a reply type ("" when none).
    QString storedMessage(const QString &type) const;

    // Plain-line mode (no padding): the command and a newline.
    void MengClear();
    size_t SendMsgMengToSerial(const std::string &cmd);
    std::string RecvMsgMengFromSerial();

    // Read time-out of the waits above (100 ms; tests may shorten it).
    void setReplyWaitMs(int ms) { m_replyWaitMs = ms; }

private:
    size_t writeWhole(const std::string &bytes);
    void readerLoop();
    uint64_t &cursorLocked();

    std::mutex m_writeLock;
    mutable std::mutex m_storeLock;  // guards the store, the line log and the cursors
    std::condition_variable m_arrived;
    std::map<QString, QString> m_recvMap;
    std::deque<std::pair<uint64_t, std::string>> m_lines;
    uint64_t m_lastSeq = 0;
    std::map<std::thread::id, uint64_t> m_cursors;
    std::atomic<int> m_replyWaitMs{100};
    bool m_stop = false;
    std::thread m_reader;
};

// The motion-board port, set once by start-up; empty when it could not be opened.
extern std::shared_ptr<KLSerialControl> g_printerSerial;
