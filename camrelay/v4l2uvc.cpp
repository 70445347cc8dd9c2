/*
 * Takes frames from a V4L2 camera and publishes them as H.264 in a shared area. init_videoIn comes
 * first: it opens the device, settles the format, maps and queues the buffers and sets up the
 * codecs and the area. Each uvcGrab then starts the stream if needed, waits, dequeues one buffer,
 * publishes its content and gives it back; H.264 passes straight through, while MJPEG is decoded
 * and encoded again. The calls share one VideoIn without a lock, so they must not overlap.
 * re_init_v4l2 rebuilds the device side after a failure, and release_v4l2 comes last.
 */
#include "v4l2uvc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "camdev.h"
#include "encode.h"
#include "jpeg_to_yuv.h"
#include "uvs_log.h"

// Counts H.264 buffers as they are dequeued, empty ones included, whereas framecount in VideoIn
// leaves the empty ones out.
std::atomic<int> g_total_frame_cnt{0};

namespace {

// Wait for one frame in milliseconds, for formats other than H.264 and for H.264. uvcGrab reads
// them anew for each wait, so a change takes effect with the next one.
std::atomic<int> g_timeout_other_ms{5000};
std::atomic<int> g_timeout_h264_ms{500};

// Repeats a call that a signal interrupted, so callers see only real failures.
int xioctl(int fd, unsigned long request, void *arg) {
    int r;
    do {
        r = camdev_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Clears each entry as it goes, so a second call finds nothing to unmap, and a set-up that stopped
// half-way is undone as far as it got.
void unmap_buffers(VideoIn *vd) {
    for (int i = 0; i < NB_BUFFER; ++i) {
        if (vd->mem[i] != nullptr && vd->mem[i] != MAP_FAILED) {
            camdev_munmap(vd->mem[i], vd->memlength[i]);
        }
        vd->mem[i] = nullptr;
        vd->memlength[i] = 0;
    }
}

void close_device(VideoIn *vd) {
    if (vd->fd >= 0) {
        camdev_close(vd->fd);
    }
    vd->fd = -1;
}

// A failed set-up leaves no mapping, descriptor or name behind.
int abandon(VideoIn *vd) {
    unmap_buffers(vd);
    close_device(vd);
    free(vd->videodevice);
    vd->videodevice = nullptr;
    return -1;
}

// Overwrites vd->buf, so it must not be called while the description of a dequeued buffer is still
// needed there.
int queue_buffer(VideoIn *vd, uint32_t index) {
    memset(&vd->buf, 0, sizeof vd->buf);
    vd->buf.index = index;
    vd->buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    vd->buf.memory = V4L2_MEMORY_MMAP;
    return xioctl(vd->fd, VIDIOC_QBUF, &vd->buf);
}

// Gives the dequeued buffer back to the driver; 0, or -1 after logging.
int requeue(VideoIn *vd) {
    // Hands back vd->buf as the dequeue filled it, so nothing may change it in between.
    if (xioctl(vd->fd, VIDIOC_QBUF, &vd->buf) < 0) {
        LOGE("Unable to requeue buffer (%d).\n", errno);
        LOGE("err\r\n");
        return -1;
    }
    return 0;
}

// Bytes of the dequeued buffer that may be taken, or -1 when the frame is larger than its buffer or
// than framesizeIn: such a frame is dropped whole, never cut.
long usable_length(VideoIn *vd) {
    // The index must be below NB_BUFFER, which uvcGrab checks before it calls this. At 640x480
    // framesizeIn is 614400, so a larger frame is refused even if the mapped buffer could hold it.
    const uint32_t used = vd->buf.bytesused;
    if (used > vd->memlength[vd->buf.index] || used > vd->framesizeIn) {
        LOGE("OOOOO========too big vd->buf.bytesused:%d framesizeIn:%d, dropped\r\n", (int)used,
             (int)vd->framesizeIn);
        return -1;
    }
    return (long)used;
}

}  // namespace

void uvc_set_select_timeouts(int other_ms, int h264_ms) {
    g_timeout_other_ms = other_ms;
    g_timeout_h264_ms = h264_ms;
}

// Expects a zeroed vd, because the clean-up in abandon reads the mem entries. Returns 0, or -1
// with the device side taken down again.
int init_videoIn(VideoIn *vd, const char *device, int width, int height, int fps, uint32_t format,
                 int outputcodec, int grabmethod) {
    if (vd == nullptr || device == nullptr || width == 0 || height == 0) {
        return -1;
    }
    // Set before anything can fail: a zeroed fd would be taken for the open descriptor 0 and
    // closed by the clean-up.
    vd->fd = -1;
    vd->videodevice = strdup(device);
    if (vd->videodevice == nullptr) {
        return -1;
    }
    // Room for 11 characters: "/dev/video0" just fits and "/dev/video10" loses its last digit. The
    // device is opened through videodevice, which holds the whole path.
    snprintf(vd->devname, 12, "%s", device);
    vd->width = width;
    vd->height = height;
    vd->fps = fps;
    vd->formatIn = format;
    vd->outputcodec = outputcodec;
    vd->yuvtype = YUV_TYPE_420P;
    vd->grabmethod = grabmethod > 1 ? 1 : grabmethod;
    // Has to come before the codecs, the shared area and framesizeIn, because it may change width,
    // height and formatIn to what the camera offers.
    if (init_v4l2(vd) < 0) {
        LOGE(" Init v4L2 failed !! exit fatal \n");
        return abandon(vd);
    }
    // Only MJPEG needs the decoder and encoder. When the encoder fails, the decoder set up just
    // before is released as well.
    if (vd->formatIn == V4L2_PIX_FMT_MJPEG) {
        if (decode_jpeg_init(vd->width, vd->height, vd->yuvtype) != 0) {
            LOGE("decode jpeg init is err\n");
            decode_jpeg_release();
            return abandon(vd);
        }
        if (encode_int(vd->width, vd->height, vd->width, vd->height, vd->outputcodec, vd->yuvtype) != 0) {
            LOGE("encode  init is err\n");
            decode_jpeg_release();
            return abandon(vd);
        }
    }
    ShareFileParam sp;
    memset(&sp, 0, sizeof sp);
    sp.width = (uint32_t)vd->width;
    sp.height = (uint32_t)vd->height;
    sp.fps = (uint32_t)vd->fps;
    // Named for both inputs, since MJPEG pictures are encoded to H.264 before they are published.
    memcpy(sp.codec, "h264", 4);
    sp.size = SHARE_AREA_SIZE;
    creatShareFile(&sp, &vd->share);  // without an area capture goes on, publishing nothing

    // Two bytes per pixel as the upper limit for one frame: 1280 by 720 gives 1843200.
    vd->framesizeIn = (uint32_t)vd->width * (uint32_t)vd->height * 2;
    LOGI("vd->framesizeIn: %d\n", (int)vd->framesizeIn);
    switch (vd->formatIn) {
        case V4L2_PIX_FMT_H264:
            LOGI(" V4L2_PIX_FMT_H264 \n");
            break;
        case V4L2_PIX_FMT_MJPEG:
            LOGI(" V4L2_PIX_FMT_MJPEG \n");
            break;
        case V4L2_PIX_FMT_YUYV:
            LOGI(" V4L2_PIX_FMT_YUYV \n");
            break;
        case V4L2_PIX_FMT_YUV420:
            LOGI(" V4L2_PIX_FMT_YUV420 \n");
            break;
        case V4L2_PIX_FMT_YVU420:
            LOGI(" V4L2_PIX_FMT_YVU420 \n");
            break;
        default:
            LOGE(" should never arrive exit fatal !!\n");
            return abandon(vd);
    }
    return 0;
}

// Serves both the first set-up and re_init_v4l2. The format is set before the buffers are
// requested because the driver sizes them by it. Streaming is left off; the next uvcGrab starts
// it. Failures return -1 and leave the clean-up to the caller, except that a device that cannot be
// opened ends the process.
int init_v4l2(VideoIn *vd) {
    LOGI("=v4l==--  \n");
    // The whole path is opened: a cut one could name another device.
    vd->fd = camdev_open(vd->videodevice, O_RDWR);
    if (vd->fd < 0) {
        LOGE("ERROR opening V4L interface :%s\n", strerror(errno));
        exit(1);
    }
    memset(&vd->cap, 0, sizeof vd->cap);
    if (xioctl(vd->fd, VIDIOC_QUERYCAP, &vd->cap) < 0) {
        LOGE("Error opening device %s: unable to query device.\n", vd->videodevice);
        return -1;
    }
    // On a driver that sets V4L2_CAP_DEVICE_CAPS, capabilities covers the whole physical device
    // and device_caps just the opened node, so the narrower set decides.
    const uint32_t caps =
        (vd->cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? vd->cap.device_caps : vd->cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        LOGE("Error opening device %s: video capture not supported.\n", vd->videodevice);
        return -1;
    }
    if (vd->grabmethod == IO_METHOD_MMAP) {
        if ((caps & V4L2_CAP_STREAMING) == 0) {
            LOGE("%s does not support streaming i/o\n", vd->videodevice);
            return -1;
        }
    } else if ((caps & V4L2_CAP_READWRITE) == 0) {
        LOGE("%s does not support read i/o\n", vd->videodevice);
        return -1;
    }

    // The listing ends with the index the driver refuses. The first Motion-JPEG or H.264 entry
    // wins over the requested format; with neither listed, the request stands.
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc d;
        memset(&d, 0, sizeof d);
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(vd->fd, VIDIOC_ENUM_FMT, &d) < 0) {
            break;
        }
        // One byte longer than the field, so the text is terminated even if the driver filled the
        // field completely.
        char desc[sizeof d.description + 1];
        memcpy(desc, d.description, sizeof d.description);
        desc[sizeof d.description] = '\0';
        printf("\t support format no.%d:%s\n", (int)i, desc);
        if (strcmp(desc, "Motion-JPEG") == 0) {
            vd->formatIn = V4L2_PIX_FMT_MJPEG;
            LOGI("get camera support stream is V4L2_PIX_FMT_YUYV and set formatIn:V4L2_PIX_FMT_MJPEG\n");
            break;
        }
        if (strcmp(desc, "H.264") == 0) {
            vd->formatIn = V4L2_PIX_FMT_H264;
            LOGI("get camera support stream is V4L2_PIX_FMT_H264 and set formatIn:V4L2_PIX_FMT_H264\n");
            break;
        }
    }
    fflush(stdout);

