#include "cloud/getuserinfothread.h"

#include <QDebug>
#include <QSettings>

#include <mutex>

#include "devroot_qt.h"
#include "cloud/klwshareusersmanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

// Recursive: a receiver connected directly to the report may sign out on the fetch's own thread.
std::recursive_mutex s_signOutLock;
unsigned s_signOuts = 0;  // guarded by s_signOutLock

// Runs action unless a sign-out came after askedAt; whether it ran.
bool unlessSignedOutSince(unsigned askedAt, const std::function<void()> &action) {
    std::lock_guard<std::recursive_mutex> lock(s_signOutLock);
    if (s_signOuts != askedAt) {
        return false;
    }
    action();
    return true;
}

unsigned signOuts() {
    std::lock_guard<std::recursive_mutex> lock(s_signOutLock);
    return s_signOuts;
}

}  // namespace

void signOutUserFetches(const std::function<void()> &change) {
    std::lock_guard<std::recursive_mutex> lock(s_signOutLock);
    ++s_signOuts;
    change();
}

void GetUserInfoThread::markAsked() { m_askedAt = signOuts(); }

void GetUserInfoThread::run() {
    qCDebug(lcCloud) << "[QML::Operation]" << "run";
    const unsigned askedAt = m_askedAt.load();
    KLWShareUsersManager manager;
    manager.setWriteGate([askedAt](const std::function<void()> &write) { return unlessSignedOutSince(askedAt, write); });
    if (readPrintParamater().jwtToken.empty()) {
        const QString token = QSettings(devicePath(KLW_BING_MSG_FILE_PATH), QSettings::IniFormat)
                                  .value("USER/jwtToken")
                                  .toString();
        if (!token.isEmpty()) {
            editPrintParamater([&token](PrintParamater &p) { p.jwtToken = token.toStdString(); });
        }
    }
    qCDebug(lcCloud) << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo start";
    if (signOuts() != askedAt) {
        return;
    }
    const QMap<QString, QVariant> map = manager.parseUserConfigFile();
    // A sign-out during the refresh makes its map stale too.
    if (!unlessSignedOutSince(askedAt, [&] { emit sigUserInfo(map); })) {
        qCDebug(lcCloud) << Q_FUNC_INFO << "signed out during the refresh, nothing reported";
        return;
    }
    qCDebug(lcCloud) << Q_FUNC_INFO << "seed meesage sigKLWUserBingInfo end";
}
