/*
 * Splits encoded H.264 frames into NAL units, appends them to the ring buffer and hands the stored
 * records to the RTSP server through rtsp_GetStream_CallBack. A service thread polls the camera
 * switch and keeps the ring and the server up while it is on. The capture side feeds under
 * g_feed_lock, the server reads the parameter-set cache under g_sps_lock, and the service thread
 * sleeps on g_service_cond. Where the feed and cache locks are both held, g_feed_lock is taken
 * first.
 */
#include "rtspServer.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "devroot.h"
#include "rtspserver/RingBuffLib.h"
#include "rtspserver/rtsp_rtp.h"
#include "uvs_log.h"

// Gate for rtsp_feed_frame: the service thread sets it once the settle time has passed, and
// tear_down clears it before anything else.
std::atomic<uint8_t> g_rtspStarted{0};
rtspsrv_config m_rtspsrv_config = {RTSP_DEFAULT_PORT, rtsp_GetStream_CallBack};

namespace {

// Parameter-set cache, read by DESCRIBE on the server thread.
pthread_mutex_t g_sps_lock = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_sps_buf[RTSP_PARAM_SET_MAX];
int g_sps_len;
uint8_t g_pps_buf[RTSP_PARAM_SET_MAX];
int g_pps_len;

// Capture side; the feed lock also keeps tear-down away from an append in progress.
pthread_mutex_t g_feed_lock = PTHREAD_MUTEX_INITIALIZER;
// Decides how an IDR slice is labelled in the ring. Only rtsp_feed_reset clears it, so it survives
// a service restart.
bool g_sps_seen;
uint32_t g_frame_no;

// Server thread only.
rb_read_pos g_reader_pos[RTSP_MAX_READERS];
uint8_t g_fail_count;

rtsp_service_options g_options = {RTSP_DEFAULT_PORT, 2000, 500};
pthread_mutex_t g_service_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_service_cond = PTHREAD_COND_INITIALIZER;
bool g_service_quit;
bool g_service_running;
pthread_t g_service_thread;

const char kSwitchLine[] = "CameraState=ON";

// The ring copies header and payload, so data need only stay valid during the call. A refused
// append is logged and the unit is dropped.
void send_unit(uint8_t type, const uint8_t *data, uint32_t len) {
    rb_frame f;
    memset(&f, 0, sizeof f);
    f.channel = 0;
    f.head.frame_type = type;
    f.head.frame_len = len;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    f.head.sec = (uint32_t)tv.tv_sec;
    f.head.usec = (uint32_t)tv.tv_usec;
    f.head.frame_no = g_frame_no;
    f.data = data;
    if (Rbuffer_sendFrameToBuff(&f) != 0) {
        LOGD("====>send stream err!frameno[%d] frametype[%d] famesize[%lu]\n", (int)g_frame_no, (int)type,
             (unsigned long)len);
    }
}

// Next 4-byte start code at or after from whose NAL header byte is still inside the frame; -1 when none.
long next_start_code(const uint8_t *f, uint32_t len, uint32_t from) {
    // Written as i + 4 < len because len is unsigned and len - 4 would wrap for short input. With
    // len 5 only i = 0 is tried, with len 4 nothing.
    for (uint32_t i = from; i + 4 < len; ++i) {
        if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 0 && f[i + 3] == 1) {
            return (long)i;
        }
    }
    return -1;
}

// Caches a parameter set unless the same one is cached; true when it is new and must be sent.
bool cache_param_set(uint8_t *buf, int *cached_len, const uint8_t *unit, uint32_t size, const char *what) {
    pthread_mutex_lock(&g_sps_lock);
    bool fresh = false;
    // The length is compared first, so memcmp stays within the cached bytes.
    if (*cached_len == (int)size && memcmp(buf, unit, size) == 0) {
        fresh = false;  // same content: passed over
    } else if (size > RTSP_PARAM_SET_MAX) {
        // The previous set stays cached, and the false result keeps the caller from appending the
        // oversized one.
        LOGE("%s too large: %u\n", what, (unsigned)size);
    } else {
        memcpy(buf, unit, size);
        *cached_len = (int)size;
        fresh = true;
    }
    pthread_mutex_unlock(&g_sps_lock);
    return fresh;
}

