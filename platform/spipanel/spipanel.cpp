/*
 * Models a display controller and its GPIO lines in memory when a device path leads to a regular
 * file, and passes calls on other descriptors to the system's ioctl. Opening settles which
 * applies, so descriptors must come from spipanel_open. Pin calls set the command/data level,
 * which decides how the bytes of later SPI transfers are read. Pixel data lands in the frame and
 * is copied to the SPI file. The model is one shared object; the exported functions take g_lock,
 * and the helpers rely on it being held.
 */
#include "spipanel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kModelPinCount = 8;

// The host model of the panel controller and of the GPIO lines it hangs on.
struct Model {
    std::vector<spipanel::LogEntry> log;
    std::vector<std::vector<uint8_t>> commands;
    // Row by row, one 16-bit value per pixel, at index y * kWidth + x.
    std::vector<uint16_t> frame = std::vector<uint16_t>(spipanel::kWidth * spipanel::kHeight, 0);
    int dc = 0;
    bool sleeping = true;
    bool displayOn = false;
    uint8_t mode = 0, bits = 8;
    uint32_t speed = 0;
    int x1 = 0, x2 = spipanel::kWidth - 1, y1 = 0, y2 = spipanel::kHeight - 1;
    int wx = 0, wy = 0;         // next pixel of a memory write
    bool writing = false;       // inside a memory write
    // -1 means no byte is waiting, since 0 is a valid high byte.
    int pendingHigh = -1;       // high byte of a pixel split across transfers
};

std::mutex g_lock;
Model g_model;
std::map<int, bool> g_fileBacked;  // descriptor -> true for the SPI stand-in, false for the GPIO stand-in

bool isRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int word(const std::vector<uint8_t> &c, size_t i) { return i < c.size() ? c[i] : 0; }

// A command's data is complete enough to act on.
void applyData(Model &m) {
    // The command byte plus two 16-bit numbers, high byte first, make five bytes. Data 00 10 00 1F
    // after 0x2A sets x1 = 16 and x2 = 31. Parameters may come in several transfers; nothing
    // changes until all are there.
    std::vector<uint8_t> &c = m.commands.back();
    if (c[0] == 0x2A && c.size() == 5) {
        m.x1 = word(c, 1) << 8 | word(c, 2);
        m.x2 = word(c, 3) << 8 | word(c, 4);
    } else if (c[0] == 0x2B && c.size() == 5) {
        m.y1 = word(c, 1) << 8 | word(c, 2);
        m.y2 = word(c, 3) << 8 | word(c, 4);
    }
}

// Places one pixel of a memory write; returns its index in the frame, or -1 outside the panel.
long putPixel(Model &m, uint16_t value) {
    long index = -1;
    if (m.wx >= 0 && m.wx < spipanel::kWidth && m.wy >= 0 && m.wy < spipanel::kHeight && m.wy <= m.y2) {
        index = static_cast<long>(m.wy) * spipanel::kWidth + m.wx;
        m.frame[static_cast<size_t>(index)] = value;
    }
    // The position advances even when the pixel fell outside the panel, so later ones keep their
    // places. With x1 = 10 and x2 = 12, the fourth pixel goes to column 10 of the next row. Rows
    // past y2 are dropped, not wrapped back to y1.
    if (++m.wx > m.x2) {
        m.wx = m.x1;
        ++m.wy;
    }
    return index;
}

