// The cloud owner and shared users of the printer: fetched from the cloud API when online and kept in
// /usr/bin/Tessaron/klwBingMsg.ini for use without internet. Every use makes a temporary manager on the
// calling thread and runs one operation synchronously (each request waits in a local event loop).
// The file holds the login token and is kept owner-only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class KLHttpServer;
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
    // who 0 signs the owner out (every group) and registers the device again; 1 or 2 removes that shared
    // user in the cloud. Writes enable to their "Eabled" first, whatever the cloud answers.
    void removeOrSigoutSetDisable(int who, bool enable);
    // The two halves of it: the file's flags (quick, answers the shared user's id, empty for the owner and
    // for a bad group) and the cloud request (waits for the cloud).
    QString markRemovedOrSignedOut(int who, bool enable);
    void sendRemovalOrSignOut(int who, const QString &id);
    // Removes a shared user in the cloud; true only for an object answer whose code is the number 0 and whose
    // message is "ok".
    bool deleteUser(QString id, QString &msg);
    void member2CopyToMember1();
    // A refresh makes its file writes through the gate, which makes the write unless the refresh went stale
    // (the owner signed out since it was asked for) and answers whether it did. Without one it just writes.
    using WriteGate = std::function<bool(const std::function<void()> &write)>;
    void setWriteGate(WriteGate gate) { m_gate = std::move(gate); }

    bool getOnwerInfo(QMap<QString, QVariant> &map, RetJsonInfo &info);
    bool getShareInfo(QMap<QString, QVariant> &map, RetJsonInfo &info);
    // POST of body; false on no reply or time-out (reply then empty), true otherwise (empty on an HTTP error).
    bool getShareUsers(const QString &api, QString &reply, int timeoutMs);

    void initUserInfo();
    void userInfoSaveToConfig(const QMap<QString, QVariant> &map);
    void getUserInfoFromConfig(QMap<QString, QVariant> &map);

private:
    bool post(const QString &api, const QByteArray &body, QString &reply, int timeoutMs);
    void setAllEnabled(bool enable);
    // Parses a reply envelope; false on a parse error or without "result". result receives "result".
    static bool parseReply(const QString &text, RetJsonInfo &info, QJsonValue &result, bool &isObject);
    // Downloads a picture into /usr/bin/Tessaron/onlineMode/ and answers its LVGL path.
    QString storePicture(QString address);

    bool gated(const std::function<void()> &write) const;

    QNetworkAccessManager *m_naManager;
    KLHttpServer *m_httpServer;
    WriteGate m_gate;
};
