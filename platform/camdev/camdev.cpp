/*
 * Answers camera calls either by passing them to the kernel or by acting out a streaming capture
 * device in memory. Opening a path with the fake prefix creates a FakeCam and enters it in g_cams
 * under its eventfd number; later calls look the number up there, and a miss goes to the real
 * system call. A client sets format and rate, requests, maps and queues buffers, then starts the
 * stream. The producer thread then moves buffer indexes from queued to done at the frame rate, and
 * dequeuing hands them back.
 */
#include "camdev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devroot.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copied whole into a camera when it opens, so a later fakecam_set_config leaves cameras that are
// already open as they were.
struct Config {
    std::vector<std::string> formats{"Motion-JPEG"};
    uint32_t grant_width = 0;
    uint32_t grant_height = 0;
    uint32_t buffer_size = 0;
    int stall_after = 0;
};

// A buffer goes from Dequeued to Queued by VIDIOC_QBUF, to Done when the producer fills it, and
// back to Dequeued by VIDIOC_DQBUF. Stopping the stream puts every buffer back to Dequeued.
enum class BufState { Dequeued, Queued, Done };

// State of one open fake. cfg and frames are set before the camera enters g_cams and only read
// afterwards, so they need no lock; the rest is shared with the producer thread and is guarded by
// lock.
struct FakeCam {
    Config cfg;
    std::shared_ptr<const std::vector<Bytes>> frames;
    // Also the descriptor number the client holds. Its semaphore count matches the length of done,
    // so select reports it readable exactly while a filled buffer waits.
    int event_fd = -1;
    int mem_fd = -1;
    // The fake's own mapping of mem_fd. The client maps the same memory through camdev_mmap and so
    // sees what the producer copies here.
    uint8_t *mem = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixfmt = 0;
    uint32_t fps = 25;
    // A multiple of the page size, because index * buf_len is used as an mmap offset.
    uint32_t buf_len = 0;
    std::vector<BufState> bufs;
    std::vector<uint32_t> used;
    std::deque<uint32_t> queued;
    std::deque<uint32_t> done;
    size_t next_frame = 0;
    // Counts from open, not from stream start: stopping and restarting resets neither this nor
    // next_frame.
    long delivered = 0;
    bool streaming = false;
    bool quit = false;
    std::thread producer;
    std::mutex lock;
    std::condition_variable wake;
};

// Released before a camera's own lock is taken, so the two are not held together and need no order
// between them.
std::mutex g_lock;  // the tables below
Config g_config;
std::shared_ptr<const std::vector<Bytes>> g_injected;
std::map<int, std::shared_ptr<FakeCam>> g_cams;
std::atomic<int> g_opens{0};

// Returns a counted reference, so the camera outlives a camdev_close that runs on another thread
// while the caller still uses it. Null means the descriptor is not a fake one.
std::shared_ptr<FakeCam> find_cam(int fd) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_cams.find(fd);
    return it == g_cams.end() ? nullptr : it->second;
}

// Cuts a concatenation of JPEG pictures at each start-of-image marker (FF D8 cannot occur inside the
// entropy-coded data, where FF is always followed by 00 or a restart marker).
std::vector<Bytes> split_jpegs(const Bytes &d) {
    std::vector<Bytes> out;
    std::vector<size_t> starts;
    // Written as i + 2 < size so that input shorter than three bytes cannot wrap the unsigned size
    // below zero.
    for (size_t i = 0; i + 2 < d.size(); ++i) {
        if (d[i] == 0xff && d[i + 1] == 0xd8 && d[i + 2] == 0xff) {
            starts.push_back(i);
        }
    }
    // Each picture runs to the next start, the last to the end of the data: starts 0 and 100 in
    // 250 bytes give 0..99 and 100..249. Bytes before the first marker are dropped.
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : d.size();
        out.emplace_back(d.begin() + (long)starts[k], d.begin() + (long)end);
    }
    return out;
}

