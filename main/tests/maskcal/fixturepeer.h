// A scripted measuring fixture on a pseudo-terminal: a thread reads the printer's lines and answers each
// through a handler.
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

    // Which lines' answers go out only while the printer has sent nothing newer (none by default).
    using Supersedable = std::function<bool(const QString &)>;

    explicit FixturePeer(Handler handler, Supersedable supersedable = nullptr)
        : m_handler(std::move(handler)), m_supersedable(std::move(supersedable)) {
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
    // Whether the printer has sent lines after the one being answered. A real fixture answers within a line's
    // time, before the printer's next line, whose flush drops an answer it no longer waits for; this thread, held
    // back on a loaded machine, may answer only after that flush, and the late answer reads as a fresh one.
    bool newerLinesWaiting(const std::string &pending) const {
        if (pending.find('\n') != std::string::npos) {
            return true;
        }
        struct pollfd p {m_master, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    void loop() {
        std::string pending;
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
                const QStringList replies = m_handler(line);
                if (m_supersedable && m_supersedable(line) && newerLinesWaiting(pending)) {
                    continue;
                }
                for (const QString &reply : replies) {
                    if (!reply.isEmpty()) {
                        push(reply);
                    }
                }
            }
        }
    }

    Handler m_handler;
    Supersedable m_supersedable;
    int m_master = -1;
    int m_keep = -1;
    std::string m_slavePath;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    QStringList m_received;
};
