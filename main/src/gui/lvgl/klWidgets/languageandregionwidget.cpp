/*
 * Shows the current language and region as two rows and opens the setting screen of the row
 * tapped. A second path, openDropDown, offers the choices in a list and ends in list_Item_changed:
 * a language is applied at once and the screen rebuilt, while a region waits for a message box
 * whose confirmation stores it and reboots. Row order ties the steps together: initItemData puts
 * the language at 0 and the region at 1, and the labels and the click handler rely on it.
 */
#include "klWidgets/languageandregionwidget.h"
#include "klWidgets/settingmenuparts.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "klcontroller_system.h"
#include "devroot_qt.h"
#include "guiglobals.h"
#include "klWidgets/printscreenparts.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "logging.h"

namespace {

const char kRowImage[] = "S:arrowIcon_white.png";
constexpr int kRowInset = 20;  // from the row's edges to the text and to the arrow
constexpr int kTextGap = 6;    // between the end of the text and the arrow
// The cloud identity: a new region binds the printer anew.
const char kCloudIdentity[] = "/usr/bin/Tessaron/config.json";


}  // namespace

SCREEN_ROW(LanguageAndRegionWidget, EN_WIDGET_LANGUAGE_AND_REGION, "language_region")

LanguageAndRegionWidget::LanguageAndRegionWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, false);
    m_currentLang = readUiConfig("currentLang").toString();
    for (const auto &row : languageTable()) {
        m_langCodeMap.insert(row.first, row.second);
    }
    // The lists come first because initItemData takes the region's name from m_regionList, and
    // initBody then makes a row of each entry in g_itemList.
    initListItemData();
    initItemData();
    initBody();
    initHeader();
}

LanguageAndRegionWidget::~LanguageAndRegionWidget() {
    // An open box calls back into this screen: it goes with it.
    if (m_regionBox != nullptr) {
        // Deleting the parent takes the box with it. An answered box has already nulled the
        // pointer, so it is not deleted a second time here.
        lv_obj_del(lv_obj_get_parent(m_regionBox));
    }
}

void LanguageAndRegionWidget::initHeader() {
    m_header.init(m_root, return_event_cb, g_curLangManager.text("langSetlanguageRegionSet").toStdString(),
                  "");
}

void LanguageAndRegionWidget::initListItemData() {
    m_langList = offeredLanguages();
    m_regionList = regionList("langSetIntlArea", "langSetPRC");
}

void LanguageAndRegionWidget::initItemData() {
    // Both are process-wide and may hold another build's entries. The map is keyed by button
    // address, so an old entry could match a new button that happens to get the same address.
    g_itemList.clear();
    g_itemIndex_map.clear();
    m_langIndex = checkedLanguageIndex(readUiConfig("currentLangIndex", -1).toInt());
    m_regionIndex = checkedRegionIndex(readUiConfig("currentArea", -1).toInt());
    // An index below 0 means no valid region is stored; the row then has an empty name, since at()
    // must not be called with it.
    const QString region =
        m_regionIndex >= 0 ? m_regionList.at(m_regionIndex).toMap().value("name").toString() : QString();
    setItemData(readUiConfig("currentLang").toString(), kRowImage, kRowImage);
    setItemData(region, kRowImage, kRowImage);
}

void LanguageAndRegionWidget::setItemData(const QString &name, const QString &checkedImg,
                                          const QString &uncheckedImg) {
    g_itemList.append(
        QVariantMap{{"name", name}, {"checkedImg", checkedImg}, {"uncheckedImg", uncheckedImg}});
}

