#include "widgetsctr.h"

#include <QDebug>

#include "connectivity.h"
#include "config/cussetting.h"
#include "klWidgets/screencalibrationwidget.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "logging.h"

WidgetsCtr *g_widgetsCtr = nullptr;
BasicWidget *g_currentWidget = nullptr;
QList<WidgeSwitchFunNode> g_widgeSwitchFunNodeList;

namespace {

const WidgeSwitchFunNode *findBuilder(EnumWidget widget) {
    for (const WidgeSwitchFunNode &node : g_widgeSwitchFunNodeList) {
        if (node.enWidget == widget) {
            return &node;
        }
    }
    return nullptr;
}

}  // namespace

void addWidgeSwitchFunNode(QList<WidgeSwitchFunNode> &list, std::function<void(WidgetsCtr *)> fun, EnumWidget widget) {
    // A later row for the same number replaces the earlier one (tests put their own screens in).
    for (WidgeSwitchFunNode &node : list) {
        if (node.enWidget == widget) {
            node.pFun = std::move(fun);
            return;
        }
    }
    list.append(WidgeSwitchFunNode(std::move(fun), widget));
}

// The table holds a row for every screen that registered itself (screenrow.h), in the order of the numbers.
void init_WidgeSwitchFunNodeList() {
    g_widgeSwitchFunNodeList.clear();
    for (const ScreenRow &row : screenRows()) {
        addWidgeSwitchFunNode(
            g_widgeSwitchFunNodeList, [build = row.build](WidgetsCtr *ctr) { g_currentWidget = build(*ctr); }, row.id);
    }
}

WidgetsCtr::WidgetsCtr(lv_obj_t *parent) {
    Q_UNUSED(parent);
    lv_obj_t *screen = lv_scr_act();
    lv_obj_update_layout(screen);
    m_width = static_cast<short>(lv_obj_get_width(screen));
    m_height = static_cast<short>(lv_obj_get_height(screen));
    ui_theme_style_init(m_width, m_height, 1, 2);
    const int loginNum = readUiConfig("loginNum", 0).toInt();
    showWidget(loginNum != 0 ? EN_WIDGET_MAIN : EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, false);
    m_switchTimer = lv_timer_create(ui_switchCheck_handler, 20, this);
    lv_timer_set_repeat_count(m_switchTimer, -1);
}

WidgetsCtr::~WidgetsCtr() {
    if (m_switchTimer != nullptr) {
        lv_timer_del(m_switchTimer);
    }
    dropShownScreen(EN_WIDGET_NONE);
}

void WidgetsCtr::dropShownScreen(EnumWidget next) {
    BasicWidget::setCurrWidget(next);
    if (g_currentWidget != nullptr) {
        g_currentWidget->disconnect();
        delete g_currentWidget;
        g_currentWidget = nullptr;
    }
}

void WidgetsCtr::ui_switchCheck_handler(lv_timer_t *timer) {
    lv_timer_pause(timer);
    auto *self = static_cast<WidgetsCtr *>(timer->user_data);
    // A request filed while no screen is shown waits in its slot.
    const std::optional<WidgeSwitchCtrData> request =
        g_currentWidget != nullptr ? BasicWidget::takeRequest() : std::nullopt;
    if (request) {
        switch (request->enUiEvent) {
            case EN_UI_EVENT_SHOW: self->showWidget(request->enWidget, false); break;
            case EN_UI_EVENT_REFRESH: self->refreshWidget(); break;
            case EN_UI_EVENT_RETURN: self->returnPreWidget(); break;
            default: break;
        }
    }
    lv_timer_resume(timer);
}

bool WidgetsCtr::showWidget(EnumWidget widget, bool flag) {
    if (widget <= EN_WIDGET_NONE || widget >= EN_WIDGET_END) {
        return false;
    }
    // Looked up before the shown screen goes: a number without a screen leaves screen and history alone.
    const WidgeSwitchFunNode *node = findBuilder(widget);
    if (node == nullptr) {
        qCDebug(lcGui) << "void WidgetsCtr::showWidget(EnumWidget, bool)" << "no screen for" << widget;
        return false;
    }
    dropShownScreen(widget);
    const std::function<void(WidgetsCtr *)> build = node->pFun;
    m_rebuilding = flag;
    build(this);
    m_rebuilding = false;
    if (g_currentWidget == nullptr) {
        return false;
    }
    lv_obj_t *root = g_currentWidget->get_current_obj();
    lv_scr_load_anim(root, LV_SCR_LOAD_ANIM_FADE_IN, 20, 0, true);
    lv_disp_load_scr(root);
    BasicWidget::pushWidget(widget);
    return true;
}

void WidgetsCtr::showScreenCalibrationWidget() {
    dropShownScreen(EN_WIDGET_NONE);
    g_currentWidget = new ScreenCalibrationWidget(m_width, m_height);
    lv_disp_load_scr(g_currentWidget->get_current_obj());
}

void WidgetsCtr::returnPreWidget() {
    if (g_currentWidget == nullptr) {
        return;
    }
    const EnumWidget shown = BasicWidget::get_lase_widget();
    if (!BasicWidget::pop_widget()) {
        return;
    }
    if (showWidget(BasicWidget::get_lase_widget(), false)) {
        BasicWidget::pop_widget();
    } else {
        BasicWidget::pushWidget(shown);  // the previous screen cannot be built: stay where we are
    }
}

void WidgetsCtr::refreshWidget() {
    if (showWidget(BasicWidget::get_lase_widget(), true)) {
        BasicWidget::pop_widget();
    }
}

void lv_KL_widgets() {
    init_Cencrypt();
    init_WidgeSwitchFunNodeList();
    // Without a display (no draw buffer) there is nothing to build screens on; the threads still start.
    if (lv_disp_get_default() != nullptr) {
        g_widgetsCtr = new WidgetsCtr(nullptr);
    } else {
        qCDebug(lcGui) << "void lv_KL_widgets()" << "no display, no screens";
    }
    startConnectivityThreads();
}
