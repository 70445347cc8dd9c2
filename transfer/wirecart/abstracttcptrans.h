// Interface of a file sender to a printer.
#pragma once

#include <QObject>

class AbstractTcpTrans : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AbstractTcpTrans() override = default;
};
