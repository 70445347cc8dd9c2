/*
 * Greets the user in Chinese and English and offers two rows, language and region, that lead to
 * their own selection screens, plus a Next button that works once both are chosen. The constructor
 * prepares the region texts, then the row texts, then the widgets, each step using the one before.
 * The choices live in curFirstLangIndex and curFirstRegionIndex, so they survive while this screen
 * is left and built again. g_itemList holds the row texts and g_itemIndex_map leads from a clicked
 * button back to its row.
 */
#include "klWidgets/firstloginwelcomecuswidget.h"

#include <QDebug>
#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "customcontrols.h"
#include "klWidgets/firstchoice.h"
#include "guiglobals.h"
#include "screenrow.h"
#include "ui_theme.h"
#include "config/usercustominfo.h"
#include "logging.h"

namespace {

const char kRowImage[] = "S:arrowIcon_white.png";
const char kGreetingZh[] = "   欢迎您使用TORVE系列3D打印机，请选择您想要使用的语言。";
const char kGreetingEn[] = "   Welcome to use the TORVE series of 3D printers, please choose the language.";
constexpr int kRowW = 288;
constexpr int kRowH = 28;
constexpr int kRowIcon = 19;
constexpr int kNextW = 160;
constexpr int kNextH = 36;

}  // namespace

// Both flags count only in a customised build: needChangeImage swaps the picture, and a false
// needImage hides it. The image object exists in either case, so callers can align it without a
// test.
void welcomeLogo(lv_obj_t *img, const char *defaultSrc) {
    const char *src = defaultSrc;
    if (g_userCustomInfo.isCustom && g_userCustomInfo.needChangeImage) {
        src = "S:../../../../device/config/customHomePageLogo.png";
    }
    lv_img_set_src(img, src);
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.needImage) {
        lv_obj_add_flag(img, LV_OBJ_FLAG_HIDDEN);
    }
}

SCREEN_ROW(FirstLoginWelcomeCusWidget, EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, "welcome")

FirstLoginWelcomeCusWidget::FirstLoginWelcomeCusWidget(short w, short h, lv_obj_t *parent)
    : BasicWidget(parent, true) {
    set_ui_size(w, h, true);
    m_headerHeight = static_cast<short>(ui_get_header_height(h, g_isHorizontal));
    initListItemData();
    initItemData();
    initBody();
    initHeader();
}

// Sets the sizes and builds nothing; whoever uses it has to run the init steps, with
// initListItemData ahead of initItemData.
FirstLoginWelcomeCusWidget::FirstLoginWelcomeCusWidget(short w, short h, DeferBuild)
    : BasicWidget(nullptr, true) {
    set_ui_size(w, h, true);
    m_headerHeight = static_cast<short>(ui_get_header_height(h, g_isHorizontal));
}

void FirstLoginWelcomeCusWidget::initListItemData() {
    m_regionList = regionList("firstLoginIntlArea", "firstLoginPRC");
}

void FirstLoginWelcomeCusWidget::initItemData() {
    // Clearing the map also drops the button pointers of an earlier build, which must not be
    // matched against new clicks.
    g_itemList.clear();
    g_itemIndex_map.clear();
    QString language = "Language";
    QString area = "Area";
    if (uiConfigAccessible()) {
        // A stored language counts only if one was chosen in this run; otherwise the placeholder
        // stays even if the file holds an index. A stored index out of range resets the choice to
        // -1, which also keeps Next disabled.
        if (curFirstLangIndex >= 0) {
            curFirstLangIndex = checkedLanguageIndex(readUiConfig("currentLangIndex", -1).toInt());
            if (curFirstLangIndex >= 0) {
                language = readUiConfig("currentLang").toString();
            }
        }
        if (curFirstRegionIndex >= 0) {
            curFirstRegionIndex = checkedRegionIndex(readUiConfig("currentArea", -1).toInt());
            if (curFirstRegionIndex >= 0) {
                // Reads the name from m_regionList, so that list must be filled by now. The index
                // is 0 or 1 after the check, matching its two entries.
                area = m_regionList.at(curFirstRegionIndex).toMap().value("name").toString();
            }
        }
    }
    // The order matters: buildRow and btnClickedEventCb take row 0 as the language and the other
    // as the region.
    setItemData(language, kRowImage, kRowImage);
    setItemData(area, kRowImage, kRowImage);
}

