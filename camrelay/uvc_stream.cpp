/*
 * Turns the command line into a running camera process. The main thread blocks its signals, parses
 * the options, optionally forks to the background, opens the log and the camera, starts the
 * capture thread and the RTSP service, and then waits for signals. That order matters: threads
 * inherit the signal mask, and a fork keeps only the calling thread. The capture thread works on
 * the shared videoIn until stop is set; SIGINT sets it and leads to an orderly end, while the
 * other ending signals get their default action.
 */
#include "uvc_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "devroot.h"
#include "rtspServer.h"
#include "uvs_log.h"

// Allocated by camrelay_main before the capture thread starts and used by that thread without a
// lock, so the main thread may release it only after the join.
VideoIn *videoIn = nullptr;
std::atomic<int> stop{0};

namespace {

const char kVersion[] = "1.1";
// The shutdown messages spell out the 3 seconds as text, so a new value has to be put there too.
const int kShutdownGraceSeconds = 3;

// Device paths the fatal signal path writes to, formed before any signal can arrive (the handler may only
// use calls that are safe there).
char g_console_path[4096];
char g_video_flag_path[4096];

// Signals taken by the main thread with sigwaitinfo instead of a handler; blocked in every thread.
const int kWaitedSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR2, SIGALRM};
// Signals that end the process by their default action after the "sig catch" line; SIGABRT and SIGSEGV
// first take the fatal path.
const int kFatalSignals[] = {SIGILL, SIGABRT, SIGSEGV, SIGFPE};

void usage(FILE *err, const char *name) {
    static const char line[] = "------------------------------------------------------------------";
    fprintf(err, "%s\n", line);
    fprintf(err, "Usage: %s\n", name);
    fprintf(err,
            " [-h | --help ]........: display this help\n"
            " [-d | --device ]......: video device to open (your camera)\n"
            " [-r | --resolution ]..: 1920x1080,1280x720,640x480, 320x240, 160x120\n"
            " [-f | --fps ].........: frames per second\n"
            " [-m | --mode ]........: YUV, MJPG\n"
            " [-p | --port ]........: TCP-port for the server\n"
            " [-v | --version ].....: display version information\n"
            " [-b | --background]...: fork to the background, daemon mode\n");
    fprintf(err, "%s\n", line);
}

// Only an exact name from the table matches; otherwise w and h keep what they held, which lets
// parse_options go on with the earlier size.
bool parse_resolution(const char *text, int *w, int *h) {
    static const struct {
        const char *name;
        int w, h;
    } sizes[] = {{"640x480", 640, 480},     {"320x240", 320, 240},   {"160x120", 160, 120},
                 {"1920x1080", 1920, 1080}, {"1280x720", 1280, 720}, {"1280x1024", 1280, 1024},
                 {"1024x768", 1024, 768},   {"1024x576", 1024, 576}, {"800x600", 800, 600}};
    for (const auto &s : sizes) {
        if (strcmp(text, s.name) == 0) {
            *w = s.w;
            *h = s.h;
            return true;
        }
    }
    return false;
}

// Case is ignored, so "MJPG" finds the mjpg entry. The result is a request: init_v4l2 replaces it
// when the camera lists Motion-JPEG or H.264.
bool parse_mode(const char *text, uint32_t *format) {
    static const struct {
        const char *name;
        uint32_t code;
    } modes[] = {{"mjpg", V4L2_PIX_FMT_MJPEG},
                 {"yuv422", V4L2_PIX_FMT_YUYV},
                 {"h264", V4L2_PIX_FMT_H264},
                 {"yuv420", V4L2_PIX_FMT_YUV420},
                 {"yvu420", V4L2_PIX_FMT_YVU420}};
    for (const auto &m : modes) {
        if (strcasecmp(text, m.name) == 0) {
            *format = m.code;
            return true;
        }
    }
    return false;
}

// Goes on after a partial write: with 4 of 10 bytes taken, the next round offers the other 6. An
// error or a zero result ends it without telling the caller.
void write_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= (size_t)w;
    }
}

// Async-signal-safe decimal text of a small non-negative number.
size_t put_number(char *out, int v) {
    char tmp[12];
    size_t n = 0;
    // Digits come out lowest first: 42 leaves "24" in tmp, and the loop below turns it round and
    // returns 2. The do form gives 0 one digit, and no terminator is written.
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < sizeof tmp);
    for (size_t i = 0; i < n; ++i) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

