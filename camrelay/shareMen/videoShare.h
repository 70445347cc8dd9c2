// Shared frame area: every H.264 frame is published in a memory file that other local processes map. The
// area has a small header and two frame slots written in turn; the header's ready offset names the slot
// with the newest complete frame. Publishing is also where a frame is handed to the RTSP feed.
#pragma once

#include <stdint.h>

#include "memfd_share.h"

#define SHARE_AREA_SIZE 1843200u
#define SHARE_FIRST_SLOT 32u
#define SHARE_SLOT_B (SHARE_AREA_SIZE / 2)
// Largest frame that fits either slot (slot A: from 32 + 4 up to slot B).
#define SHARE_MAX_FRAME (SHARE_SLOT_B - SHARE_FIRST_SLOT - 4u)

// Header words (u32, little-endian), by byte offset.
enum {
    SHARE_OFF_FIRST_SLOT = 0,
    SHARE_OFF_WIDTH = 4,
    SHARE_OFF_HEIGHT = 8,
    SHARE_OFF_FPS = 12,
    SHARE_OFF_WRITE = 16,
    SHARE_OFF_READY = 20,
};

struct ShareFileParam {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    char codec[8];  // "h264"
    uint32_t size;  // SHARE_AREA_SIZE
};

struct ShareHandle {
    MemfdContext *ctx;
    uint8_t *header;  // null when the area was not created
};

int creatShareFile(const ShareFileParam *param, ShareHandle *handle);
void share_frame_write(ShareHandle *handle, const uint8_t *frame, uint32_t len);
