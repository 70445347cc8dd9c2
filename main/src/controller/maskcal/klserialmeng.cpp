/*
 * Exchanges text commands and replies over a serial port with eight data bits, no parity and one
 * stop bit. Once the port is open, an error is logged and looks like silence to the caller, so
 * loops waiting for a reply need their own limit or stop check.
 */
#include "maskcal/klserialmeng.h"

#include <QDebug>
#include "config/logcategories.h"

KLSerialMeng::KLSerialMeng(const std::string &port, uint32_t baudrate, uint32_t readTimeoutMs)
    : serial::Serial(port, baudrate, serial::Timeout::simpleTimeout(readTimeoutMs), serial::eightbits,
                     serial::parity_none, serial::stopbits_one, serial::flowcontrol_none) {}

void KLSerialMeng::MengClear() {
    try {
        flushInput();
    } catch (const std::exception &e) {
        qCWarning(lcMaskCal) << "MengClear" << e.what();
    }
}

std::string KLSerialMeng::takeAvailable() {
    try {
        // Requesting just the bytes already waiting keeps read() from running into the time-out.
        const size_t n = available();
        return n > 0 ? read(n) : std::string();
    } catch (const std::exception &e) {
        qCWarning(lcMaskCal) << "takeAvailable" << e.what();
        return std::string();
    }
}

int KLSerialMeng::SendMsgMengToSerial(const QString &text) {
    // Stored before the write, so lastCommand() also returns a command that failed to go out.
    m_lastCmd = text.toStdString() + "\n";
    try {
        return static_cast<int>(write(m_lastCmd));
    } catch (const std::exception &e) {
        qCWarning(lcMaskCal) << "SendMsgMengToSerial" << e.what();
        return 0;
    }
}

QString KLSerialMeng::RecvMsgMengFromSerial() {
    try {
        return QString::fromStdString(readline(100, "\n"));
    } catch (const std::exception &e) {
        qCWarning(lcMaskCal) << "RecvMsgMengFromSerial" << e.what();
        return QString();
    }
}
