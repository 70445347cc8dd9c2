// The cloud-user fetch: refreshes the owner and shared users on a thread of its own and reports the map with
// sigUserInfo (on that thread), unless the owner signed out meanwhile. The facade relays it as
// KLController::sigKLWUserBingInfo.
#pragma once

#include <QMap>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>

// A sign-out: runs change (the sign-out's own file writes) and makes every fetch asked for before it stale,
// in one step against a fetch's writes and report, so a stale fetch neither saves nor reports, also when a
// later request comes while it still waits for the cloud.
void signOutUserFetches(const std::function<void()> &change);

class GetUserInfoThread : public QThread {
    Q_OBJECT
public:
    // Called before start(): the fetch is asked for now, after every sign-out so far.
    void markAsked();

signals:
    void sigUserInfo(QMap<QString, QVariant> userInfo);

protected:
    void run() override;

private:
    std::atomic<unsigned> m_askedAt{0};
};
