/*
 * Collects five touches on a moving target and checks whether they form a plausible rectangle. A
 * timer drains the input device; position events become samples, a release averages them into one
 * point and moves the target on, and the fifth point triggers the check and a result box. While
 * m_dialogShown is set no touch is taken in; the box's answer either leaves for the other settings
 * or clears the flag for a new series. Timer, box and descriptor all refer to the instance or are
 * owned by it, so the destructor disposes of them.
 */
#include "klWidgets/screencalibrationwidget.h"

#include <QDebug>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include "config/cuslangmanager.h"
#include "customcontrols.h"
#include "devroot.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrecord.h"
#include "ui_theme.h"
#include "logging.h"

namespace {

constexpr int kTargetSize = 32;
// A release with fewer samples than this does not complete a target.
constexpr size_t kMinSamples = 5;

// Top-left corner of the target for each step. On a 480 x 320 panel right is 448 and bottom 288,
// so the centre step gives (224, 144). The order of the cases must match the order in which
// calculateScreenParam reads its points.
lv_point_t targetPosition(int index, int16_t width, int16_t height) {
    const lv_coord_t right = static_cast<lv_coord_t>(width - kTargetSize);
    const lv_coord_t bottom = static_cast<lv_coord_t>(height - kTargetSize);
    switch (index) {
        case 1: return {right, 0};
        case 2: return {0, bottom};
        case 3: return {right, bottom};
        case 4: return {static_cast<lv_coord_t>(right / 2), static_cast<lv_coord_t>(bottom / 2)};
        default: return {0, 0};
    }
}

}  // namespace

void ScreenCalibrationWidget::placeTarget(int index) {
    const lv_point_t p = targetPosition(index, m_width, m_height);
    lv_obj_set_pos(m_target, p.x, p.y);
}

// Covers a box deleted by other code than closeDialog: without it m_dialog would dangle and
// closeDialog would use a dead object.
void ScreenCalibrationWidget::forgetDeleted(lv_event_t *e) {
    auto *self = static_cast<ScreenCalibrationWidget *>(lv_event_get_user_data(e));
    lv_obj_t *obj = lv_event_get_target(e);
    if (obj == self->m_dialog) {
        self->m_dialog = nullptr;
    }
}

// The box sits on a backdrop, and deleting that parent removes both. The pointer is cleared first,
// so forgetDeleted finds nothing to do when the delete event arrives.
void ScreenCalibrationWidget::closeDialog() {
    if (m_dialog != nullptr) {
        lv_obj_t *backdrop = lv_obj_get_parent(m_dialog);
        m_dialog = nullptr;
        lv_obj_del(backdrop);
    }
}

void ScreenCalibrationWidget::showResult(bool ok) {
    const QByteArray text = g_curLangManager.text(ok ? "CalibrationPageSuccess" : "CalibrationPageFailed").toUtf8();
    const QByteArray confirm = g_curLangManager.text("CalibrationSetCfm").toUtf8();
    const QByteArray cancel = g_curLangManager.text("CalibrationSetCancel").toUtf8();
    // These are bare pointers into the byte arrays above, which therefore have to be named locals
    // that live through the call.
    const char *buttons[] = {confirm.constData(), cancel.constData()};
    m_dialog = lv_msgbox_custom_Item(nullptr, text.constData(), buttons, 2, g_isHorizontal);
    if (m_dialog != nullptr) {
        lv_obj_clear_flag(m_dialog, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_add_event_cb(m_dialog, forgetDeleted, LV_EVENT_DELETE, this);
        lv_obj_add_event_cb(m_dialog, dialog_event_cb, LV_EVENT_CLICKED, this);
    }
}

// Ends one touch: averages its samples into a point, then moves the target. Sample x values 100,
// 102, 104, 101 and 103 sum to 510 and give 102; the division drops any fraction.
void ScreenCalibrationWidget::touchReleased() {
    if (m_samples.size() < kMinSamples) {
        return;  // a quick tap: its samples count towards the next touch
    }
    unsigned sumX = 0;
    unsigned sumY = 0;
    for (const lv_point_t &p : m_samples) {
        sumX += static_cast<unsigned>(p.x);
        sumY += static_cast<unsigned>(p.y);
    }
    const unsigned n = static_cast<unsigned>(m_samples.size());
    m_averages.push_back({static_cast<lv_coord_t>(sumX / n), static_cast<lv_coord_t>(sumY / n)});
    m_samples.clear();
    // Uses the counter before it is raised. After the fifth touch (4 + 1) % 5 is 0, so the target
    // is back at the first corner for another series.
    placeTarget((m_counter + 1) % 5);
    if (++m_counter < 5) {
        return;
    }
    m_counter = 0;
    m_dialogShown = true;
    const bool ok = calculateScreenParam(m_averages);
    showResult(ok);
    m_averages.clear();
}

// The timer comes last, when the target and the descriptor it works with are set up; the repeat
// count of -1 keeps it running until the destructor deletes it.
ScreenCalibrationWidget::ScreenCalibrationWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    initBody();
    openDevice();
    m_readTimer = lv_timer_create(read_timer_cb, 80, this);
    lv_timer_set_repeat_count(m_readTimer, -1);
}

