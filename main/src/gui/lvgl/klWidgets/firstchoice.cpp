/*
 * Holds the language and region picked in this run and supplies what the first-start screens
 * share: index checks, the lists on offer, the language switch and common button handlers. The
 * Index values in the lists are the ones the checks accept and switchLanguage takes.
 */
#include "klWidgets/firstchoice.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "devroot_qt.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "logging.h"

int curFirstLangIndex = -1;
int curFirstRegionIndex = -1;

int checkedLanguageIndex(int index) {
    return index >= 0 && index < languageTable().size() ? index : -1;
}

int checkedRegionIndex(int index) {
    return index >= 0 && index < kRegionCount ? index : -1;
}

// Entries follow the order of codes, and a code the table lacks is dropped. Index is the position
// in languageTable(), not in this list: a customer list with only the table's second language
// yields one entry with Index 1.
QList<QVariant> offeredLanguages() {
    const auto &table = languageTable();
    QStringList codes;
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.languageArray.isEmpty()) {
        codes = customLanguageCodes(g_userCustomInfo.languageArray);
    } else {
        for (const auto &row : table) {
            codes << row.first;
        }
    }
    QList<QVariant> list;
    for (const QString &code : codes) {
        for (int i = 0; i < table.size(); ++i) {
            if (table[i].first == code) {
                list.append(QVariantMap{{"name", table[i].second}, {"Index", i}});
                break;
            }
        }
    }
    return list;
}

QList<QVariant> regionList(const char *internationalKey, const char *mainlandKey) {
    return {QVariantMap{{"name", g_curLangManager.text(internationalKey)}, {"Index", 0}},
            QVariantMap{{"name", g_curLangManager.text(mainlandKey)}, {"Index", 1}}};
}

QString switchLanguage(int index, short w, short h) {
    // at() needs a valid index, so a stored one has to pass checkedLanguageIndex first.
    const QString name = languageTable().at(index).second;
    writeUiConfig([&](QSettings &s) {
        s.setValue("currentLangIndex", index);
        s.setValue("currentLang", name);
    });
    ui_theme_style_init(w, h, 1, 2);
    if (g_cusLangManager != nullptr) {
        g_cusLangManager->setCurLang(name);
    }
    return name;
}

bool uiConfigAccessible() {
    QFile file(devicePath(TORVE_UI_CONFIG_FILE_PATH));
    // ReadWrite creates a file that does not exist yet and keeps the content of one that does.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        qCWarning(lcGui) << "config file open fail";
        return false;
    }
    return true;
}

// Any code but PRESSED restores the normal colour, so register it only for the press and the
// events that end it.
void pressedBackground(lv_event_t *e) {
    const bool pressed = lv_event_get_code(e) == LV_EVENT_PRESSED;
    lv_obj_set_style_bg_color(lv_event_get_target(e),
                              pressed ? g_themeColorConfig.btnCheckedBgColor : g_themeColorConfig.btnBgColor,
                              0);
}

void returnOnClick(lv_event_t *e) {
    if (lv_event_get_code(e) == LV_EVENT_CLICKED) {
        requestReturn();
    }
}
