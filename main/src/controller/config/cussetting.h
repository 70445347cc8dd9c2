// The UI settings file /usr/bin/Tessaron/TORVE_UIConfig.ini: first-start seeding, repair at later starts,
// factory defaults, and typed access to its main keys. The language table lives here too.
#pragma once

#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>

class QSettings;

#define TORVE_UI_CONFIG_FILE_PATH "/usr/bin/Tessaron/TORVE_UIConfig.ini"

// The 14 interface languages in list order: two-letter code and display name.
const QList<QPair<QString, QString>> &languageTable();

// Held around every read-modify-write of the UI settings file; the write protocol below takes it too, so any
// thread that writes the file through it is serialised with the others.
std::recursive_mutex &uiConfigMutex();
// The write protocol of the UI settings file: the file must open for reading and writing (else "config file
// open fail" and nothing is written); the values are set, the settings object is synced (which replaces the
// file atomically) and the file is flushed to the disk. False when anything failed.
bool writeUiConfig(QSettings &settings, const std::function<void(QSettings &)> &write);
// The same through a temporary settings object.
bool writeUiConfig(const std::function<void(QSettings &)> &write);
// One value of the UI settings file, read through a temporary settings object.
QVariant readUiConfig(const QString &key, const QVariant &defaultValue = QVariant());

class CusSetting : public QObject {
    Q_OBJECT
public:
    explicit CusSetting(QObject *parent = nullptr);
    ~CusSetting() override;

    void initInfo();
    void cusSetValue();
    void addConfigMsg();
    void changedCompanyInfo();
    void cusSetChangedValue();
    void resetConfig();

    QString getCurrentLang() const { return m_currentLang; }
    int getLoginNum() const { return m_loginNum; }
    int getCurrentLangIndex() const { return m_currentLangIndex; }
    QString getKlqmWebsite() const { return m_klqmWebsite; }
    QString getKlqmEMail() const { return m_klqmEMail; }
    QString getKlqmTelephone() const { return m_klqmTelephone; }
    int getCurrentArea() const { return m_currentArea; }
    int getCurrentClearTime() const { return m_currentClearTime; }
    bool getCurrentMaintainPopup() const { return m_currentMaintainPopup; }

    void setCurrentLang(const QString &lang);
    void setLoginNum(int loginNum);
    void setCurrentLangIndex(int index);
    void setKlqmWebsite(const QString &website);
    void setKlqmEMail(const QString &email);
    void setKlqmTelephone(const QString &telephone);
    void setCurrentArea(int area);
    void setCurrentClearTime(int seconds);
    void setCurrentMaintainPopup(bool shown);

private:
    bool write(const std::function<void(QSettings &)> &write);

    int m_currentLangIndex = -1;
    QString m_currentLang;
    int m_loginNum = 0;
    QString m_klqmWebsite;
    QString m_klqmEMail;
    QString m_klqmTelephone;
    int m_currentArea = 1;
    int m_currentClearTime = 25;
    bool m_currentMaintainPopup = false;
    QSettings *m_settings = nullptr;
    QMap<QString, QVariant> m_mapLangName;
};
