// Helpers of the downloader tests: a served body with a pattern, digests by the system's sha256sum (not by
// our code), and a thread-safe record of a downloader's signals.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

inline QByteArray patternBytes(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) {
        b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return b;
}

// The digest sha256sum prints for a host file; empty when it cannot read it.
inline QString sha256sum(const QString &hostPath) {
    QProcess p;
    p.start("sha256sum", {hostPath});
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0) : QString();
}

// Signals as text in arrival order ("error", "finished:404", "name:/mnt/UDISK/x"); progress kept apart.
class SignalLog {
public:
    void add(const std::string &event) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    void progress(qint64 received, qint64 total) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_progress.emplace_back(received, total);
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::vector<std::pair<qint64, qint64>> progressReports() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_progress;
    }
    bool has(const std::string &prefix) const {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string &e : m_events) {
            if (e.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
        m_progress.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::pair<qint64, qint64>> m_progress;
};
