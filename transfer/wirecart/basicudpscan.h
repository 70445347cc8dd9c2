// Finds printers on the local networks: broadcasts the "10001" query to UDP 45454 of every usable IPv4
// network and collects the "20001" announcements; asks an older printer to open its TCP receiver.
#pragma once

#include <QMap>
#include <QUdpSocket>

#include "abstractudpscan.h"
#include "printerdata.h"

class BasicUdpScan : public AbstractUdpScan {
    Q_OBJECT
public:
    static constexpr quint16 kPrinterPort = 45454;

    BasicUdpScan(int port, QObject *parent = nullptr);
    ~BasicUdpScan() override;

    int socketBind();
    int socketClose();
    int addPrinter(QString text, PrinterData pd);
    int connectPrinter(PrinterData &pd);
    int connectPrinterByMac(QString serial);
    // The scanner owns the map it holds and deletes it, also when a new one replaces it.
    void attachPrinterDatas(QMap<QString, PrinterData> *map);
    QMap<QString, PrinterData> *getPrinterDataMap() const { return m_printers; }

public slots:
    int scanPrinter() override;
    int receiveMessage(QByteArray data, QHostAddress sender) override;
    void slotFindPrinter();

signals:
    void signalPrinterMsg(PrinterData &pd);
    void signalConnectPrinter(QHostAddress targetaddr);
    void signalWebSocketConnect(QHostAddress targetaddr);

private:
    QByteArray queryDatagram() const;

    QUdpSocket *m_sendSocket;
    QUdpSocket *m_receiveSocket;
    int m_port;
    QMap<QString, PrinterData> *m_printers;
};
