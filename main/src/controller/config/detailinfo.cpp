#include "config/detailinfo.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QSettings>

#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/usercustominfo.h"
#include "config/logcategories.h"

QVariantMap DetailInfo::getMessage() {
    QVariantMap map;
    const QString snum = QString::fromLocal8Bit(qgetenv("snum"));
    qCDebug(lcConfig) << "snum : " << snum;

    QString tel;
    QString email;
    QString website;
    {
        QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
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

    map.insert("ipAddr", QString());
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        qCDebug(lcConfig) << "name: " << iface.humanReadableName();
        if (iface.humanReadableName() != "wlan0") {
            continue;
        }
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                qCDebug(lcConfig) << "ipstr: " << entry.ip().toString();
                map.insert("ipAddr", entry.ip().toString());
                break;
            }
        }
        break;
    }
    return map;
}
