// Races the ThreadSanitizer pass must still report with tests/tsan.supp in force, beside the ones of Qt's it hides.
// One run per mode:
//   qt-only   a thread waits on Qt (qtpump::deliverQtEvents) while the main thread posts queued calls with an
//             argument to a Qt object of that thread: only Qt's own hand-overs, which the file hides (exit 0);
//   beside    the same, and the waiting thread writes a value of ours after each delivery, as the downloader
//             handles its reply, while the main thread writes it too (a report, exit 66);
//   queued    a slot of ours, queued with an argument to a thread in Qt's own event loop, writes a value the
//             main thread writes too: our code under Qt's delivery of posted events (a report, exit 66).
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "network/qtpump.h"

namespace {

int g_toy = 0;  // the value raced, on purpose, by the modes that must be reported
std::atomic<bool> g_stop{false};
// Relaxed: the sanitizer sees no order in it, so the threads' writes to g_toy stay unordered.
std::atomic<int> g_rounds{0};

__attribute__((noinline)) void raceBesideTheWait() { ++g_toy; }

__attribute__((noinline)) void raceInAQueuedSlot(const QString &text) { g_toy += text.size(); }

// Waits for the other thread's rounds; a waiter on Qt is woken meanwhile (which orders nothing back to here).
void waitRelaxed(int rounds, QEventLoop *wake = nullptr) {
    while (g_rounds.load(std::memory_order_relaxed) < rounds) {
        if (wake) {
            wake->wakeUp();
        }
        std::this_thread::yield();
    }
}

int waitOnQt(bool besideToo) {
    QObject sender;
    QEventLoop *loop = nullptr;
    std::atomic<QObject *> target{nullptr};
    std::thread waiter([&] {
        QEventLoop own;
        QObject receiver;
        loop = &own;
        target = &receiver;
        while (!g_stop) {
            qtpump::deliverQtEvents(own);
            if (besideToo) {
                raceBesideTheWait();
            }
            g_rounds.fetch_add(1, std::memory_order_relaxed);
        }
        target = nullptr;
    });
    while (!target) {
        std::this_thread::yield();
    }
    // Qt's own slot, queued with a string: the event, its argument and the list it is posted to are Qt's.
    QObject::connect(&sender, &QObject::objectNameChanged, target.load(), &QObject::setObjectName,
                     Qt::QueuedConnection);
    for (int i = 0; i < 200; ++i) {
        sender.setObjectName(QString("round %1").arg(i));
    }
    waitRelaxed(3, loop);
    if (besideToo) {
        raceBesideTheWait();
    }
    g_stop = true;
    loop->wakeUp();
    waiter.join();
    return 0;
}

int queuedSlot() {
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    worker.start();
    QObject sender;
    QObject::connect(&sender, &QObject::objectNameChanged, &receiver,
                     [](const QString &text) {
                         raceInAQueuedSlot(text);
                         g_rounds.fetch_add(1, std::memory_order_relaxed);
                     },
                     Qt::QueuedConnection);
    sender.setObjectName("queued");
    waitRelaxed(1);
    raceInAQueuedSlot("main");
    worker.quit();
    worker.wait();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Qt's own event loop, as the test programs of the pass run it (GLib's is not what the file speaks of).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "qt-only") == 0 || std::strcmp(mode, "beside") == 0) {
        return waitOnQt(std::strcmp(mode, "beside") == 0);
    }
    if (std::strcmp(mode, "queued") == 0) {
        return queuedSlot();
    }
    std::fprintf(stderr, "usage: tsanprobe qt-only|beside|queued\n");
    return 2;
}
