/*
 * Loads the customisation switches from an INI file into one global object and matches its
 * language list against the translation files in the same folder. Each setting is fetched as text
 * and then converted, so a missing key and an empty one end up the same. The folder listing and
 * the code lookup share no state, and the parser combines them last, once the language list has
 * been read.
 */
#include "config/usercustominfo.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

#include "devroot_qt.h"
#include "config/logcategories.h"

// No lock guards it, so parseUserCustom() must finish before another thread reads it.
UserCustomInfo g_userCustomInfo;

namespace {

// Every value is taken as text; a comma list reads as empty.
struct CustomReader {
    QSettings &settings;

    // QSettings splits an unquoted comma value into a list, which toString() turns into empty
    // text; a list such as "en,de" needs its quotes in the file to arrive whole.
    QString text(const char *key) const { return settings.value(QLatin1String(key), QString()).toString(); }
    // Anything but empty, "0" or "false" in any letter case counts as on, so "no" and "off" do
    // too.
    bool flag(const char *key) const {
        const QString v = text(key).toLower();
        return !(v.isEmpty() || v == "0" || v == "false");
    }
    // Text that is not a whole number gives 0, the same as a missing key.
    int number(const char *key) const { return text(key).toInt(); }
};

}  // namespace

QStringList customConfigIniFiles() {
    const QDir dir(devicePath(CUSTOM_CONFIG_DIR));
    if (!dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        qCDebug(lcConfig) << "customConfigIniFiles: no files in" << CUSTOM_CONFIG_DIR;
        return {};
    }
    // Bare file names, not paths, which is the form firstCustomTranslationCode() compares with.
    return dir.entryList({"*.ini"}, QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList customLanguageCodes(const QString &languageArray) {
    // An empty list still yields one empty code, and "en,,de" yields three.
    return languageArray.split(',', Qt::KeepEmptyParts);
}

// The order of the list decides, not that of the files: "en,de" with only trans_de.ini present
// gives "de". Codes are not trimmed, and on false *code stays untouched.
bool firstCustomTranslationCode(const QString &languageArray, const QStringList &iniFiles, QString *code) {
    for (const QString &c : customLanguageCodes(languageArray)) {
        if (iniFiles.contains("trans_" + c + ".ini", Qt::CaseSensitive)) {
            if (code) {
                *code = c;
            }
            return true;
        }
    }
    return false;
}

void parseUserCustom() {
    qCDebug(lcConfig) << "globalFunc::parseUserCustom";
    QSettings settings(devicePath(USER_CUSTOM_FILE_PATH), QSettings::IniFormat);
    const CustomReader r{settings};
    UserCustomInfo &c = g_userCustomInfo;

    // These assignments overwrite the defaults of the class, so without the file needWifi goes
    // from true to false and kldlpAlias from ".kldlp" to empty.
    c.configVersion = r.text("ConfigVersion/version");
    c.motorAging = r.flag("OldStyle/motorAging");
    c.screenAging = r.flag("OldStyle/screenAging");
    c.motorSpeed = r.number("OldStyle/motorSpeed");
    c.openLightTime = r.number("OldStyle/openLightTime");
    c.closeLightTime = r.number("OldStyle/closeLightTime");
    c.isCustom = r.flag("UserCustom/isCustom");
    c.needWifi = r.flag("UserCustom/needWifi");
    c.needQRcode = r.flag("UserCustom/needQRcode");
    c.statusBarWifi = r.flag("UserCustom/statusBarWifi");
    c.statusBarIOT = r.flag("UserCustom/statusBarIOT");
    c.needCamera = r.flag("UserCustom/needCamera");
    c.needWarm = r.flag("UserCustom/needWarm");
    c.needCompanyInfo = r.flag("UserCustom/needCompanyInfo");
    c.customCompanyInfo = r.flag("UserCustom/customCompanyInfo");
    c.email = r.text("UserCustom/email");
    c.website = r.text("UserCustom/website");
    c.Tel = r.text("UserCustom/Tel");
    c.IPAddress = r.flag("UserCustom/IPAddress");
    c.needImage = r.flag("UserCustom/needImage");
    c.needTimelapsePhoto = r.flag("UserCustom/needTimelapsePhoto");
    c.needDeviceProtection = r.flag("UserCustom/needDeviceProtection");
    c.needCorrection = r.flag("UserCustom/needCorrection");
    c.needOnlineModelLibrary = r.flag("UserCustom/needOnlineModelLibrary");
    c.needCustomSkin = r.flag("UserCustom/needCustomSkin");
    c.needChangeImage = r.flag("UserCustom/needChangeImage");
    c.autoFeedShow = r.flag("UserCustom/autoFeedShow");
    c.machineSeries = r.text("UserCustom/machineSeries");
    c.deviceCtrlName = r.text("UserCustom/deviceCtrlName");
    c.needImageScale = r.flag("UserCustom/needImageScale");
    c.showLightSet = r.flag("UserCustom/showLightSet");
    c.showTorveBox = r.flag("UserCustom/showTorveBox");
    c.showAirPurify = r.flag("UserCustom/showAirPurify");
    c.showRemoteUpdate = r.flag("UserCustom/showRemoteUpdate");
    c.feedBackTip = r.flag("UserCustom/feedBackTip");
    c.liquidStatusTip = r.flag("UserCustom/liquidStatusTip");
    c.tempCheckTip = r.flag("UserCustom/tempCheckTip");
    c.kldlpAlias = r.text("UserCustom/kldlpAlias");
    c.kllineAlias = r.text("UserCustom/kllineAlias");
    c.kldlpv4Alias = r.text("UserCustom/kldlpv4Alias");
    c.languageArray = r.text("UserCustom/languageArray");

    // A customised build may ship its own translation files next to this file.
    const QStringList files = customConfigIniFiles();
    // Only whether a match exists matters here, so no code is asked for.
    if (!files.isEmpty() && firstCustomTranslationCode(c.languageArray, files, nullptr)) {
        c.hasCustomTranslation = true;
    }
}
