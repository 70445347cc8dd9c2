#include "wifimg.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "durablefile.h"
#include "devroot.h"

namespace {

const char *const kAirFile = "/etc/wifi/simstation.json";
const char *const kConfFile = "/etc/wifi/wpa_supplicant.conf";
const char *const kConnectionFile = "/etc/wifi/simconnected";
// The factory's address for the Wi-Fi chip: the device's start-up gives the station interface this address.
const char *const kHardwareAddressFile = "/device/VBK/factory/wifi_mac.txt";
const char *const kStationInterface = "wlan0";
// What a network's DHCP server gives the station unless the air names an address: this machine's own, where
// the printer's LAN services answer here.
const char *const kDefaultAddress = "127.0.0.1";

struct Network {
    QByteArray ssid;
    QByteArray bssid;
    int freq = 2412;
    int level = -60;
    QByteArray flags;
    bool open = true;
    QByteArray psk;
    bool hidden = false;
    QByteArray address;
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
// Never destroyed: a scan of the pool may still be running while the process ends, and must not count into a map
// already gone.
std::map<std::string, int> &g_counts = *new std::map<std::string, int>;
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
    return durable::replace(devroot::path(devicePath), content.constData(), static_cast<size_t>(content.size()));
}

// A removal that a power cut cannot take back: the folder is synced after it.
void removeFile(const char *devicePath) {
    if (QFile::remove(hostPath(devicePath))) {
        durable::syncFolder(devroot::path(devicePath));
    }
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
        n.address = o.value("address").toString(kDefaultAddress).toUtf8();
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

// A scan lasts the scanMs of the air as it reads while the scan goes on: a long one holds a search under way, a
// shorter one written meanwhile ends it. An air file caught half written changes nothing.
void scanPause(int ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 start).count();
        if (spent >= ms) {
            return;
        }
        pause(static_cast<int>(std::min<long long>(20, ms - spent)));
        QJsonParseError error{};
        const QJsonDocument air = QJsonDocument::fromJson(readFile(kAirFile), &error);
        if (error.error == QJsonParseError::NoError && air.isObject()) {
            ms = air.object().value("scanMs").toInt(0);
        }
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

bool isStored(const QByteArray &ssid);

// The network joined, when it is still stored and in the air. A station is only ever on a stored network:
// one that left the stored networks behind the manager's back (the factory reset empties them, then the
// printer restarts) is left, as the station would not join it again.
const Network *connectedNetwork(const Air &air) {
    const QByteArray ssid = readFile(kConnectionFile).trimmed();
    if (ssid.isEmpty()) {
        return nullptr;
    }
    if (!isStored(ssid)) {
        removeFile(kConnectionFile);
        return nullptr;
    }
    return findNetwork(air, ssid);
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

bool isStored(const QByteArray &ssid) {
    const QList<QByteArray> blocks = readConf().blocks;
    return std::any_of(blocks.begin(), blocks.end(), [&ssid](const QByteArray &b) { return blockHasSsid(b, ssid); });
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
        removeFile(kConnectionFile);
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

// What the station hears when it joins a network: nothing on an open one, else the phrase or the PSK a stored
// block holds.
bool keyMatches(const Network &n, const QByteArray &passwd) {
    if (n.open) {
        return passwd.isEmpty();
    }
    if (isRawPsk(passwd)) {
        const QByteArray psk = derivePsk(n.psk, n.ssid);
        return !psk.isEmpty() && psk == QByteArray::fromHex(passwd.toLower());
    }
    return n.psk == passwd;
}

QByteArray networkBlock(const QByteArray &ssid, const QByteArray &passwd) {
    QByteArray block = "network={\n\tssid=" + configText(ssid) + '\n';
    if (passwd.isEmpty()) {
        block += "\tkey_mgmt=NONE\n";
    } else if (isRawPsk(passwd)) {
        block += "\tpsk=" + passwd.toLower() + "\n\tkey_mgmt=WPA-PSK\n";
    } else {
        block += "\tpsk=\"" + passwd + "\"\n\tkey_mgmt=WPA-PSK\n";
    }
    return block + "}\n";
}

// A network stored again leaves its old block and goes last in one write: a cut never finds it forgotten.
void storeNetwork(const QByteArray &ssid, const QByteArray &passwd) {
    Conf conf = readConf();
    for (int i = conf.blocks.size() - 1; i >= 0; --i) {
        if (blockHasSsid(conf.blocks.at(i), ssid)) {
            conf.blocks.removeAt(i);
        }
    }
    conf.blocks.append(networkBlock(ssid, passwd));
    storeConf(conf);
}

// The key a stored block gives the station: the quoted phrase, the 64 hex digits, or nothing (open).
QByteArray storedKey(const QByteArray &block) {
    for (const QByteArray &line : block.split('\n')) {
        const QByteArray field = line.trimmed();
        if (!field.startsWith("psk=")) {
            continue;
        }
        const QByteArray value = field.mid(4);
        return value.startsWith('"') && value.endsWith('"') && value.size() >= 2 ? value.mid(1, value.size() - 2)
                                                                                : value;
    }
    return QByteArray();
}

// After a failed join the station goes back to the network it left, as long as that one is still stored with
// a key it accepts and is still in the air; else it is on none.
void rejoin(const Air &air, const QByteArray &ssid) {
    const Network *n = ssid.isEmpty() ? nullptr : findNetwork(air, ssid);
    if (n != nullptr) {
        for (const QByteArray &block : readConf().blocks) {
            if (blockHasSsid(block, ssid) && keyMatches(*n, storedKey(block))) {
                writeFile(kConnectionFile, ssid + '\n');
                return;
            }
        }
    }
    removeFile(kConnectionFile);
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
        std::lock_guard<std::mutex> lock(g_fileMutex);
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
    scanPause(air.scanMs);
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
    const bool hadConf = QFile::exists(hostPath(kConfFile));
    const QByteArray storedBefore = readFile(kConfFile);
    const QByteArray left = readFile(kConnectionFile).trimmed();
    // The manager adds the network and selects it, which leaves the network the station was on: the new one's
    // name replaces the old one's at once, or the station goes back (below).
    storeNetwork(name, phrase);
    const Network *n = findNetwork(air, name);
    int result = WIFI_EVENT_NONE;
    if (n == nullptr) {
        result = WIFI_EVENT_NETWORK_NOT_FOUND;
    } else if (!keyMatches(*n, phrase)) {
        result = WIFI_EVENT_PASSWORD_INCORRECT;
    } else if (air.connectEvent != WIFI_EVENT_NONE) {
        result = air.connectEvent;
    }
    if (result == WIFI_EVENT_NONE) {
        writeFile(kConnectionFile, name + '\n');
    } else {
        // A join that failed is taken back: the stored networks are what they were, and the station returns
        // to the network it was on.
        if (hadConf) {
            writeFile(kConfFile, storedBefore);
        } else {
            removeFile(kConfFile);
        }
        rejoin(air, left);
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

int wlan_if_get_hwaddr(const char *ifname, unsigned char hwaddr[6]) {
    if (ifname == nullptr || hwaddr == nullptr || strcmp(ifname, kStationInterface) != 0) {
        errno = ENODEV;
        return -1;
    }
    const QList<QByteArray> bytes = readFile(kHardwareAddressFile).trimmed().split(':');
    unsigned char parsed[6];
    bool ok = bytes.size() == 6;
    for (int i = 0; ok && i < 6; ++i) {
        parsed[i] = static_cast<unsigned char>(bytes.at(i).toUInt(&ok, 16));
        ok = ok && bytes.at(i).size() == 2;
    }
    if (!ok) {
        errno = ENODEV;
        return -1;
    }
    memcpy(hwaddr, parsed, sizeof parsed);
    return 0;
}

int wlan_if_get_ipv4(const char *ifname, char *text, int len) {
    if (ifname == nullptr || text == nullptr || len <= 0 || strcmp(ifname, kStationInterface) != 0) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_fileMutex);
    const Air air = readAir();  // the network found points into it
    const Network *n = connectedNetwork(air);
    if (n == nullptr || n->address.isEmpty()) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    copyText(text, static_cast<size_t>(len), n->address);
    return 0;
}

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

void writeAir(const SimAir &air) {
    QJsonArray list;
    int i = 0;
    for (const SimNetwork &n : air.networks) {
        ++i;
        QJsonObject o{{"ssid", QString::fromStdString(n.ssid)},
                      {"bssid", n.bssid.empty() ? QString::asprintf("02:00:00:00:%02x:%02x", i / 256, i % 256)
                                                : QString::fromStdString(n.bssid)},
                      {"freq", n.freq},
                      {"level", n.level},
                      {"hidden", n.hidden}};
        if (!n.psk.empty()) {
            o.insert("psk", QString::fromStdString(n.psk));
        }
        if (!n.address.empty()) {
            o.insert("address", QString::fromStdString(n.address));
        }
        list.append(o);
    }
    const QJsonObject root{{"networks", list},
                           {"connectMs", air.connectMs},
                           {"scanMs", air.scanMs},
                           {"failScan", air.failScan},
                           {"failConnect", air.failConnect},
                           {"connectEvent", air.connectEvent}};
    QDir().mkpath(QFileInfo(hostPath(kAirFile)).path());
    writeFile(kAirFile, QJsonDocument(root).toJson());
}

void joinStored(const std::string &ssid, const std::string &passwd) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    QDir().mkpath(QFileInfo(hostPath(kConfFile)).path());
    storeNetwork(QByteArray::fromStdString(ssid), QByteArray::fromStdString(passwd));
    writeFile(kConnectionFile, QByteArray::fromStdString(ssid) + '\n');
}

void setHardwareAddress(const std::string &mac) {
    QDir().mkpath(QFileInfo(hostPath(kHardwareAddressFile)).path());
    writeFile(kHardwareAddressFile, QByteArray::fromStdString(mac));
}

}  // namespace wifimg