void FirstLoginWelcomeCusWidget::setItemData(const QString &name, const QString &checkedImg,
                                             const QString &uncheckedImg) {
    g_itemList.append(
        QVariantMap{{"name", name}, {"checkedImg", checkedImg}, {"uncheckedImg", uncheckedImg}});
}

lv_obj_t *FirstLoginWelcomeCusWidget::buildLogo(lv_obj_t *parent, int width, const char *defaultSrc) {
    lv_obj_t *box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    // The box keeps its 36 px when the logo is hidden, so the other parts of the column stay where
    // they are.
    lv_obj_set_size(box, width, 36);
    lv_obj_t *img = lv_img_create(box);
    welcomeLogo(img, defaultSrc);
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 20);
    return box;
}

lv_obj_t *FirstLoginWelcomeCusWidget::buildRow(lv_obj_t *parent, int index, int width, lv_event_cb_t cb) {
    const QVariantMap row = g_itemList.at(index).toMap();
    const QString text = row.value("name").toString();
    const QByteArray img = row.value("uncheckedImg").toString().toUtf8();
    qCDebug(lcGui) << "paraName:" << text << "img_unchecked:" << img;
    lv_obj_t *btn = lv_btn_create(parent);
    lv_obj_set_size(btn, width, kRowH);
    // A 288 px row passes 288 - 19 = 269 as the width beside the icon.
    lv_obj_t *label = lv_button_custom(btn, width, kRowIcon, width - kRowIcon, text.toUtf8().constData(), 5,
                                       img.constData(), 5);
    lv_obj_set_style_bg_color(btn, lv_color_hex(0x090B0D), 0);
    lv_obj_align(label, LV_ALIGN_LEFT_MID, 10, 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_LEFT, 0);
    // A row without a choice shows its placeholder in listBgColor, which sets it apart from a
    // chosen name in the normal text colour.
    const int choice = index == 0 ? curFirstLangIndex : curFirstRegionIndex;
    lv_obj_set_style_text_color(
        label, choice < 0 ? g_themeColorConfig.listBgColor : g_themeColorConfig.textColor, 0);
    lv_obj_add_event_cb(btn, cb, LV_EVENT_CLICKED, this);
    // btnClickedEventCb finds the row through this entry; a button without one does nothing when
    // clicked.
    g_itemIndex_map[btn] = index;
    return label;
}