// The stand-in file is the viewer's copy of the frame: rows first..last go out in one write, high byte first.
void writeFrameSpan(const Model &m, int fd, long first, long last) {
    // Two bytes per pixel, so pixel 3 starts at file offset 6. For a narrow window the span also
    // includes pixels beside it, which are rewritten with their current frame values.
    std::vector<uint8_t> wire(static_cast<size_t>(last - first + 1) * 2);
    for (long i = first; i <= last; ++i) {
        const uint16_t v = m.frame[static_cast<size_t>(i)];
        wire[static_cast<size_t>(i - first) * 2] = static_cast<uint8_t>(v >> 8);
        wire[static_cast<size_t>(i - first) * 2 + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    if (pwrite(fd, wire.data(), wire.size(), static_cast<off_t>(first) * 2) != static_cast<ssize_t>(wire.size())) {
        // Only the viewer's copy is short; the model keeps the frame.
    }
}

// The program redraws its panel for as long as it runs: the model keeps only the latest log entries and
// commands, or its memory would grow with every flush.
constexpr size_t kRecent = 4096;

template <class T>
void keepRecent(std::vector<T> &v) {
    // Trimming waits for 8192 entries and then drops to the newest 4096, so the cost of erasing is
    // not paid on each call. The last command survives, which matters because its data may still
    // be arriving.
    if (v.size() >= 2 * kRecent) {
        v.erase(v.begin(), v.end() - static_cast<long>(kRecent));
    }
}

void modelTransfer(int fd, const uint8_t *tx, size_t len) {
    Model &m = g_model;
    keepRecent(m.log);
    keepRecent(m.commands);
    spipanel::LogEntry e{spipanel::LogEntry::Transfer, {}, 0, len, {}, m.dc == 1};
    // The entry keeps at most the first 16 bytes, next to the full transfer length.
    e.bytes.assign(tx, tx + (len < 16 ? len : 16));
    m.log.push_back(std::move(e));
    if (m.dc == 0) {
        // With the level low, each byte is a command of its own, so a transfer of three bytes adds
        // three entries.
        for (size_t i = 0; i < len; ++i) {
            const uint8_t cmd = tx[i];
            m.commands.push_back({cmd});
            // Any command ends a running memory write and drops a half-received pixel. 0x2C starts
            // one at the window's first corner, so the window must be set beforehand.
            m.writing = cmd == 0x2C;
            m.pendingHigh = -1;
            if (m.writing) {
                m.wx = m.x1;
                m.wy = m.y1;
            }
            switch (cmd) {
                case 0x11: m.sleeping = false; break;
                case 0x10: m.sleeping = true; break;
                case 0x29: m.displayOn = true; break;
                case 0x28: m.displayOn = false; break;
                default: break;
            }
        }
        return;
    }
    // Data before the first command has nothing to belong to, and back() below needs a non-empty
    // list.
    if (m.commands.empty()) {
        return;
    }
    // Pixel bytes go to the frame and are not appended to the command. A pixel may be split: F8
    // ending one transfer and 00 starting the next give 0xF800.
    if (m.writing) {
        long first = -1;
        long last = -1;
        for (size_t i = 0; i < len; ++i) {
            if (m.pendingHigh < 0) {
                m.pendingHigh = tx[i];
            } else {
                const long index = putPixel(m, static_cast<uint16_t>(m.pendingHigh << 8 | tx[i]));
                m.pendingHigh = -1;
                if (index >= 0) {
                    // Tracks the lowest and highest index touched, so one file write covers the
                    // whole transfer. If no pixel fell on the panel, first stays -1 and nothing is
                    // written.
                    first = first < 0 ? index : std::min(first, index);
                    last = std::max(last, index);
                }
            }
        }
        if (first >= 0) {
            writeFrameSpan(m, fd, first, last);
        }
        return;
    }
    std::vector<uint8_t> &c = m.commands.back();
    c.insert(c.end(), tx, tx + len);
    applyData(m);
}

int modelSpiIoctl(int fd, unsigned long request, void *arg) {
    Model &m = g_model;
    switch (request) {
        case SPI_IOC_WR_MODE: m.mode = *static_cast<uint8_t *>(arg); return 0;
        case SPI_IOC_RD_MODE: *static_cast<uint8_t *>(arg) = m.mode; return 0;
        case SPI_IOC_WR_BITS_PER_WORD: m.bits = *static_cast<uint8_t *>(arg); return 0;
        case SPI_IOC_RD_BITS_PER_WORD: *static_cast<uint8_t *>(arg) = m.bits; return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ: m.speed = *static_cast<uint32_t *>(arg); return 0;
        case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<uint32_t *>(arg) = m.speed; return 0;
        default: break;
    }
    // Messages of exactly one transfer are modelled. The result is the transfer's length, as
    // spidev reports it; a transfer without a send buffer is refused with EINVAL.
    if (request == SPI_IOC_MESSAGE(1)) {
        const auto *t = static_cast<const spi_ioc_transfer *>(arg);
        const auto *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(t->tx_buf));
        if (tx == nullptr) {
            errno = EINVAL;
            return -1;
        }
        modelTransfer(fd, tx, t->len);
        return static_cast<int>(t->len);
    }
    errno = ENOTTY;
    return -1;
}

int modelGpioIoctl(unsigned long request, void *arg) {
    Model &m = g_model;
    switch (request) {
        case SPIPANEL_GPIO_PIN_COUNT:
            *static_cast<uint32_t *>(arg) = kModelPinCount;
            return 0;
        case SPIPANEL_GPIO_PIN_TABLE: {
            const auto *r = static_cast<const spipanel_pin_table_req *>(arg);
            // The count must equal the one SPIPANEL_GPIO_PIN_COUNT reports, so a caller asks for
            // that first.
            if (r->tag != SPIPANEL_GPIO_TAG || r->count != kModelPinCount) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        }
        case SPIPANEL_GPIO_SET_PIN: {
            const auto *r = static_cast<const spipanel_set_pin_req *>(arg);
            // The name must contain its terminator within the field, because building the string
            // below reads up to it.
            if (r->tag != SPIPANEL_GPIO_TAG || r->count != 1 || r->end != SPIPANEL_GPIO_END ||
                memchr(r->name, '\0', sizeof r->name) == nullptr) {
                errno = EINVAL;
                return -1;
            }
            const std::string name(r->name);
            keepRecent(m.log);
            m.log.push_back({spipanel::LogEntry::Pin, name, static_cast<int>(r->level), 0, {}, false});
            // This pin selects how later transfers are read: low for commands, high for data. Pins
            // not named here are only logged.
            if (name == "D528_PIN_IO1") {
                m.dc = r->level ? 1 : 0;
            } else if (name == "D528_PIN_IO0" && r->level == 0) {
                // Raising the pin again does not wake the panel; that takes command 0x11.
                m.sleeping = true;  // reset held low
                m.displayOn = false;
            }
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace

extern "C" int spipanel_open(const char *path) {
    const int fd = open(path, O_RDWR);
    // A failed open and a real device are both returned unregistered, and spipanel_ioctl passes
    // unregistered descriptors on.
    if (fd < 0 || !isRegularFile(fd)) {
        return fd;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    // The SPI stand-in holds the frame; anything else file-backed is the GPIO driver.
    g_fileBacked[fd] = strstr(path, "spidev") != nullptr;
    return fd;
}

extern "C" int spipanel_ioctl(int fd, unsigned long request, void *arg) {
    std::unique_lock<std::mutex> lock(g_lock);
    const auto it = g_fileBacked.find(fd);
    if (it == g_fileBacked.end()) {
        // Released first, so a slow driver call does not hold up the model's users.
        lock.unlock();
        return ioctl(fd, request, arg);
    }
    return it->second ? modelSpiIoctl(fd, request, arg) : modelGpioIoctl(request, arg);
}

extern "C" void spipanel_close(int fd) {
    if (fd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Forgotten before close, because the system may reuse the number at once and a late erase
        // would then remove another opener's entry.
        g_fileBacked.erase(fd);
    }
    close(fd);
}

namespace spipanel {

// Like the other list getters, returns a copy made under the lock, so the caller can examine it
// while transfers go on.
std::vector<LogEntry> commandLog() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_model.log;
}

std::vector<std::vector<uint8_t>> commands() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_model.commands;
}

std::vector<uint16_t> frame() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_model.frame;
}

bool sleeping() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_model.sleeping;
}

bool displayOn() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_model.displayOn;
}

void resetModel() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Open descriptors stay registered and the frame file is left as it is; only the model's
    // memory starts afresh.
    g_model = Model{};
}

}  // namespace spipanel
