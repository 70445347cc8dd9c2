// Resin accessories: the serial feed, feed-back, manual-feed, back-pump, resin-level and heater commands with
// their reply watcher (AutoFeed, ThreadWorkSerial), and pre-heating through the DSP mailbox (KLAutoFeedDsp).
// Both read the resin temperature into one reading, each the way its board reports it.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

#include "motion/motionboard.h"

// Resin level from the last answered level question; cleared when automatic feeding starts.
extern std::atomic<bool> g_liquidLevelStatus;

// The last command AutoFeed sent; the watcher reads the replies to it.
MotionBoard::AccessoryCommand feedCommand();
void setFeedCommand(const MotionBoard::AccessoryCommand &cmd);

class ThreadWorkSerial : public QThread {
    Q_OBJECT
public:
    ThreadWorkSerial() = default;
    // Pause between reply reads (12 ms); tests shorten it.
    void setRoundMs(int ms) { m_roundMs = ms; }

signals:
    void sig_end_task(const QString &strInfo);

protected:
    void run() override;

private:
    QString m_lastLoggedCmd;
    std::atomic<int> m_roundMs{12};
};

class AutoFeed : public QObject {
    Q_OBJECT
public:
    explicit AutoFeed(QObject *parent = nullptr);
    ~AutoFeed() override;

    void setOpenAutoFeed();
    void setOpenAutoFeedBack();
    void setCloseFeed();
    void setOpenMenuFeed();
    void setOpenBackPump();
    // Sends "M108 " and returns the level of the previous answered query.
    bool getLiquidLevelStatus();
    void setOpenPreHeat();
    void setPreHeatValue(int value);
    void setClosePreHeat();
    // The last resin temperature the board reported ("" before the first); starts one "M105 " query in
    // the background unless one is under way, as the mailbox controller does.
    QString getPreHeatCurValue();
    // One temperature query and its reply ("M105_TA<degrees>"), on the calling thread.
    void readTemperature();
    // Waits until a temperature query under way has ended (tests).
    void waitTemperatureRead();
    // Sends without waiting; the watcher reads the answer.
    void sendCmd(const MotionBoard::AccessoryCommand &cmd);

    ThreadWorkSerial *watcher() const { return m_watcher; }

private:
    ThreadWorkSerial *m_watcher = nullptr;
    QThread *m_temperatureReader = nullptr;
    std::atomic<bool> m_readingTemperature{false};
    std::atomic<bool> m_preHeatOn{false};
    std::atomic<int> m_preHeatValue{25};
    std::mutex m_sendMutex;
};

class KLAutoFeedBase : public QObject {
    Q_OBJECT
public:
    explicit KLAutoFeedBase(QObject *parent = nullptr) : QObject(parent) {}
    virtual void setOpenAutoFeed() = 0;
    virtual void setCloseAutoFeed() = 0;
    virtual void setOpenPreHeat() = 0;
    virtual void setPreHeatValue(int value) = 0;
    virtual void setClosePreHeat() = 0;
    virtual QString getPreHeatCurValue() = 0;
    virtual void setClosePercolator() = 0;
    virtual void setCamera(int value) = 0;
    virtual void setOpenMenuFeed() = 0;
    virtual void setCloseMenuFeed() = 0;
    virtual void setOpenBackPump() = 0;
    virtual void setCloseBackPump() = 0;
    virtual void showTemperatureValue(const QString &value) = 0;

    // The last good resin temperature text ("" until a first read succeeds).
    static QString temperatureValue();

protected:
    friend class AutoFeed;  // fills the same reading on a serial-board machine
    static void setTemperatureValue(const QString &value);
};

// Pre-heat controller of machines with the DSP mailbox. A QObject cannot have two QObject bases, so the
// temperature read runs on a thread the controller owns instead of the controller being a thread itself.
class KLAutoFeedDsp : public KLAutoFeedBase {
    Q_OBJECT
public:
    explicit KLAutoFeedDsp(QThread *parent = nullptr);
    ~KLAutoFeedDsp() override;

    void setOpenAutoFeed() override {}
    void setCloseAutoFeed() override {}
    void setOpenPreHeat() override;
    void setPreHeatValue(int value) override;
    void setClosePreHeat() override;
    QString getPreHeatCurValue() override;
    void setClosePercolator() override {}
    void setCamera(int) override {}
    void setOpenMenuFeed() override {}
    void setCloseMenuFeed() override {}
    void setOpenBackPump() override {}
    void setCloseBackPump() override {}
    void showTemperatureValue(const QString &) override {}
    void setOpenPercolator() {}

    void getTmperValue();
    // Waits until a temperature read under way has ended (tests).
    void waitTemperatureRead();

private:
    std::atomic<bool> m_isGetTmper{false};
    QThread *m_reader = nullptr;
};
