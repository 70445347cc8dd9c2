// The cloud-link watchdog: every period, while the internet answers, it makes sure the MQTT link is started
// and connected (registering the device first when it has no cloud identity), keeps the title bar's cloud
// state current and runs the telemetry and attribute flush. Created once and never deleted.
#pragma once

#include <QThread>

#include <atomic>
#include <mutex>

// The cloud state of the title bar: 0 not registered; 1 home / 2 abroad with the link down; 3 home / 4 abroad
// with the link up.
extern std::atomic<int> g_klwStatus;

class KLIotMonitorThread : public QThread {
    Q_OBJECT
public:
    explicit KLIotMonitorThread(QObject *parent = nullptr);

    void setIotSwitch(const bool &on);
    // Computes g_klwStatus and emits sendKLWState with it.
    void updateIotState();
    // The pass period and the one wait before the first link work (10 s each); tests shorten them.
    void setPeriods(int passMs, int firstWaitMs);

signals:
    void sendKLWState(int state);

protected:
    // Endless, one pass per period; ends only when an interruption is requested (tests).
    void run() override;

private:
    void pass();
    void sleepMs(int ms);

    std::mutex m_lock;
    bool m_switch = true;
    bool m_firstPass = true;
    std::atomic<int> m_passMs{10000};
    std::atomic<int> m_firstWaitMs{10000};
};