// The console line and the "video=0" flag; only async-signal-safe calls.
void fatal_path(int sig) {
    char line[64] = "### OOOO got signal ";
    size_t n = strlen(line);
    n += put_number(line + n, sig);
    line[n++] = '\n';
    // O_NOCTTY keeps the serial port from becoming the controlling terminal. If it cannot be
    // opened, the flag file below is still written.
    const int con = open(g_console_path, O_WRONLY | O_NOCTTY | O_APPEND | O_CLOEXEC);
    if (con >= 0) {
        write_all(con, line, n);
        close(con);
    }
    const int flag = open(g_video_flag_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (flag >= 0) {
        write_all(flag, "video=0\n", 8);
        close(flag);
    }
}

// Handler of the fatal signals: it may run on a faulting thread, so it does only what is safe there and
// then lets the signal's default action end the process.
void sig_catch__(int sig) {
    write_all(STDERR_FILENO, "sig catch\n", 10);
    if (sig == SIGABRT || sig == SIGSEGV) {
        fatal_path(sig);
    }
    // The default action has to be back before raise, or the signal would enter this handler
    // again. It is blocked while its own handler runs, because SA_NODEFER is not set.
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns
}

void log_signal(int sig) {
    LOGD("got signal :%d\r\n", sig);
    LOGD(
        "SIGTERM:%d SIGHUP:%d SIGINT:%d SIGILL:%d SIGABRT:%d SIGKILL:%d SIGSEGV:%d SIGBUS:%d SIGUSR1 :%d "
        "\r\n",
        SIGTERM, SIGHUP, SIGINT, SIGILL, SIGABRT, SIGKILL, SIGSEGV, SIGBUS, SIGUSR1);
}

// Fills waited for the later sigwaitinfo call. When the mask cannot be set it returns -1 with no
// fatal handler installed, and camrelay_main stops once the options are parsed.
int sig_catch(sigset_t *waited) {
    LOGD("signal register \r\n");
    devroot_path("/dev/ttyS0", g_console_path, sizeof g_console_path);
    devroot_path("/tmp/video", g_video_flag_path, sizeof g_video_flag_path);
    sigemptyset(waited);
    for (int s : kWaitedSignals) {
        sigaddset(waited, s);
    }
    // Blocked before any thread exists, so every thread inherits it and only the main thread takes them.
    if (pthread_sigmask(SIG_BLOCK, waited, nullptr) != 0) {
        return -1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sig_catch__;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) {
        sigaction(s, &sa, nullptr);
    }
    return 0;
}

// Two forks detach the process: the first child is no group leader, so setsid can succeed, and the
// second is no session leader, so opening a terminal cannot make it the controlling one. The
// signal mask and the handlers survive both forks; other threads would not, so this has to run
// before any is created.
void run_in_background() {
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "fork() failed\n");
        exit(1);
    }
    if (pid > 0) {
        _exit(0);
    }
    if (setsid() < 0) {
        fprintf(stderr, "setsid() failed\n");
        exit(1);
    }
    pid = fork();
    if (pid < 0) {
        fprintf(stderr, "fork() failed\n");
        exit(1);
    }
    if (pid > 0) {
        fprintf(stderr, "forked to background (%d)\n", (int)pid);
        _exit(0);
    }
    // With the mask at 0, files get just the mode passed to open, such as 0644 for the video flag.
    umask(0);
    if (chdir("/") != 0) {
        // nothing of ours is relative to the working folder
    }
    // open returns the lowest free number, so /dev/null lands on 0 and the two dup calls fill 1
    // and 2. Files and sockets opened later then cannot take the numbers that stdio writes to.
    close(0);
    close(1);
    close(2);
    const int fd = open("/dev/null", O_RDWR);
    if (fd == 0) {
        if (dup(0) < 0 || dup(0) < 0) {
            // without descriptors 1 and 2 the output is lost, which is the point
        }
    }
}

// Ends the process by the signal's own default action, as if no one had caught it.
[[noreturn]] void die_by_default(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    // The signal is still blocked, so raise only makes it pending and the unblocking delivers it.
    // The _exit is a fallback with the shell's usual code, 143 for SIGTERM (15).
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

[[noreturn]] void orderly_shutdown(pthread_t cam) {
    stop = 1;
    fprintf(stderr, "shutdown...wait for 3secs \n");
    LOGE("shutdown...wait for 3secs \n");
    struct timespec grace = {kShutdownGraceSeconds, 0};
    // An interrupted sleep writes the time left back into grace, so the loop resumes with the
    // remainder instead of a new 3 seconds.
    while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
    }
    // The camera goes only once the capture thread is out of its grab: a grab can outlast the grace.
    pthread_join(cam, nullptr);
    release_v4l2(videoIn);
    free(videoIn);
    videoIn = nullptr;
    // _exit does not flush stdio, so both streams are flushed by hand.
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

// A number from the environment, or the fallback when the variable is unset or empty.
uint32_t env_number(const char *name, uint32_t fallback) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0' ? (uint32_t)strtoul(v, nullptr, 10) : fallback;
}

