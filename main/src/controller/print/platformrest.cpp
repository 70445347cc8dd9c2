#include "print/platformrest.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/logcategories.h"
#include "motion/motionboard.h"
#include "motion/zaxis.h"

namespace platformrest {
namespace {

std::atomic<int> g_roundMs{200};
// How long one wait asks before it logs again that the board has not reported the platform.
constexpr int64_t kReportEveryMs = 10000;

class Watch {
public:
    ~Watch() { stop(); }

    void start() {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_running && !m_quit) {
            return;  // the running watch frees the machine for its new holder as well
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_quit = false;
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }

    void stop() {
        m_quit = true;
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ending = std::move(m_thread);
        }
        if (ending.joinable()) {
            ending.join();
        }
    }

    bool running() const { return m_running; }

    bool waitEnd(int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
    }

private:
    void run() {
        MotionBoard::motor(MotionBoard::Motor::Stop);
        zaxis::PositionWait wait;
        wait.askEachRound = true;
        wait.readsPerRound = 3;
        wait.roundMs = g_roundMs;
        wait.limitMs = kReportEveryMs;
        wait.check = [this] { return m_quit ? zaxis::Round::Stop : zaxis::Round::Go; };
        while (true) {
            const zaxis::Arrival arrival = zaxis::waitInPosition(wait);
            if (arrival != zaxis::Arrival::TimedOut) {
                // Released with the watch's end under the lock, so a holder handed over meanwhile either finds
                // the watch running (and freed here) or starts a new one.
                std::lock_guard<std::mutex> lock(m_lock);
                if (arrival == zaxis::Arrival::Arrived) {
                    qCDebug(lcPrint) << "the platform is at rest: the machine is free";
                    releaseMachine(MachineOwner::Settling);
                }
                m_running = false;
                m_ended.notify_all();
                return;
            }
            qCWarning(lcPrint) << "the board has not reported the platform at rest: the machine stays held, busy"
                               << machineBusyNumber();
        }
    }

    std::mutex m_lock;  // guards m_thread and the watch's start and end
    std::condition_variable m_ended;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_running{false};
};

Watch &watch() {
    static Watch w;
    return w;
}

}  // namespace

void holdUntilAtRest(MachineOwner owner) {
    if (!passMachine(owner, MachineOwner::Settling)) {
        return;
    }
    qCWarning(lcPrint) << "the platform is not known at rest: the machine is held until the board reports it, busy"
                       << machineBusyNumber();
    watch().start();
}

void giveBack(MachineOwner owner, bool atRest) {
    if (atRest) {
        releaseMachine(owner);
    } else {
        holdUntilAtRest(owner);
    }
}

bool watching() { return watch().running(); }

bool waitAtRest(int ms) { return watch().waitEnd(ms); }

void stopWatch() { watch().stop(); }

void setRoundMs(int ms) { g_roundMs = ms; }

}  // namespace platformrest
