/*
 * Keeps the UI settings file and the members of CusSetting in step. Writes go through
 * writeUiConfig, which takes a recursive mutex, checks that the file opens, applies a callback and
 * saves. The constructor runs initInfo, which seeds defaults or repairs missing keys, rewrites the
 * company contacts and then loads the members. Later the setters skip unchanged values, update the
 * member and store the key. Code without a CusSetting object, such as CusLangManager, reaches the
 * same file through the free functions.
 */
#include "config/cussetting.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <mutex>

#include "devroot_qt.h"
#include "config/printparamater.h"
#include "config/syncfile.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

namespace {

// For CusSetting the plain fields serve area 1 and the En fields the other areas;
// changedCompanyInfo stores both halves and cusSetChangedValue picks one by key suffix.
struct ContactSet {
    const char *email;
    const char *telephone;
    const char *website;
    const char *emailEn;
    const char *telephoneEn;
    const char *websiteEn;
};

const ContactSet kMakerContacts = {"support@tessaron3d.com", "400-860-3388",     "www.tessaron3d.com",
                                   "support@tessaron3d.com", "+1 (833) 555-0142", "global.tessaron3d.com"};
const ContactSet kPartnerContacts = {"service@dunmarra.com", "400-690-2211",      "www.dunmarra.com",
                                     "service@dunmarra.com", "+1 (844) 555-0177", "global.dunmarra.com"};

QString uiConfigPath() { return devicePath(TORVE_UI_CONFIG_FILE_PATH); }

}  // namespace

// Built once, at the first call. The display names double as stored values of currentLang, as keys
// of the CusLangManager map and as search texts in getCurtLanguageId, so a new spelling no longer
// matches names already saved.
const QList<QPair<QString, QString>> &languageTable() {
    static const QList<QPair<QString, QString>> table = {
        {"en", QString::fromUtf8("English")},     {"zh", QString::fromUtf8("简体中文")},
        {"de", QString::fromUtf8("Deutsch")},     {"es", QString::fromUtf8("Español")},
        {"fr", QString::fromUtf8("Français")},    {"nl", QString::fromUtf8("Nederlands")},
        {"it", QString::fromUtf8("Italiano")},    {"jp", QString::fromUtf8("日本語")},
        {"kr", QString::fromUtf8("한글")},        {"pl", QString::fromUtf8("Polski")},
        {"pt", QString::fromUtf8("Português")},   {"ru", QString::fromUtf8("Pусский язык")},
        {"tm", QString::fromUtf8("Türkçe")},      {"ft", QString::fromUtf8("繁體")},
    };
    return table;
}

// Recursive because the locks nest: initInfo holds it while write() takes it again, and the
// temporary-object overload locks before calling the other one.
std::recursive_mutex &uiConfigMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

bool writeUiConfig(QSettings &settings, const std::function<void(QSettings &)> &write) {
    std::lock_guard<std::recursive_mutex> lock(uiConfigMutex());
    const QString path = uiConfigPath();
    {
        // Opening for ReadWrite also creates a missing file. The inner block closes it again
        // before the settings object saves.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
            qCWarning(lcConfig) << "config file open fail";
            return false;
        }
    }
    write(settings);
    return saveSettings(settings);
}

// Locks before the temporary object is made, so no other writer using this mutex comes between its
// reading and the save.
bool writeUiConfig(const std::function<void(QSettings &)> &write) {
    std::lock_guard<std::recursive_mutex> lock(uiConfigMutex());
    QSettings settings(uiConfigPath(), QSettings::IniFormat);
    return writeUiConfig(settings, write);
}