// Service options from the environment, for hosts where port 554 is taken or not allowed, and for tests
// that cannot wait for the full time-outs.
void apply_service_environment() {
    rtsp_service_options o = {RTSP_DEFAULT_PORT, 2000, 500};
    o.port = env_number("CAMRELAY_RTSP_PORT", o.port);
    rtsp_service_set_options(&o);
    rtsp_limits l = kRtspDefaultLimits;
    // The variable is in milliseconds and the limit in microseconds: 1500 becomes 1500000. The
    // default is divided first because the result is multiplied either way.
    l.request_timeout_us = env_number("CAMRELAY_RTSP_REQUEST_TIMEOUT_MS", l.request_timeout_us / 1000) * 1000;
    // This variable is in seconds and the limit in milliseconds, so 60 becomes 60000.
    l.session_timeout_ms = env_number("CAMRELAY_RTSP_SESSION_TIMEOUT", l.session_timeout_ms / 1000) * 1000;
    l.queue_timeout_us = env_number("CAMRELAY_RTSP_QUEUE_TIMEOUT_MS", l.queue_timeout_us / 1000) * 1000;
    rtsp_set_limits(&l);
    const char *bind_addr = getenv("CAMRELAY_RTSP_BIND");
    if (bind_addr != nullptr && *bind_addr != '\0' && rtsp_set_bind_address(bind_addr) != 0) {
        LOGE("bad bind address %s\n", bind_addr);
    }
}

}  // namespace

// Fills every field, so parse_options changes only what the command line names. The RTSP service
// does not take its port from here but from apply_service_environment.
void camrelay_default_options(camrelay_options *opt) {
    memset(opt, 0, sizeof *opt);
    snprintf(opt->device, sizeof opt->device, "%s", "/dev/video0");
    opt->width = 640;
    opt->height = 480;
    opt->fps = 25;
    opt->format = V4L2_PIX_FMT_MJPEG;
    opt->port = 8085;
    opt->background = false;
}

// Options are applied in order, so a later one overrides an earlier one, and opt may already be
// partly changed when ExitError comes back.
OptionResult parse_options(int argc, char **argv, camrelay_options *opt, FILE *out, FILE *err) {
    static const struct option longopts[] = {{"h", no_argument, nullptr, 0},
                                             {"help", no_argument, nullptr, 0},
                                             {"d", required_argument, nullptr, 0},
                                             {"device", required_argument, nullptr, 0},
                                             {"r", required_argument, nullptr, 0},
                                             {"resolution", required_argument, nullptr, 0},
                                             {"f", required_argument, nullptr, 0},
                                             {"fps", required_argument, nullptr, 0},
                                             {"p", required_argument, nullptr, 0},
                                             {"port", required_argument, nullptr, 0},
                                             {"v", no_argument, nullptr, 0},
                                             {"version", no_argument, nullptr, 0},
                                             {"b", no_argument, nullptr, 0},
                                             {"background", no_argument, nullptr, 0},
                                             {"m", required_argument, nullptr, 0},
                                             {"mode", required_argument, nullptr, 0},
                                             {nullptr, 0, nullptr, 0}};
    const char *name = argc > 0 ? argv[0] : "camrelay";
    optind = 0;  // a fresh scan each call
    // Silences getopt's own messages; an unknown option or a missing argument is answered with the
    // usage text instead.
    opterr = 0;
    for (;;) {
        int index = 0;
        const int c = getopt_long_only(argc, argv, "", longopts, &index);
        if (c == -1) {
            break;
        }
        if (c != 0) {
            usage(err, name);
            return OptionResult::ExitError;
        }
        // The table holds each option as a pair of spellings that all report 0, so only the index
        // tells them apart: 6 ("f") and 7 ("fps") both give 3. A new option needs two neighbouring
        // entries and the case number that follows from them.
        switch (index / 2) {
            case 0:
                usage(err, name);
                return OptionResult::ExitOk;
            case 1:
                // Kept whole: a path cut short could name another device.
                if (strlen(optarg) >= sizeof opt->device) {
                    fprintf(err, "device path too long\n");
                    return OptionResult::ExitError;
                }
                snprintf(opt->device, sizeof opt->device, "%s", optarg);
                break;
            case 2:
                // An unknown size does not stop the start; the earlier one stays, 640 by 480 by
                // default. An unknown mode in case 7 does stop it.
                if (!parse_resolution(optarg, &opt->width, &opt->height)) {
                    fprintf(err, "ignoring unsupported resolution\n");
                }
                break;
            case 3:
                // Text that is no number gives 0, which init_v4l2 turns into one frame per second.
                opt->fps = atoi(optarg);
                break;
            case 4:
                opt->port = (uint16_t)atoi(optarg);
                break;
            case 5:
                fprintf(out, "camrelay Version: %s\n", kVersion);
                fprintf(out, "Compilation Date....: %s\n", __DATE__);
                fprintf(out, "Compilation Time....: %s\n", __TIME__);
                return OptionResult::ExitOk;
            case 6:
                opt->background = true;
                break;
            case 7:
                if (!parse_mode(optarg, &opt->format)) {
                    fprintf(out, "Unknown format specified. Aborting.\n");
                    return OptionResult::ExitError;
                }
                break;
            default:
                usage(err, name);
                return OptionResult::ExitError;
        }
    }
    if (optind < argc) {
        usage(err, name);  // words that are not options
        return OptionResult::ExitError;
    }
    return OptionResult::Run;
}