ScreenCalibrationWidget::~ScreenCalibrationWidget() {
    // The reader goes with the screen: it moves the screen's target and reads a descriptor closed here.
    if (m_readTimer != nullptr) {
        lv_timer_del(m_readTimer);
        m_readTimer = nullptr;
    }
    // The box's callbacks carry this instance as user data, so it must not stay behind.
    closeDialog();
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Static access goes through the screen now shown and yields null when that is a different one.
lv_obj_t *ScreenCalibrationWidget::target() {
    auto *shown = shownScreen<ScreenCalibrationWidget>();
    return shown == nullptr ? nullptr : shown->m_target;
}

int ScreenCalibrationWidget::targetIndex() {
    auto *shown = shownScreen<ScreenCalibrationWidget>();
    return shown == nullptr ? 0 : shown->m_counter;
}

void ScreenCalibrationWidget::initBody() {
    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_set_size(body, m_width, m_height);
    lv_obj_align(body, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(body, LV_OBJ_FLAG_SCROLLABLE);
    // LVGL places children relative to the parent's content area, so padding or a border would
    // shift the targets away from the panel's corners.
    lv_obj_set_style_pad_all(body, 0, 0);
    lv_obj_set_style_border_width(body, 0, 0);

    m_target = lv_btn_create(body);
    lv_obj_remove_style_all(m_target);
    lv_obj_set_size(m_target, kTargetSize, kTargetSize);
    lv_obj_t *img = lv_img_create(m_target);
    lv_img_set_src(img, "S:location.png");
    lv_obj_center(img);
    m_counter = 0;
    placeTarget(0);
}

void ScreenCalibrationWidget::openDevice() {
    if (m_fd != -1) {
        ::close(m_fd);
    }
    // Non-blocking, since the reads run in an LVGL timer: an empty queue must end the loop, not
    // stall the interface. If the open fails, m_fd stays -1 and the timer finds nothing to read.
    m_fd = ::open(devroot::path("/dev/event0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd == -1) {
        std::printf("unable to open evdev interface: %s\n", std::strerror(errno));
        return;
    }
    // F_SETFL replaces the status flags, so O_NONBLOCK has to be given again.
    fcntl(m_fd, F_SETFL, O_ASYNC | O_NONBLOCK);
}

void ScreenCalibrationWidget::read_timer_cb(lv_timer_t *timer) {
    static_cast<ScreenCalibrationWidget *>(timer->user_data)->readTouches();
}

// Takes in what has queued up since the last tick, 80 ms being the timer's period.
void ScreenCalibrationWidget::readTouches() {
    input_event in{};
    while (m_fd != -1 && ::read(m_fd, &in, sizeof in) >= 1 && !m_dialogShown) {
        if (in.type == EV_ABS) {
            if (in.code == ABS_X) {
                m_pos.x = static_cast<lv_coord_t>(in.value);
            } else if (in.code == ABS_Y) {
                m_pos.y = static_cast<lv_coord_t>(in.value);
            }
            // Zero stands for "axis not reported yet". X 512 followed by Y 300 makes the sample
            // (512, 300); both are then reset, so the next sample waits for a new value of each
            // axis.
            if (m_pos.x != 0 && m_pos.y != 0) {
                m_samples.push_back(m_pos);
                m_pos = {0, 0};
            }
        } else if (in.type == EV_KEY && (in.code == BTN_MOUSE || in.code == BTN_TOUCH) && in.value == 0) {
            // A device that reports both buttons causes two calls per release; the second finds
            // the samples already cleared and returns early.
            touchReleased();
        }
    }
}

bool ScreenCalibrationWidget::calculateScreenParam(std::vector<lv_point_t> &points) {
    const char *signature = "bool calculateScreenParam(std::vector<lv_point_t>&)";
    if (points.size() < 5) {
        return false;
    }
    const lv_point_t &tl = points[0];
    const lv_point_t &tr = points[1];
    const lv_point_t &bl = points[2];
    const lv_point_t &br = points[3];
    const lv_point_t &c = points[4];
    // Edges in raw touch units: s1 top, s2 right, s3 bottom, s4 left. Opposite edges are compared
    // with each other below.
    const int16_t s1 = static_cast<int16_t>(tr.x - tl.x);
    const int16_t s2 = static_cast<int16_t>(br.y - tr.y);
    const int16_t s3 = static_cast<int16_t>(br.x - bl.x);
    const int16_t s4 = static_cast<int16_t>(bl.y - tl.y);
    // A zero edge would divide by zero: it fails below in any case.
    const double px = s3 != 0 ? std::fabs(static_cast<double>(s1) / s3) : 0.0;
    const double py = s4 != 0 ? std::fabs(static_cast<double>(s2) / s4) : 0.0;
    qCDebug(lcGui) << signature << " px:" << px << " py:" << py;
    qCDebug(lcGui) << signature << " s1:" << s1 << " s2:" << s2 << " s3:" << s3 << " s4:" << s4;
    // Opposite edges may differ by about 5 percent: 400 against 410 gives 0.976 and passes, 400
    // against 430 gives 0.930 and fails. A zero divisor left its ratio at 0.0, which is out of
    // range as well.
    const auto edgeOk = [](int16_t s) { return s != 0 && std::abs(s) < 4096; };
    if (px < 0.95 || px > 1.05 || py < 0.95 || py > 1.05 || !edgeOk(s1) || !edgeOk(s2) || !edgeOk(s3) ||
        !edgeOk(s4)) {
        return false;
    }
    qCDebug(lcGui) << signature << " m_width:" << m_width << " m_height:" << m_height;
    float xfac = static_cast<float>(s1 + s3) / static_cast<float>((m_width - 64) * 2);
    float yfac = static_cast<float>(s2 + s4) / static_cast<float>((m_height - 64) * 2);
    const int xc = c.x;
    const int yc = c.y;
    lv_disp_t *disp = lv_disp_get_default();
    if (disp == nullptr) {
        return false;
    }
    const lv_disp_rot_t rotation = lv_disp_get_rotation(disp);
    // The factors' signs follow the display's rotation: at 90 degrees only y is negated, at 180
    // degrees both are.
    if (rotation == LV_DISP_ROT_90) {
        yfac = -yfac;
    } else if (rotation == LV_DISP_ROT_180) {
        xfac = -xfac;
        yfac = -yfac;
    }
    std::printf("function:%s line:%d tp_dev.xfac:%f tp_dev.xc:%d tp_dev.yfac:%f tp_dev.yc:%d\n",
                "calculateScreenParam", 112, static_cast<double>(xfac), xc, static_cast<double>(yfac), yc);
    return true;
}

void ScreenCalibrationWidget::dialog_event_cb(lv_event_t *e) {
    auto *self = static_cast<ScreenCalibrationWidget *>(lv_event_get_user_data(e));
    // The pressed button is read before the box it belongs to is deleted.
    const int id = lv_msgbox_custom_get_btn_id();
    self->closeDialog();
    if (id == 0) {
        requestShowScreen(EN_WIDGET_OTHER_SETTING);
    } else {
        // Lets the reader take touches again. Counter and averages were already reset after the
        // fifth touch, so the new series starts at the first corner.
        self->m_dialogShown = false;
    }
}
