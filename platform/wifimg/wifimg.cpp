#include "wifimg.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "devroot.h"

namespace {

const char *const kAirFile = "/etc/wifi/simstation.json";
const char *const kConfFile = "/etc/wifi/wpa_supplicant.conf";
const char *const kConnectionFile = "/etc/wifi/simconnected";

struct Network {
    QByteArray ssid;
    QByteArray bssid;
    int freq = 2412;
    int level = -60;
    QByteArray flags;
    bool open = true;
    QByteArray psk;
    bool hidden = false;
};

struct Air {
    QList<Network> networks;
    int connectMs = 0;
    int scanMs = 0;
    bool failScan = false;
    bool failConnect = false;
    int connectEvent = WIFI_EVENT_NONE;
};

std::atomic<bool> g_open{true};
std::atomic<int> g_inFlight{0};
std::atomic<bool> g_overlap{false};
std::mutex g_countMutex;
std::map<std::string, int> g_counts;
// Guards the station's files against the (never intended) case of two calls at once.
std::mutex g_fileMutex;

// Counts one call and notices another one running at the same time.
class CallScope {
public:
    explicit CallScope(const char *name) {
        {
            std::lock_guard<std::mutex> lock(g_countMutex);
            ++g_counts[name];
        }
        if (g_inFlight.fetch_add(1) > 0) {
            g_overlap = true;
        }
    }
    ~CallScope() { g_inFlight.fetch_sub(1); }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
};

QString hostPath(const char *devicePath) { return QString::fromStdString(devroot::path(devicePath)); }

QByteArray readFile(const char *devicePath) {
    QFile file(hostPath(devicePath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const char *devicePath, const QByteArray &content) {
    QSaveFile file(hostPath(devicePath));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

Air readAir() {
    Air air;
    const QJsonObject root = QJsonDocument::fromJson(readFile(kAirFile)).object();
    for (const QJsonValue &value : root.value("networks").toArray()) {
        const QJsonObject o = value.toObject();
        Network n;
        n.ssid = o.value("ssid").toString().toUtf8();
        n.bssid = o.value("bssid").toString("02:00:00:00:00:00").toUtf8();
        n.freq = o.value("freq").toInt(2412);
        n.level = o.value("level").toInt(-60);
        n.open = !o.contains("psk");
        n.psk = o.value("psk").toString().toUtf8();
        n.flags = o.value("flags").toString(n.open ? "[ESS]" : "[WPA2-PSK-CCMP][ESS]").toUtf8();
        n.hidden = o.value("hidden").toBool(false);
        air.networks.append(n);
    }
    air.connectMs = root.value("connectMs").toInt(0);
    air.scanMs = root.value("scanMs").toInt(0);
    air.failScan = root.value("failScan").toBool(false);
    air.failConnect = root.value("failConnect").toBool(false);
    air.connectEvent = root.value("connectEvent").toInt(WIFI_EVENT_NONE);
    return air;
}

void pause(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// The strongest access point of a network that is not hidden (a hidden one answers only a directed probe,
// which the stored network gives, so it is found for connecting too).
const Network *findNetwork(const Air &air, const QByteArray &ssid) {
    const Network *best = nullptr;
    for (const Network &n : air.networks) {
        if (n.ssid == ssid && (best == nullptr || n.level > best->level)) {
            best = &n;
        }
    }
    return best;
}

// The network joined, when it is still in the air.
const Network *connectedNetwork(const Air &air) {
    const QByteArray ssid = readFile(kConnectionFile).trimmed();
    return ssid.isEmpty() ? nullptr : findNetwork(air, ssid);
}

// wpa_supplicant quotes printable ASCII text and writes anything else as hex.
QByteArray configText(const QByteArray &text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"') {
            return text.toHex();
        }
    }
    return '"' + text + '"';
}

// The configuration's blocks: the lines before the first block, then one entry per "network={...}".
struct Conf {
    QByteArray head;
    QList<QByteArray> blocks;
};

Conf readConf() {
    Conf conf;
    QByteArray *current = nullptr;
    for (const QByteArray &line : readFile(kConfFile).split('\n')) {
        if (line.trimmed() == "network={") {
            conf.blocks.append(QByteArray());
            current = &conf.blocks.last();
        }
        if (current == nullptr) {
            if (!line.isEmpty()) {
                conf.head += line + '\n';
            }
            continue;
        }
        *current += line + '\n';
        if (line.trimmed() == "}") {
            current = nullptr;
        }
    }
    return conf;
}

bool blockHasSsid(const QByteArray &block, const QByteArray &ssid) {
    return block.contains("\tssid=" + configText(ssid) + '\n');
}

void storeConf(const Conf &conf) {
    QByteArray out = conf.head;
    for (const QByteArray &block : conf.blocks) {
        out += '\n' + block;
    }
    writeFile(kConfFile, out);
}

void forgetNetwork(const QByteArray &ssid) {
    Conf conf = readConf();
    for (int i = conf.blocks.size() - 1; i >= 0; --i) {
        if (blockHasSsid(conf.blocks.at(i), ssid)) {
            conf.blocks.removeAt(i);
        }
    }
    storeConf(conf);
    if (readFile(kConnectionFile).trimmed() == ssid) {
        QFile::remove(hostPath(kConnectionFile));
    }
}

// 64 hex digits are the PSK itself, not a pass phrase (a phrase has 8 to 63 characters).
bool isRawPsk(const QByteArray &passwd) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return passwd.size() == 64 && std::all_of(passwd.begin(), passwd.end(), hex);
}

// The PSK a pass phrase stands for on a network: 4096 rounds of PBKDF2-HMAC-SHA1 salted with the SSID.
QByteArray derivePsk(const QByteArray &phrase, const QByteArray &ssid) {
    unsigned char key[32];
    const auto *salt = reinterpret_cast<const unsigned char *>(ssid.constData());
    const int ok =
        PKCS5_PBKDF2_HMAC_SHA1(phrase.constData(), phrase.size(), salt, ssid.size(), 4096, sizeof key, key);
    return ok == 1 ? QByteArray(reinterpret_cast<const char *>(key), sizeof key) : QByteArray();
}

// What the station hears when it joins a protected network: the phrase, or the PSK a stored block holds.
bool keyMatches(const Network &n, const QByteArray &passwd) {
    if (isRawPsk(passwd)) {
        const QByteArray psk = derivePsk(n.psk, n.ssid);
        return !psk.isEmpty() && psk == QByteArray::fromHex(passwd.toLower());
    }
    return n.psk == passwd;
}

void storeNetwork(const QByteArray &ssid, const QByteArray &passwd) {
    forgetNetwork(ssid);
    Conf conf = readConf();
    QByteArray block = "network={\n\tssid=" + configText(ssid) + '\n';
    if (passwd.isEmpty()) {
        block += "\tkey_mgmt=NONE\n";
    } else if (isRawPsk(passwd)) {
        block += "\tpsk=" + passwd.toLower() + "\n\tkey_mgmt=WPA-PSK\n";
    } else {
        block += "\tpsk=\"" + passwd + "\"\n\tkey_mgmt=WPA-PSK\n";
    }
    block += "}\n";
    conf.blocks.append(block);
    storeConf(conf);
}

void copyText(char *out, size_t size, const QByteArray &text) {
    const size_t n = std::min(size - 1, static_cast<size_t>(text.size()));
    memcpy(out, text.constData(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

aw_wifi_interface_t *aw_wifi_on(tWifi_state_callback cb, int event_label) {
    static aw_wifi_interface_t iface;
    CallScope call("aw_wifi_on");
    g_open = true;
    iface.opened = 1;
    if (cb != nullptr) {
        const Air air = readAir();
    const Network *n = connectedNetwork(air);
        QByteArray ssid = n != nullptr ? n->ssid : QByteArray();
        Manager_state_cb_rec rec{n != nullptr ? NETWORK_CONNECTED : DISCONNECTED, WIFI_EVENT_NONE, ssid.data()};
        cb(&rec, event_label);
    }
    return &iface;
}

int aw_wifid_open(void) {
    CallScope call("aw_wifid_open");
    g_open = true;
    return 0;
}

int aw_wifid_close(void) {
    CallScope call("aw_wifid_close");
    g_open = false;
    return 0;
}

int aw_wifid_get_status(wifi_status_t *status) {
    CallScope call("aw_wifid_get_status");
    if (!g_open || status == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_fileMutex);
    const Air air = readAir();
    const Network *n = connectedNetwork(air);
    status->state = n != nullptr ? WIFI_STATE_CONNECTED : WIFI_STATE_DISCONNECTED;
    copyText(status->ssid, sizeof status->ssid, n != nullptr ? n->ssid : QByteArray());
    return 0;
}

int aw_wifid_get_connect_info(connection_status_t *info) {
    CallScope call("aw_wifid_get_connect_info");
    if (!g_open || info == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_fileMutex);
    const Air air = readAir();
    const Network *n = connectedNetwork(air);
    if (n == nullptr) {
        return -1;
    }
    copyText(info->ssid, sizeof info->ssid, n->ssid);
    copyText(info->bssid, sizeof info->bssid, n->bssid);
    info->freq = n->freq;
    info->rssi = n->level;
    return 0;
}

int aw_wifid_get_scan_results(char *result, int len) {
    CallScope call("aw_wifid_get_scan_results");
    if (!g_open || result == nullptr || len <= 0) {
        return -1;
    }
    const Air air = readAir();
    pause(air.scanMs);
    if (air.failScan) {
        return -1;
    }
    QByteArray text = "bssid / frequency / signal level / flags / ssid\n";
    for (const Network &n : air.networks) {
        text += n.bssid + '\t' + QByteArray::number(n.freq) + '\t' + QByteArray::number(n.level) + '\t' + n.flags +
                '\t' + (n.hidden ? QByteArray() : n.ssid) + '\n';
    }
    copyText(result, static_cast<size_t>(len), text);
    return 0;
}

int aw_wifid_connect_ap(const char *ssid, const char *passwd, int *event) {
    CallScope call("aw_wifid_connect_ap");
    if (!g_open || ssid == nullptr) {
        return -1;
    }
    const Air air = readAir();
    pause(air.connectMs);
    if (air.failConnect) {
        return -1;
    }
    const QByteArray name(ssid);
    const QByteArray phrase(passwd != nullptr ? passwd : "");
    std::lock_guard<std::mutex> lock(g_fileMutex);
    storeNetwork(name, phrase);
    const Network *n = findNetwork(air, name);
    int result = WIFI_EVENT_NONE;
    if (n == nullptr) {
        result = WIFI_EVENT_NETWORK_NOT_FOUND;
    } else if (n->open ? !phrase.isEmpty() : !keyMatches(*n, phrase)) {
        result = WIFI_EVENT_PASSWORD_INCORRECT;
    } else if (air.connectEvent != WIFI_EVENT_NONE) {
        result = air.connectEvent;
    }
    if (result == WIFI_EVENT_NONE) {
        writeFile(kConnectionFile, name + '\n');
    } else {
        QFile::remove(hostPath(kConnectionFile));
    }
    if (event != nullptr) {
        *event = result;
    }
    return 0;
}

int aw_wifid_remove_networks(const char *ssid, int len) {
    CallScope call("aw_wifid_remove_networks");
    if (!g_open || ssid == nullptr || len < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_fileMutex);
    forgetNetwork(QByteArray(ssid, len));
    return 0;
}

void wmg_print(int level, const char *fmt, ...) {
    if (level > MSG_INFO) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}

const char *wmg_event_txt(int event) {
    switch (event) {
    case WIFI_EVENT_NONE:
        return "none";
    case WIFI_EVENT_PASSWORD_INCORRECT:
        return "password incorrect";
    case WIFI_EVENT_NETWORK_NOT_FOUND:
        return "network not found";
    case WIFI_EVENT_CONNECT_FAILED:
        return "connect failed";
    default:
        return "unknown";
    }
}

void start_udhcpc(void) { CallScope call("start_udhcpc"); }

}  // extern "C"

namespace wifimg {

int callCount(const std::string &function) {
    std::lock_guard<std::mutex> lock(g_countMutex);
    const auto it = g_counts.find(function);
    return it == g_counts.end() ? 0 : it->second;
}

bool sawOverlap() { return g_overlap; }

void resetCounters() {
    std::lock_guard<std::mutex> lock(g_countMutex);
    g_counts.clear();
    g_overlap = false;
    g_open = true;
}

}  // namespace wifimg
