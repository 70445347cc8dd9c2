// The process-wide store of machine parameters: the keys of one product group in memory, typed getters and
// setters, and the saves that make a change persistent.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <mutex>
#include <shared_mutex>

#include "config/machineinfo.h"
#include "config/printparadata.h"

// Device paths of the parameter files.
#define TORVE_MACHINE_FILE_PATH "/usr/bin/Tessaron/torvemachine.ini"
#define TOVRE_MACHINE_BAK_FILE_PATH "/usr/bin/Tessaron/torvemachine-bak.ini"
#define USER_MACHINE_PARA_FILE_PATH "/device/config/userMachinePara.ini"
#define MACHINE_JSON_FILE_PATH "/etc/machine.json"

class KLParseFileManager {
public:
    static KLParseFileManager *getInstance();

    // Start-up: loads the product group's parameters, then /etc/machine.json.
    void parseFiles(const QString &productGroup);
    void parseTorveMachineFile(const QString &productGroup);
    void parseAdaptiveParameters();
    void parseMachineJsonFile();

    // Absent keys answer -1, -1.0, false or "".
    int getIntValueFromTorveMachine(const QString &key) const;
    double getDoubleValueFromTorveMachine(const QString &key) const;
    float getFloatValueFromTorveMachine(const QString &key) const;
    bool getBoolValueFromTorveMachine(const QString &key) const;
    QString getStringValueFromTorveMachine(const QString &key) const;
    bool containsKey(const QString &key) const;

    // Change the map only; a save makes the change persistent.
    void setIntValueToTorveMachine(const QString &key, const int &value);
    void setDoubleValueToTorveMachine(const QString &key, const double &value);
    void setFloatValueToTorveMachine(const QString &key, const float &value);
    void setBoolValueToTorveMachine(const QString &key, const bool &value);
    void setStringValueToTorveMachine(const QString &key, const QString &value);

    // Writes one key of the map; false when the map lacks it or the file could not be written and synced.
    bool saveValueToTorveMachineFile(const QString &key);
    // Writes the nine user print parameters of the record and puts the same values into the map.
    bool saveValueToTorveMachineFile(const PrintParaData &data);
    // Rewrites from the map every key the target file already holds.
    bool saveAllValueToTorveMachineFIle();

    // Bring back the factory copy's values (all keys, or the nine print parameters) and save.
    void resetParseFiles();
    void resetPrintParameter();

    MachineInfo getMachineInfo() const;
    QString productGroup() const;
    // Empties the map and the group name, as before start-up.
    void clear();

private:
    KLParseFileManager() = default;
    KLParseFileManager(const KLParseFileManager &) = delete;
    KLParseFileManager &operator=(const KLParseFileManager &) = delete;

    QVariant value(const QString &key) const;
    void insert(const QString &key, const QVariant &value);
    void setValue(const QString &key, const QVariant &value, const char *caller);
    // Loads every key of the group (or of the user file, when it exists) into the map under the file mutex.
    void loadKeys(const QString &group, const char *caller);
    // Runs write inside the target file (and group) under the file mutex, then flushes it to the disk.
    template <class Write>
    bool saveFrame(Write write);

    static std::mutex s_machineFileMutex;
    static KLParseFileManager s_parseFileManager;

    // Guards the map and the group name; never held while s_machineFileMutex is being taken.
    mutable std::shared_mutex m_mapLock;
    QMap<QString, QVariant> m_mapTorveMachine;
    QString m_productGroup;
};
