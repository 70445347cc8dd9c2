// The cloud-user fetch: refreshes the owner and shared users on a thread of its own and reports the map with
// KLController::sigKLWUserBingInfo, unless the owner signed out meanwhile.
#pragma once

#include <QThread>

#include <atomic>

// Set by a sign-out, cleared by the next fetch request: a fetch that sees it does not report.
extern std::atomic<bool> quitGetUserInfo;

class GetUserInfoThread : public QThread {
    Q_OBJECT
protected:
    void run() override;
};
