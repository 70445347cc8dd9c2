// Every log line written while a LogCapture lives, from whichever thread wrote it.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Swaps Qt's message handler for one that appends each message to a list under a mutex, and puts
// the previous handler back on destruction. Messages are not passed on, so the previous handler
// sees nothing meanwhile.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines.clear();
        m_previous = qInstallMessageHandler(keep);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // How many lines hold part.
    int count(const QString &part) const {
        std::lock_guard<std::mutex> lock(s_lock);
        int n = 0;
        for (const QString &line : s_lines) {
            n += line.contains(part) ? 1 : 0;
        }
        return n;
    }
    QString text() const {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_lines.join('\n');
    }

private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &message) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines << message;
    }
    // Static because a Qt message handler is a plain function pointer with no object to write to.
    // A second capture therefore clears the first one's lines.
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