QVariant readUiConfig(const QString &key, const QVariant &defaultValue) {
    std::lock_guard<std::recursive_mutex> lock(uiConfigMutex());
    QSettings settings(uiConfigPath(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

CusSetting::CusSetting(QObject *parent) : QObject(nullptr) {
    Q_UNUSED(parent);
    m_settings = new QSettings(uiConfigPath(), QSettings::IniFormat);
    qCDebug(lcConfig) << "enter CusSetting::CusSetting";
    for (const auto &row : languageTable()) {
        m_mapLangName.insert(row.first, row.second);
    }
    // Has to come last: initInfo writes through m_settings and may look up a custom code in
    // m_mapLangName.
    initInfo();
}

CusSetting::~CusSetting() {
    delete m_settings;
    m_mapLangName.clear();
}

bool CusSetting::write(const std::function<void(QSettings &)> &writeValues) {
    return writeUiConfig(*m_settings, writeValues);
}

void CusSetting::initInfo() {
    std::lock_guard<std::recursive_mutex> lock(uiConfigMutex());
    // Re-reads the file, so that changes saved through other settings objects count in the choice
    // below.
    m_settings->sync();
    // A missing loginNum reads as 0 too. cusSetValue stores 0 again, so the defaults are written
    // at each start until setLoginNum has stored another number.
    if (m_settings->value("loginNum").toInt() == 0) {
        cusSetValue();
    } else {
        addConfigMsg();
    }
    changedCompanyInfo();

    // Opened just as a check; the values come from m_settings. On failure the members loaded below
    // keep what they had.
    QFile file(uiConfigPath());
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        qCWarning(lcConfig) << "config file open fail";
    } else {
        file.close();
        m_currentLang = m_settings->value("currentLang").toString();
        m_loginNum = m_settings->value("loginNum").toInt();
        m_currentLangIndex = m_settings->value("currentLangIndex").toInt();
        m_currentArea = m_settings->value("currentArea").toInt();
        m_currentClearTime = m_settings->value("currentClearTime").toInt();
        m_currentMaintainPopup = m_settings->value("currentMaintainPopup").toBool();
    }
    // Has to follow the load of m_currentArea, which decides the contact suffix.
    cusSetChangedValue();
}

// A custom language list wins over the machine default: if it yields the code de, startLang
// becomes Deutsch. Otherwise QV58P starts in English and other machines in Simplified Chinese.
void CusSetting::cusSetValue() {
    QString startLang = QString::fromStdString(readPrintParamater().TorveMachine) == "QV58P"
                            ? QString::fromUtf8("English")
                            : QString::fromUtf8("简体中文");
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.languageArray.isEmpty()) {
        qCDebug(lcConfig) << "void CusSetting::cusSetValue()" << " custom language list";
        QString code;
        if (firstCustomTranslationCode(g_userCustomInfo.languageArray, customConfigIniFiles(), &code)) {
            startLang = m_mapLangName.value(code).toString();
        }
    }
    m_currentLangIndex = -1;
    write([&](QSettings &s) {
        s.setValue("currentLang", startLang);
        s.setValue("currentLangIndex", -1);
        cusSetChangedValue();
        s.setValue("currentSkin", 0);
        s.setValue("loginNum", 0);
        s.setValue("currentArea", 1);
        s.setValue("isDunmarraMachine", false);
        s.setValue("currentClearTime", 25);
        s.setValue("currentMaintainPopup", false);
        s.setValue("airPurifyModeIndex", 0);
        s.setValue("airPurifyTime", 10);
        s.setValue("airPurifyManualSta", false);
    });
}

void CusSetting::addConfigMsg() {
    write([](QSettings &s) {
        // A missing, zero or non-numeric time becomes 25; 40 stays 40.
        if (s.value("currentClearTime").toUInt() == 0) {
            s.setValue("currentClearTime", 25);
        }
        if (!s.contains("currentMaintainPopup")) {
            s.setValue("currentMaintainPopup", false);
        }
        // airPurifyModeIndex stands for the group of three: when it is present the other two are
        // left alone.
        if (!s.contains("airPurifyModeIndex")) {
            s.setValue("airPurifyModeIndex", 0);
            s.setValue("airPurifyTime", 10);
            s.setValue("airPurifyManualSta", false);
        }
    });
}

// Runs at each initInfo, so the contacts follow g_isDunmarraMachine and replace what
// setKlqmWebsite, setKlqmEMail or setKlqmTelephone stored before.
void CusSetting::changedCompanyInfo() {
    const ContactSet &c = g_isDunmarraMachine ? kPartnerContacts : kMakerContacts;
    write([&](QSettings &s) {
        s.setValue("klqmEMail", QString::fromUtf8(c.email));
        s.setValue("klqmTelephone", QString::fromUtf8(c.telephone));
        s.setValue("klqmWebsite", QString::fromUtf8(c.website));
        s.setValue("klqmEMail_en", QString::fromUtf8(c.emailEn));
        s.setValue("klqmTelephone_en", QString::fromUtf8(c.telephoneEn));
        s.setValue("klqmWebsite_en", QString::fromUtf8(c.websiteEn));
    });
}

// Area 1 reads klqmWebsite, area 0 reads klqmWebsite_en, and the other two contacts follow the
// same rule.
void CusSetting::cusSetChangedValue() {
    const QString suffix = m_currentArea == 1 ? QString() : QStringLiteral("_en");
    m_klqmWebsite = m_settings->value("klqmWebsite" + suffix).toString();
    m_klqmEMail = m_settings->value("klqmEMail" + suffix).toString();
    m_klqmTelephone = m_settings->value("klqmTelephone" + suffix).toString();
}

void CusSetting::resetConfig() {
    cusSetValue();
    cusSetChangedValue();
}

// The early return spares a save and a disk flush. This stores the name; the texts are switched by
// CusLangManager::setCurLang.
void CusSetting::setCurrentLang(const QString &lang) {
    if (lang == m_currentLang) return;
    m_currentLang = lang;
    write([&](QSettings &s) { s.setValue("currentLang", lang); });
}

void CusSetting::setLoginNum(int loginNum) {
    if (loginNum == m_loginNum) return;
    m_loginNum = loginNum;
    write([&](QSettings &s) { s.setValue("loginNum", loginNum); });
}

void CusSetting::setCurrentLangIndex(int index) {
    if (index == m_currentLangIndex) return;
    m_currentLangIndex = index;
    write([&](QSettings &s) { s.setValue("currentLangIndex", index); });
}

void CusSetting::setKlqmWebsite(const QString &website) {
    if (website == m_klqmWebsite) return;
    m_klqmWebsite = website;
    write([&](QSettings &s) { s.setValue("klqmWebsite", website); });
}

void CusSetting::setKlqmEMail(const QString &email) {
    if (email == m_klqmEMail) return;
    m_klqmEMail = email;
    write([&](QSettings &s) { s.setValue("klqmEMail", email); });
}

void CusSetting::setKlqmTelephone(const QString &telephone) {
    if (telephone == m_klqmTelephone) return;
    m_klqmTelephone = telephone;
    write([&](QSettings &s) { s.setValue("klqmTelephone", telephone); });
}

void CusSetting::setCurrentArea(int area) {
    if (area == m_currentArea) return;
    m_currentArea = area;
    write([&](QSettings &s) { s.setValue("currentArea", area); });
    // Needs the new m_currentArea: going from 1 to 0 reloads the contact members from the _en
    // keys.
    cusSetChangedValue();
}

void CusSetting::setCurrentClearTime(int seconds) {
    if (seconds == m_currentClearTime) return;
    m_currentClearTime = seconds;
    write([&](QSettings &s) { s.setValue("currentClearTime", seconds); });
}

void CusSetting::setCurrentMaintainPopup(bool shown) {
    if (shown == m_currentMaintainPopup) return;
    m_currentMaintainPopup = shown;
    write([&](QSettings &s) { s.setValue("currentMaintainPopup", shown); });
}