bool read_file(const char *path, Bytes *out) {
    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

uint32_t fourcc_of(const std::string &desc) {
    if (desc == "Motion-JPEG") {
        return V4L2_PIX_FMT_MJPEG;
    }
    if (desc == "H.264") {
        return V4L2_PIX_FMT_H264;
    }
    // A prefix test: rfind with position 0 can match only at the start, so any text after YUYV is
    // accepted.
    if (desc.rfind("YUYV", 0) == 0) {
        return V4L2_PIX_FMT_YUYV;
    }
    return v4l2_fourcc('X', 'X', 'X', 'X');
}

// Body of the producer thread. It holds the lock except while waiting for the next tick, so ioctl
// calls get their turn during the wait, and each delivery appears to them as one step.
void produce(FakeCam *c) {
    std::unique_lock<std::mutex> l(c->lock);
    auto next = std::chrono::steady_clock::now();
    while (!c->quit) {
        // Adds to the previous deadline rather than to the current time, so copying time does not
        // slow the rate. At 25 fps the step is 40000 microseconds; fps is read anew each round, so
        // VIDIOC_S_PARM also works mid-stream.
        next += std::chrono::microseconds(1000000 / (c->fps > 0 ? c->fps : 25));
        c->wake.wait_until(l, next, [c] { return c->quit; });
        if (c->quit) {
            break;
        }
        // A stalled camera keeps ticking without delivering, so the stream stays on and can still
        // be stopped normally.
        if (c->cfg.stall_after > 0 && c->delivered >= c->cfg.stall_after) {
            continue;
        }
        if (c->queued.empty() || c->frames->empty()) {
            continue;  // no buffer to fill: the picture is lost, as with a real camera
        }
        const uint32_t idx = c->queued.front();
        c->queued.pop_front();
        const Bytes &f = (*c->frames)[c->next_frame % c->frames->size()];
        // Advances only on delivery, so a tick without a free buffer does not move the position in
        // the loop. The modulo above wraps back to the first picture.
        c->next_frame += 1;
        // A picture longer than the buffer is cut to fit. An empty one gives n = 0: nothing is
        // copied, but the buffer is still delivered with bytesused 0.
        const uint32_t n = f.size() < c->buf_len ? (uint32_t)f.size() : c->buf_len;
        if (n > 0) {
            memcpy(c->mem + (size_t)idx * c->buf_len, f.data(), n);
        }
        c->used[idx] = n;
        c->bufs[idx] = BufState::Done;
        c->done.push_back(idx);
        c->delivered += 1;
        // Adds one to the semaphore for the one index just pushed, keeping the count equal to
        // done.size().
        const uint64_t one = 1;
        ssize_t w = write(c->event_fd, &one, sizeof one);
        (void)w;
    }
}

// Ends the producer and returns the camera to its idle state with its buffers still allocated.
// Takes the lock itself, so the caller must not hold it. Does no harm when nothing is streaming.
void stop_streaming(FakeCam *c) {
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->quit = true;
    }
    c->wake.notify_all();
    // The join happens without the lock, since the producer has to reacquire it to see quit and
    // leave; joining under it would deadlock.
    if (c->producer.joinable()) {
        c->producer.join();
    }
    std::lock_guard<std::mutex> g(c->lock);
    // Cleared again, or the next VIDIOC_STREAMON would start a thread that exits at once.
    c->quit = false;
    c->streaming = false;
    uint64_t v;
    // Each read takes one from the semaphore, and the descriptor is non-blocking, so the loop ends
    // at zero. Any count left over would make select report buffers that no longer exist.
    while (read(c->event_fd, &v, sizeof v) > 0) {
    }
    c->queued.clear();
    c->done.clear();
    for (BufState &b : c->bufs) {
        b = BufState::Dequeued;
    }
}