    memset(&vd->fmt, 0, sizeof vd->fmt);
    vd->fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    vd->fmt.fmt.pix.width = (uint32_t)vd->width;
    vd->fmt.fmt.pix.height = (uint32_t)vd->height;
    vd->fmt.fmt.pix.pixelformat = vd->formatIn;
    vd->fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(vd->fd, VIDIOC_S_FMT, &vd->fmt) < 0) {
        LOGE("Unable to set format: %d err:%s.\n", (int)vd->formatIn, strerror(errno));
        return -1;
    }
    // The driver may answer with the nearest size it has instead of failing. Its answer is taken
    // over, so later steps work with the real picture size.
    if ((int)vd->fmt.fmt.pix.width != vd->width || (int)vd->fmt.fmt.pix.height != vd->height) {
        LOGI(" format asked unavailable get width %d height %d \n", (int)vd->fmt.fmt.pix.width,
             (int)vd->fmt.fmt.pix.height);
        vd->width = (int)vd->fmt.fmt.pix.width;
        vd->height = (int)vd->fmt.fmt.pix.height;
    }

    v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    // The period is the inverse of the rate: 25 frames per second become 1/25 second, and a rate
    // of 0 or less becomes one second. The result of the call is ignored, so a camera without a
    // settable rate is still used.
    parm.parm.capture.timeperframe.denominator = (uint32_t)(vd->fps > 0 ? vd->fps : 1);
    xioctl(vd->fd, VIDIOC_S_PARM, &parm);

    memset(&vd->rb, 0, sizeof vd->rb);
    vd->rb.count = NB_BUFFER;
    vd->rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    vd->rb.memory = V4L2_MEMORY_MMAP;
    if (xioctl(vd->fd, VIDIOC_REQBUFS, &vd->rb) < 0) {
        LOGE("Unable to allocate buffers: %d.\n", errno);
        return -1;
    }
    // The driver may grant another count than asked. Fewer is a failure; of a larger number only
    // the first NB_BUFFER are mapped and queued.
    if (vd->rb.count < NB_BUFFER) {
        LOGE("Unable to allocate buffers: %d.\n", (int)vd->rb.count);
        return -1;
    }

    for (uint32_t i = 0; i < NB_BUFFER; ++i) {
        memset(&vd->buf, 0, sizeof vd->buf);
        vd->buf.index = i;
        vd->buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        vd->buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(vd->fd, VIDIOC_QUERYBUF, &vd->buf) < 0) {
            LOGE("Unable to query buffer (%d).\n", errno);
            return -1;
        }
        LOGD("length: %u offset: %u\n", vd->buf.length, vd->buf.m.offset);
        void *m =
            camdev_mmap(nullptr, vd->buf.length, PROT_READ, MAP_SHARED, vd->fd, (off_t)vd->buf.m.offset);
        if (m == MAP_FAILED) {
            LOGE("Unable to map buffer (%d)\n", errno);
            return -1;
        }
        // Recorded at once, so a failure at a later buffer still lets unmap_buffers find this one.
        vd->mem[i] = m;
        vd->memlength[i] = vd->buf.length;
        LOGD("Buffer mapped at address %p.\n", m);
    }
    // The driver fills only queued buffers, so all of them are handed over before the stream
    // starts.
    for (uint32_t i = 0; i < NB_BUFFER; ++i) {
        if (queue_buffer(vd, i) < 0) {
            LOGE("Unable to queue buffer (%d).\n", errno);
            return -1;
        }
    }
    return 0;
}