// Sleeps up to ms milliseconds, or returns true early when a stop is requested. The deadline is
// absolute and monotonic, so spurious wake-ups do not lengthen the wait and wall-clock changes do
// not affect it.
bool wait_quit(uint32_t ms) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    // tv_nsec must stay below one second: 1500 ms added to 10.7 s first gives 11 s and 1200000000
    // ns, carried here to 12.2 s.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_service_lock);
    while (!g_service_quit) {
        if (pthread_cond_clockwait(&g_service_cond, &g_service_lock, CLOCK_MONOTONIC, &until) != 0) {
            break;
        }
    }
    bool quit = g_service_quit;
    pthread_mutex_unlock(&g_service_lock);
    return quit;
}

void write_video_flag() {
    char path[4096];
    if (devroot_path("/tmp/video", path, sizeof path) >= sizeof path) {
        return;
    }
    FILE *f = fopen(path, "we");
    if (f == nullptr) {
        LOGE("write %s failed\n", path);
        return;
    }
    fputs("video=1\n", f);
    fclose(f);
}

// The order matters. Closing the gate stops new appends, and the server goes before the ring
// because the callback hands out pointers into the ring's memory. Taking the feed lock then waits
// for an append that passed the gate earlier.
void tear_down() {
    g_rtspStarted = 0;
    rtsp_stopService();
    pthread_mutex_lock(&g_feed_lock);  // no append in progress past this point
    Rbuffer_destroy();
    pthread_mutex_unlock(&g_feed_lock);
}

}  // namespace

// Each destination must have room for RTSP_PARAM_SET_MAX bytes.
void rtsp_get_param_sets(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len) {
    pthread_mutex_lock(&g_sps_lock);
    memcpy(sps, g_sps_buf, (size_t)g_sps_len);
    *sps_len = g_sps_len;
    memcpy(pps, g_pps_buf, (size_t)g_pps_len);
    *pps_len = g_pps_len;
    pthread_mutex_unlock(&g_sps_lock);
}

// The feed path takes g_sps_lock while holding g_feed_lock, so the two are taken one after the
// other here; nesting them in this order could deadlock. The reader positions are cleared without
// a lock, so no reader may be active.
void rtsp_feed_reset() {
    pthread_mutex_lock(&g_sps_lock);
    g_sps_len = 0;
    g_pps_len = 0;
    pthread_mutex_unlock(&g_sps_lock);
    pthread_mutex_lock(&g_feed_lock);
    g_sps_seen = false;
    g_frame_no = 0;
    pthread_mutex_unlock(&g_feed_lock);
    memset(g_reader_pos, 0, sizeof g_reader_pos);
    g_fail_count = 0;
}

void rtsp_feed_frame(const uint8_t *frame, uint32_t len) {
    pthread_mutex_lock(&g_feed_lock);
    // Checked under the feed lock, so tear_down cannot free the ring between the check and the
    // append.
    if (g_rtspStarted.load() && Rbuffer_isReady()) {
        rtsp_writer_buff_process(frame, len);
    }
    pthread_mutex_unlock(&g_feed_lock);
}

