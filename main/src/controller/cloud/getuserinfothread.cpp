#include "cloud/getuserinfothread.h"

#include <QDebug>
#include <QSettings>

#include "devroot_qt.h"
#include "cloud/klwshareusersmanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

std::atomic<bool> quitGetUserInfo{false};

void GetUserInfoThread::run() {
    qCDebug(lcCloud) << "[QML::Operation]" << "run";
    KLWShareUsersManager manager;
    manager.setCancelFlag(&quitGetUserInfo);
    if (readPrintParamater().jwtToken.empty()) {
        const QString token = QSettings(devicePath(KLW_BING_MSG_FILE_PATH), QSettings::IniFormat)
                                  .value("USER/jwtToken")
                                  .toString();
        if (!token.isEmpty()) {
            editPrintParamater([&token](PrintParamater &p) { p.jwtToken = token.toStdString(); });
        }
    }
    qCDebug(lcCloud) << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo start";
    if (quitGetUserInfo) {
        return;
    }
    const QMap<QString, QVariant> map = manager.parseUserConfigFile();
    // A sign-out during the refresh makes its map stale too.
    if (quitGetUserInfo) {
        qCDebug(lcCloud) << Q_FUNC_INFO << "signed out during the refresh, nothing reported";
        return;
    }
    emit sigUserInfo(map);
    qCDebug(lcCloud) << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo end";
}