// The caller holds the lock and the stream is stopped. The unmap length comes from bufs.size(), so
// bufs may only be cleared after munmap. Also works on a half-made allocation, where mem is still
// null.
void free_buffers(FakeCam *c) {
    if (c->mem != nullptr) {
        munmap(c->mem, (size_t)c->buf_len * c->bufs.size());
        c->mem = nullptr;
    }
    if (c->mem_fd >= 0) {
        close(c->mem_fd);
        c->mem_fd = -1;
    }
    c->bufs.clear();
    c->used.clear();
}

int fail(int err) {
    errno = err;
    return -1;
}

// Handles one request with V4L2 conventions: 0 on success, -1 with errno on failure. Cases that
// touch shared state take the camera's lock themselves.
int fake_ioctl(FakeCam *c, unsigned long request, void *arg) {
    switch (request) {
        case VIDIOC_QUERYCAP: {
            v4l2_capability *cap = static_cast<v4l2_capability *>(arg);
            memset(cap, 0, sizeof *cap);
            snprintf((char *)cap->driver, sizeof cap->driver, "fakecam");
            snprintf((char *)cap->card, sizeof cap->card, "fake camera");
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            v4l2_fmtdesc *d = static_cast<v4l2_fmtdesc *>(arg);
            // Running past the last index gives EINVAL, which is how a client counting up from 0
            // learns that the list has ended.
            if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= c->cfg.formats.size()) {
                return fail(EINVAL);
            }
            const std::string &desc = c->cfg.formats[d->index];
            snprintf((char *)d->description, sizeof d->description, "%s", desc.c_str());
            d->pixelformat = fourcc_of(desc);
            return 0;
        }
        case VIDIOC_S_FMT: {
            v4l2_format *f = static_cast<v4l2_format *>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return fail(EINVAL);
            }
            std::lock_guard<std::mutex> g(c->lock);
            // The format is fixed while buffers exist, as their size may derive from it. A client
            // must first release them with a VIDIOC_REQBUFS of count 0.
            if (c->streaming || !c->bufs.empty()) {
                return fail(EBUSY);
            }
            if (c->cfg.grant_width != 0) {
                f->fmt.pix.width = c->cfg.grant_width;
                f->fmt.pix.height = c->cfg.grant_height;
            }
            c->width = f->fmt.pix.width;
            c->height = f->fmt.pix.height;
            c->pixfmt = f->fmt.pix.pixelformat;
            f->fmt.pix.sizeimage = c->width * c->height * 2;
            return 0;
        }
        case VIDIOC_S_PARM: {
            v4l2_streamparm *p = static_cast<v4l2_streamparm *>(arg);
            const v4l2_fract &t = p->parm.capture.timeperframe;
            std::lock_guard<std::mutex> g(c->lock);
            if (t.numerator != 0 && t.denominator != 0) {
                // The interval is inverted in whole numbers: 1/25 gives 25, 1001/30000 gives 29,
                // and 2/1 gives 0, which is raised to 1.
                c->fps = t.denominator / t.numerator;
                if (c->fps == 0) {
                    c->fps = 1;
                }
            }
            return 0;
        }
        case VIDIOC_REQBUFS: {
            v4l2_requestbuffers *r = static_cast<v4l2_requestbuffers *>(arg);
            if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) {
                return fail(EINVAL);
            }
            std::lock_guard<std::mutex> g(c->lock);
            if (c->streaming) {
                return fail(EBUSY);
            }
            // A new request replaces the old buffers, and count 0 just releases them.
            free_buffers(c);
            if (r->count == 0) {
                return 0;
            }
            // The reduced count is written back, so the client must read it to know how many
            // buffers it got.
            if (r->count > 8) {
                r->count = 8;
            }
            uint32_t len = c->cfg.buffer_size;
            if (len == 0) {
                len = c->width * c->height * 2;
                for (const Bytes &f : *c->frames) {
                    len = f.size() > len ? (uint32_t)f.size() : len;
                }
            }
            const uint32_t page = (uint32_t)sysconf(_SC_PAGESIZE);
            // Rounds up to whole pages. With 4096-byte pages, 320 x 240 x 2 = 153600 becomes 38
            // pages, 155648 bytes.
            len = (len + page - 1) / page * page;
            c->mem_fd = memfd_create("fakecam", MFD_CLOEXEC);
            if (c->mem_fd < 0 || ftruncate(c->mem_fd, (off_t)len * r->count) != 0) {
                free_buffers(c);
                return fail(ENOMEM);
            }
            void *m = mmap(nullptr, (size_t)len * r->count, PROT_READ | PROT_WRITE, MAP_SHARED, c->mem_fd, 0);
            if (m == MAP_FAILED) {
                free_buffers(c);
                return fail(ENOMEM);
            }
            c->mem = static_cast<uint8_t *>(m);
            c->buf_len = len;
            c->bufs.assign(r->count, BufState::Dequeued);
            c->used.assign(r->count, 0);
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
            if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) {
                return fail(EINVAL);
            }
            std::lock_guard<std::mutex> g(c->lock);
            if (request == VIDIOC_DQBUF) {
                uint64_t v;
                // Does not block, whatever flags the device was opened with. Taking an index from
                // done is paired with one semaphore read, which keeps the two equal.
                if (c->done.empty() || read(c->event_fd, &v, sizeof v) != (ssize_t)sizeof v) {
                    return fail(c->streaming ? EAGAIN : EINVAL);
                }
                const uint32_t idx = c->done.front();
                c->done.pop_front();
                c->bufs[idx] = BufState::Dequeued;
                b->index = idx;
                b->bytesused = c->used[idx];
                b->length = c->buf_len;
                // Same offset that VIDIOC_QUERYBUF reports, so a client can pass either to
                // camdev_mmap.
                b->m.offset = idx * c->buf_len;
                b->flags = V4L2_BUF_FLAG_MAPPED;
                return 0;
            }
            if (b->index >= c->bufs.size()) {
                return fail(EINVAL);
            }
            if (request == VIDIOC_QUERYBUF) {
                b->length = c->buf_len;
                b->m.offset = b->index * c->buf_len;
                b->bytesused = c->used[b->index];
                return 0;
            }
            // Refuses a buffer that is already queued or filled; otherwise its index could stand
            // twice in the lists. Queueing is allowed before the stream starts.
            if (c->bufs[b->index] != BufState::Dequeued) {
                return fail(EINVAL);
            }
            c->bufs[b->index] = BufState::Queued;
            c->queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_STREAMON: {
            std::lock_guard<std::mutex> g(c->lock);
            if (c->bufs.empty()) {
                return fail(EINVAL);
            }
            if (!c->streaming) {
                c->streaming = true;
                // The thread gets a plain pointer. That holds because camdev_close joins it before
                // giving up its reference to the camera.
                c->producer = std::thread(produce, c);
            }
            return 0;
        }
        case VIDIOC_STREAMOFF:
            // No lock here, since stop_streaming takes it.
            stop_streaming(c);
            return 0;
        default:
            return fail(ENOTTY);
    }
}

}  // namespace

