// Waiting in a test for something another thread, process or event handler brings about.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Polls done() until it holds or timeoutMs milliseconds pass, and returns its last answer. Between polls the
// calling thread's Qt events run, objects it let go with deleteLater() included, so a server or client that
// lives on the test's thread keeps working meanwhile. waitUntil([] { return false; }, ms) runs events for ms.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(500);
    }
    return true;
}
