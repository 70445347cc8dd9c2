#include "printerdata.h"

#include <QStringList>

PrinterData::PrinterData()
    : m_state(QStringLiteral("00")), m_protocol(QStringLiteral("00")), m_camera(0), m_reserved(0) {}

PrinterData::PrinterData(const PrinterData &other) = default;

PrinterData &PrinterData::operator=(const PrinterData &other) = default;

PrinterData::~PrinterData() = default;

bool PrinterData::receivePrinterMsg(QByteArray &data, QHostAddress &sender) {
    const QStringList fields = QString::fromUtf8(data).split(QLatin1Char('\t'));
    // Serial and name are what identifies a printer, as the scanner reads announcements: one without a serial
    // is not one.
    if (fields.size() < 3 || fields.at(0).toInt() != 20001 || fields.at(1).isEmpty()) {
        return false;
    }
    m_serial = fields.at(1);
    m_name = fields.at(2);
    m_hostAddr = sender;
    return true;
}

QString PrinterData::toString() const {
    return QStringList{m_serial, m_hostAddr.toString(), m_name, m_state}.join(QLatin1Char('\t'));
}
