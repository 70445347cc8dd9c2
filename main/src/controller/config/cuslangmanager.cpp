/*
 * Opens one QSettings object per interface language, keyed by display name, and publishes the
 * active one through g_curLangManager, where text() reads it by an atomic pointer. A custom
 * language list can replace the built-in set and take files from the custom configuration folder.
 * A separate English object fills in empty or absent texts. The manager owns these objects, so
 * lookups have to end before it is destroyed.
 */
#include "config/cuslangmanager.h"

#include <QDebug>
#include <QSettings>

#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

CurrentTranslation g_curLangManager;

namespace {

const char kDefaultLanguages[] = "en,zh,de,es,fr,nl,it,jp,kr,pl,pt,ru,tm,ft";

// A path without a file still gives an object, just an empty one, so lookups in it end in the
// English fallback. The caller owns the result.
QSettings *openTranslation(const QString &devicePathOfFile) {
    auto *settings = new QSettings(devicePath(devicePathOfFile), QSettings::IniFormat);
    // Set before the first lookup and never again: readers on other threads use the object as it is.
    settings->setIniCodec("UTF-8");
    return settings;
}

}  // namespace

// The current pointer is loaded once, so a language switch during the call does not change which
// file is asked. An empty value counts as missing: a key left empty in the German file gives the
// English text.
QString CurrentTranslation::text(const QString &key) const {
    QSettings *settings = get();
    QString text = settings ? settings->value(key).toString() : QString();
    if (text.isEmpty()) {
        QSettings *fallback = m_fallback.load(std::memory_order_acquire);
        if (fallback != nullptr && fallback != settings) {
            text = fallback->value(key).toString();
        }
    }
    return text;
}

// The parent is dropped, so no Qt parent deletes this object and its owner has to.
CusLangManager::CusLangManager(QObject *parent) : QObject(nullptr) {
    Q_UNUSED(parent);
    m_Lang = readUiConfig("currentLang").toString();
    qCDebug(lcConfig) << "m_Lang is" << m_Lang;
    m_mapLangName.clear();
    for (const auto &row : languageTable()) {
        m_mapLangName.insert(row.first, row.second);
    }
    // Needs m_mapLangName filled, since setCustomLanguage turns codes into display names through
    // it.
    initLangMap();
    m_fallback = openTranslation(TRANSLATION_DIR "trans_en.ini");
    g_curLangManager.setFallback(m_fallback);
    QSettings *current = m_mapLangFile.value(m_Lang, nullptr);
    qCDebug(lcConfig) << "lang  = " << current;
    if (current == nullptr) {
        // The stored language has no file: fall back to the built-in English one.
        const QString english = QString::fromUtf8("English");
        // take() gives null when the map has no English entry, and deleting null does nothing.
        delete m_mapLangFile.take(english);
        current = openTranslation(TRANSLATION_DIR "trans_en.ini");
        m_mapLangFile.insert(english, current);
    }
    g_curLangManager = current;
    qCDebug(lcConfig) << "g_curLangManager print is " << g_curLangManager.text("print");
    qCDebug(lcConfig) << "g_curLangManager setting is " << g_curLangManager.text("setting");
}

CusLangManager::~CusLangManager() {
    for (QSettings *settings : qAsConst(m_mapLangFile)) {
        // Unpublish before freeing, so that a lookup starting now gets null instead of a dead
        // object.
        if (g_curLangManager.get() == settings) {
            g_curLangManager = nullptr;
        }
        delete settings;
    }
    m_mapLangFile.clear();
    m_mapLangName.clear();
    g_curLangManager.setFallback(nullptr);
    delete m_fallback;
}

void CusLangManager::initLangMap() {
    for (QSettings *settings : qAsConst(m_mapLangFile)) {
        if (g_curLangManager.get() != settings) {  // a reader may still hold the current one
            delete settings;
        }
    }
    m_mapLangFile.clear();
    if (g_userCustomInfo.isCustom && !g_userCustomInfo.languageArray.isEmpty()) {
        qCDebug(lcConfig) << "void CusLangManager::initLangMap()" << " custom language list";
        const QStringList files = customConfigIniFiles();
        for (const QString &code : customLanguageCodes(g_userCustomInfo.languageArray)) {
            // A listed code without its own file in the custom folder still gets the built-in
            // translation.
            if (files.contains("trans_" + code + ".ini", Qt::CaseSensitive)) {
                setCustomLanguage(code, true);
            } else if (!code.isEmpty()) {
                setCustomLanguage(code, false);
            }
        }
        return;
    }
    for (const QString &code : QString(kDefaultLanguages).split(',')) {
        setCustomLanguage(code, false);
    }
}

// A code missing from languageTable() gets an empty display name, so such codes share one map
// entry and the last one stays.
void CusLangManager::setCustomLanguage(const QString &code, bool custom) {
    const QString fileName = "trans_" + code + ".ini";
    const QString name = m_mapLangName.value(code).toString();
    const QString path = (custom ? QStringLiteral(CUSTOM_CONFIG_DIR) : QStringLiteral(TRANSLATION_DIR)) + fileName;
    QSettings *settings = openTranslation(path);
    QSettings *earlier = m_mapLangFile.value(name, nullptr);
    m_mapLangFile.insert(name, settings);
    if (earlier && g_curLangManager.get() != earlier) {
        delete earlier;
    }
}

QString CusLangManager::currentLang() const { return m_Lang; }

// The texts switch before the file is written; the stored name is what the constructor reads at
// the next start.
void CusLangManager::setCurLang(const QString &name) {
    QSettings *settings = m_mapLangFile.value(name, nullptr);
    if (settings == nullptr) {
        qCDebug(lcConfig) << "setCurLang: no translation for" << name << ", language unchanged";
        return;
    }
    m_Lang = name;
    g_curLangManager = settings;
    writeUiConfig([&](QSettings &s) { s.setValue("currentLang", name); });
    qCDebug(lcConfig) << "curLang is " << name.toUtf8();
}

void CusLangManager::reTrans(const QString &name) {
    if (name != currentLang()) {
        setCurLang(name);
    }
}
