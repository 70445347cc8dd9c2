// The GUI panel (240 x 320 over SPI, data/command and reset lines through the GPIO driver) and the resistive
// touch panel (a Linux input-event device), as LVGL display and pointer drivers. Main thread only.
#pragma once

#include <stdbool.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the SPI device and the GPIO driver; returns 1. Ends the process with status 255 ("spi init error")
// when the GPIO driver cannot be opened; a missing SPI device only leaves the panel without output.
int lcd_spidev_init(void);
void lcd_spidev_exit(void);
void lcd_spidev_flush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p);
void lcd_spidev_get_sizes(uint32_t *width, uint32_t *height);
void lcd_spidev_set_offset(int x, int y);
// The power-on sequence of the panel controller (the panel arrives initialised, so start-up does not call it).
void lcd_panel_init_sequence(void);

extern int evdev_fd;
extern int evdev_root_x;
extern int evdev_root_y;
extern int evdev_button;

void adc_touch_init(const char *path);
bool adc_touch_set_file(const char *path);
void adc_touch_read(lv_indev_drv_t *drv, lv_indev_data_t *data);
int map(long x, long in_min, long in_max, long out_min, long out_max);

#ifdef __cplusplus
}
#endif
