/*
 * Brings the printer program up and then runs its main thread pass by pass. initPreparate puts
 * signal and crash handling in place before initStartupStage routes the log, loads the settings,
 * registers the panel and opens the motion port. Each step feeds the next: the product string and
 * machine settings decide the rotation, the rotation goes into the display driver, and the pointer
 * is bound to the display just registered. Later the signal thread asks mainLoopPass to end
 * through g_exitRequested, and both leave by leaveProgram.
 */
#include "startup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef TESSARON_LEAVE_CHECKS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

#include "buildstandins.h"
#include "connectivity.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "devroot.h"
#include "devroot_qt.h"
#include "guiglobals.h"
#include "klcontroller.h"
#include "klcontroller_system.h"
#include "lv_drivers.h"
#include "config/printparamater.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"
#include "runstats.h"

bool g_isHorizontal = true;

namespace {

const char *const kLogFile = "/mnt/UDISK/trovRunning.log";
const char *const kLogBackup = "/mnt/UDISK/trovRunning.log-bak";
// One byte below 50 MiB; the test is "greater than", so a log of exactly 52428800 bytes is already
// rotated.
constexpr qint64 kLogRotateAbove = 52428799;
constexpr int kBacktraceFrames = 50;

// LVGL keeps the addresses of these records after registration, so they live at file scope and
// must not become locals.
lv_disp_draw_buf_t g_drawBuf;
lv_disp_drv_t g_dispDrv;
lv_indev_drv_t g_indevDrv;
lv_disp_t *g_disp = nullptr;
lv_indev_t *g_indev = nullptr;
DrawBufferAllocator g_allocDrawBuffer = &malloc;
// Written by the signal thread and read at the start of each mainLoopPass, hence atomic.
std::atomic<bool> g_exitRequested{false};

// The one source of the set for both the mask and sigwait. A signal waited for but not blocked
// would take its default action instead of reaching the loop.
sigset_t exitSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT}) {
        sigaddset(&set, s);
    }
    return set;
}

// Runs outside any handler, so it may log and take locks.
void exitSignalLoop(sigset_t set) {
    for (;;) {
        int signo = 0;
        // sigwait returns an error number on failure, and signo then holds no signal to act on.
        if (sigwait(&set, &signo) != 0) {
            continue;
        }
        if ((signo == SIGINT || signo == SIGQUIT || signo == SIGHUP) && systemfront::takeExitSignal(signo)) {
            continue;  // the mailbox exists: it is released and the process goes on
        }
        qCDebug(lcGui, "exit the app [%d]\n", signo);
        // The main thread leaves between two loop passes, so no pass is cut off while it draws; a main thread
        // that does not get there in time is not waited for.
        g_exitRequested = true;
        // If the main thread reaches its check within these three seconds, its _exit ends this
        // thread during the sleep; the next line runs only when it did not.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        leaveProgram(0);
    }
}

extern "C" void onSegmentFault(int signo) {
    printf("recv signale %d\n", signo);
    dump_backtrace();
    // _exit does not flush stdio, so the trace would be lost without this. Returning from the
    // handler instead would run the faulting instruction again.
    fflush(stdout);
    _exit(1);
}

}  // namespace

void registerPointer() {
    lv_indev_drv_init(&g_indevDrv);
    g_indevDrv.type = LV_INDEV_TYPE_POINTER;
    g_indevDrv.read_cb = adc_touch_read;
    g_indevDrv.disp = g_disp;
    g_indev = lv_indev_drv_register(&g_indevDrv);
}

// Dashes go first so that an "R" in front of a trailing dash is still found: "AB-1R-" becomes
// "AB1R" and then "AB1". Only a capital R counts and only one is cut, so "AB1RR" gives "AB1R".
QString productString(const QByteArray &raw) {
    QString product = QString::fromLocal8Bit(raw);
    product.remove('-');
    if (product.endsWith('R')) {
        product.chop(1);
    }
    return product;
}

// The codes are searched in the lowered string, so a new one must be written in lower case or it
// never matches. An empty product matches none.
bool isPartnerProduct(const QString &product) {
    const QString lowered = product.toLower();
    for (const char *code : {"qx47dp", "w19k1", "w56s", "qx37d", "w56m"}) {
        if (lowered.contains(QLatin1String(code))) {
            return true;
        }
    }
    return false;
}

