#include "print/printevents.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "print/printmachine.h"
#include "config/logcategories.h"

namespace {

std::mutex &listenerLock() {
    static std::mutex lock;
    return lock;
}

// Built on first use, like its lock, so a subscription made during static initialisation finds a
// ready list. Reach it only with listenerLock() held.
std::vector<PrintRunListener *> &listeners() {
    static std::vector<PrintRunListener *> list;
    return list;
}

class DroppedReports final : public PrintReportSink {
public:
    void sendAttributes(const QJsonObject &) override { dropped(); }
    void sendTelemetry(const QJsonObject &) override { dropped(); }
    void queueAttribute(const QString &, int) override { dropped(); }
    void queueTelemetry(const QString &, int) override { dropped(); }
    void queueTelemetry(const QString &, float) override { dropped(); }
    void queueTelemetry(const QString &, double) override { dropped(); }
    void postRecord(const QString &, const QString &) override { dropped(); }

private:
    static void dropped() { qCDebug(lcPrint) << "print report dropped: no report sink installed"; }
};

class IdleMachine final : public PrintMachine {
public:
    void setAutoFeed(bool) override { idle(); }
    void setAutoFeedBack() override { idle(); }
    void setPreHeat(bool) override { idle(); }
    void setPreHeatValue(int) override { idle(); }
    QString preHeatCurValue() override {
        idle();
        return QString();
    }
    int liquidLevelStatus() override {
        idle();
        return 0;
    }
    void addPrintedTime(double) override { idle(); }

private:
    static void idle() { qCWarning(lcPrint) << "print machine asked before one was installed"; }
};

std::atomic<PrintReportSink *> g_sink{nullptr};
std::atomic<PrintMachine *> g_machine{nullptr};

}  // namespace

void installPrintMachine(PrintMachine *machine) { g_machine = machine; }

// The pointer is loaded once, so the object tested is the one returned even if another thread
// installs a different one meanwhile.
PrintMachine &installedPrintMachine() {
    PrintMachine *machine = g_machine.load();
    if (machine != nullptr) {
        return *machine;
    }
    static IdleMachine idle;
    return idle;
}

namespace printevents {

void subscribe(PrintRunListener *listener) {
    std::lock_guard<std::mutex> lock(listenerLock());
    std::vector<PrintRunListener *> &list = listeners();
    // Null and already subscribed listeners are passed over, so a listener hears each event once.
    if (listener != nullptr && std::find(list.begin(), list.end(), listener) == list.end()) {
        list.push_back(listener);
    }
}

void notify(const std::function<void(PrintRunListener &)> &event) {
    // The events run on a copy, outside the lock: a listener may subscribe another from its
    // callback without a deadlock, and the newcomer hears from the next event on. A slow listener
    // delays the ones after it, but not a subscription.
    std::vector<PrintRunListener *> list;
    {
        std::lock_guard<std::mutex> lock(listenerLock());
        list = listeners();
    }
    for (PrintRunListener *listener : list) {
        event(*listener);
    }
}

void installReportSink(PrintReportSink *sink) { g_sink = sink; }

PrintReportSink &reports() {
    PrintReportSink *sink = g_sink.load();
    if (sink != nullptr) {
        return *sink;
    }
    static DroppedReports dropped;
    return dropped;
}

}  // namespace printevents
