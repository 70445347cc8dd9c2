/*
 * Drives the exposure panel through the Linux frame buffer behind a C table of function pointers.
 * A port is created, initialised (device opened, geometry read, memory mapped), fed images with
 * FrameBufferDispSendPhoto, then deinitialised and destroyed, in that order. Copies and blank
 * requests share one process-wide lock, whichever port they come through. Calls that can fail
 * return -1 and leave cleaning up to the caller.
 */
#include "display/framebufferdispoutport.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "devroot.h"
#include "fbport.h"
#include "config/logcategories.h"

namespace {
// Every exposure output writes the one frame buffer; no two copies or blank requests overlap.
std::mutex g_frameBufferLock;
}  // namespace

// calloc leaves the mapping and back buffer null, so Deinit is harmless on a port that was never
// initialised. Returns null when memory runs out.
extern "C" FrameBufferDispOutport *CreateFrameBufferDispOutport(void) {
    auto *port = static_cast<FrameBufferDispOutport *>(std::calloc(1, sizeof(FrameBufferDispOutport)));
    if (port == nullptr) {
        return nullptr;
    }
    // Zero is a valid descriptor, so -1 marks a port that is not open and keeps Deinit from
    // closing descriptor 0.
    port->fd = -1;
    port->init = FrameBufferDispInit;
    port->deinit = FrameBufferDispDeinit;
    port->blank = FrameBufferDispBlank;
    port->sendPhoto = FrameBufferDispSendPhoto;
    port->getResolution = GetFrameBufferResolution;
    return port;
}

// Frees the struct alone. The mapping and the descriptor are released by FrameBufferDispDeinit,
// which must run first or both leak.
extern "C" void DestroyFrameBufferDispport(FrameBufferDispOutport *port) { std::free(port); }

// A failure after the open returns with the descriptor still held in the port, so the caller runs
// Deinit after a failed Init too.
extern "C" int FrameBufferDispInit(FrameBufferDispOutport *port) {
    if (port == nullptr) {
        return -1;
    }
    const std::string path = devroot::path("/dev/fb0");
    port->fd = fbport_open(path.c_str());
    if (port->fd < 0) {
        std::printf("open %s dev is err:%s\n", "/dev/fb0", std::strerror(errno));
        return -1;
    }
    fbport_info info {};
    const int got = fbport_get_info(port->fd, &info);
    // -1 means the fixed screen information could not be read; any other non-zero result is
    // reported as a failure of the variable part.
    if (got == -1) {
        std::printf("fb ioctl FBIOGET_FSCREENINFO fialed\n");
        return -1;
    }
    if (got != 0) {
        std::printf("fb ioctl FBIOGET_VSCREENINFO fialed\n");
        return -1;
    }
    port->xres = static_cast<int>(info.xres);
    port->yres = static_cast<int>(info.yres);
    port->xres_virtual = static_cast<int>(info.xres_virtual);
    port->yres_virtual = static_cast<int>(info.yres_virtual);
    port->xoffset = static_cast<int>(info.xoffset);
    port->yoffset = static_cast<int>(info.yoffset);
    port->bits_per_pixel = static_cast<int>(info.bits_per_pixel);
    port->line_length = static_cast<int>(info.line_length);
    port->size = static_cast<int>(info.smem_len);
    port->red_offset = static_cast<int>(info.red.offset);
    port->red_length = static_cast<int>(info.red.length);
    port->red_msb_right = static_cast<int>(info.red.msb_right);
    port->green_offset = static_cast<int>(info.green.offset);
    port->green_length = static_cast<int>(info.green.length);
    port->green_msb_right = static_cast<int>(info.green.msb_right);
    port->blue_offset = static_cast<int>(info.blue.offset);
    port->blue_length = static_cast<int>(info.blue.length);
    port->blue_msb_right = static_cast<int>(info.blue.msb_right);
    std::printf("fb info x[%d] y[%d] x_v[%d] y_v[%d] xoffset[%d] yoffset[%d] bpp[%d] line_length[%ld] size[%ld]\n",
                port->xres, port->yres, port->xres_virtual, port->yres_virtual, port->xoffset, port->yoffset,
                port->bits_per_pixel, static_cast<long>(port->line_length), static_cast<long>(port->size));
    std::printf("fb info red off[%d] len[%d] msb[%d]\n", port->red_offset, port->red_length, port->red_msb_right);
    std::printf("fb info green off[%d] len[%d] msb[%d]\n", port->green_offset, port->green_length,
                port->green_msb_right);
    std::printf("fb info blue off[%d] len[%d] msb[%d]\n", port->blue_offset, port->blue_length,
                port->blue_msb_right);
    // Depths of 16 and 24 bits pass here, but FrameBufferDispSendPhoto later refuses everything
    // except 32.
    if (port->bits_per_pixel != 16 && port->bits_per_pixel != 24 && port->bits_per_pixel != 32) {
        std::printf("fb bpp is not 16,24 or 32\n");
        return -1;
    }
    if (port->red_length > 8 || port->green_length > 8 || port->blue_length > 8) {
        std::printf("fb red|green|blue length is invalid\n");
        return -1;
    }
    // A positive xres also keeps the line count in FrameBufferDispSendPhoto from dividing by zero.
    if (port->size <= 0 || port->xres <= 0 || port->yres <= 0) {
        std::printf("fb size is invalid\n");
        return -1;
    }
    port->map = fbport_map(port->fd, static_cast<size_t>(port->size));
    if (port->map == nullptr) {
        std::printf("mmap fialed\n");
        return -1;
    }
    // No back buffer: nothing would ever be drawn into it, and at 7680x4320 it would hold 44 MB of heap for
    // the job's whole life. The field stays, null.
    port->backBuffer = nullptr;
    // Written last, so the switch is touched only once the frame buffer is mapped.
    fbport_write_switch(devroot::path("/sys/class/disp/disp/attr/runtime_enable").c_str(), "1");
    return 0;
}

