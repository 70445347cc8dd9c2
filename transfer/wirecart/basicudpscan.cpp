/*
 * Queries printers over UDP and turns their answers into map entries and signals. One socket
 * sends, the other listens on m_port, so socketBind() has to succeed before answers can arrive.
 * scanPrinter() empties the map and sends the query; slotFindPrinter() then hands each datagram to
 * receiveMessage(), which records printers by serial. The connect methods use those records to
 * choose between a WebSocket signal and a datagram.
 */
#include "basicudpscan.h"

#include <QDebug>
#include <QStringList>

#include "getiplist.h"

BasicUdpScan::BasicUdpScan(int port, QObject *parent)
    : AbstractUdpScan(parent),
      m_sendSocket(new QUdpSocket(this)),
      m_receiveSocket(new QUdpSocket(this)),
      m_port(port),
      m_printers(new QMap<QString, PrinterData>()) {}

BasicUdpScan::~BasicUdpScan() {
    if (m_printers != nullptr) {
        m_printers->clear();
        delete m_printers;
    }
}

void BasicUdpScan::attachPrinterDatas(QMap<QString, PrinterData> *map) {
    // Attaching the map already held must do nothing, or it would be deleted while still in use.
    if (map != m_printers) {
        delete m_printers;
        m_printers = map;
    }
}

int BasicUdpScan::socketBind() {
    qDebug() << "states =" << m_receiveSocket->state();
    // Stays 1 when the socket is already bound, so calling this again is harmless.
    int result = 1;
    if (m_receiveSocket->state() != QAbstractSocket::BoundState) {
        if (!m_receiveSocket->bind(QHostAddress::Any, static_cast<quint16>(m_port),
                                   QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            qWarning() << "UDP port not bound successfully:  " << m_receiveSocket->errorString();
            result = 0;
        }
    }
    qDebug() << "socketBind() status =" << result;
    return result;
}

int BasicUdpScan::socketClose() {
    m_receiveSocket->close();
    return 1;
}

QByteArray BasicUdpScan::queryDatagram() const {
    // Carries the same port the receive socket binds.
    return QStringLiteral("10001\t%1").arg(m_port).toUtf8();
}

int BasicUdpScan::scanPrinter() {
    if (m_printers != nullptr) {
        m_printers->clear();
    }
    // Removes the connection of an earlier scan first; otherwise the slot would run once more per
    // signal after each scan.
    disconnect(m_receiveSocket, &QUdpSocket::readyRead, this, &BasicUdpScan::slotFindPrinter);
    connect(m_receiveSocket, &QUdpSocket::readyRead, this, &BasicUdpScan::slotFindPrinter);
    const QByteArray query = queryDatagram();
    const QStringList targets = GetIpListOfComputer();
    for (const QString &target : targets) {
        m_sendSocket->writeDatagram(query, QHostAddress(target), kPrinterPort);
    }
    return 0;
}

void BasicUdpScan::slotFindPrinter() {
    // Reads until nothing is pending, since one readyRead may stand for several datagrams.
    while (m_receiveSocket->hasPendingDatagrams()) {
        qDebug() << "receive message";
        QByteArray data;
        data.resize(static_cast<int>(qMax<qint64>(0, m_receiveSocket->pendingDatagramSize())));
        QHostAddress sender;
        const qint64 n = m_receiveSocket->readDatagram(data.data(), data.size(), &sender);
        if (n < 0) {
            break;
        }
        data.resize(static_cast<int>(n));
        receiveMessage(data, sender);
    }
}

int BasicUdpScan::receiveMessage(QByteArray data, QHostAddress sender) {
    const QStringList fields = QString::fromUtf8(data).split(QLatin1Char('\t'));
    // split() gives at least one field even for empty data, and text that is no number becomes 0,
    // which matches neither command.
    const int cmd = fields.at(0).toInt();
    if (cmd == 20001) {
        qDebug() << "CmdPrinterOnLine = " << fields;
        // Serial and name are what identifies a printer; an announcement without them is not one.
        if (fields.size() < 3 || fields.at(1).isEmpty()) {
            qWarning() << "incomplete printer announcement ignored";
            return 0;
        }
        PrinterData pd;
        pd.m_serial = fields.at(1);
        pd.m_name = fields.at(2);
        pd.m_hostAddr = sender;
        // Later fields are optional. Without a state the printer counts as "00" and is therefore
        // announced below.
        pd.m_state = fields.size() > 3 ? fields.at(3) : QStringLiteral("00");
        if (fields.size() > 4) {
            pd.m_protocol = fields.at(4);
        }
        pd.m_camera = (fields.size() > 5 && fields.at(5) == QLatin1String("01")) ? 1 : 0;
        // The first announcement of a serial wins until the next scan clears the map. State "01"
        // is not recorded at all; states other than "00" and "10" are recorded without a signal.
        if (m_printers != nullptr && pd.m_state != QLatin1String("01") && !m_printers->contains(pd.m_serial)) {
            m_printers->insert(pd.m_serial, pd);
            if (pd.m_state == QLatin1String("00") || pd.m_state == QLatin1String("10")) {
                qDebug() << pd.toString();
                emit signalPrinterMsg(pd);
            }
        }
    } else if (cmd == 20010) {
        qDebug() << "hostIp =" << sender.toString();
        emit signalConnectPrinter(sender);
    }
    return 0;
}

int BasicUdpScan::connectPrinter(PrinterData &pd) {
    if (pd.m_protocol == QLatin1String("01")) {
        emit signalWebSocketConnect(pd.m_hostAddr);
    } else {
        m_sendSocket->writeDatagram(QByteArrayLiteral("10010"), pd.m_hostAddr, kPrinterPort);
    }
    return 0;
}

int BasicUdpScan::connectPrinterByMac(QString serial) {
    if (m_printers != nullptr && m_printers->contains(serial)) {
        // Works on a copy, so the map entry stays as it is.
        PrinterData pd = m_printers->value(serial);
        qDebug() << "pd.m_hostAddr =" << pd.m_hostAddr.toString();
        connectPrinter(pd);
    }
    return 0;
}

int BasicUdpScan::addPrinter(QString text, PrinterData pd) {
    // Only an empty text records the printer, replacing an entry with the same serial. Its answer
    // to the query below then emits no signalPrinterMsg, as the serial is already known.
    if (text.isEmpty() && m_printers != nullptr) {
        m_printers->insert(pd.m_serial, pd);
    }
    m_sendSocket->writeDatagram(queryDatagram(), pd.m_hostAddr, kPrinterPort);
    return 0;
}
