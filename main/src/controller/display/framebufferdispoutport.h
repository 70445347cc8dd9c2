// The frame-buffer port of the exposure output: opens /dev/fb0 (through the platform's fbdev layer), maps its
// memory and copies prepared images into the visible page; blanks the panel through /dev/disp.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrameBufferDispOutport FrameBufferDispOutport;

struct FrameBufferDispOutport {
    int fd;
    void *map;
    int xres, yres;
    int xres_virtual, yres_virtual;
    int xoffset, yoffset;
    int bits_per_pixel;
    int line_length;
    int size;
    int red_offset, red_length, red_msb_right;
    int green_offset, green_length, green_msb_right;
    int blue_offset, blue_length, blue_msb_right;
    unsigned char *backBuffer;
    int (*init)(FrameBufferDispOutport *port);
    void (*deinit)(FrameBufferDispOutport *port);
    int (*blank)(FrameBufferDispOutport *port, int mode);
    int (*sendPhoto)(FrameBufferDispOutport *port, const unsigned char *data, int length);
    int (*getResolution)(FrameBufferDispOutport *port, short *width, short *height);
};

FrameBufferDispOutport *CreateFrameBufferDispOutport(void);
void DestroyFrameBufferDispport(FrameBufferDispOutport *port);
int FrameBufferDispInit(FrameBufferDispOutport *port);
void FrameBufferDispDeinit(FrameBufferDispOutport *port);
int FrameBufferDispBlank(FrameBufferDispOutport *port, int mode);
// Copies an image of lines of xres x 4 bytes into the visible page line by line (the frame buffer's own line
// length may be longer), never past the mapped memory. 0 when copied; -1 without a mapping or when the
// frame buffer is not 32 bits per pixel (the only pixel format the images are prepared in).
int FrameBufferDispSendPhoto(FrameBufferDispOutport *port, const unsigned char *data, int length);
int GetFrameBufferResolution(FrameBufferDispOutport *port, short *width, short *height);

#ifdef __cplusplus
}
#endif
