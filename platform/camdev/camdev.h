// The open/ioctl/mmap/select surface through which the camera server reaches its USB camera.
//
// A device path is opened as a real Video4Linux device (mapped through the device root), unless it has the
// form "fakecam:<file>": that opens a fake camera standing in for the board's camera, which this machine
// lacks. The fake plays the JPEG pictures concatenated in <file> (what ffmpeg's mjpeg muxer writes) in a
// loop at the frame rate asked with VIDIOC_S_PARM, through the same calls: capability and format queries,
// four memory-mapped buffers, queue and dequeue, stream on and off, and a descriptor that select sees
// readable while a filled buffer waits. Tests may instead hand it pictures and faults directly.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int camdev_open(const char *path, int flags);
int camdev_close(int fd);
int camdev_ioctl(int fd, unsigned long request, void *arg);
void *camdev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
int camdev_munmap(void *addr, size_t len);
int camdev_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);

#define CAMDEV_FAKE_PREFIX "fakecam:"

// How the fake camera behaves from its next open on (tests).
typedef struct {
    const char *formats;   // descriptions listed by VIDIOC_ENUM_FMT, '|' between them; null: "Motion-JPEG"
    uint32_t grant_width;  // size granted by VIDIOC_S_FMT; 0: the size asked
    uint32_t grant_height;
    uint32_t
        buffer_size;  // length of each buffer; 0: the larger of width x height x 2 and the largest picture
    int stall_after;  // deliver this many buffers, then nothing; 0: never stall
} fakecam_config;

void fakecam_set_config(const fakecam_config *config);  // null: defaults
// Pictures to play instead of the file's (a length of 0 delivers an empty buffer); count 0 returns to the
// file. The bytes are copied.
void fakecam_set_frames(const uint8_t *const *frames, const uint32_t *lens, int count);
// Fake devices opened since the process started.
int fakecam_open_count(void);

#ifdef __cplusplus
}
#endif
