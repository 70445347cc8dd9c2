// Test helpers for the motion command channel: the motion-board simulator as a child process on a
// pseudo-terminal, a bare pseudo-terminal whose other side a test reads itself, and a scripted board on one.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qtprint.h"
#include "spawnedchild.h"

// How long a test waits for each answer of a board that answers every command: a loaded machine may hand an
// answer over late, and a read ends as soon as its answer comes.
constexpr int kBoardAnswerWaitMs = 3000;

class SimBoard {
public:
    explicit SimBoard(double timeScale = 0.001, const QStringList &extra = {}) {
#ifdef TESSARON_MOTIONBOARD_SIM
        m_log = m_dir.path() + "/sim.log";
        m_hold = m_dir.path() + "/hold";
        m_fault = m_dir.path() + "/fault";
        const QString errFile = m_dir.path() + "/sim.err";
        std::vector<std::string> args{TESSARON_MOTIONBOARD_SIM, "--time-scale", QString::number(timeScale).toStdString(),
                                      "--log", m_log.toStdString(), "--hold", m_hold.toStdString(),
                                      "--fault", m_fault.toStdString()};
        for (const QString &a : extra) {
            args.push_back(a.toStdString());
        }
        if (!m_child.start(args, errFile.toStdString())) {
            m_error = "the motion-board simulator did not start: " + m_child.error();
            return;
        }
        // Its first line names its pseudo-terminal. A loaded host may take seconds to start a process, so
        // the bound is generous; a board that does not come up within it fails the test that needs it.
        m_pty = m_child.readLine(kStartSeconds * 1000).value_or("");
        if (m_pty.empty()) {
            QFile err(errFile);
            err.open(QIODevice::ReadOnly);
            m_error = m_child.running()
                          ? "the motion-board simulator named no pseudo-terminal within " +
                                std::to_string(kStartSeconds) + " s"
                          : "the motion-board simulator ended before naming its pseudo-terminal (exit code " +
                                std::to_string(m_child.exitCode()) + "): " +
                                err.readAll().trimmed().toStdString();
        }
#else
        (void)timeScale;
        (void)extra;
        m_error = "the motion-board simulator was not built with these tests";
#endif
    }
    ~SimBoard() { m_child.stop(); }
    // Arguments of the levelling-sensor board: linked at link, it answers the frames it gets with replies in
    // order ("" for no answer, and none after the last).
    static QStringList levelSensorArgs(const QString &link, const QStringList &replies) {
        QStringList args{"--level-sensor", "--link", link};
        for (const QString &r : replies) {
            args << "--sensor-reply" << r;
        }
        return args;
    }

    bool ok() const { return !m_pty.empty(); }
    // While held, a move that has reached its end waits there (until released, or stopped): a test keeps a
    // move under way for as long as it needs, however slow the host.
    void hold(bool on) {
        if (on) {
            QFile f(m_hold);
            f.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(m_hold);
        }
    }
    // Moves (Z moves and layers) end by themselves until `passing` of them have ended since the board started
    // (a move stopped by "M410" counts as ended); the later ones wait at their end until holdAfter is given a
    // larger number or hold(false) lets all go.
    void holdAfter(long passing) {
        const QString tmp = m_hold + ".tmp";
        QFile f(tmp);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(static_cast<qlonglong>(passing)));
            f.close();
            ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(m_hold).constData());
        }
    }
    // How many moves have ended (by themselves or stopped), and the number of the last move that began to wait
    // at its end (0: none has); it waits still while it is above movesEnded().
    long movesEnded() const { return lastNumber("end "); }
    long heldMove() const { return lastNumber("held "); }
    // From the next command that is not a position question on, the board answers every frame with an error
    // ("error"), or nothing ("silent"); "" makes it work again.
    void fault(const QString &kind) {
        if (kind.isEmpty()) {
            QFile::remove(m_fault);
            return;
        }
        QFile f(m_fault);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(kind.toUtf8());
        }
    }
    // Why the simulator is not there ("" when it is).
    const std::string &error() const { return m_error; }
    const std::string &pty() const { return m_pty; }
    QStringList logLines() const {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Texts of the good frames received, in order.
    QStringList frames() const {
        QStringList out;
        for (const QString &l : logLines()) {
            if (l.startsWith("frame ")) {
                out << l.mid(6);
            }
        }
        return out;
    }
    // The platform's depths in millimetres below the top end stop, in order: where it started, and every
    // place it stopped or turned.
    std::vector<double> positions() const {
        std::vector<double> out;
        for (const QString &l : logLines()) {
            if (l.startsWith("z ")) {
                out.push_back(l.mid(2).toDouble());
            }
        }
        return out;
    }
    // Waits until the simulator logged at least count positions.
    bool waitForPositions(size_t count, int ms = 15000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (positions().size() < count && std::chrono::steady_clock::now() < end) {
            QThread::msleep(5);
        }
        return positions().size() >= count;
    }
    int badFrames() const {
        int n = 0;
        for (const QString &l : logLines()) {
            n += l.startsWith("bad-frame ") ? 1 : 0;
        }
        return n;
    }
    // Waits until the simulator logged at least count frames.
    bool waitForFrames(int count, int ms = 15000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (frames().size() >= count) {
                return true;
            }
            QThread::msleep(5);
        }
        return frames().size() >= count;
    }