int video_enable(VideoIn *vd) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(vd->fd, VIDIOC_STREAMON, &type) < 0) {
        printf("Unable to %s capture: %d.\n", "start", errno);
        LOGE("Unable to %s capture: %d.\n", "start", errno);
        LOGE("====NOT video_enable.\n");
        return -1;
    }
    vd->isstreaming = 1;
    LOGI("VIDIOC_STREAMON------\n");
    return 0;
}

// Stopping also takes the buffers off the driver's queues, so they must be queued again before a
// new start; re_init_v4l2 gets this through init_v4l2.
int video_disable(VideoIn *vd) {
    LOGI("VIDIOC_STREAMOFF------\n");
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(vd->fd, VIDIOC_STREAMOFF, &type) < 0) {
        LOGE("Unable to %s capture: %d.\n", "stop", errno);
        return -1;
    }
    vd->isstreaming = 0;
    return 0;
}

// Returns 0 when a frame was published or skipped and its buffer given back, -2 when the dequeue
// failed, and -1 for the other failures, after which cam_thread reopens the device.
int uvcGrab(VideoIn *vd) {
    const bool h264 = vd->formatIn == V4L2_PIX_FMT_H264;
    int failed_waits = 0;
    for (;;) {
        if (!vd->isstreaming && video_enable(vd) < 0) {
            LOGE("err\r\n");
            return -1;
        }
        // Set and time-out are built anew each round because select changes both. 500 ms becomes 0
        // s and 500000 us.
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(vd->fd, &rfds);
        const int ms = h264 ? g_timeout_h264_ms.load() : g_timeout_other_ms.load();
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        const int r = camdev_select(vd->fd + 1, &rfds, nullptr, nullptr, &tv);
        if (r > 0) {
            break;
        }
        if (r < 0 && errno == EINTR) {
            LOGD("EINTR");
            continue;
        }
        if (r < 0) {
            LOGE("Fail to select\r\n");
        } else {
            LOGE("select Timeout\n");
        }
        // The second failed wait gives up, so a silent camera is reported after about 1 second
        // with H.264 and 10 seconds otherwise, at the default time-outs. Interrupted waits are not
        // counted.
        if (++failed_waits >= 2) {
            return -1;
        }
    }

    memset(&vd->buf, 0, sizeof vd->buf);
    vd->buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    vd->buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(vd->fd, VIDIOC_DQBUF, &vd->buf) < 0) {
        LOGE("Unable to dequeue buffer (%d).\n", errno);
        // Offers each buffer again so that none stays outside the queue. Results are ignored,
        // since the driver refuses those it already holds.
        for (uint32_t i = 0; i < NB_BUFFER; ++i) {
            queue_buffer(vd, i);
        }
        LOGE("retry [VIDIOC_QBUF]------\n");
        LOGE("err\r\n");
        return -2;
    }

    if (vd->formatIn != V4L2_PIX_FMT_H264 && vd->formatIn != V4L2_PIX_FMT_MJPEG) {
        LOGE("err\r\n");
        return -1;
    }
    if (h264) {
        g_total_frame_cnt.fetch_add(1);
    }
    if (vd->buf.bytesused <= UVC_EMPTY_BUFFER_MAX) {
        // One empty buffer says nothing about the camera: give it back and wait for the next one.
        printf("Ignoring empty buffer ...\n");
        if (h264) {
            LOGE("Ignoring empty buffer [%d]...\n", (int)vd->buf.bytesused);
            if (vd->buf.index < NB_BUFFER) {
                log_hex_dump("dddd===", vd->mem[vd->buf.index], (int)vd->buf.bytesused);
            }
        } else {
            LOGE("Ignoring empty buffer ...\n");
        }
        return requeue(vd);
    }
    vd->framecount += 1;
    // Checked before the index is used on mem and memlength.
    if (vd->buf.index >= NB_BUFFER) {
        LOGE("-------------------vd->buf.index:%d-----------\r\n", (int)vd->buf.index);
        return requeue(vd);
    }
    // Points into the mapped buffer, which the driver may refill once it is queued again. Whatever
    // reads data, the copy to the shared area or the decoder, therefore has to finish before
    // requeue.
    const uint8_t *data = static_cast<const uint8_t *>(vd->mem[vd->buf.index]);
    if (h264) {
        LOGV(" framecount:%d [g_total_frame_cnt:%d]  vd->buf.index:%d bytesused:%d\r\n", vd->framecount,
             g_total_frame_cnt.load(), (int)vd->buf.index, (int)vd->buf.bytesused);
        const long len = usable_length(vd);
        if (len >= 0) {
            share_frame_write(&vd->share, data, (uint32_t)len);
        }
        return requeue(vd);
    }

    LOGV("vd->buf.index:%d framecount:%d mem:%p\r\n", (int)vd->buf.index, vd->framecount, (const void *)data);
    const long len = usable_length(vd);
    if (len < 0) {
        return requeue(vd);
    }
    // An undecodable picture or a frame the encoder cannot give is skipped; the camera is not at fault.
    if (decode_jpeg == nullptr || decode_jpeg_to_yuv(data, (unsigned long)len, decode_jpeg) != 0) {
        LOGE("decode jpeg to yuv is fail\n");
        return requeue(vd);
    }
    if (start_encode(decode_jpeg->out_buf) != 0) {
        LOGE("encode %s  is fail\n", "h264");
        return requeue(vd);
    }
    // Publishes the encoder's output, not the camera's bytes, so it is reached only after both
    // steps above succeeded for this picture.
    share_frame_write(&vd->share, encode_param->out_buf[0], (uint32_t)encode_param->out_len);
    return requeue(vd);
}

// Takes the device down in the order stream, mappings, descriptor and sets it up again from the
// kept videodevice path. The codecs and the shared area stay as they are. A failed set-up ends the
// process, so a return means the camera is ready.
int re_init_v4l2(VideoIn *vd) {
    LOGE("===OOO problem occurs --  \n");
    if (vd->isstreaming) {
        video_disable(vd);
    }
    LOGI("===munmap--  \n");
    unmap_buffers(vd);
    LOGI("===--  \n");
    close_device(vd);
    // Cleared even when STREAMOFF failed, because the reopened device is not streaming and uvcGrab
    // must start it.
    vd->isstreaming = 0;
    if (init_v4l2(vd) < 0) {
        LOGE(" Init v4L2 failed !! exit fatal \n");
        exit(1);
    }
    return 0;
}

// The struct itself stays with the caller, who frees it afterwards. No uvcGrab may be running,
// which is why orderly_shutdown joins the capture thread first.
void release_v4l2(VideoIn *vd) {
    if (vd == nullptr) {
        return;
    }
    if (vd->isstreaming) {
        video_disable(vd);
    }
    unmap_buffers(vd);
    close_device(vd);
    free(vd->videodevice);
    vd->videodevice = nullptr;
}