// Only the exact text "true" or an empty key leaves the panel unturned, and a "t704" product is
// turned even then. For a panel of 480 x 800, "false" gives a 90 degree turn, 800 > 480 and a
// landscape layout; "true" gives no turn, 480 > 800 fails and the layout is portrait. A square
// panel counts as portrait.
DisplayOrientation chooseOrientation(const QString &isHorizontal, const QString &product, uint32_t panelWidth,
                                     uint32_t panelHeight) {
    lv_disp_rot_t rotation = LV_DISP_ROT_90;
    if (isHorizontal == "true" || isHorizontal.isEmpty()) {
        rotation = product.toLower().contains("t704") ? LV_DISP_ROT_90 : LV_DISP_ROT_NONE;
    }
    const bool turned = rotation == LV_DISP_ROT_90 || rotation == LV_DISP_ROT_270;
    return {turned ? panelHeight > panelWidth : panelWidth > panelHeight, rotation};
}

// needQRcode matters only for a custom build: custom without the QR code gives false, while a
// non-custom, non-partner build gives true whatever needQRcode says.
bool cloudWatchdogWanted(bool partnerBuild, bool isCustom, bool needQRcode) {
    return !partnerBuild && !(isCustom && !needQRcode);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    Q_UNUSED(context);
    static std::mutex *lock = new std::mutex;  // lives for the process, also through static destruction
    std::lock_guard<std::mutex> guard(*lock);
    const char *format = "Debug:%1:%2";
    switch (type) {
        case QtWarningMsg: format = "Warning:%1:%2"; break;
        case QtCriticalMsg: format = "Critical:%1:%2"; break;
        case QtFatalMsg: format = "Fatal:%1:%2"; break;
        default: break;
    }
    // Both placeholders in one pass, so a "%" in the message stays as it is.
    const QString line =
        QString(format).arg(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"), msg);
    const QString path = devicePath(kLogFile);
    QFile file(path);
    // A missing log has size 0 and is not rotated. The old backup is removed first because
    // QFile::rename does not overwrite an existing file, so one earlier log is kept at most.
    if (file.size() > kLogRotateAbove) {
        QFile::remove(devicePath(kLogBackup));
        QFile::rename(path, devicePath(kLogBackup));
    }
    // The log is opened and closed for each message, so rotation works on a closed file and a
    // later _exit loses no line already written. If it cannot be opened, the message is dropped.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return;
    }
    QTextStream out(&file);
    out.setCodec("UTF8");
    out << line << "\r\n";
    out.flush();
    file.close();
}

void leaveProgram(int status) {
    // A null argument flushes all open output streams.
    fflush(nullptr);
#ifdef TESSARON_LEAVE_CHECKS_LEAKS
    __lsan_do_leak_check();  // what the sanitizer build does at a normal exit; ends the process on a leak
#endif
    _exit(status);
}

void installExitSignalHandlers() {
    const sigset_t set = exitSignals();
    // A thread inherits the mask of the thread that starts it. Blocking before the waiting thread
    // is made keeps these signals pending there too, until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    systemfront::setExitSignalsWaited();
    std::thread(exitSignalLoop, set).detach();
    signal(SIGPIPE, SIG_IGN);
}

void hook_segment_fault_handler() {
    void *warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside the handler
    struct sigaction sa {};
    sa.sa_handler = onSegmentFault;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

void dump_backtrace() {
    const std::string path = devroot::path("/tmp/backtrace.txt");
    // The file is a second copy: when it cannot be opened, the trace still goes to stdout, which
    // is why each write to it is guarded.
    FILE *file = fopen(path.c_str(), "w");
    void *frames[kBacktraceFrames];
    const int count = backtrace(frames, kBacktraceFrames);
    // The pointer array and its strings are one malloc'd block, so a single free at the end
    // releases both.
    char **symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        perror("backtrace_symbols");
        fflush(stdout);
        _exit(1);
    }
    const char *stars = "**************************************\n";
    printf("%s", stars);
    if (file != nullptr) {
        fprintf(file, "%s", stars);
    }
    for (int i = 0; i < count; ++i) {
        printf("#%d %p [%s]\n", i, frames[i], symbols[i]);
        if (file != nullptr) {
            fprintf(file, "#%d %p [%s]\n", i, frames[i], symbols[i]);
        }
    }
    printf("%s", stars);
    if (file != nullptr) {
        fprintf(file, "%s", stars);
        fclose(file);
    }
    free(symbols);
}

