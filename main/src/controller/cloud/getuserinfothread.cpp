#include "getuserinfothread.h"

#include <QDebug>
#include <QSettings>

#include "devroot_qt.h"
#include "klwshareusersmanager.h"
#include "printparamater.h"

std::atomic<bool> quitGetUserInfo{false};

void GetUserInfoThread::run() {
    qDebug() << "[QML::Operation]" << "run";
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
    qDebug() << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo start";
    if (quitGetUserInfo) {
        return;
    }
    const QMap<QString, QVariant> map = manager.parseUserConfigFile();
    // A sign-out during the refresh makes its map stale too.
    if (quitGetUserInfo) {
        qDebug() << Q_FUNC_INFO << "signed out during the refresh, nothing reported";
        return;
    }
    emit sigUserInfo(map);
    qDebug() << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo end";
}
