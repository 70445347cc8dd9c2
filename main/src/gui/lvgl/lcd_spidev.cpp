/*
 * Drives a 240 x 320 panel as an LVGL display: command and pixel bytes go through an SPI device,
 * while a pin set through a GPIO driver tells the panel which of the two a byte is. Initialisation
 * opens both devices, and each flush then sends the area's window followed by its pixels in one
 * transfer. The two descriptors are shared by the whole file, so nothing may be written to the
 * panel before they are open. The power-on sequence leaves the panel asleep and sets a flag that
 * makes the next flush wake it.
 */
#include "lv_drivers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include "devroot.h"
#include "spipanel.h"

namespace {

constexpr uint32_t kSpiSpeed = 50000000;
// A full 16-bit frame takes 240 * 320 * 2 = 153600 bytes, so this size holds a flush of the whole
// screen without growing.
constexpr size_t kRecvBufferSize = 1048576;

int g_spiFd = 0;  // 0: no panel output
int g_gpioFd = -1;
uint32_t g_width = 240;
uint32_t g_height = 320;
int g_depth = 16;
int g_offsetX = 0;
int g_offsetY = 0;
// Set by the power-on sequence and cleared by the first flush that has an open SPI device, so the
// wake-up with its long pause runs once.
bool g_wakePending = false;
uint8_t g_spiMode = SPI_MODE_3;
uint8_t g_spiBits = 8;
uint32_t g_spiSpeed = kSpiSpeed;
std::vector<uint8_t> g_pinTable;
std::vector<uint8_t> g_recvBuffer;

// Publishes the descriptor in g_spiFd only after every setting was accepted; on a failure the
// device is closed again and g_spiFd keeps its earlier value.
int lcd_spi_open() {
    const std::string path = devroot::path("/dev/spidev1.0");
    const int fd = spipanel_open(path.c_str());
    if (fd < 0) {
        perror("/dev/spidev1.0");
        return -1;
    }
    struct Step {
        unsigned long request;
        void *value;
        const char *error;
    };
    // Set again on each open because the read requests below write the driver's answer into these
    // same variables.
    g_spiMode = SPI_MODE_3;
    g_spiBits = 8;
    g_spiSpeed = kSpiSpeed;
    // Each setting is written and then read back, so the lines printed afterwards show what the
    // driver reports; an unchanged speed prints as 50000000 Hz (50000 KHz).
    const Step steps[] = {
        {SPI_IOC_WR_MODE, &g_spiMode, "SPI_IOC_WR_MODE error......\n "},
        {SPI_IOC_RD_MODE, &g_spiMode, "SPI_IOC_RD_MODE error......\n "},
        {SPI_IOC_WR_BITS_PER_WORD, &g_spiBits, "SPI_IOC_WR_BITS_PER_WORD error......\n "},
        {SPI_IOC_RD_BITS_PER_WORD, &g_spiBits, "SPI_IOC_RD_BITS_PER_WORD error......\n "},
        {SPI_IOC_WR_MAX_SPEED_HZ, &g_spiSpeed, "SPI_IOC_WR_MAX_SPEED_HZ error......\n "},
        {SPI_IOC_RD_MAX_SPEED_HZ, &g_spiSpeed, "SPI_IOC_RD_MAX_SPEED_HZ error......\n "},
    };
    for (const Step &s : steps) {
        if (spipanel_ioctl(fd, s.request, s.value) < 0) {
            printf("%s", s.error);
            spipanel_close(fd);
            return -1;
        }
    }
    printf("spi mode: 0x%x\n", g_spiMode);
    printf("bits per word: %d\n", g_spiBits);
    printf("max speed: %u Hz (%u KHz)\n", g_spiSpeed, g_spiSpeed / 1000);
    g_spiFd = fd;
    return 0;
}

// Asks the driver for its pin count first, then passes it a buffer sized for that many pins to
// fill in.
int lcd_gpio_open() {
    const std::string path = devroot::path("/dev/lgc_gpio");
    const int fd = spipanel_open(path.c_str());
    if (fd < 1) {
        return -1;
    }
    g_gpioFd = fd;
    uint32_t count = 0;
    spipanel_ioctl(fd, SPIPANEL_GPIO_PIN_COUNT, &count);
    // With a count of 10 this gives 10 * 20 + 40 = 240 bytes; a count of 0 still leaves 40. The
    // table is file-scope, so the address given to the driver outlives this call.
    g_pinTable.assign(static_cast<size_t>(count) * 20 + 40, 0);
    spipanel_pin_table_req req{SPIPANEL_GPIO_TAG, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_pinTable.data())),
                               count, 0};
    spipanel_ioctl(fd, SPIPANEL_GPIO_PIN_TABLE, &req);
    return 0;
}