void LanguageAndRegionWidget::initBody() {
    // Example in landscape, 480 by 272: s is 56, m is 17, rowW is 446, icon is 10 and textW is 446
    // - 10 - 34 = 402. In portrait, 480 wide: s is 100, m is 20, rowW is 440, icon is 18 and textW
    // is 382.
    const int s = (g_isHorizontal ? m_height : m_width) * 10 / 48;
    const int m = g_isHorizontal ? s * 40 / 125 : s * 20 / 100;
    const int rowH = g_isHorizontal ? 44 : m_headerHeight;
    const int rowW = m_width - 2 * m;
    const int icon = s * 18 / 100;
    const int textW = rowW - icon - 2 * m;
    m_unit = s;

    lv_style_t *rowsStyle = ui_layout_style(UiLayoutStyle::LanguageRegionRows);
    lv_style_set_pad_row(rowsStyle, 4);
    lv_style_set_pad_column(rowsStyle, 4);
    lv_style_set_pad_left(rowsStyle, static_cast<lv_coord_t>(m));
    lv_style_set_pad_top(rowsStyle, static_cast<lv_coord_t>(m));
    lv_style_set_radius(rowsStyle, 0);
    lv_style_set_border_width(rowsStyle, 1);

    lv_obj_t *cont = lv_obj_create(m_root);
    lv_obj_add_style(cont, &ui_theme_style[UiStyle::Body], 0);
    lv_obj_add_style(cont, rowsStyle, 0);
    // Floating takes the container out of its parent's layout and scrolling, so the position below
    // the header holds.
    lv_obj_add_flag(cont, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_color(cont, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_align(cont, LV_ALIGN_TOP_LEFT, 0, m_headerHeight);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW_WRAP);

    for (int i = 0; i < g_itemList.size(); ++i) {
        const QVariantMap row = g_itemList.at(i).toMap();
        const QByteArray img = row.value("uncheckedImg").toString().toUtf8();
        lv_obj_t *btn = lv_btn_create(cont);
        lv_obj_set_size(btn, rowW, rowH);
        lv_obj_t *label =
            lv_button_custom(btn, rowW, icon, textW, row.value("name").toString().toUtf8().constData(), 5,
                             img.constData(), kRowInset);
        lv_obj_align(label, LV_ALIGN_LEFT_MID, kRowInset, 0);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
        // Runs after the label is aligned, because it measures from the label's left edge, and
        // before fitCaption, which then works with the final width.
        endTextBeforeArrow(btn, label);
        settingmenu::fitCaption(label, btn);
        // Kept so that a confirmed choice can rewrite its row's text: 0 is the language, 1 the
        // region.
        if (i < 2) {
            m_rowLabels[i] = label;
        }
        lv_obj_add_event_cb(btn, select_clicked_btn_event_cb, LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_PRESSED, nullptr);
        lv_obj_add_event_cb(btn, select_pre_rel_btn_event_cb, LV_EVENT_RELEASED, nullptr);
        // The click handler is given no index; it looks the button up here.
        g_itemIndex_map[btn] = i;
    }
}

// The text ends where the arrow begins, less a gap: measured from where both are drawn, since the row's
// padding and the arrow's drawn size are not in the layout numbers (with them alone a long region name ran
// into the arrow on a 240 wide or high panel).
void LanguageAndRegionWidget::endTextBeforeArrow(lv_obj_t *btn, lv_obj_t *label) {
    // The arrow is expected as the first child of the button's first child. When that nesting is
    // not there, the label keeps the width it was built with.
    lv_obj_t *holder = lv_obj_get_child(btn, 0);
    lv_obj_t *arrow = holder != nullptr ? lv_obj_get_child(holder, 0) : nullptr;
    if (arrow == nullptr || holder == label) {
        return;
    }
    // Coordinates are valid only after a layout pass, and the button was created a moment ago.
    lv_obj_update_layout(btn);
    // With the arrow starting at x 400 and the text at 40, the width becomes 400 - 40 - 6 = 354.
    // The label is only ever narrowed, and a result of 0 or less is ignored.
    const lv_coord_t arrowX = std::min(holder->coords.x1, arrow->coords.x1);
    const lv_coord_t width = static_cast<lv_coord_t>(arrowX - label->coords.x1 - kTextGap);
    if (width > 0 && width < lv_obj_get_width(label)) {
        lv_obj_set_width(label, width);
    }
}

void LanguageAndRegionWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}

void LanguageAndRegionWidget::select_clicked_btn_event_cb(lv_event_t *e) {
    lv_obj_t *btn = lv_event_get_target(e);
    const auto it = g_itemIndex_map.find(btn);
    // A button that is not in the map belongs to no row of this build and is ignored.
    if (it == g_itemIndex_map.end() || !getReleaseCoordExistCom(btn)) {
        return;
    }
    requestShowScreen(it->second == 0 ? EN_WIDGET_LANGUAGE_SETTING : EN_WIDGET_REGION_SETTING);
}

void LanguageAndRegionWidget::select_pre_rel_btn_event_cb(lv_event_t *e) {
    pressedBackground(e);
}

void LanguageAndRegionWidget::openDropDown(bool region) {
    // The list is 4.2 units wide: with a unit of 56 that is 235 pixels.
    setLangOrRegionListItem(nullptr, m_unit * 42 / 10, m_headerHeight, region);
}

