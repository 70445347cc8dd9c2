/*
 * Gathers the texts of the device-information screen anew at each getMessage call: the serial
 * number from the environment, contacts from the UI settings file, the name from the user machine
 * file or the parameter store, and the address from the Wi-Fi layer. Custom company data takes
 * precedence where it is enabled.
 */
#include "config/detailinfo.h"

#include <QDebug>
#include <QSettings>

#include <arpa/inet.h>

#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"
#include "wifimg.h"

namespace {
const char *const kWifiInterface = "wlan0";
}  // namespace

QVariantMap DetailInfo::getMessage() {
    QVariantMap map;
    const QString snum = QString::fromLocal8Bit(qgetenv("snum"));
    qCDebug(lcConfig) << "snum : " << snum;

    QString tel;
    QString email;
    QString website;
    {
        QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
        // Language index 0, or a missing key, selects the _en contacts; other values, including
        // the -1 that cusSetValue seeds, select the plain ones. CusSetting chooses by currentArea
        // instead.
        const QString suffix = ui.value("currentLangIndex").toInt() != 0 ? QString() : QStringLiteral("_en");
        tel = ui.value("klqmTelephone" + suffix).toString();
        email = ui.value("klqmEMail" + suffix).toString();
        website = ui.value("klqmWebsite" + suffix).toString();
    }

    QString externalName;
    {
        QSettings user(devicePath(USER_MACHINE_PARA_FILE_PATH), QSettings::IniFormat);
        externalName = user.value("ExternalName").toString();
    }
    // The user file's name counts just for a customised machine and when not empty; otherwise the
    // store's name is shown.
    if (g_userCustomInfo.isCustom && !externalName.isEmpty()) {
        map.insert("machineName", externalName);
    } else {
        map.insert("machineName", QString::fromStdString(readPrintParamater().ExternalName));
    }
    map.insert("strSNUM", snum);
    map.insert("strVersion", "v" + g_machineInfo.version);

    if (g_userCustomInfo.isCustom && g_userCustomInfo.customCompanyInfo) {
        map.insert("strTel", g_userCustomInfo.Tel);
        map.insert("strEmail", g_userCustomInfo.email);
        map.insert("strWebsite", g_userCustomInfo.website);
    } else {
        map.insert("strTel", tel);
        map.insert("strEmail", email);
        map.insert("strWebsite", website);
    }

    // The station's interface as the Wi-Fi layer has it: an address only while joined.
    map.insert("ipAddr", QString());
    char ip[INET_ADDRSTRLEN];
    // On a nonzero result the empty ipAddr set above remains, so the key is present either way.
    if (wlan_if_get_ipv4(kWifiInterface, ip, sizeof ip) == 0) {
        qCDebug(lcConfig) << "ipstr: " << ip;
        map.insert("ipAddr", QString::fromLatin1(ip));
    }
    return map;
}
