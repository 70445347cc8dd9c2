// Companions that the print loop starts or feeds: the resin-temperature and resin-level check threads, the
// delayed pre-heat switch-off, the print-time ticker and the print-record poster.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "config/companionclock.h"
#include "config/printrecord.h"

// Set when a print loop starts and cleared when a check thread starts; set when a print loop ends (read by
// the checks at their warning times).
extern std::atomic<bool> g_printStartedFlag;
extern std::atomic<bool> g_printEndedFlag;
// Counts the print loops started in this run. The start flag is cleared by every check thread, so the delayed
// switch-off asks this number whether a print started during its keep time.
extern std::atomic<uint64_t> g_printGeneration;
// The print loop's start: raises both marks.
void markPrintLoopStarted();

// A watch over the print that runs from the last moment its value was good (epoch seconds); the print loop
// gives its start time.
class CompanionCheck : public QThread {
public:
    using QThread::QThread;
    void setStartTime(qint64 seconds) { m_startTime = seconds; }
    qint64 startTime() const { return m_startTime; }

protected:
    std::atomic<qint64> m_startTime{0};
};

// Watches the resin temperature during a print: warns when it stayed out of range for TempCheckTime minutes and
// switches the heater off once it stayed out for PreModuleCheckTime minutes. The checks read the target and
// their times from the print's record (printrecord::inForce) at every look.
class PreHeatCheck : public CompanionCheck {
    Q_OBJECT
public:
    using CompanionCheck::CompanionCheck;

signals:
    void sigTempCheckStatus(bool status);

protected:
    void run() override;
};

// The same for the resin level: LiquidCheckTime for the warning, FeedModuleCheckTime for the feed switch-off.
class LiquidCheck : public CompanionCheck {
    Q_OBJECT
public:
    using CompanionCheck::CompanionCheck;

signals:
    void sigLiquidStatus(bool status);

protected:
    void run() override;
};

// Keeps the heater on for TempKeepTime minutes (of the print that asked) after a print, then switches it off
// unless a print started meanwhile.
class DeleayClosePreHeat : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    // The print loop's request after its last layer. A request while a keep time runs starts the keep time
    // again for the print that asked, so the last print's switch-off is never skipped.
    void requestSwitchOff();

protected:
    void run() override;

private:
    std::mutex m_lock;
    bool m_busy = false;          // a run is pending or going; guarded by m_lock
    uint64_t m_requestedFor = 0;  // the print generation that asked last; guarded by m_lock
    qint64 m_requestedAtMs = 0;   // when it asked; guarded by m_lock
    uint32_t m_keepMinutes = 0;   // TempKeepTime of the print that asked; guarded by m_lock
};

// Created by the first print job and kept for the rest of the run.
extern std::atomic<PreHeatCheck *> g_preHeatCheck;
extern std::atomic<LiquidCheck *> g_liquidCheck;
extern std::atomic<DeleayClosePreHeat *> g_deleayClosePreHeat;
void createPrintCheckThreads();

// Seconds of a print, counted only while counting is on (so a pause adds nothing). The counter runs from the
// companions' monotonic clock instead of a GUI timer, so it works on whichever thread reads it.
class PrintTimeTicker {
public:
    static PrintTimeTicker &instance();
    // Used seconds back to 0 and counting on.
    void restart();
    void setCounting(bool counting);
    int64_t usedSeconds() const;

private:
    mutable std::mutex m_lock;
    bool m_counting = false;
    int64_t m_accumulatedMs = 0;
    int64_t m_since = 0;
};

// Posts the job's print records to the cloud, one after another in the order they were asked for. Each post
// carries the body built when it was asked for, so a later request neither changes nor drops an earlier one.
class PostPrinterInfoThread : public QThread {
    Q_OBJECT
public:
    enum PostStatus { PostNone = 0, PostLocalPrint = 1, PostPrintState = 2 };

    PostPrinterInfoThread();
    ~PostPrinterInfoThread() override;

    // The local print record from the job record and the parameters as they are now.
    void postLocalPrint();
    // The print report: printId, state, and the time spent and resin used when not 0.
    void postPrintState(const QString &printId, int state, int timeSpent, int realVolume);

    static QJsonObject localPrintRecordBody();
    static QJsonObject printStateBody(const QString &printId, int state, int timeSpent, int realVolume);

protected:
    void run() override;

private:
    struct Post {
        PostStatus status = PostNone;
        QJsonObject body;
    };
    void enqueue(PostStatus status, QJsonObject body);

    std::mutex m_lock;
    std::deque<Post> m_queue;  // guarded by m_lock
    bool m_draining = false;   // a run owns the queue; guarded by m_lock
};