void lcd_gpio_set(const char *pin, int level) {
    spipanel_set_pin_req req{};
    req.tag = SPIPANEL_GPIO_TAG;
    req.count = 1;
    // The request starts zeroed and one byte less than the field is copied, so a name that is too
    // long is cut but stays terminated.
    strncpy(req.name, pin, sizeof req.name - 1);
    req.level = static_cast<uint32_t>(level);
    req.end = SPIPANEL_GPIO_END;
    spipanel_ioctl(g_gpioFd, SPIPANEL_GPIO_SET_PIN, &req);
}

// SPI receives a byte for each byte it sends, so rx needs room for len bytes even when the caller
// ignores them.
void lcd_spi_transfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len) {
    spi_ioc_transfer t{};
    t.tx_buf = reinterpret_cast<uintptr_t>(tx);
    t.rx_buf = reinterpret_cast<uintptr_t>(rx);
    t.len = len;
    t.speed_hz = kSpiSpeed;
    t.delay_usecs = 1;
    t.bits_per_word = 8;
    t.cs_change = 0;
    spipanel_ioctl(fd, SPI_IOC_MESSAGE(1), &t);
}

// D528_PIN_IO1 low marks the byte as a command and high marks it as data, so the pin has to be set
// before the transfer. Only the low 8 bits of value are sent.
void lcd_write_cmd(int value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    uint8_t scratch = 0;
    lcd_gpio_set("D528_PIN_IO1", 0);
    lcd_spi_transfer(g_spiFd, &byte, &scratch, 1);
}

void lcd_write_data(int value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    uint8_t scratch = 0;
    lcd_gpio_set("D528_PIN_IO1", 1);
    lcd_spi_transfer(g_spiFd, &byte, &scratch, 1);
}

// Both ends are inclusive and go out high byte first: x2 = 239 is sent as 0x00, 0xEF and y2 = 319
// as 0x01, 0x3F.
void lcd_set_window(int x1, int x2, int y1, int y2) {
    lcd_write_cmd(0x2A);
    lcd_write_data(x1 >> 8);
    lcd_write_data(x1);
    lcd_write_data(x2 >> 8);
    lcd_write_data(x2);
    lcd_write_cmd(0x2B);
    lcd_write_data(y1 >> 8);
    lcd_write_data(y1);
    lcd_write_data(y2 >> 8);
    lcd_write_data(y2);
    lcd_write_cmd(0x2C);
    // The last command left the pin low. The pixel transfer that follows does not touch it, so
    // without this line the pixels would be taken for commands.
    lcd_gpio_set("D528_PIN_IO1", 1);
}

void lcd_panel_wake() {
    lcd_write_cmd(0x11);
    usleep(120000);
    lcd_write_cmd(0x29);
    lcd_write_cmd(0x2C);
}

void lcd_panel_sleep() {
    lcd_write_cmd(0x28);
    usleep(120000);
    lcd_write_cmd(0x10);
    usleep(50000);
}

}  // namespace