// Walks the frame from start code to start code. Parameter sets end at the next start code, while
// a slice takes the rest of the frame in one record.
void rtsp_writer_buff_process(const uint8_t *f, uint32_t len) {
    int last_type = 0;
    long p = next_start_code(f, len, 0);
    const bool any = p >= 0;
    while (p >= 0) {
        const uint32_t at = (uint32_t)p;
        const int t = f[at + 4] & 0x1f;
        // Counts units found, not units stored, so an unchanged parameter set that is passed over
        // leaves a gap in the record numbers.
        g_frame_no += 1;
        last_type = t;
        long next = -1;
        // Unit size without its start code. For an SPS at 0 with the next start code at 14, s
        // becomes 14 - 4 = 10: ten bytes are cached and s + 4 = 14 are sent.
        uint32_t s = len - (at + 4);
        if (t == 7 || t == 8) {
            next = next_start_code(f, len, at + 4);
            if (next >= 0) {
                s = (uint32_t)next - (at + 4);
            }
        }
        if (t == 1) {
            send_unit(2, f + at, len - at);
        } else if (t == 5) {
            // The ring looks for type 1 when it moves a reader, so an IDR slice that arrives
            // before any SPS is stored as 5 and is not chosen as a resume point.
            send_unit(g_sps_seen ? 1 : 5, f + at, len - at);
        } else if (t == 7) {
            g_sps_seen = true;
            if (cache_param_set(g_sps_buf, &g_sps_len, f + at + 4, s, "sps")) {
                LOGD(" g_sps_buf ok\r\n");
                send_unit(7, f + at, s + 4);
            }
        } else if (t == 8) {
            if (cache_param_set(g_pps_buf, &g_pps_len, f + at + 4, s, "pps")) {
                LOGD(" g_pps_buf ok\r\n");
                send_unit(8, f + at, s + 4);
            }
        } else {
            LOGD(" unknow frame type\n");
        }
        if (t != 7 && t != 8) {
            break;  // every other unit runs to the end of the frame
        }
        p = next;
    }
    LOGI("rtsp AvEncode out: naluType=%d \n", last_type);
    // Dumps at most 16 bytes from offset 16: a 20-byte frame shows 4, a 100-byte frame 16.
    if (!any && len > 16) {
        log_hex_dump("bad 264", f + 16, (int)((len < 32 ? len : 32) - 16));
    }
}

// A first call starts the reader at the newest record; later calls step on from its saved
// position. The payload is not copied: frame->data points into the ring and holds only until the
// writer reuses that space. Returns -1 when there is nothing to deliver.
int rtsp_GetStream_CallBack(int reader_idx, int first, stream_frame *frame) {
    if (reader_idx < 0 || reader_idx >= RTSP_MAX_READERS || frame == nullptr) {
        return -1;
    }
    rb_read_pos *pos = &g_reader_pos[reader_idx];
    if (first) {
        memset(pos, 0, sizeof *pos);
        Rbuffer_getLatestPos(0, 0, pos);
        LOGD("Rbuffer_getLatestPos done idx:%d\r\n", reader_idx);
    }
    const int size = Adjust_get_frame_pos(0, 0, 25, pos);
    if (size <= 0) {
        g_fail_count = (uint8_t)(g_fail_count + 1);
        // A success sets the count to 1, so the 199th failure after it logs at 200. The 8-bit
        // count wraps to 0 after 56 more and logs again.
        if (g_fail_count % 200 == 0) {
            LOGE("Rbuffer_getOneFrame failed\n");
        }
        return -1;
    }
    // Records are packed back to back, so a header may start at an unaligned offset; it is copied
    // out, not read through a cast pointer.
    rb_frame_head head;
    memcpy(&head, pos->p_data + pos->data_start, sizeof head);
    frame->frame_type = head.frame_type;
    frame->len = head.frame_len;
    frame->sec = head.sec;
    frame->usec = head.usec;
    frame->frame_no = head.frame_no;
    frame->data = pos->p_data + pos->data_start + RB_HEAD_SIZE;
    g_fail_count = 1;
    return 0;
}

int rtspsrv_init() {
    m_rtspsrv_config.port = g_options.port;
    m_rtspsrv_config.stream_cb = rtsp_GetStream_CallBack;
    LOGD("p2pser.sh start\r\n");
    LOGD("video=1\r\n");
    write_video_flag();
    rb_config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.ch_num = 1;
    cfg.ch[0].max_frame_size = 819200;
    cfg.ch[0].stream_space = 2097152;
    cfg.ch[0].index_num = 85;
    // Fails if a ring already exists, so each successful call needs a Rbuffer_destroy before the
    // next.
    return Rbuffer_init(&cfg) == 0 ? 0 : -1;
}

