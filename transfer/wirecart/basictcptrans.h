// Sends one file to an older printer's TCP receiver (port 40454): a length-prefixed header with the name,
// then the bytes, handed to the socket a piece at a time as it drains.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include "abstracttcptrans.h"
#include "printerdata.h"

class BasicTcpTrans : public AbstractTcpTrans {
    Q_OBJECT
public:
    static constexpr quint16 kPrinterPort = 40454;

    explicit BasicTcpTrans(QObject *parent = nullptr);
    ~BasicTcpTrans() override;

    // 0 when the transfer started, -1 when the file cannot be read, -2 when the printer cannot be reached.
    int transFile(QHostAddress address, QString path, QString name);
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

signals:
    void signalProgressValue(int percent);

public slots:
    void updateClientProgress(qlonglong numBytes);

private:
    QTcpSocket *m_socket;
    PrinterData m_printer;
    QFile *m_localFile = nullptr;
    qint64 m_totalBytes = 0;
    qint64 m_bytesWritten = 0;
    qint64 m_bytesToWrite = 0;
    qint64 m_loadSize = 1048576;
    QByteArray m_outBlock;
    int m_connectTimeoutMs = 5000;
};