void FirstLoginWelcomeCusWidget::initBody() {
    // The margins scale with the height: 480 gives u = 10 and m = 20. A screen 272 wide then has
    // cW = 232, so the rows shrink from 288 to 232, while one 800 wide keeps 288.
    const int u = m_height / 48;
    const int m = 2 * u;
    const int cW = m_width - 2 * m;
    // A fixed row width would leave a narrow portrait screen; the rows keep to the content width there.
    const int rowW = std::min(kRowW, cW);

    lv_obj_t *body = lv_obj_create(m_root);
    lv_obj_add_style(body, &ui_theme_style[UiStyle::FullBody], 0);
    lv_obj_set_style_bg_color(body, g_themeColorConfig.bodyBgColor, 0);
    lv_obj_add_flag(body, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(body, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_flex_flow(body, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(body, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    buildLogo(body, cW, "S:mainPageLogoFirst.png");

    lv_obj_t *textBox = lv_obj_create(body);
    lv_obj_remove_style_all(textBox);
    // As tall as both greetings wrap to, so the rows below never cover their ends.
    lv_obj_set_size(textBox, cW, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(textBox, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(textBox, static_cast<lv_coord_t>(m / 2), 0);
    // Both greetings are fixed texts rather than translations, because no language may have been
    // chosen yet. The Chinese one takes its style from the separate ui_theme_style_msyh set.
    lv_obj_t *zh = lv_label_create(textBox);
    lv_obj_add_style(zh, &ui_theme_style_msyh[UiStyle::Label], 0);
    lv_obj_set_width(zh, cW);
    lv_label_set_long_mode(zh, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(zh, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(zh, kGreetingZh);
    lv_obj_t *en = lv_label_create(textBox);
    lv_obj_add_style(en, &ui_theme_style[UiStyle::Label], 0);
    lv_obj_set_width(en, cW);
    lv_label_set_long_mode(en, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(en, LV_TEXT_ALIGN_LEFT, 0);
    lv_label_set_text(en, kGreetingEn);

    qCDebug(lcGui) << "curFirstLangIndex curFirstRegionIndex===" << curFirstLangIndex << curFirstRegionIndex;
    for (int i = 0; i < g_itemList.size(); ++i) {
        buildRow(body, i, rowW);
    }

    buildNext(body, cW - 2 * m);
}

void FirstLoginWelcomeCusWidget::buildNext(lv_obj_t *parent, int labelWidth) {
    m_btnSure = lv_btn_create(parent);
    lv_obj_set_size(m_btnSure, kNextW, kNextH);
    // The translated text is used only after a language choice; before that the button says
    // "Next".
    const QByteArray next =
        curFirstLangIndex >= 0 ? g_curLangManager.text("firstLoginNext").toUtf8() : "Next";
    m_nextLabel = lv_button_custom(m_btnSure, kNextW, 0, labelWidth, next.constData(), 0, nullptr, 0);
    lv_obj_set_style_text_align(m_nextLabel, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_style_text_color(m_nextLabel, g_themeColorConfig.accentColor, 0);
    // Called after both the button and its label exist, since setNextEnabled changes the two of
    // them.
    setNextEnabled(curFirstLangIndex >= 0 && curFirstRegionIndex >= 0);
    lv_obj_add_event_cb(m_btnSure, sure_btn_event_cb, LV_EVENT_PRESSED, this);
    lv_obj_add_event_cb(m_btnSure, sure_btn_event_cb, LV_EVENT_CLICKED, this);
    lv_obj_add_event_cb(m_btnSure, sure_btn_event_cb, LV_EVENT_RELEASED, this);
}

void FirstLoginWelcomeCusWidget::setNextEnabled(bool enabled) {
    if (enabled) {
        // Without the clickable flag LVGL sends the button no press or click events, so
        // sure_btn_event_cb cannot run from a touch.
        lv_obj_add_flag(m_btnSure, LV_OBJ_FLAG_CLICKABLE);
    } else {
        lv_obj_clear_flag(m_btnSure, LV_OBJ_FLAG_CLICKABLE);
    }
    // 153 of 255 is 60 percent opacity, applied to background and text alike so the whole button
    // looks faded.
    const lv_opa_t opa = enabled ? LV_OPA_COVER : 153;
    lv_obj_set_style_bg_opa(m_btnSure, opa, 0);
    lv_obj_set_style_text_opa(m_nextLabel, opa, 0);
}

// The two rows share this handler, which tells them apart by the button that was hit.
void FirstLoginWelcomeCusWidget::btnClickedEventCb(lv_event_t *e) {
    const auto it = g_itemIndex_map.find(lv_event_get_target(e));
    if (it == g_itemIndex_map.end()) {
        return;
    }
    requestShowScreen(it->second == 0 ? EN_WIDGET_LANGUAGE_SETTING : EN_WIDGET_REGION_SETTING);
}

void FirstLoginWelcomeCusWidget::sure_btn_event_cb(lv_event_t *e) {
    qCDebug(lcGui) << "enter sure_btn_event_cb !";
    lv_obj_t *btn = lv_event_get_target(e);
    // When this test fails the event is dropped whole, so neither the colour nor the screen
    // changes.
    if (!getReleaseCoordExistCom(btn)) {
        return;
    }
    auto *self = static_cast<FirstLoginWelcomeCusWidget *>(lv_event_get_user_data(e));
    lv_obj_t *label = self->m_nextLabel;
    switch (lv_event_get_code(e)) {
        case LV_EVENT_CLICKED:
            // m_nextTarget is read at the click, not when the button is built, so a value set in
            // between still counts.
            requestShowScreen(self->m_nextTarget);
            break;
        case LV_EVENT_PRESSED:
            lv_obj_set_style_text_color(label, g_themeColorConfig.textColor, 0);
            break;
        case LV_EVENT_RELEASED:
            lv_obj_set_style_text_color(label, g_themeColorConfig.accentColor, 0);
            break;
        default:
            break;
    }
}

void FirstLoginWelcomeCusWidget::return_event_cb(lv_event_t *e) {
    returnOnClick(e);
}
