// Maintenance counters of the wear parts (release film, air filter, feed system, print screen) in
// /device/maintainCofig.json: hours left, service intervals, and the due reminders.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <mutex>

#include "config/maintaininfo.h"

#define MAINTAIN_CONFIG_FILE_PATH "/device/maintainCofig.json"

class MaintainSet : public QObject {
    Q_OBJECT
public:
    static MaintainSet *getInstance();

    // The start-up check, run by start-up before anything else: create the file with the defaults when it is
    // missing or too short, add the feed-system keys when they are missing, and raise g_maintainStatus when an
    // item is nearly due (the title bar's reminder and the way to the maintenance screens).
    void startUpCheck();

    bool creatMaintainPathFile(const QString &path);
    void addObjectToFile(const QString &key, MaintainConfigInfo info);
    void setMaintainConfigFile(MaintainConfigInfo &info);
    void parseMaintainConfigFile(MaintainConfigInfo &info);
    // Counts printed hours down; 1, 2 or 3 when the release film, air filter or feed system has less than
    // 1 % of its interval left (the last such item), 0 when none, -1 when the file cannot be read or written.
    int setMaintainObjToConfigFile(int hours);
    // Counts a print's time into the maintenance hours, whole hours at a time: the seconds left over wait for
    // the next print. The title bar's reminder (g_maintainStatus) says whether an item is due after a count.
    void addPrintedTime(double milliseconds);
    // Drops the seconds not yet counted (tests begin without any).
    void forgetPrintedTimeForTests();
    // True when less than 10 % of the interval is left.
    bool getMaintainTipsState(int left, int interval);
    void saveDeviceMaintainPagePara(MaintainConfigInfo info);
    void saveUserMaintainPagePara(MaintainConfigInfo info);

private:
    MaintainSet();

    bool readObject(QJsonObject *obj);
    bool writeObject(const QJsonObject &obj);

    QString m_path;
    // Every operation reads and rewrites the whole file; one at a time.
    std::recursive_mutex m_lock;
    int m_printedSeconds = 0;  // guarded by m_lock: print time not yet counted into whole hours
};
