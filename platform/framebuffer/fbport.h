// Frame buffer and display-driver access for the exposure LCD. On the printer the paths name the fbdev device
// (/dev/fb0) and the display driver (/dev/disp): the real ioctls and mmap are used. On the host they name
// regular files below the device root: the frame buffer is a file mapped shared, its screen information comes
// from "<path>.info" (key=value lines), and every blank request is appended to the display file as
// "blank <mode>" and kept in memory (fbport_blank_count / fbport_last_blank) for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fbport_bitfield {
    uint32_t offset;
    uint32_t length;
    uint32_t msb_right;
} fbport_bitfield;

typedef struct fbport_info {
    uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset, bits_per_pixel;
    uint32_t line_length;  // bytes per frame-buffer line
    uint32_t smem_len;     // bytes of frame-buffer memory
    fbport_bitfield red, green, blue;
} fbport_info;

// Opens the frame buffer read-write; a file descriptor, or -1 with errno set.
int fbport_open(const char *path);
// Fixed and variable screen information of an open frame buffer; 0, or -1 (errno set).
int fbport_get_info(int fd, fbport_info *info);
// Maps len bytes shared read-write; NULL on failure.
void *fbport_map(int fd, size_t len);
void fbport_unmap(void *map, size_t len);
void fbport_close(int fd);
// Blank (1) or wake (0) the panel through the display driver at dispPath; 0, or -1.
int fbport_blank(const char *dispPath, int mode);
// Writes text to a sysfs switch (or its stand-in file, when it exists); 0, or -1.
int fbport_write_switch(const char *path, const char *text);

// Blank requests made in this process, and the mode of the last one (-1 when none).
int fbport_blank_count(void);
int fbport_last_blank(void);

#ifdef __cplusplus
}

#include <string>

namespace fbport {
// Host set-up: creates the file-backed frame buffer at hostPath (zero-filled) with its "<path>.info".
// lineLength 0 means xres x bytes per pixel; the memory holds one page of yres lines.
bool createFileFramebuffer(const std::string &hostPath, uint32_t xres, uint32_t yres, uint32_t bitsPerPixel,
                           uint32_t lineLength = 0);
}  // namespace fbport
#endif
