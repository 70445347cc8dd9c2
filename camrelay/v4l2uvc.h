// Camera capture: opens the Video4Linux device, settles on a compressed format the camera offers
// (Motion-JPEG or H.264), maps four kernel buffers and takes one buffer after the other. H.264 buffers are
// published as they are; MJPEG buffers are decoded and encoded to H.264 first.
#pragma once

#include <linux/videodev2.h>
#include <stdint.h>

#include <atomic>

#include "shareMen/videoShare.h"

#define NB_BUFFER 4
#define IO_METHOD_MMAP 1
#define IO_METHOD_READ 0
#define UVC_EMPTY_BUFFER_MAX 32

struct VideoIn {
    int fd;
    char devname[16];   // the device path, cut to 11 characters: for the log only
    char *videodevice;  // the whole device path, as opened
    v4l2_capability cap;
    v4l2_format fmt;
    v4l2_buffer buf;
    v4l2_requestbuffers rb;
    void *mem[NB_BUFFER];
    uint32_t memlength[NB_BUFFER];
    int isstreaming;
    int grabmethod;
    int width;
    int height;
    int fps;
    uint32_t formatIn;
    int outputcodec;
    int yuvtype;
    uint32_t framesizeIn;
    int framecount;
    ShareHandle share;
};

extern std::atomic<int> g_total_frame_cnt;

int init_videoIn(VideoIn *vd, const char *device, int width, int height, int fps, uint32_t format,
                 int outputcodec, int grabmethod);
int init_v4l2(VideoIn *vd);
int video_enable(VideoIn *vd);
int video_disable(VideoIn *vd);
// 0: a buffer was handled or skipped; -1: the device must be re-initialised; -2: a dequeue failed and
// every buffer was queued again.
int uvcGrab(VideoIn *vd);
// 0, or ends the process with status 1 when the device cannot be set up again.
int re_init_v4l2(VideoIn *vd);
void release_v4l2(VideoIn *vd);

// Select time-outs in milliseconds: MJPEG and others 5000, H.264 500; tests shorten them.
void uvc_set_select_timeouts(int other_ms, int h264_ms);
