#pragma once

#include <QStringList>

// Broadcast addresses of this machine's usable IPv4 interfaces (up, running, broadcast and multicast
// capable, not loopback), as text.
QStringList GetIpListOfComputer();
