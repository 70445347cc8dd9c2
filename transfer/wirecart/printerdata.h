// One printer found on the local network by its "20001" announcement.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class PrinterData {
public:
    PrinterData();
    PrinterData(const PrinterData &other);
    PrinterData &operator=(const PrinterData &other);
    ~PrinterData();

    // Fills serial, name and address from a "20001" datagram with at least serial and name; anything else
    // leaves the record as it is. True when it was filled.
    bool receivePrinterMsg(QByteArray &data, QHostAddress &sender);
    // Serial, address, name and state code joined by tabs.
    QString toString() const;

    QHostAddress m_hostAddr;
    QString m_serial;
    QString m_name;
    QString m_state;     // "00" free, "01" not to be listed, "10" listed
    QString m_protocol;  // "01": speaks the WebSocket protocol, else the older TCP transfer
    int m_camera;
    int m_reserved;
};
