/*
 * Shows the two-area update screen in its finished state, with the arc set full by hand. The OK
 * button and the header's return button share one callback that goes back.
 */
#include "klWidgets/noupdatewidget.h"

#include <QDebug>

#include <mutex>

#include "config/cuslangmanager.h"
#include "klWidgets/firstchoice.h"
#include "config/machineinfo.h"
#include "logging.h"
#include "screenrow.h"

SCREEN_ROW(noUpdateWidget, EN_WIDGET_NO_UPDATE, "no_update")

noUpdateWidget::noUpdateWidget(short w, short h, lv_obj_t *parent) : BasicWidget(parent, true) {
    qCDebug(lcGui) << "noUpdateWidget::noUpdateWidget(short int, short int, lv_obj_t*)";
    set_ui_size(w, h, false);
    // initBody() lays out from m_w and m_h, so they are set before it runs.
    m_w = m_width;
    m_h = m_height;
    initBody();
    initHeader();
}

noUpdateWidget::~noUpdateWidget() { qCDebug(lcGui) << "virtual noUpdateWidget::~noUpdateWidget()"; }

void noUpdateWidget::initBody() {
    qCDebug(lcGui) << "void noUpdateWidget::initBody()";
    QString version;
    {
        // The version is copied under the lock, which is released before the widgets are built, so
        // drawing does not hold up other users of g_machineInfo.
        std::lock_guard<std::mutex> lock(g_machineInfoLock);
        version = g_machineInfo.version;
    }
    m_areas = updatescreen::buildTwoAreas(m_root, m_w, m_h, m_headerHeight, "v" + version,
                                          {g_curLangManager.text("latestSetIsLatestVer")},
                                          g_curLangManager.text("latestSetOk"), true, return_event_cb);
    lv_arc_set_value(m_areas.arc, 100);
}

void noUpdateWidget::initHeader() {
    qCDebug(lcGui) << "void noUpdateWidget::initHeader()";
    m_header.init(m_root, return_event_cb, "", "");
}

void noUpdateWidget::return_event_cb(lv_event_t *e) { returnOnClick(e); }