// Start-up ignores the result: with the port missing, the failure is logged and the remaining
// steps still run.
bool openPrinterSerial() {
    const QString port = QString("/dev/") + "ttyS2";
    if (!KLController::openMotionSerial(devroot::path(port.toStdString()), 115200)) {
        qCWarning(lcGui) << "open serial failed in port: " << port << " may be not exist,or in using!";
        return false;
    }
    qCDebug(lcGui) << "configPrinter success in port: " << port;
    return true;
}

QString loadStoredSettings() {
    // The product selects which machine settings are loaded, so it has to be known first.
    const QString product = productString(qgetenv("product"));
    systemfront::loadMachineSettings(product);
    {
        // A facade made once installs what the links call back up (the remote methods, the LAN printer, the
        // custom commands' panel); nothing else of it is kept.
        KLController installer(nullptr);
    }
    // The expanded light mask of the exposure panel, prepared once.
    KLController::initClearScreenData();
    qCDebug(lcGui) << "The machine is " << product;
    creatPrintParamaterFromFile();
    KLController::parseCustomIni();
    return product;
}

QString initStartupStage() {
    // Installed before the other steps so that their messages reach the log file.
    qInstallMessageHandler(logMessageHandler);
    // First in the log: a program built with stand-ins of the board's libraries is not the board's firmware.
    if (std::strlen(TESSARON_STANDINS) > 0) {
        qCWarning(lcGui) << "built with stand-ins of the board's libraries:" << TESSARON_STANDINS;
    } else {
        qCWarning(lcGui) << "built with the board's libraries";
    }
    loadLoggingRules();
    systemfront::removeCutTemporaries();
    systemfront::maintenanceStartUpCheck();
    const int ret = systemfront::stopBootAnimation();
    qCDebug(lcGui) << "================== Program Start=============================================ret:" << ret;
    const QString product = loadStoredSettings();
    const QString isHorizontal = systemfront::machineString("IsHorizontal");
    qCDebug(lcGui) << "IsHorizontal is " << isHorizontal;
    g_isDunmarraMachine = isPartnerProduct(product);
    qCDebug(lcGui) << "g_isDunmarraMachine : " << g_isDunmarraMachine.load();

    const int isScreenOK = lcd_spidev_init();
    qCDebug(lcGui) << "spi screen isScreenOK:" << isScreenOK;
    uint32_t width = 0;
    uint32_t height = 0;
    lcd_spidev_get_sizes(&width, &height);
    const DisplayOrientation orientation = chooseOrientation(isHorizontal, product, width, height);
    g_isHorizontal = orientation.horizontal;
    printf("disp_drv.rotated =%d\n", orientation.rotation == LV_DISP_ROT_NONE ? 0 : 1);
    fflush(stdout);
    // Cleared so that startupDisplay and startupPointer return null when the allocation below
    // fails, even if an earlier run of this stage had registered both.
    g_disp = nullptr;
    g_indev = nullptr;
    // One full panel at two bytes per pixel, for example 800 x 480 x 2 = 768000 bytes. The cast
    // comes first so that the product is computed in size_t. LVGL draws into the buffer from then
    // on, so it is not freed here.
    void *buffer = g_allocDrawBuffer(static_cast<size_t>(width) * height * 2);
    if (buffer == nullptr) {
        // No display and no touch input; what needs no display still runs, and no screen is built later.
        lcd_spidev_exit();
        puts("malloc draw buffer fail");
        fflush(stdout);
    } else {
        registerPanelDisplay(orientation.rotation, buffer, width, height);
        qCDebug(lcGui) << "spi main device name is /dev/input/event0";
        adc_touch_init("/dev/input/event0");
        registerPointer();
    }

    { CusSetting seed(nullptr); }
    g_cusLangManager = new CusLangManager(nullptr);
    openPrinterSerial();
    const QString model = systemfront::machineString("SendSerialModelType");
    qCDebug(lcGui) << "the model announced to the motion board:" << model;
    KLController::announceModel(model);
    return product;
}