extern "C" {

int camdev_open(const char *path, int flags) {
    if (path == nullptr) {
        return fail(EINVAL);
    }
    const size_t plen = sizeof CAMDEV_FAKE_PREFIX - 1;
    if (strncmp(path, CAMDEV_FAKE_PREFIX, plen) != 0) {
        char real[4096];
        // devroot_path returns the full length, so a value not below the buffer size means the
        // path was cut.
        if (devroot_path(path, real, sizeof real) >= sizeof real) {
            return fail(ENAMETOOLONG);
        }
        return open(real, flags | O_CLOEXEC);
    }
    auto c = std::make_shared<FakeCam>();
    {
        std::lock_guard<std::mutex> g(g_lock);
        c->cfg = g_config;
        c->frames = g_injected;
    }
    // Pictures set by fakecam_set_frames win, and then the file is not even opened. The file name
    // is used as given, without the device root.
    if (!c->frames) {
        Bytes file;
        if (!read_file(path + plen, &file)) {
            return fail(ENOENT);
        }
        // A file without any start marker gives an empty list, not a failure: the camera opens and
        // streams but delivers nothing.
        c->frames = std::make_shared<const std::vector<Bytes>>(split_jpegs(file));
    }
    // Semaphore mode makes each read take one instead of the whole count, so several waiting
    // buffers stay visible to select.
    c->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (c->event_fd < 0) {
        return -1;
    }
    g_opens.fetch_add(1);
    std::lock_guard<std::mutex> g(g_lock);
    g_cams[c->event_fd] = c;
    return c->event_fd;
}

int camdev_close(int fd) {
    // Leaves the table first so that new calls no longer find the camera. The descriptor is closed
    // last, because its number may be reused as soon as it is free.
    std::shared_ptr<FakeCam> c;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_cams.find(fd);
        if (it != g_cams.end()) {
            c = it->second;
            g_cams.erase(it);
        }
    }
    if (!c) {
        return close(fd);
    }
    stop_streaming(c.get());
    {
        std::lock_guard<std::mutex> g(c->lock);
        free_buffers(c.get());
    }
    return close(fd);
}

