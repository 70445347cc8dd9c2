// The GUI panel's SPI device (/dev/spidev1.0) and the board's GPIO driver (/dev/lgc_gpio) that switches the
// panel's reset and data/command lines. On the printer the paths name the device nodes and the calls are the
// real open and ioctl. On the host they name regular files below the device root: every pin change and
// transfer then goes, in order, to a panel model that decodes the controller's commands into a 240 x 320
// frame (kept in the SPI stand-in file itself, RGB565 high byte first, row by row) and keeps a log of the
// latest commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Requests of the GPIO driver; all words are 32-bit little-endian.
#define SPIPANEL_GPIO_PIN_COUNT 0xC0041811u
#define SPIPANEL_GPIO_PIN_TABLE 0xC0101810u
#define SPIPANEL_GPIO_SET_PIN 0xC0241812u
#define SPIPANEL_GPIO_TAG 0x19840818u
#define SPIPANEL_GPIO_END 0xA5A5A5A5u
#define SPIPANEL_PIN_NAME_LEN 20

typedef struct spipanel_pin_table_req {
    uint32_t tag;
    uint32_t table;  // address of the pin table (a 32-bit pointer on the board)
    uint32_t count;
    uint32_t zero;
} spipanel_pin_table_req;

typedef struct spipanel_set_pin_req {
    uint32_t tag;
    uint32_t count;  // entries, always 1
    char name[SPIPANEL_PIN_NAME_LEN];
    uint32_t level;
    uint32_t end;
} spipanel_set_pin_req;

// Opens a device read-write; a descriptor, or -1 with errno set.
int spipanel_open(const char *path);
// The driver request on an open device; the ioctl's result (-1 with errno set on failure).
int spipanel_ioctl(int fd, unsigned long request, void *arg);
void spipanel_close(int fd);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace spipanel {

constexpr int kWidth = 240;
constexpr int kHeight = 320;

// One entry of the host model's command log.
struct LogEntry {
    enum Kind { Pin, Transfer } kind;
    std::string pin;             // Pin: the pin name
    int level = 0;               // Pin: 0 or 1
    size_t length = 0;           // Transfer: bytes sent
    std::vector<uint8_t> bytes;  // Transfer: the first bytes sent (at most 16)
    bool data = false;           // Transfer: sent with data/command at 1
};

// What the host model saw since the last reset (a copy): at least the latest 4096 entries, at most 8192.
std::vector<LogEntry> commandLog();
// Commands decoded so far, each with its data bytes, in order (the latest ones, as the log).
std::vector<std::vector<uint8_t>> commands();
// The decoded frame: kWidth x kHeight RGB565 values (host byte order), panel orientation.
std::vector<uint16_t> frame();
bool sleeping();
bool displayOn();
// Forgets the log and the frame, as after a power cycle (tests).
void resetModel();

}  // namespace spipanel
#endif
