// libFuzzer target: the Wi-Fi station's scan results text (wpa_supplicant's form: a heading line, then
// "bssid\tfreq\tlevel\tflags\tssid" lines), as the scan condenses it into the list the Wi-Fi screen shows:
// one entry per network at its strongest, the joined network first with its bars.
//
// Input: the name of the network joined (up to the first line break), then the scan text. What must hold: at
// most the screen's count of entries, every name once and none empty, the joined network first and only
// there, bars from 0 to 4, the joined network's bars reported as its entry's.
#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>

#include "fuzzsupport.h"
#include "wifi/wifinode.h"
#include "wifi/wifistation.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    const QString joined = QString::fromUtf8(input.left(newline < 0 ? 0 : newline));
    const QByteArray text = newline < 0 ? input : input.mid(newline + 1);
    int bars = -1;
    const QList<WifiNodeInfo> list = condenseScanResults(text, joined, &bars);
    check(list.size() <= kWifiListMax);
    QSet<QString> names;
    for (int i = 0; i < list.size(); ++i) {
        const WifiNodeInfo &node = list.at(i);
        check(!node.ssid.isEmpty());
        check(!names.contains(node.ssid));
        names.insert(node.ssid);
        check(node.sigStrength >= 0 && node.sigStrength <= 4);
        check((node.ssid == joined && !joined.isEmpty()) == (i == 0 && node.isConnected == 1));
        if (node.isConnected == 1) {
            check(bars == node.sigStrength);
        }
    }
    return 0;
}
