// The cloud owner and shared users of the printer: fetched from the cloud API when online and kept in
// /usr/bin/Tessaron/klwBingMsg.ini for use without internet. Every use makes a temporary manager on the
// calling thread and runs one operation synchronously (each request waits in a local event loop).
//
// Here: the file side whole, the owner and shared-users requests with their pictures. Removing a shared
// user in the cloud and registering the device again after a sign-out come with the cloud link; until then
// they change the file only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>

class QJsonValue;
class QNetworkAccessManager;

#define KLW_BING_MSG_FILE_PATH "/usr/bin/Tessaron/klwBingMsg.ini"

struct RetJsonInfo {
    int code = 0;
    QString msg;
    QString reqId;
};

class KLWShareUsersManager : public QObject {
    Q_OBJECT
public:
    KLWShareUsersManager();
    ~KLWShareUsersManager() override;

    // Refreshes from the cloud when online and saves to the file; else reads the file.
    QMap<QString, QVariant> parseUserConfigFile();
    QMap<QString, QVariant> localUserConfigFile();
    // who 0 signs the owner out (every group), 1 or 2 the shared user; writes enable to their "Eabled".
    void removeOrSigoutSetDisable(int who, bool enable);
    void member2CopyToMember1();
    // A refresh that finds the flag set when its answers are in leaves the file alone (the owner signed out).
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancel = flag; }

    bool getOnwerInfo(QMap<QString, QVariant> &map, RetJsonInfo &info);
    bool getShareInfo(QMap<QString, QVariant> &map, RetJsonInfo &info);
    // POST of body; false on no reply or time-out (reply then empty), true otherwise (empty on an HTTP error).
    bool getShareUsers(const QString &api, QString &reply, int timeoutMs);

    void initUserInfo();
    void userInfoSaveToConfig(const QMap<QString, QVariant> &map);
    void getUserInfoFromConfig(QMap<QString, QVariant> &map);

private:
    // Parses a reply envelope; false on a parse error or without "result". result receives "result".
    static bool parseReply(const QString &text, RetJsonInfo &info, QJsonValue &result, bool &isObject);
    // Downloads a picture into /usr/bin/Tessaron/onlineMode/ and answers its LVGL path.
    QString storePicture(QString address);

    bool cancelled() const { return m_cancel != nullptr && m_cancel->load(); }

    QNetworkAccessManager *m_naManager;
    const std::atomic<bool> *m_cancel = nullptr;
};