// Pulses D528_PIN_IO0 low between two high levels, sends the register table and puts the panel to
// sleep. Both devices must be open, and the call blocks for the length of its pauses.
extern "C" void lcd_panel_init_sequence(void) {
    lcd_gpio_set("D528_PIN_IO0", 1);
    usleep(50000);
    lcd_gpio_set("D528_PIN_IO0", 0);
    usleep(50000);
    lcd_gpio_set("D528_PIN_IO0", 1);
    usleep(100000);
    static const std::vector<std::vector<uint8_t>> table = {
        {0xFE}, {0xEF}, {0x36, 0x48}, {0x3A, 0x05}, {0x21}, {0x86, 0x98}, {0x89, 0x03}, {0x8B, 0x84},
        {0x8D, 0x33}, {0x8E, 0x0F}, {0xE8, 0x12, 0x00}, {0xFF, 0x62}, {0x99, 0x3E}, {0x9D, 0x4B},
        {0x98, 0x3E}, {0x9C, 0x4B}, {0xC3, 0x30}, {0xC4, 0x0B}, {0xC9, 0x00},
        {0xF0, 0x88, 0x00, 0x1F, 0x16, 0x0B, 0x3B}, {0xF1, 0x4F, 0xB7, 0x97, 0x25, 0x29, 0xBF},
        {0xF2, 0x4B, 0x00, 0x00, 0x19, 0x0D, 0x39}, {0xF3, 0x4A, 0xF5, 0xB4, 0x1D, 0x21, 0xCF},
        {0x35, 0x00}, {0x44, 0x00, 0x0A},
    };
    // The first byte of a row is the command and the rest are its data: {0x36, 0x48} sends command
    // 0x36 and then data 0x48, while {0xFE} is a command alone.
    for (const std::vector<uint8_t> &row : table) {
        lcd_write_cmd(row[0]);
        for (size_t i = 1; i < row.size(); ++i) {
            lcd_write_data(row[i]);
        }
    }
    g_wakePending = true;
    lcd_panel_sleep();
}

extern "C" int lcd_spidev_init(void) {
    lcd_spi_open();
    if (lcd_gpio_open() < 0) {
        printf("spi init error\n");
        fflush(stdout);
        exit(255);
    }
    g_recvBuffer.assign(kRecvBufferSize, 0);
    g_width = 240;
    g_height = 320;
    g_depth = 16;
    g_offsetX = 0;
    g_offsetY = 0;
    return 1;
}

// Each descriptor returns to its own closed value, 0 for SPI and -1 for GPIO, so a second call
// does nothing and a later flush skips the output.
extern "C" void lcd_spidev_exit(void) {
    if (g_spiFd > 0) {
        spipanel_close(g_spiFd);
    }
    g_spiFd = 0;
    if (g_gpioFd >= 0) {
        spipanel_close(g_gpioFd);
    }
    g_gpioFd = -1;
}

extern "C" void lcd_spidev_flush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p) {
    if (g_spiFd > 0) {
        if (g_wakePending) {
            g_wakePending = false;
            lcd_panel_wake();
        }
        lcd_set_window(area->x1, area->x2, area->y1, area->y2);
        // Area corners are inclusive, hence the + 1, and a pixel takes two bytes: 0..9 by 0..4
        // gives 10 * 5 * 2 = 100. This relies on lv_color_t being 16 bits wide.
        const size_t len = static_cast<size_t>(area->x2 - area->x1 + 1) * (area->y2 - area->y1 + 1) * 2;
        // The receive side is discarded; a flush larger than the buffer still needs room for it.
        if (g_recvBuffer.size() < len) {
            g_recvBuffer.resize(len);
        }
        lcd_spi_transfer(g_spiFd, reinterpret_cast<const uint8_t *>(color_p), g_recvBuffer.data(),
                         static_cast<uint32_t>(len));
    }
    // Reported without a panel too, because LVGL waits for it before it reuses the draw buffer.
    lv_disp_flush_ready(drv);
}

extern "C" void lcd_spidev_get_sizes(uint32_t *width, uint32_t *height) {
    if (width != nullptr) {
        *width = g_width;
    }
    if (height != nullptr) {
        *height = g_height;
    }
}

extern "C" void lcd_spidev_set_offset(int x, int y) {
    g_offsetX = x;
    g_offsetY = y;
    (void)g_offsetX;
    (void)g_offsetY;
    (void)g_depth;
}
