#include "klWidgets/scannerinputdisplaywidget.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "klWidgets/settingmenuparts.h"
#include "klcontroller_system.h"
#include "config/cuslangmanager.h"
#include "devroot.h"
#include "devroot_qt.h"
#include "klWidgets/firstchoice.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

const char kScannerDevice[] = "/dev/input/event1";
const char kUsbDevices[] = "/sys/kernel/debug/usb/devices";
const char kSerialFile[] = "/device/VBK/factory/snum.txt";
// The reader's thread name, for a look at the process (and its tests).
const char kReaderName[] = "snreader";
constexpr size_t kMaxCodeChars = 31;
constexpr int kPollMs = 100;
constexpr int kReopenPauseMs = 500;
constexpr uint32_t kGreen = 0x17CC5F;
constexpr uint32_t kRed = 0xFF0000;

struct KeyMapVal {
    int32_t code;
    char ch;
};
// Linux key codes of a code's characters; letters come without shift, so always upper case.
const KeyMapVal keyMapVal[] = {
    {30, 'A'}, {48, 'B'}, {46, 'C'}, {32, 'D'}, {18, 'E'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {23, 'I'},
    {36, 'J'}, {37, 'K'}, {38, 'L'}, {50, 'M'}, {49, 'N'}, {24, 'O'}, {25, 'P'}, {16, 'Q'}, {19, 'R'},
    {31, 'S'}, {20, 'T'}, {22, 'U'}, {47, 'V'}, {17, 'W'}, {45, 'X'}, {21, 'Y'}, {44, 'Z'}, {2, '1'},
    {3, '2'},  {4, '3'},  {5, '4'},  {6, '5'},  {7, '6'},  {8, '7'},  {9, '8'},  {10, '9'}, {11, '0'},
};

// Shared by the screen and its reader; program-wide like the device it stands for.
std::mutex s_codeLock;
std::string s_completeCode;  // the last code written and synced; guarded by s_codeLock
bool s_writeFailed = false;  // guarded by s_codeLock
std::atomic<bool> s_stop{false};
std::atomic<int> s_fd{-1};
std::thread s_reader;
int s_displayTicks = 0;

char mapKey(int code) {
    for (const KeyMapVal &k : keyMapVal) {
        if (k.code == code) {
            return k.ch;
        }
    }
    return 0;
}

int openScanner() {
    return ::open(devroot::path(kScannerDevice).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The code's characters exactly, no line end, on storage before this returns true.
bool writeSerialNumber(const std::string &code) {
    const std::string path = devroot::path(kSerialFile);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, code.data(), code.size()) == static_cast<ssize_t>(code.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void endOfCode(std::string &buffer, bool &tooLong) {
    std::lock_guard<std::mutex> lock(s_codeLock);
    qCDebug(lcGui) << "i" << buffer.size() << "scannerData:" << buffer.c_str();
    if (tooLong) {
        qCWarning(lcGui) << "scanned code longer than" << kMaxCodeChars << "characters refused";
        s_writeFailed = true;
    } else if (!buffer.empty()) {
        qCDebug(lcGui) << "sn:" << buffer.c_str();
        if (writeSerialNumber(buffer)) {
            s_completeCode = buffer;
        } else {
            s_writeFailed = true;
        }
    }
    buffer.clear();
    tooLong = false;
}

// Waits on the device with a time-out so the stop flag is seen within kPollMs; ends when the device ends.
void readerLoop() {
    std::string buffer;
    bool tooLong = false;
    input_event ev{};
    size_t have = 0;
    while (!s_stop) {
        if (s_fd == -1) {
            s_fd = openScanner();
            for (int waited = 0; s_fd == -1 && waited < kReopenPauseMs && !s_stop; waited += kPollMs) {
                ::usleep(kPollMs * 1000);
            }
            continue;
        }
        pollfd p{s_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = ::read(s_fd, reinterpret_cast<char *>(&ev) + have, sizeof ev - have);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            break;  // the device went away: a partly read code is dropped
        }
        have += static_cast<size_t>(got);
        if (have < sizeof ev) {
            continue;
        }
        have = 0;
        if (ev.type == EV_KEY && ev.code == KEY_ENTER && ev.value == 1) {
            endOfCode(buffer, tooLong);
        } else if (ev.type == EV_KEY && ev.value == 0) {
            if (const char ch = mapKey(ev.code)) {
                if (buffer.size() < kMaxCodeChars) {
                    buffer.push_back(ch);
                } else {
                    tooLong = true;
                }
            }
        }
    }
}

}  // namespace

bool ScannerInputDisplayWidget::isScannerDeviceInsert() {
    if (!QFile::exists(devicePath(kScannerDevice))) {
        return false;
    }
    QFile usb(devicePath(kUsbDevices));
    return usb.open(QIODevice::ReadOnly) && usb.readAll().contains("Driver=usbhid");
}

void ScannerInputDisplayWidget::resetForTests() {
    std::lock_guard<std::mutex> lock(s_codeLock);
    s_completeCode.clear();
    s_writeFailed = false;
    s_displayTicks = 0;
}

SCREEN_ROW(ScannerInputDisplayWidget, EN_WIDGET_SCANNER_INPUT_DISPLAY, "scanner")

ScannerInputDisplayWidget::ScannerInputDisplayWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    initBody();
    stopReader();  // a reader of an earlier screen ends before the device is opened again
    s_fd = openScanner();
    if (s_fd == -1) {
        showStatus("scannerInputWriteFailed", kRed);
    } else {
        showStatus("scannerInputScanning", kGreen);
    }
    m_header.init(m_root, return_event_cb, g_curLangManager.text("scannerInputSNCode").toStdString(), "");
    m_displayTimer = lv_timer_create(display_timer_cb, 100, this);
    lv_timer_set_repeat_count(m_displayTimer, -1);
    s_stop = false;
    s_reader = std::thread(readerLoop);
    pthread_setname_np(s_reader.native_handle(), kReaderName);
}

ScannerInputDisplayWidget::~ScannerInputDisplayWidget() {
    if (m_displayTimer != nullptr) {
        lv_timer_del(m_displayTimer);
        m_displayTimer = nullptr;
    }
    stopReader();
}

void ScannerInputDisplayWidget::stopReader() {
    s_stop = true;
    if (s_reader.joinable()) {
        s_reader.join();
    }
    const int fd = s_fd.exchange(-1);
    if (fd != -1) {
        ::close(fd);
    }
}

void ScannerInputDisplayWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_remove_style_all(body);
    lv_obj_set_size(body, m_width, m_height - m_headerHeight);
    lv_obj_align(body, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);

    m_statusBox = lv_obj_create(body);
    lv_obj_remove_style_all(m_statusBox);
    lv_obj_set_size(m_statusBox, 200, 100);
    lv_obj_set_style_bg_opa(m_statusBox, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(m_statusBox, 8, 0);
    lv_obj_center(m_statusBox);
    m_statusLabel = lv_label_create(m_statusBox);
    lv_obj_add_style(m_statusLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_size(m_statusLabel, 200, 33);
    lv_obj_set_style_text_align(m_statusLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_long_mode(m_statusLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_center(m_statusLabel);

    m_codeLabel = lv_label_create(body);
    lv_obj_add_style(m_codeLabel, &ui_theme_style[UiStyle::Label], 0);
    lv_label_set_text(m_codeLabel, (g_curLangManager.text("scannerInputSNCode") + ": ").toUtf8().constData());
    lv_obj_align(m_codeLabel, LV_ALIGN_BOTTOM_LEFT, 30, -10);
}

void ScannerInputDisplayWidget::showStatus(const char *key, uint32_t rgb) {
    lv_obj_set_style_bg_color(m_statusBox, lv_color_hex(rgb), 0);
    lv_label_set_text(m_statusLabel, g_curLangManager.text(key).toUtf8().constData());
    // Each status shows whole on the label's line, in smaller letters where its text is long.
    lv_obj_remove_local_style_prop(m_statusLabel, LV_STYLE_TEXT_FONT, 0);
    lv_label_set_long_mode(m_statusLabel, LV_LABEL_LONG_SCROLL_CIRCULAR);
    settingmenu::fitText(m_statusLabel, lv_obj_get_height(m_statusLabel));
}

void ScannerInputDisplayWidget::display_timer_cb(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *self = static_cast<ScannerInputDisplayWidget *>(timer->user_data);
    bool reboot = false;
    {
        std::lock_guard<std::mutex> lock(s_codeLock);
        if (!s_completeCode.empty()) {
            const QString text = g_curLangManager.text("scannerInputSNCode") + ": " + QString::fromStdString(s_completeCode);
            lv_label_set_text(self->m_codeLabel, text.toUtf8().constData());
            self->showStatus("scannerInputWriteSuccess", kGreen);
            // From the fourth tick on; a reboot that came back (it failed) is tried again on the next tick.
            s_displayTicks = std::min(s_displayTicks + 1, 4);
            reboot = s_displayTicks > 3;
        } else if (s_writeFailed) {
            self->showStatus("scannerInputWriteFailed", kRed);
        }
    }
    if (reboot) {
        systemfront::reboot();
    }
    lv_timer_resume(timer);
}

void ScannerInputDisplayWidget::return_event_cb(lv_event_t *e) {
    if (lv_event_get_code(e) == LV_EVENT_CLICKED) {
        s_stop = true;
        requestReturn();
    }
}
