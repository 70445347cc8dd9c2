// Interface languages and their translation files trans_<code>.ini (UTF-8, keys at top level), and the
// current translation that every text lookup goes through.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

class QSettings;

#define TRANSLATION_DIR "/usr/bin/Tessaron/translation/"

// The settings object of the current translation file. It is switched by the GUI and read from any thread:
// the pointer is swapped atomically and the objects it points at are never changed or freed while the
// language manager lives.
class CurrentTranslation {
public:
    QSettings *get() const { return m_current.load(std::memory_order_acquire); }
    QSettings *operator->() const { return get(); }
    operator QSettings *() const { return get(); }
    CurrentTranslation &operator=(QSettings *settings) {
        m_current.store(settings, std::memory_order_release);
        return *this;
    }
    // Text of a key in the current language; a key the current file lacks gives the built-in English text, a
    // key that no file has an empty text.
    QString text(const QString &key) const;
    void setFallback(QSettings *settings) { m_fallback.store(settings, std::memory_order_release); }

private:
    std::atomic<QSettings *> m_current{nullptr};
    std::atomic<QSettings *> m_fallback{nullptr};
};

extern CurrentTranslation g_curLangManager;

class CusLangManager : public QObject {
    Q_OBJECT
public:
    explicit CusLangManager(QObject *parent = nullptr);
    ~CusLangManager() override;

    void initLangMap();
    void setCustomLanguage(const QString &code, bool custom);
    QString currentLang() const;
    // Makes a language of the map current and stores it in the UI settings file; an unknown name changes
    // nothing.
    void setCurLang(const QString &name);
    void reTrans(const QString &name);

    // Display names of the map (for the language screens).
    QStringList languages() const { return m_mapLangFile.keys(); }

private:
    QString m_Lang;
    QMap<QString, QSettings *> m_mapLangFile;
    QMap<QString, QVariant> m_mapLangName;
    QSettings *m_fallback = nullptr;  // the built-in English file, for keys a language's file lacks
};