camera_switch camera_switch_read() {
    char path[4096];
    if (devroot_path("/etc/PLAINCODE", path, sizeof path) >= sizeof path) {
        return SWITCH_OFF;
    }
    FILE *f = fopen(path, "re");
    if (f == nullptr) {
        // A missing file is a definite off, unlike the errors below.
        if (errno == ENOENT || errno == ENOTDIR) {
            return SWITCH_OFF;
        }
        // No descriptor left, an I/O error: that says nothing about the switch.
        LOGE("cannot open %s: %s; the camera switch stays as it was\n", path, strerror(errno));
        return SWITCH_UNKNOWN;
    }
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf, f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        LOGE("cannot read %s; the camera switch stays as it was\n", path);
        return SWITCH_UNKNOWN;
    }
    // The switch is a whole line of its own among the first 1024 bytes.
    size_t start = 0;
    // The extra pass at i == n closes a last line that has no newline.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && buf[i] != '\n') {
            continue;
        }
        if (i == n && n == sizeof buf) {
            break;  // a line cut by the read limit is not known whole
        }
        size_t end = i;
        if (end > start && buf[end - 1] == '\r') {
            --end;
        }
        // For "CameraState=ON\r\n" the newline is at 15 and the dropped \r leaves 14 characters,
        // equal to sizeof 15 less the terminator. Longer or indented lines do not match.
        if (end - start == sizeof kSwitchLine - 1 && memcmp(buf + start, kSwitchLine, end - start) == 0) {
            return SWITCH_ON;
        }
        start = i + 1;
    }
    return SWITCH_OFF;
}

void rtsp_service_set_options(const rtsp_service_options *options) {
    if (options != nullptr) {
        g_options = *options;
        if (g_options.port == 0) {
            g_options.port = RTSP_DEFAULT_PORT;
        }
    }
}

namespace {
std::atomic<uint32_t> g_service_reads{0};

// The switch as the service thread reads it, counted.
camera_switch service_switch_read() {
    const camera_switch s = camera_switch_read();
    // Counted after the read, so a caller that sees the number rise knows the read has finished.
    ++g_service_reads;
    return s;
}
}  // namespace

uint32_t rtsp_service_switch_reads() { return g_service_reads; }

// Each pass of the outer loop starts with a wait, so the first switch read comes one period after
// the start and a failed set-up is retried a period later.
void *rtsp_service_process(void *arg) {
    (void)arg;
    for (;;) {
        if (wait_quit(g_options.period_ms)) {
            return nullptr;
        }
        if (service_switch_read() != SWITCH_ON) {
            continue;  // off, or not readable while off
        }
        if (rtspsrv_init() != 0) {
            LOGE("rtsp server init failed\n");
            continue;
        }
        LOGI("rtsp server init OK \n");
        if (rtsp_startService(m_rtspsrv_config.port, m_rtspsrv_config.stream_cb) != 0) {
            LOGE("rtsp server start failed\n");
            // Without this the next rtspsrv_init would find the old ring and fail.
            Rbuffer_destroy();
            continue;
        }
        LOGI("rtsp server start OK \n");
        // g_rtspStarted is still 0 here, so frames published during the settle time are not
        // stored.
        bool quit = wait_quit(g_options.settle_ms);
        if (!quit) {
            g_rtspStarted = 1;
            // Only a switch read as off ends the service; one that cannot be read leaves it on.
            while (!(quit = wait_quit(g_options.period_ms)) && service_switch_read() != SWITCH_OFF) {
            }
        }
        // Reached both on switch-off and on quit, so the thread does not end with the service
        // still up.
        tear_down();
        if (quit) {
            return nullptr;
        }
    }
}

int rtsp_service_start() {
    pthread_mutex_lock(&g_service_lock);
    if (g_service_running) {
        pthread_mutex_unlock(&g_service_lock);
        return -1;
    }
    // Cleared before the thread exists; a value left from an earlier stop would end it at its
    // first wait.
    g_service_quit = false;
    pthread_mutex_unlock(&g_service_lock);
    if (pthread_create(&g_service_thread, nullptr, rtsp_service_process, nullptr) != 0) {
        return -1;
    }
    pthread_setname_np(g_service_thread, "rtsp_service");
    g_service_running = true;
    return 0;
}

void rtsp_service_stop() {
    if (!g_service_running) {
        return;
    }
    pthread_mutex_lock(&g_service_lock);
    // Set under the lock that wait_quit holds while testing it, so the wake-up cannot be missed.
    // The join below returns after any tear-down is done, so the service thread must not call this
    // itself.
    g_service_quit = true;
    pthread_cond_broadcast(&g_service_cond);
    pthread_mutex_unlock(&g_service_lock);
    pthread_join(g_service_thread, nullptr);
    g_service_running = false;
}
