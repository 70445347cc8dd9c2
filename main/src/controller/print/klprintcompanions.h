// Companions that the print loop starts or feeds: the resin and temperature check threads, the delayed
// pre-heat switch-off, the print-time ticker, the print-record poster and the time-lapse record. Each does
// the least the print loop needs of it here; the full behaviour belongs to its own module.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>

// Set when a print loop starts (read by the delayed pre-heat switch-off) and when one ends (read by the checks).
extern std::atomic<bool> g_printStartedFlag;
extern std::atomic<bool> g_printEndedFlag;

class PreHeatCheck : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    void setStartTime(qint64 seconds) { m_startTime = seconds; }
    qint64 startTime() const { return m_startTime; }

signals:
    void sigTempCheckStatus(bool status);

protected:
    void run() override;

private:
    std::atomic<qint64> m_startTime{0};
};

class LiquidCheck : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    void setStartTime(qint64 seconds) { m_startTime = seconds; }
    qint64 startTime() const { return m_startTime; }

signals:
    void sigLiquidStatus(bool status);

protected:
    void run() override;

private:
    std::atomic<qint64> m_startTime{0};
};

class DeleayClosePreHeat : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

protected:
    void run() override;
};

// Created by the first print job and kept for the rest of the run.
extern std::atomic<PreHeatCheck *> g_preHeatCheck;
extern std::atomic<LiquidCheck *> g_liquidCheck;
extern std::atomic<DeleayClosePreHeat *> g_deleayClosePreHeat;
void createPrintCheckThreads();

// Seconds of a print, counted only while counting is on (so a pause adds nothing). The counter runs from a
// monotonic clock instead of a GUI timer, so it works on whichever thread reads it.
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

// Posts the job's print records to the cloud.
class PostPrinterInfoThread : public QThread {
    Q_OBJECT
public:
    enum PostStatus { PostNone = 0, PostLocalPrint = 1, PostPrintState = 2 };

    PostPrinterInfoThread() = default;
    void setStatus(PostStatus status);
    void setPrintData(const QString &printId, const int &state, const int &timeSpent, const int &realVolume);

    // The bodies the posts carry (built from the records when called).
    static QJsonObject localPrintRecordBody();
    QJsonObject printStateBody() const;

protected:
    void run() override;

private:
    mutable std::mutex m_lock;
    PostStatus m_status = PostNone;
    QString m_printId;
    int m_state = 0;
    int m_timeSpent = 0;
    int m_realVolume = 0;
};

// The time-lapse record the recorder reads.
struct KlVideoPara {
    std::atomic<int> curLayer{0};
    std::atomic<int> totalLayer{0};
    std::atomic<bool> platformInPosition{false};
    std::atomic<bool> printFinished{false};
};
extern KlVideoPara g_KlVideoPara;
// Asks the recorder to end.
extern std::atomic<bool> g_video_pthread_eixt;
// Starts the time-lapse recorder when the capture daemon is installed.
void start_videoCaptrue_task();
