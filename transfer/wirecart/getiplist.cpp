/*
 * Walks the network interfaces Qt reports and gathers the broadcast address of each IPv4 entry on
 * those that pass the flag test, logging the adapter's details along the way. The result is empty
 * when no interface qualifies.
 */
#include "getiplist.h"

#include <QDebug>
#include <QNetworkInterface>

QStringList GetIpListOfComputer() {
    QStringList list;
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast |
                        QNetworkInterface::CanMulticast;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        // Comparing against the whole mask demands all four flags at once; a plain non-zero test
        // would let through an interface with just one.
        if ((flags & wanted) != wanted || (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            qDebug() << QString(60, QLatin1Char('-'));
            qDebug() << "Adapter Name:" << iface.name();
            qDebug() << "Adapter Address:" << iface.hardwareAddress();
            qDebug() << "IP Address:" << entry.ip().toString();
            qDebug() << "IP Mask:" << entry.netmask().toString();
            qDebug() << iface.humanReadableName();
            qDebug() << "broadcast address:" << entry.broadcast().toString();
            // An interface with two IPv4 addresses adds two items; duplicates are not removed.
            list.append(entry.broadcast().toString());
        }
    }
    return list;
}