int camdev_ioctl(int fd, unsigned long request, void *arg) {
    std::shared_ptr<FakeCam> c = find_cam(fd);
    if (!c) {
        return ioctl(fd, request, arg);
    }
    if (arg == nullptr && request != VIDIOC_STREAMOFF) {
        return fail(EFAULT);
    }
    return fake_ioctl(c.get(), request, arg);
}

void *camdev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    std::shared_ptr<FakeCam> c = find_cam(fd);
    if (!c) {
        return mmap(addr, len, prot, flags, fd, offset);
    }
    int mem_fd;
    {
        std::lock_guard<std::mutex> g(c->lock);
        // The range must lie within all buffers together. Before buffers are requested the total
        // is 0, so any non-empty mapping fails.
        if (offset < 0 || (uint64_t)offset + len > (uint64_t)c->buf_len * c->bufs.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        mem_fd = c->mem_fd;
    }
    return mmap(addr, len, prot, flags, mem_fd, offset);
}

int camdev_munmap(void *addr, size_t len) {
    return munmap(addr, len);
}

int camdev_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout) {
    // Needs no special case for a fake, whose descriptor is a real eventfd.
    return select(nfds, readfds, writefds, exceptfds, timeout);
}

void fakecam_set_config(const fakecam_config *config) {
    Config c;
    if (config != nullptr) {
        if (config->formats != nullptr) {
            c.formats.clear();
            std::string all = config->formats;
            size_t start = 0;
            // Splits at each bar, so "Motion-JPEG|H.264" gives two entries in that order; the
            // piece after the last bar ends the loop.
            for (;;) {
                const size_t bar = all.find('|', start);
                c.formats.push_back(
                    all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                if (bar == std::string::npos) {
                    break;
                }
                start = bar + 1;
            }
        }
        c.grant_width = config->grant_width;
        c.grant_height = config->grant_height;
        c.buffer_size = config->buffer_size;
        c.stall_after = config->stall_after;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_config = c;
}

void fakecam_set_frames(const uint8_t *const *frames, const uint32_t *lens, int count) {
    std::shared_ptr<const std::vector<Bytes>> list;
    // The new list is built before the lock is taken and then swapped in whole. Open cameras keep
    // their own reference to the old one.
    if (count > 0) {
        auto v = std::make_shared<std::vector<Bytes>>();
        for (int i = 0; i < count; ++i) {
            v->emplace_back(frames[i], frames[i] + lens[i]);
        }
        list = v;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_injected = list;
}

int fakecam_open_count(void) {
    return g_opens.load();
}

}  // extern "C"
