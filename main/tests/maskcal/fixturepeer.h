// A scripted measuring fixture on a pseudo-terminal: a thread reads the printer's lines and answers each
// through a handler, in their order. Like a real fixture it may answer late: this thread, held back on a loaded
// machine, answers a line after the printer has sent newer ones, and a test can make chosen answers late.
#pragma once

#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FixturePeer {
public:
    // Given the line the printer sent (without its newline), returns the lines to answer ("" for none).
    using Handler = std::function<QStringList(const QString &)>;

    // Which lines' answers go out late (none by default): held back until the fixture answers a later line, and
    // sent just before that answer, as a fixture answers that still measures while the printer moves on.
    using Late = std::function<bool(const QString &)>;

    explicit FixturePeer(Handler handler, Late late = nullptr)
        : m_handler(std::move(handler)), m_late(std::move(late)) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slavePath = ptsname(m_master);
            m_keep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            struct termios tio {};
            tcgetattr(m_keep, &tio);
            cfmakeraw(&tio);
            tcsetattr(m_keep, TCSANOW, &tio);
        }
        m_thread = std::thread([this] { loop(); });
    }
    ~FixturePeer() {
        m_quit = true;
        m_thread.join();
        if (m_keep >= 0) {
            ::close(m_keep);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    const std::string &slavePath() const { return m_slavePath; }
    QStringList received() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    void push(const QString &line) {
        const std::string bytes = (line + "\n").toStdString();
        ssize_t done = ::write(m_master, bytes.data(), bytes.size());
        (void)done;
    }

private:
    void loop() {
        std::string pending;
        QStringList held;  // the late answers not yet sent
        while (!m_quit) {
            struct pollfd p {m_master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) {
                continue;
            }
            char buf[512];
            const ssize_t got = ::read(m_master, buf, sizeof(buf));
            if (got <= 0) {
                continue;
            }
            pending.append(buf, static_cast<size_t>(got));
            size_t at;
            while ((at = pending.find('\n')) != std::string::npos) {
                const QString line = QString::fromStdString(pending.substr(0, at));
                pending.erase(0, at + 1);
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_received << line;
                }
                QStringList replies = m_handler(line);
                replies.removeAll(QString());
                if (replies.isEmpty()) {
                    continue;
                }
                for (const QString &reply : held) {
                    push(reply);
                }
                held.clear();
                if (m_late && m_late(line)) {
                    held = replies;
                    continue;
                }
                for (const QString &reply : replies) {
                    push(reply);
                }
            }
        }
    }

    Handler m_handler;
    Late m_late;
    int m_master = -1;
    int m_keep = -1;
    std::string m_slavePath;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    QStringList m_received;
};
