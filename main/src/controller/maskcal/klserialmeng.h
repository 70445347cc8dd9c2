// The fixture port: text lines over a serial port, at most 100 bytes a line, every operation bounded by the
// port's time-out. Port errors are caught here and read as an empty line or a failed write.
#pragma once

#include <QString>

#include <string>

#include "serial/serial.h"

class KLSerialMeng : public serial::Serial {
public:
    // Opens the port; throws the port library's exception when it cannot. readTimeoutMs bounds every read.
    KLSerialMeng(const std::string &port, uint32_t baudrate, uint32_t readTimeoutMs = 100);
    ~KLSerialMeng() override = default;

    void MengClear();
    // Takes the input received and not yet read (none on a port error) without waiting.
    std::string takeAvailable();
    int SendMsgMengToSerial(const QString &text);
    QString RecvMsgMengFromSerial();
    const std::string &lastCommand() const { return m_lastCmd; }

private:
    std::string m_lastCmd;
};
