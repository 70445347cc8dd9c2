/*
 * Builds the welcome form whose language and region rows open a list on the same screen, and
 * applies what the user picks. The constructor loads the choices into two global lists, then lays
 * out logo, greetings, rows and "Next". A tap on a row goes from rowClickedCb through
 * setLangOrRegionListItem to pickLanguage or pickRegion. A language pick asks for a rebuild of the
 * screen, while a region pick changes its row in place.
 */
#include <QDebug>
#include <QSettings>
#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "klWidgets/firstloginwelcomecuswidget.h"
#include "guiglobals.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

QList<QVariant> g_listDataFirst_lang;
QList<QVariant> g_listDataFirst_region;

namespace {

// A custom series name wins only when customisation is on and the name is not empty; otherwise the
// machine type decides.
QString series() {
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.machineSeries.isEmpty()) {
        return g_userCustomInfo.machineSeries;
    }
    return g_isDunmarraMachine ? QStringLiteral("Brennic") : QStringLiteral("TORVE");
}

// The fixed width makes the text wrap and lets the height follow the lines. LVGL copies the
// string, so the temporary UTF-8 buffer may go after the call.
lv_obj_t *wrappedLabel(lv_obj_t *parent, lv_style_t *style, int width, const QString &text) {
    lv_obj_t *label = lv_label_create(parent);
    lv_obj_add_style(label, style, 0);
    lv_obj_set_width(label, width);
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
    lv_label_set_text(label, text.toUtf8().constData());
    return label;
}

}  // namespace

FirstLoginWelcomeWidget::FirstLoginWelcomeWidget(short w, short h, lv_obj_t *parent)
    : FirstLoginWelcomeCusWidget(w, h, DeferBuild{}) {
    Q_UNUSED(parent);
    m_nextTarget = EN_WIDGET_WIFI_LIST;
    for (const auto &row : languageTable()) {
        m_codeNames.insert(row.first, row.second);
    }
    // The order matters: initBody makes one row for each entry of g_itemList, so the data has to
    // be in place before it.
    initListItemData();
    initItemData();
    initBody();
}

void FirstLoginWelcomeWidget::initListItemData() {
    // The base call comes first because m_regionList is copied right below.
    FirstLoginWelcomeCusWidget::initListItemData();
    g_listDataFirst_lang = offeredLanguages();
    g_listDataFirst_region = m_regionList;
}

void FirstLoginWelcomeWidget::initBody() {
    // The unit is a 48th of the panel's width in portrait, of its height in landscape: 480 gives u
    // = 10 and m = 20, so a portrait body is cW = 440 wide.
    const int u = (g_isHorizontal ? m_height : m_width) / 48;
    const int m = 2 * u;
    const int cW = m_width - 2 * m;

    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::FullBody], 0);
    lv_obj_set_style_bg_color(body, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_flex_flow(body, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    buildLogo(body, cW, g_isDunmarraMachine ? "S:dunmarra_logo_268_69.png" : "S:mainPageLogo268_36.png");
    lv_obj_t *textBox = lv_obj_create(body);
    lv_obj_remove_style_all(textBox);
    lv_obj_set_size(textBox, cW, 64);  // as on screen 1: long greetings run on below, not the rows
    lv_obj_set_flex_flow(textBox, LV_FLEX_FLOW_COLUMN);
    lv_obj_clear_flag(textBox, LV_OBJ_FLAG_CLICKABLE);
    wrappedLabel(textBox, &ui_theme_style_msyh[UiStyle::Label], cW,
                 QString::fromUtf8("  欢迎您使用") + series() +
                     QString::fromUtf8("系列3D打印机，请选择您想要使用的语言和使用区域。"));
    wrappedLabel(
        textBox, &ui_theme_style[UiStyle::Label], cW,
        "  Welcome to use the " + series() + " series of 3D printers, please select the language and area.");

    // The rows and "Next" stack in the body's column on both orientations: a row of all three does not
    // fit a small landscape panel.
    const int rowW = std::min(288, cW);
    // Row 0 is the language and row 1 the region. m_rows has two places, so g_itemList must not
    // hold more entries.
    for (int i = 0; i < g_itemList.size(); ++i) {
        m_rows[i] = buildRow(body, i, rowW, rowClickedCb);
    }
    buildNext(body, rowW);
}

void FirstLoginWelcomeWidget::rowClickedCb(lv_event_t *e) {
    auto *self = static_cast<FirstLoginWelcomeWidget *>(lv_event_get_user_data(e));
    const auto it = g_itemIndex_map.find(lv_event_get_target(e));
    if (it == g_itemIndex_map.end()) {
        return;
    }
    self->setLangOrRegionListItem(nullptr, self->m_width * 3 / 4, self->m_height / 8, it->second == 1);
}

void FirstLoginWelcomeWidget::setLangOrRegionListItem(lv_obj_t *parent, int w, int h, bool region) {
    const QList<QVariant> &entries = region ? g_listDataFirst_region : g_listDataFirst_lang;
    m_choices.open(parent, entries, w, h, region ? curFirstRegionIndex : curFirstLangIndex, region,
                   [this, region](int index) {
                       // A pick is dropped while the configuration is not accessible, so index and
                       // label do not run ahead of what can be stored.
                       if (!uiConfigAccessible()) {
                           return;
                       }
                       if (region) {
                           pickRegion(index);
                       } else {
                           pickLanguage(index);
                       }
                   });
}

void FirstLoginWelcomeWidget::pickLanguage(int index) {
    // Picking the current language again would only cost a needless rebuild.
    if (index == curFirstLangIndex) {
        return;
    }
    qCDebug(lcGui) << "select lang name:" << languageTable().at(index).second;
    curFirstLangIndex = index;
    const QString name = switchLanguage(index, m_width, m_height);
    lv_label_set_text(m_rows[0], name.toUtf8().constData());
    requestRebuild();
}

void FirstLoginWelcomeWidget::pickRegion(int index) {
    const QString name = m_regionList.at(index).toMap().value("name").toString();
    qCDebug(lcGui) << "area name:" << name;
    curFirstRegionIndex = index;
    // The region changes no other text, so its row is updated in place without a rebuild.
    lv_label_set_text(m_rows[1], name.toUtf8().constData());
    lv_obj_set_style_text_color(m_rows[1], g_themeColorConfig.textColor, 0);
    writeUiConfig([index](QSettings &s) { s.setValue("currentArea", index); });
    // Below zero means nothing chosen yet: a region picked before the language leaves "Next" as it
    // is.
    if (curFirstLangIndex >= 0 && curFirstRegionIndex >= 0) {
        setNextEnabled(true);
    }
}