void *cam_thread(void *arg) {
    (void)arg;
    char id[32];
    snprintf(id, sizeof id, "%lu", (unsigned long)pthread_self());
    LOGI("start %s\r\n", id);
    // stop is looked at only between grabs, so leaving can take as long as uvcGrab waits for a
    // frame.
    while (stop.load() == 0) {
        const int r = uvcGrab(videoIn);
        if (r < 0) {
            // Keeps a camera that fails at once from turning this into a busy loop.
            usleep(20 * 1000);
            LOGE("retry to grap:%d %d\r\n", 1, r);
            // After -2 uvcGrab has already tried to queue the buffers again, so the device stays
            // open. Other failures close and reopen it.
            if (r != -2) {
                re_init_v4l2(videoIn);
            }
        } else {
            LOGV("---cam_thread---\r\n");
        }
    }
    LOGE("leaving input thread, calling cleanup function now\n");
    return nullptr;
}

int camrelay_main(int argc, char **argv) {
    sigset_t waited;
    // Tested only after the options, so help and version still work when the mask could not be
    // set.
    const bool masked = sig_catch(&waited) == 0;
    LOGD("+++++++++++++++++++++++++\n");

    camrelay_options opt;
    camrelay_default_options(&opt);
    switch (parse_options(argc, argv, &opt, stdout, stderr)) {
        case OptionResult::ExitOk:
            return 0;
        case OptionResult::ExitError:
            return 1;
        case OptionResult::Run:
            break;
    }

    // A write to a connection closed by the peer then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    if (!masked) {
        fprintf(stderr, "could not register signal handler\n");
        LOGE("signal handle is err");
        return 1;
    }
    if (opt.background) {
        run_in_background();
    }
    log_open("uvs.log");
    LOGI("start...\r\n");

    // The zeroing is needed: a null mem entry means not mapped and isstreaming 0 means not
    // started, and init_videoIn relies on both.
    videoIn = static_cast<VideoIn *>(calloc(1, sizeof(VideoIn)));
    fprintf(stderr, "++++Using V4L2 device: %s\n", opt.device);
    fprintf(stderr, "Resolution.......: %i x %i\n", opt.width, opt.height);
    fprintf(stderr, "frames per second: %i\n", opt.fps);
    fprintf(stderr, "TCP port.........: %i\n", (int)opt.port);
    if (videoIn == nullptr || init_videoIn(videoIn, opt.device, opt.width, opt.height, opt.fps, opt.format, 0,
                                           IO_METHOD_MMAP) < 0) {
        fprintf(stderr, "init_VideoIn failed format:0x%x\n", (unsigned)opt.format);
        LOGE("init_VideoIn failed format:0x%x %p\n", (unsigned)opt.format, (void *)videoIn);
        return 1;
    }

    pthread_t cam;
    if (pthread_create(&cam, nullptr, cam_thread, nullptr) != 0) {
        fprintf(stderr, "cannot start the capture thread\n");
        LOGE("cannot start the capture thread\n");
        return 1;
    }
    pthread_setname_np(cam, "cam_thread");
    apply_service_environment();
    // A failed start is only logged, and capture goes on.
    if (rtsp_service_start() != 0) {
        LOGE("cannot start the service switch thread\n");
    }

    for (;;) {
        siginfo_t info;
        // Signals are taken here in ordinary thread context, so logging and joining are allowed,
        // unlike in a handler.
        const int sig = sigwaitinfo(&waited, &info);
        if (sig < 0) {
            continue;
        }
        if (sig == SIGINT) {
            orderly_shutdown(cam);
        }
        write_all(STDERR_FILENO, "sig catch\n", 10);
        log_signal(sig);
        // SIGHUP and SIGUSR2 are logged and dropped; SIGTERM, SIGQUIT and SIGALRM go on to
        // die_by_default.
        if (sig == SIGHUP || sig == SIGUSR2) {
            LOGD("ignore signal :%d\r\n", sig);
            continue;
        }
        die_by_default(sig);
    }
}
