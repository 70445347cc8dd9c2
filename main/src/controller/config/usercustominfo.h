// Customisation switches of customised builds, read once at start-up from /device/config/userCustom.ini.
#pragma once

#include <QString>
#include <QStringList>

#define USER_CUSTOM_FILE_PATH "/device/config/userCustom.ini"
#define CUSTOM_CONFIG_DIR "/device/config/"

class UserCustomInfo {
public:
    UserCustomInfo() = default;
    ~UserCustomInfo() = default;

    QString configVersion;
    QString email;
    QString website;
    QString Tel;
    QString machineSeries;
    QString deviceCtrlName;
    QString kldlpAlias = ".kldlp";
    QString kllineAlias = ".klline";
    QString kldlpv4Alias = ".kldlpv4";
    QString languageArray;

    int motorSpeed = 0;
    int openLightTime = 0;
    int closeLightTime = 0;

    bool isCustom = false;
    bool needWifi = true;
    bool motorAging = false;
    bool screenAging = false;
    bool needQRcode = true;
    bool statusBarWifi = true;
    bool statusBarIOT = true;
    bool needCamera = true;
    bool needWarm = true;
    bool needCompanyInfo = true;
    bool IPAddress = true;
    bool customCompanyInfo = false;
    bool needImage = true;
    bool needTimelapsePhoto = true;
    bool needDeviceProtection = true;
    bool needCorrection = true;
    bool needOnlineModelLibrary = true;
    bool needCustomSkin = true;
    bool needChangeImage = false;
    bool needImageScale = false;
    bool showLightSet = true;
    bool autoFeedShow = true;
    bool showTorveBox = true;
    bool showAirPurify = true;
    bool showRemoteUpdate = true;
    bool feedBackTip = false;
    bool liquidStatusTip = false;
    bool tempCheckTip = false;
    bool hasCustomTranslation = false;
};

// Filled once at start-up, read-only afterwards.
extern UserCustomInfo g_userCustomInfo;

// Reads /device/config/userCustom.ini into g_userCustomInfo; a key the file lacks turns its switch off,
// its number to 0 and its text to empty.
void parseUserCustom();

// Names of the plain "*.ini" files in /device/config/ (empty, with a log line, when the folder is missing or
// empty).
QStringList customConfigIniFiles();
// The codes of a comma-separated language list, empty parts kept.
QStringList customLanguageCodes(const QString &languageArray);
// Finds the first code of the list whose "trans_<code>.ini" is among the files; false when none is.
bool firstCustomTranslationCode(const QString &languageArray, const QStringList &iniFiles, QString *code);
