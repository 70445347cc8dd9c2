// The process-wide store of machine parameters: the keys of one product group in memory, typed getters and
// setters, and the saves that make a change persistent.
#pragma once

#include <QList>
#include <QMap>
#include <QPair>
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

    // The one save of the machine file: puts each value into the map and writes it, as plain text, to the file
    // the store reads (the user file when it exists, else the product's group of the machine file) in one
    // durable replace; every other key of the file keeps its text, whatever the map holds for it. With
    // heldOnly, a key the file does not hold yet stays out of the file. The map takes the values in any case;
    // false before start-up (no product group: no file is written) or when the file could not be written and
    // synced.
    bool saveValues(const QList<QPair<QString, QVariant>> &values, bool heldOnly = false);
    // Saves one key of the map; false when the map lacks it.
    bool saveValueToTorveMachineFile(const QString &key);
    // Saves the nine user print parameters of the record (the exposure as whole tenths); before start-up
    // nothing, the map included.
    bool saveValueToTorveMachineFile(const PrintParaData &data);
    // Saves from the map every key the target file already holds.
    bool saveAllValueToTorveMachineFIle();

    // Bring back the factory copy's values and save: all keys the file holds, or only the nine print
    // parameters (the file's other keys stay as they are).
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
    // The one writer of the file: saveValues without the map (every durable write of the store ends here).
    bool writeValues(const QList<QPair<QString, QVariant>> &values, bool heldOnly);

    static std::mutex s_machineFileMutex;
    static KLParseFileManager s_parseFileManager;

    // Guards the map and the group name; never held while s_machineFileMutex is being taken.
    mutable std::shared_mutex m_mapLock;
    QMap<QString, QVariant> m_mapTorveMachine;
    QString m_productGroup;
};