void LanguageAndRegionWidget::setLangOrRegionListItem(lv_obj_t *parent, int w, int h, bool region) {
    m_choices.open(parent, region ? m_regionList : m_langList, w, h, region ? m_regionIndex : m_langIndex, region,
                   [this, region](int index) { list_Item_changed(index, region); });
}

void LanguageAndRegionWidget::list_Item_changed(int index, bool region) {
    const QList<QVariant> &entries = region ? m_regionList : m_langList;
    for (const QVariant &entry : entries) {
        qCDebug(lcGui) << "LanguageAndRegionWidget::list_Item_changed: name is "
                 << entry.toMap().value("name").toString();
    }
    if (!region) {
        // The region branch skips the current choice, so picking it again opens no box and causes
        // no reboot.
        applyLanguage(index);
    } else if (index != m_regionIndex) {
        // The new index is taken before the user confirms; the old one is kept so that cancelling
        // can put it back.
        m_regionBefore = m_regionIndex;
        m_regionIndex = index;
        region_msgbox_show();
    }
}

// Applied even when it is the current language: the file, the fonts and the texts are made to agree.
void LanguageAndRegionWidget::applyLanguage(int index) {
    // Rejected before anything changes, so a bad index leaves the language, the row and the screen
    // as they were.
    if (checkedLanguageIndex(index) < 0) {
        return;
    }
    m_langIndex = index;
    m_currentLang = switchLanguage(index, m_width, m_height);
    lv_label_set_text(m_rowLabels[0], m_currentLang.toUtf8().constData());
    requestRebuild();
}

void LanguageAndRegionWidget::region_msgbox_show() {
    m_regionBox =
        printscreen::openBox("langSetPleCfmReSetSwitchRegion", {"langSetCfm", "langSetCancel"},
                             region_msgbox_select_event_cb);
    if (m_regionBox != nullptr) {
        // The callback is static and gets the screen back from this pointer.
        lv_obj_set_user_data(m_regionBox, this);
    }
}

void LanguageAndRegionWidget::region_msgbox_select_event_cb(lv_event_t *e) {
    if (!printscreen::fromButton(e)) {
        return;
    }
    // The current target is the box, which carries the screen pointer; the event's target is the
    // button inside it.
    auto *self = static_cast<LanguageAndRegionWidget *>(lv_obj_get_user_data(lv_event_get_current_target(e)));
    const int id = lv_msgbox_custom_get_btn_id();
    // The box goes after this event: deleting it here would free the button still being dispatched.
    lv_obj_del_async(lv_obj_get_parent(self->m_regionBox));
    // Cleared at once although the box still exists until the deferred deletion, so that the
    // destructor does not delete it as well.
    self->m_regionBox = nullptr;
    // Button 0 is the confirm text, first in the list given to openBox; any other answer restores
    // the index. After a change from 0 to 1, cancelling sets it to 0 again.
    if (id != 0) {
        self->m_regionIndex = self->m_regionBefore;
        return;
    }
    // Only starts the reboot timer. LVGL runs timers after this event has returned, so the region
    // below is written before the reboot is asked for.
    self->changed_region_waiting_reboot();
    const int region = self->m_regionIndex;
    lv_label_set_text(self->m_rowLabels[1],
                      self->m_regionList.at(region).toMap().value("name").toString().toUtf8().constData());
    writeUiConfig([region](QSettings &s) { s.setValue("currentArea", region); });
}

void LanguageAndRegionWidget::changed_region_waiting_reboot() {
    lv_waiting_label_custom(nullptr, g_isHorizontal, g_curLangManager.text("langSetPleWait").toUtf8().constData(),
                            "S:waiting.gif");
    QFile::remove(devicePath(kCloudIdentity));
    // The delay lets LVGL draw the waiting label, which cannot happen before this event returns.
    // The timer carries no pointer to the screen, so it works even if the screen is gone by then.
    lv_timer_t *timer = lv_timer_create(changed_region_timerout_handdle, 500, nullptr);
    // After its single run LVGL deletes the timer itself, so no handle is kept.
    lv_timer_set_repeat_count(timer, 1);
}

void LanguageAndRegionWidget::changed_region_timerout_handdle(lv_timer_t *timer) {
    Q_UNUSED(timer);
    qCDebug(lcGui) << "static void LanguageAndRegionWidget::changed_region_timerout_handdle(lv_timer_t*)";
    systemfront::rebootDetached();
}
