// Interface of a printer scanner on the local network.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class AbstractUdpScan : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AbstractUdpScan() override = default;

public slots:
    virtual int scanPrinter() = 0;
    virtual int receiveMessage(QByteArray data, QHostAddress sender) = 0;
};
