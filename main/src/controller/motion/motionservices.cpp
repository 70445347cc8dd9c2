/*
 * Keeps three process-wide services, each working under its own lock. For the platform, init()
 * makes the mover, start() lends it to the homing or levelling thread, stop() requests an end and
 * waits for a limited time, and uninit() takes the mover back before deleting it. The heater
 * leaves its lifetime to LockedService and supplies just the factory. The level sensor opens its
 * port at the first exchange that needs it and keeps it open until a type 0 call.
 */
#include "motion/motionservices.h"

#include <QDebug>
#include <QStringList>
#include <QThread>

#include "devroot_qt.h"
#include "config/logcategories.h"

// ---- platform moves ----

PlatformMoves &PlatformMoves::instance() {
    // Never freed: a move's thread may still be ending while the program exits.
    static PlatformMoves *moves = new PlatformMoves();
    return *moves;
}

void PlatformMoves::init(const std::function<void(KLDeviceControll &)> &connect) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_device != nullptr) {
        return;
    }
    m_device = std::make_unique<KLDeviceControll>(nullptr);
    // connect runs with m_lock held, so it must not call init, start, stop or uninit. Handlers it
    // wires that run on a move's thread must not call stop() or uninit() either, as those wait for
    // that same thread.
    connect(*m_device);
}

void PlatformMoves::uninit() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_device == nullptr) {
        return;
    }
    // A move that still runs is stopped and waited for, so no thread uses the mover once it is deleted.
    m_device->stopToZero();
    // Both moves are told to stop before either is waited for, so they can wind down at the same
    // time.
    m_device->stopLeveling();
    m_toZero.waitEnded();
    m_leveling.waitEnded();
    // The threads give up their pointers before the mover is freed; a later init() can then make a
    // new one.
    m_toZero.setDevice(nullptr);
    m_leveling.setDevice(nullptr);
    m_device.reset();
}

bool PlatformMoves::start(Move move, const std::function<bool()> &claim) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The mover is tested first, so no claim is taken when there is nothing to move.
    if (m_device == nullptr || !claim()) {
        return false;
    }
    DeviceMoveThread &thread = move == Move::ToZero ? static_cast<DeviceMoveThread &>(m_toZero) : m_leveling;
    if (!thread.isRunning()) {
        // arm() and setDevice() must precede start(), as the new thread may use the mover at once.
        // If this move's thread still runs, nothing is touched and the call still returns true.
        m_device->arm();
        thread.setDevice(m_device.get());
        thread.start();
    }
    return true;
}

void PlatformMoves::stop(Move move, const std::function<void(bool ended)> &release) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_device == nullptr) {
        return;
    }
    DeviceMoveThread *thread = &m_leveling;
    if (move == Move::ToZero) {
        m_device->stopToZero();
        thread = &m_toZero;
    } else {
        m_device->stopLeveling();
    }
    // The machine goes back only once the move's thread has stopped the motor and ended: until then the
    // platform may still move.
    const bool ended = thread->waitEnded(kStopWaitMs);
    if (!ended) {
        qCWarning(lcMotion) << "the stopped move has not ended within" << kStopWaitMs << "ms";
    }
    release(ended);
}

// Takes no lock, so a caller is not held up while stop() or uninit() waits for a thread.
bool PlatformMoves::homing() { return m_toZero.isRunning(); }

// ---- the mailbox heater ----

MailboxHeater &MailboxHeater::instance() {
    static MailboxHeater *heater = new MailboxHeater();
    return *heater;
}

void MailboxHeater::init(bool qspiMachine) {
    LockedService::init(qspiMachine, [] { return std::make_unique<KLAutoFeedDsp>(); });
}

// ---- the levelling sensor's port ----

LevelSensorPort &LevelSensorPort::instance() {
    static LevelSensorPort *port = new LevelSensorPort();
    return *port;
}

QString LevelSensorPort::command(unsigned char step) {
    switch (step) {
    case 1:
        return "M119 ";
    case 2:
        return "M210 R255 ";
    case 3:
        return "M212 D0 ";
    case 4:
        return "M211 P0 R255 ";
    case 5:
        return "M211 P1 R255 ";
    default:
        return QString();
    }
}

int LevelSensorPort::exchange(unsigned char type, const QString &cmd, float *out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (type == 0) {
        m_port.reset();
        return 0;
    }
    if (m_port == nullptr) {
        // A constructor that throws leaves m_port empty, so the next exchange tries to open the
        // port again.
        try {
            m_port = std::make_unique<KLSerialControl>(devicePath("/dev/ttyS3").toStdString(), 115200);
        } catch (const std::exception &e) {
            qCWarning(lcMotion) << "level port /dev/ttyS3 cannot be opened:" << e.what();
            return -1;
        }
    }
    m_port->SendMsgToSerial(cmd.toStdString());
    qCDebug(lcMotion) << "level data cmd : " << cmd;
    QString reply;
    // At most three reads, with 50 ms after each empty one: a silent port costs 150 ms on top of
    // the reads themselves.
    for (int i = 0; i < 3 && reply.isEmpty(); ++i) {
        reply = QString::fromStdString(m_port->RecvMsgFromSerial()).trimmed();
        if (reply.isEmpty()) {
            QThread::msleep(50);
        }
    }
    qCDebug(lcMotion) << "level recive data: " << reply;
    // Empty pieces are kept so positions stay fixed: parts[0] is the text before the first
    // underscore and the values start at parts[1].
    const QStringList parts = reply.split('_', Qt::KeepEmptyParts);
    const bool ok = reply.contains("OK");
    if (type == 1 || type == 3) {
        if (ok) {
            return 0;
        }
        // A reply without its value part answers nothing usable.
        return parts.size() > 1 ? static_cast<int>(parts[1].toDouble()) : -1;
    }
    if (out == nullptr || parts.size() < 4) {
        return -1;
    }
    // A reply "X_1.5_2_3_OK" fills out with 1.5, 2 and 3 and returns 0. Without the "OK" the
    // values are still written but the result is -1; with fewer than four pieces out is left
    // untouched.
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(parts[i + 1].toDouble());
    }
    return ok ? 0 : -1;
}