// The signal mask is set before the start-up stage so that threads started there inherit it, and
// the crash hook so that a fault during start-up still leaves a backtrace.
void initPreparate() {
    runstats::install();
    installExitSignalHandlers();
    hook_segment_fault_handler();
    initStartupStage();
}

// Call after initStartupStage, which sets g_isDunmarraMachine and loads the settings read here.
void startCloudWatchdogIfWanted() {
    if (cloudWatchdogWanted(g_isDunmarraMachine, g_userCustomInfo.isCustom, g_userCustomInfo.needQRcode)) {
        qCDebug(lcGui) << "KLController::startIotMonitorThread() is true";
        startIotMonitorThread();
    } else {
        qCDebug(lcGui) << "KLController::startIotMonitorThread() is false";
    }
}

void mainLoopPass() {
    if (g_exitRequested) {
        stop_task_WebsocketTransFile(2000);
        leaveProgram(0);
    }
    lv_timer_handler();
    // This loop does not run Qt's event loop, so posted events are delivered by hand; null and 0
    // mean all receivers and all event types.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    runstats::writeIfAsked();
    usleep(5000);
    // LVGL's clock advances by the 5 ms slept above; change the two numbers together.
    lv_tick_inc(5);
}

char *scan_devices() {
    const std::string folder = "/dev/input";
    qCDebug(lcGui) << "scanning for devices in " << "/dev/input";
    const std::string mapped = devroot::path(folder);
    struct dirent **names = nullptr;
    // On failure scandir returns -1 and leaves names null, so the loop is skipped and free does
    // nothing. alphasort orders by text, so "event10" is tried before "event2".
    const int n = scandir(
        mapped.c_str(), &names, [](const struct dirent *d) { return strncmp(d->d_name, "event", 5) == 0 ? 1 : 0; },
        alphasort);
    char *found = nullptr;
    for (int i = 0; i < n; ++i) {
        if (found == nullptr) {
            const std::string path = folder + "/" + names[i]->d_name;
            const int fd = open(devroot::path(path).c_str(), O_RDONLY);
            if (fd >= 0) {
                // A bit array in unsigned longs, zeroed so that words the kernel does not fill
                // read as unset. INPUT_PROP_DIRECT is bit 1, so the test below reads word 0
                // shifted right by 1.
                unsigned long props[INPUT_PROP_CNT / (8 * sizeof(unsigned long)) + 1] = {};
                if (ioctl(fd, EVIOCGPROP(sizeof props), props) >= 0 &&
                    (props[INPUT_PROP_DIRECT / (8 * sizeof(unsigned long))] >>
                     (INPUT_PROP_DIRECT % (8 * sizeof(unsigned long)))) & 1UL) {
                    // The plain /dev/input path is returned, not the devroot one opened here. The
                    // loop then goes on only to free the remaining entries.
                    found = strdup(path.c_str());
                }
                close(fd);
            }
        }
        free(names[i]);
    }
    free(names);
    return found;
}

lv_disp_t *registerPanelDisplay(lv_disp_rot_t rotation, void *buffer, uint32_t width, uint32_t height) {
    // The size is in pixels, not bytes, and the null means there is no second buffer.
    lv_disp_draw_buf_init(&g_drawBuf, buffer, nullptr, width * height);
    lv_disp_drv_init(&g_dispDrv);
    // Width and height stay unswapped even for a 90 degree turn; LVGL swaps them itself from the
    // rotated field.
    g_dispDrv.hor_res = static_cast<lv_coord_t>(width);
    g_dispDrv.ver_res = static_cast<lv_coord_t>(height);
    g_dispDrv.flush_cb = lcd_spidev_flush;
    g_dispDrv.draw_buf = &g_drawBuf;
    g_dispDrv.sw_rotate = 1;
    g_dispDrv.screen_transp = 0;
    g_dispDrv.rotated = rotation;
    g_disp = lv_disp_drv_register(&g_dispDrv);
    return g_disp;
}

// Null restores malloc. The choice counts from the next initStartupStage, which is where the
// buffer is requested.
void setDrawBufferAllocator(DrawBufferAllocator allocator) { g_allocDrawBuffer = allocator ? allocator : &malloc; }
lv_disp_t *startupDisplay() { return g_disp; }
lv_indev_t *startupPointer() { return g_indev; }