private:
    long lastNumber(const char *prefix) const {
        const QStringList lines = logLines();
        for (int i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].startsWith(prefix)) {
                return lines[i].mid(static_cast<int>(strlen(prefix))).toLong();
            }
        }
        return 0;
    }

    static constexpr int kStartSeconds = 30;
    QTemporaryDir m_dir;
    QString m_log;
    QString m_hold;
    QString m_fault;
    SpawnedChild m_child;
    std::string m_pty;
    std::string m_error;
};

// A test that needs the board fails when it is not there, with the reason: it never passes unchecked.
#define REQUIRE_SIM(board)                 \
    if (!(board).ok()) {                   \
        GTEST_FAIL() << (board).error();   \
    }

// A pseudo-terminal: the program side is slavePath(), the test reads and writes the master.
class RawPty {
public:
    RawPty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slavePath = ptsname(m_master);
            m_keep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            struct termios tio {};
            tcgetattr(m_keep, &tio);
            cfmakeraw(&tio);
            tcsetattr(m_keep, TCSANOW, &tio);
        }
    }
    ~RawPty() {
        if (m_keep >= 0) {
            ::close(m_keep);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    const std::string &slavePath() const { return m_slavePath; }
    // Reads exactly n bytes (or what came within the time).
    std::string readBytes(size_t n, int ms = 2000) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            struct pollfd p {m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[512];
                const ssize_t got = ::read(m_master, buf, n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf));
                if (got > 0) {
                    out.append(buf, static_cast<size_t>(got));
                }
            }
        }
        return out;
    }
    void writeLine(const std::string &line) { writeBytes(line + "\n"); }
    void writeBytes(const std::string &bytes) {
        ssize_t done = ::write(m_master, bytes.data(), bytes.size());
        (void)done;
    }

private:
    int m_master = -1;
    int m_keep = -1;
    std::string m_slavePath;
};

// A board on a bare pseudo-terminal that answers every frame at once with the reply the script gives for its
// text ("" for none) and records the texts.
class ScriptedBoard {
public:
    explicit ScriptedBoard(std::function<std::string(const std::string &)> script) : m_script(std::move(script)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedBoard() {
        m_stop = true;
        m_thread.join();
    }
    const std::string &pty() const { return m_pty.slavePath(); }
    QStringList frames() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }

private:
    void serve() {
        std::string pending;
        while (!m_stop) {
            pending += m_pty.readBytes(kFrame - pending.size(), 20);
            if (pending.size() < kFrame) {
                continue;
            }
            std::string text = pending.substr(0, 96);
            text.erase(text.find_last_not_of(' ') + 1);
            pending.clear();
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_frames << QString::fromStdString(text);
            }
            const std::string reply = m_script(text);
            if (!reply.empty()) {
                m_pty.writeLine(reply);
            }
        }
    }
    static constexpr size_t kFrame = 101;  // 96 bytes of padded text, "UUUU" and a newline
    RawPty m_pty;
    std::function<std::string(const std::string &)> m_script;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    QStringList m_frames;
    std::thread m_thread;
};
