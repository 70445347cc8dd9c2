// The cloud-user fetch: refreshes the owner and shared users on a thread of its own and reports the map with
// sigUserInfo (on that thread), unless the owner signed out meanwhile. The facade relays it as
// KLController::sigKLWUserBingInfo.
#pragma once

#include <QMap>
#include <QThread>
#include <QVariant>

#include <atomic>

// Set by a sign-out, cleared by the next fetch request: a fetch that sees it does not report.
extern std::atomic<bool> quitGetUserInfo;

class GetUserInfoThread : public QThread {
    Q_OBJECT
signals:
    void sigUserInfo(QMap<QString, QVariant> userInfo);

protected:
    void run() override;
};