// Each resource is reset after its release, so a second call does nothing. It does not take the
// frame-buffer lock, so no copy through this port may still be running.
extern "C" void FrameBufferDispDeinit(FrameBufferDispOutport *port) {
    if (port == nullptr) {
        return;
    }
    if (port->map != nullptr) {
        fbport_unmap(port->map, static_cast<size_t>(port->size));
        port->map = nullptr;
    }
    if (port->fd >= 0) {
        fbport_close(port->fd);
        port->fd = -1;
    }
    std::free(port->backBuffer);
    port->backBuffer = nullptr;
}

// Works through its own device path rather than the port, so it needs no earlier Init. The lock
// keeps a blank request from landing in the middle of an image copy.
extern "C" int FrameBufferDispBlank(FrameBufferDispOutport *port, int mode) {
    (void)port;
    std::lock_guard<std::mutex> lock(g_frameBufferLock);
    if (fbport_blank(devroot::path("/dev/disp").c_str(), mode) != 0) {
        qCWarning(lcDisplay) << "fb ioctl DISP_BLANK failed";
        return -1;
    }
    return 0;
}

extern "C" int FrameBufferDispSendPhoto(FrameBufferDispOutport *port, const unsigned char *data, int length) {
    if (port == nullptr || port->map == nullptr || data == nullptr || length <= 0) {
        return -1;
    }
    if (port->bits_per_pixel != 32) {
        qCWarning(lcDisplay) << "FrameBufferDispSendPhoto: frame buffer of" << port->bits_per_pixel
                   << "bits per pixel, only 32 is written";
        return -1;
    }
    const size_t srcLine = static_cast<size_t>(port->xres) * 4;
    const size_t dstLine = static_cast<size_t>(port->line_length);
    const size_t mapped = static_cast<size_t>(port->size);
    // The visible page begins yoffset lines into the mapping, so the copy starts there and not at
    // its base.
    const size_t start = static_cast<size_t>(port->yoffset) * dstLine;
    // The shorter of the two line lengths is copied; padding at the end of a longer frame-buffer
    // line is left as it was.
    const size_t lineBytes = srcLine < dstLine ? srcLine : dstLine;
    // Rounds up to take in a partial last line: with xres 100 a source line is 400 bytes, so 1000
    // bytes make 2 + 1 = 3 lines, the last holding 200 bytes.
    const size_t lines = static_cast<size_t>(length) / srcLine + (static_cast<size_t>(length) % srcLine ? 1 : 0);
    auto *base = static_cast<unsigned char *>(port->map);
    std::lock_guard<std::mutex> lock(g_frameBufferLock);
    for (size_t y = 0; y < lines && y < static_cast<size_t>(port->yres); ++y) {
        const size_t dst = start + y * dstLine;
        // Must come before the subtraction mapped - dst below, which is unsigned and would wrap to
        // a huge count.
        if (dst >= mapped) {
            break;
        }
        size_t n = lineBytes;
        const size_t left = static_cast<size_t>(length) - y * srcLine;
        n = n < left ? n : left;
        n = n < mapped - dst ? n : mapped - dst;
        std::memcpy(base + dst, data + y * srcLine, n);
    }
    return 0;
}

// Reports the size stored by Init; before that the port holds zeros from calloc, and the call
// still returns 0.
extern "C" int GetFrameBufferResolution(FrameBufferDispOutport *port, short *width, short *height) {
    if (port == nullptr || width == nullptr || height == nullptr) {
        return -1;
    }
    *width = static_cast<short>(port->xres);
    *height = static_cast<short>(port->yres);
    return 0;
}
