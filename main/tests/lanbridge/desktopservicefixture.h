// The desktop discovery and file service on its own event-loop thread, as the bridge runs it, over a
// temporary device root with a serial number and a machine name set.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

#include "config/klparsefilemanager.h"
#include "tempdevroot.h"
#include "lanbridge/threadgetwifimodelfile.h"

class DesktopServiceFixture : public ::testing::Test {
protected:
    // Ports 0 take free ones.
    void startService(const char *serial, const char *machine, quint16 udpPort, quint16 tcpPort,
                      int stallMs = 3000) {
        qputenv("snum", serial);
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", machine);
        service.reset(new ThreadGetWifiModelFile(nullptr, udpPort, tcpPort));
        service->setStallTimeout(stallMs);
        service->moveToThread(&loop);
        loop.start();
        service->start();
    }
    void TearDown() override {
        if (!service) {
            return;
        }
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            service.get(), [this, home] { service->moveToThread(home); }, Qt::BlockingQueuedConnection);
        loop.quit();
        loop.wait();
        // The move queued the re-registration of the timers of the service and its sockets here, each holding
        // its list until it runs; run them before the service goes, or those lists are never freed.
        QCoreApplication::sendPostedEvents(service.get(), QEvent::MetaCall);
        for (QObject *child : service->findChildren<QObject *>()) {
            QCoreApplication::sendPostedEvents(child, QEvent::MetaCall);
        }
        service.reset();
        KLParseFileManager::getInstance()->clear();
        qunsetenv("snum");
    }
    // The files under /mnt of the root.
    std::vector<std::string> storage() const {
        std::vector<std::string> files;
        for (const std::string &f : root.files()) {
            if (f.rfind("/mnt/", 0) == 0) {
                files.push_back(f);
            }
        }
        return files;
    }
    // A reproducible file body that does not repeat within a few hundred bytes.
    static QByteArray content(int size) {
        QByteArray out;
        for (int i = 0; i < size; ++i) {
            out.append(static_cast<char>(i * 7 + i / 251));
        }
        return out;
    }

    TempDeviceRoot root;
    std::unique_ptr<ThreadGetWifiModelFile> service;
    QThread loop;
};
