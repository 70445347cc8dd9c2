// Stands in for the board's Wi-Fi manager libraries (the aw_wifi* calls, wmg_print, wmg_event_txt and
// start_udhcpc) with their record layouts. Here the manager runs one simulated station: the networks in the
// air, the connect and scan durations and injected failures come from /etc/wifi/simstation.json in the device
// root, read again at every call, so a test or a person changes the air while the program runs:
//
//   {"networks": [{"ssid": "Home", "bssid": "02:00:00:00:00:01", "freq": 2412, "level": -48,
//                  "flags": "[WPA2-PSK-CCMP][ESS]", "psk": "secret-phrase", "hidden": false,
//                  "address": "127.0.0.1"}, ...],
//    "connectMs": 0, "scanMs": 0, "failScan": false, "failConnect": false, "connectEvent": 0}
//
// A scan under way keeps reading "scanMs": a long one holds the search, a shorter one written meanwhile ends it.
//
// A network without "psk" is open and joined with an empty pass phrase. A connect succeeds when the pass phrase
// matches, or when 64 hex digits are the PSK derived from it (what a block written by wpa_passphrase holds);
// the network is stored in /etc/wifi/wpa_supplicant.conf the way wpa_supplicant writes it, and the connection
// is kept in /etc/wifi/simconnected (the SSID), so both survive a restart like the real manager's. The station
// is only ever on a stored network: a connection to one no longer stored (the factory reset empties the stored
// networks) is dropped at the next call. A join that fails is taken back as a station manager does: the stored
// networks stay as they were (no wrong pass phrase is kept) and the station goes back to the network it was on.
//
// The station interface "wlan0" is part of the same truth: its hardware address is the factory's
// /device/VBK/factory/wifi_mac.txt (no interface without one), and it has an IPv4 address while joined, the
// network's "address" (default 127.0.0.1, this machine, where the LAN services answer).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum wmg_status { WMG_STATUS_FAIL = -1, WMG_STATUS_SUCCESS = 0 };

// Connection states of the status record and of the state callback.
enum { WIFI_STATE_DISCONNECTED = 0, WIFI_STATE_CONNECTED = 1 };
enum {
    NETWORK_CONNECTED = 1,
    CONNECTING = 2,
    OBTAINING_IP = 3,
    DISCONNECTED = 4,
    CONNECTED_AP = 5,
};

// Event codes of aw_wifid_connect_ap and reason codes of the state callback.
enum {
    WIFI_EVENT_NONE = 0,
    WIFI_EVENT_PASSWORD_INCORRECT = 1,
    WIFI_EVENT_NETWORK_NOT_FOUND = 2,
    WIFI_EVENT_CONNECT_FAILED = 3,
};

// Message levels of wmg_print.
enum { MSG_ERROR = 0, MSG_WARNING = 1, MSG_INFO = 2, MSG_DEBUG = 3 };

typedef struct wifi_status {
    int32_t state;
    char ssid[64];
} wifi_status_t;

typedef struct connection_status {
    char ssid[64];
    char bssid[24];
    int32_t freq;
    int32_t link_speed;
    int32_t noise;
    int32_t rssi;  // dBm
    int32_t ip_address;
    int32_t reserved;
} connection_status_t;

struct Manager_state_cb_rec {
    int32_t state;
    int32_t reason;
    char *ssid;
};

typedef void (*tWifi_state_callback)(struct Manager_state_cb_rec *rec, int event_label);

typedef struct aw_wifi_interface {
    int32_t opened;
} aw_wifi_interface_t;

aw_wifi_interface_t *aw_wifi_on(tWifi_state_callback cb, int event_label);
int aw_wifid_open(void);
int aw_wifid_close(void);
// 0 with the record filled; -1 while closed.
int aw_wifid_get_status(wifi_status_t *status);
// 0 with the record of the connected network; -1 while closed or not connected.
int aw_wifid_get_connect_info(connection_status_t *info);
// wpa_supplicant's scan text (a heading line, then "bssid\tfreq\tlevel\tflags\tssid" lines) cut to len - 1
// bytes and terminated; 0, or -1 while closed or on an injected scan error.
int aw_wifid_get_scan_results(char *result, int len);
// 0 with *event WIFI_EVENT_NONE when joined (the network stored), 0 with another event when the attempt failed
// (the stored networks unchanged, the station back on the network it was on), -1 while closed or on an injected
// connect error (nothing changed).
int aw_wifid_connect_ap(const char *ssid, const char *passwd, int *event);
// Forgets the stored network of that SSID (len bytes); 0, or -1 while closed.
int aw_wifid_remove_networks(const char *ssid, int len);
void wmg_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *wmg_event_txt(int event);
void start_udhcpc(void);

// The two questions the program asks the kernel about the station interface (on the device the hardware-address
// request on a socket, and the interface's address list). 0 with the six bytes; -1 with errno ENODEV when there
// is no such interface.
int wlan_if_get_hwaddr(const char *ifname, unsigned char hwaddr[6]);
// 0 with the interface's first IPv4 address in dotted form, cut to len - 1 bytes; -1 when there is no such
// interface (ENODEV) or it has no IPv4 address (EADDRNOTAVAIL: not joined).
int wlan_if_get_ipv4(const char *ifname, char *text, int len);

#ifdef __cplusplus
}

static_assert(sizeof(wifi_status_t) == 68, "status record is 68 bytes");
static_assert(offsetof(wifi_status_t, ssid) == 4, "status SSID at byte 4");
static_assert(sizeof(connection_status_t) == 112, "connection record is 112 bytes");
static_assert(offsetof(connection_status_t, rssi) == 100, "level at byte 100");
static_assert(offsetof(Manager_state_cb_rec, reason) == 4, "reason at byte 4");
static_assert(offsetof(Manager_state_cb_rec, ssid) == 8, "SSID pointer at byte 8");

#include <string>
#include <utility>
#include <vector>

namespace wifimg {

// A station's world for a test root, written where the manager reads it.
struct SimNetwork {
    SimNetwork(std::string ssid_, int level_, std::string psk_ = std::string(), bool hidden_ = false,
               std::string address_ = std::string())
        : ssid(std::move(ssid_)), level(level_), psk(std::move(psk_)), hidden(hidden_), address(std::move(address_)) {}
    std::string ssid;
    int level;
    std::string psk;      // empty: open
    bool hidden;
    std::string address;  // empty: the default
    std::string bssid;    // empty: numbered
    int freq = 2412;
};
struct SimAir {
    std::vector<SimNetwork> networks;
    int connectMs = 0;
    int scanMs = 0;
    bool failScan = false;
    bool failConnect = false;
    int connectEvent = WIFI_EVENT_NONE;
};
void writeAir(const SimAir &air);
// Stores the network and puts the station on it, as a finished join leaves them.
void joinStored(const std::string &ssid, const std::string &passwd);
// The factory's address for the Wi-Fi chip ("AA:BB:CC:DD:EE:FF"); any other text leaves no interface.
void setHardwareAddress(const std::string &mac);

// What tests ask of the station: calls made per function name, and whether two calls ever overlapped.
int callCount(const std::string &function);
bool sawOverlap();
// Clears the counters and opens the manager again.
void resetCounters();

}  // namespace wifimg
#endif
