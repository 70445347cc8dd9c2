// The fixture simulator program as a child process: it links its pseudo-terminal at the given path.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

#include "motionboardsim.h"
#include "waituntil.h"

// Each motion-board answer is waited for kBoardAnswerWaitMs while the fixture simulator reads the light the board
// published: a current or a switch must be in force before the run reads.

class FixtureSim {
public:
    FixtureSim(const QString &link, const QStringList &args) {
#ifdef TESSARON_FIXTURE_SIM
        m_log = m_dir.path() + "/fixture.log";
        m_process.setProgram(TESSARON_FIXTURE_SIM);
        m_process.setArguments(QStringList{"--link", link, "--log", m_log} + args);
        m_process.start();
        // Its first line says it is listening; a loaded host may take seconds to get there.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (m_process.waitForStarted(30000)) {
            while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
                   std::chrono::steady_clock::now() < end) {
                m_process.waitForReadyRead(100);
            }
        }
        m_ok = m_process.canReadLine() && !m_process.readLine().trimmed().isEmpty();
#else
        (void)link;
        (void)args;
#endif
    }
    ~FixtureSim() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    bool ok() const { return m_ok; }
    // The log lines of one kind ("in", "out", "seen"), without their tag; clear() forgets the ones so far.
    QStringList lines(const QString &kind) const {
        QFile f(m_log);
        QStringList out;
        if (f.open(QIODevice::ReadOnly)) {
            const QStringList all = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            for (int i = m_skip; i < all.size(); ++i) {
                if (all[i].startsWith(kind + " ")) {
                    out << all[i].mid(kind.size() + 1);
                }
            }
        }
        return out;
    }
    // The last line received, once it is the expected one or after ms: the simulator logs a line when it reads
    // it, which may be a moment after the run that sent it has ended.
    QString lastIn(const QString &expected, int ms = 10000) const {
        waitUntil(
            [&] {
                const QStringList in = lines("in");
                return !in.isEmpty() && in.last() == expected;
            },
            ms);
        const QStringList in = lines("in");
        return in.isEmpty() ? QString() : in.last();
    }
    void clear() {
        QFile f(m_log);
        m_skip = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts).size() : 0;
    }

private:
    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
    bool m_ok = false;
    int m_skip = 0;
};
