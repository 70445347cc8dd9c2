#include "config/klparsefilemanager.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSettings>
#include <QtMath>

#include <cmath>

#include "devroot_qt.h"
#include "config/jsonfile.h"
#include "config/syncfile.h"
#include "config/logcategories.h"

// Construction order matters: the file mutex, then the board identity, then the store.
std::mutex KLParseFileManager::s_machineFileMutex;
MachineInfo g_machineInfo;
std::mutex g_machineInfoLock;
KLParseFileManager KLParseFileManager::s_parseFileManager;

namespace {

const char kGroupKey[] = "TorveMachine";
const char kAdaptiveGroup[] = "AdaptiveParameters";

bool userFileExists() { return QFile::exists(devicePath(USER_MACHINE_PARA_FILE_PATH)); }

// A value with a fraction as the machine file writes it: always with its decimal point ("2.0", never "2"),
// so a save leaves the text of a value it did not change as it was.
QString decimalText(double v) {
    QString text = QString::number(v, 'g', 15);
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) {
        text += ".0";
    }
    return text;
}

// The settings class writes a float in its tagged binary form; keep the files plain text: a float in its
// shortest form ("45", "2.5"), a double always with its decimal point.
QVariant plainForFile(const QVariant &v) {
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Float: return v.toString();
    case QMetaType::Double: return decimalText(v.toDouble());
    default: return v;
    }
}

// Exposure seconds as the file's whole tenths, truncated toward zero (0.75 s is 7, 2.5 s is 25). The float
// holds the nearest binary number to a decimal one (2.3 s is 2.2999999523), so a millionth of the value is
// allowed first: the decimal the value stands for is cut, not its binary error (2.3 s stays 23).
int exposureTenthsOf(float seconds) {
    const double tenths = static_cast<double>(seconds) * 10.0;
    return static_cast<int>(std::trunc(tenths + tenths * 1e-6));
}

}  // namespace

KLParseFileManager *KLParseFileManager::getInstance() { return &s_parseFileManager; }

QVariant KLParseFileManager::value(const QString &key) const {
    std::shared_lock lock(m_mapLock);
    return m_mapTorveMachine.value(key);
}

void KLParseFileManager::insert(const QString &key, const QVariant &value) {
    std::unique_lock lock(m_mapLock);
    m_mapTorveMachine.insert(key, value);
}

bool KLParseFileManager::containsKey(const QString &key) const {
    std::shared_lock lock(m_mapLock);
    return m_mapTorveMachine.contains(key);
}

void KLParseFileManager::clear() {
    std::unique_lock lock(m_mapLock);
    m_mapTorveMachine.clear();
    m_productGroup.clear();
}

QString KLParseFileManager::productGroup() const {
    std::shared_lock lock(m_mapLock);
    return m_productGroup;
}

void KLParseFileManager::parseFiles(const QString &productGroup) {
    qCDebug(lcConfig) << Q_FUNC_INFO << "product : " << productGroup;
    {
        std::unique_lock lock(m_mapLock);
        m_productGroup = productGroup;
    }
    parseTorveMachineFile(productGroup);
    parseMachineJsonFile();
}

void KLParseFileManager::parseTorveMachineFile(const QString &productGroup) {
    insert(kGroupKey, productGroup);
    loadKeys(productGroup, Q_FUNC_INFO);
}

void KLParseFileManager::parseAdaptiveParameters() { loadKeys(kAdaptiveGroup, Q_FUNC_INFO); }

void KLParseFileManager::loadKeys(const QString &group, const char *caller) {
    std::lock_guard fileLock(s_machineFileMutex);
    // The user file, when present, stands for the whole group, keys at top level.
    const bool user = userFileExists();
    QSettings settings(devicePath(user ? USER_MACHINE_PARA_FILE_PATH : TORVE_MACHINE_FILE_PATH),
                       QSettings::IniFormat);
    settings.sync();
    if (!user) {
        settings.beginGroup(group);
    }
    for (const QString &key : settings.allKeys()) {
        const QVariant v = settings.value(key);
        qCDebug(lcConfigKeys) << caller << "key : " << key << " value : " << v;
        insert(key, v);
    }
}

void KLParseFileManager::parseMachineJsonFile() {
    QJsonParseError error;
    const QJsonDocument doc = readJsonFile(devicePath(MACHINE_JSON_FILE_PATH), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcConfig) << Q_FUNC_INFO << "parseJsonInfo():" << error.errorString();
        return;
    }
    const QJsonObject obj = doc.object();
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    g_machineInfo.name = productGroup();
    qCDebug(lcConfig) << Q_FUNC_INFO << "g_machineInfo.name : " << g_machineInfo.name;

    struct Row {
        const char *key;
        QString MachineInfo::*member;
        const char *label;
    };
    static const Row rows[] = {
        {"version", &MachineInfo::version, "g_machineInfo.version : "},
        {"appid", &MachineInfo::appid, "g_machineInfo.appid : "},
        {"releaseType", &MachineInfo::releaseType, "g_machineInfo.releaseType : "},
        {"stage", &MachineInfo::stage, "g_machineInfo.stage : "},
        {"otasz", &MachineInfo::otaSz, "g_machineInfo.otaSz : "},
        {"ota-url", &MachineInfo::otaUrl, "g_machineInfo.otaUrl : "},
        {"fullPathOtaUrl", &MachineInfo::fullPathOtaUrl, "g_machineInfo.fullPathOtaUrl : "},
        {"klw_home_url", &MachineInfo::klwHomeUrl, "g_machineInfo.klwHomeUrl : "},
        {"klw_abroad_url", &MachineInfo::klwAbroadUrl, "g_machineInfo.klwAbroadUrl : "},
        {"klw_test_url", &MachineInfo::klwTestUrl, "g_machineInfo.klwTestUrl : "},
        {"mqtt_home_url", &MachineInfo::mqttHomeServerUrl, "g_machineInfo.mqttHomeServerUrl : "},
        {"mqtt_abroad_url", &MachineInfo::mqttAbroadServerUrl, "g_machineInfo.mqttAbroadServerUrl : "},
        {"mqtt_test_url", &MachineInfo::mqttTestServerUrl, "g_machineInfo.mqttTestServerUrl : "},
    };
    for (const Row &row : rows) {
        if (obj.contains(row.key)) {
            g_machineInfo.*row.member = obj.value(row.key).toString();
        }
        qCDebug(lcConfig) << Q_FUNC_INFO << row.label << g_machineInfo.*row.member;
    }
}

int KLParseFileManager::getIntValueFromTorveMachine(const QString &key) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toInt() : -1;
}

double KLParseFileManager::getDoubleValueFromTorveMachine(const QString &key) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toDouble() : -1.0;
}

float KLParseFileManager::getFloatValueFromTorveMachine(const QString &key) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toFloat() : -1.0f;
}

bool KLParseFileManager::getBoolValueFromTorveMachine(const QString &key) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : false;
}

QString KLParseFileManager::getStringValueFromTorveMachine(const QString &key) const {
    return value(key).toString();
}

void KLParseFileManager::setValue(const QString &key, const QVariant &v, const char *caller) {
    qCDebug(lcConfigKeys) << caller << "key : " << key << " value : " << v;
    insert(key, v);
}

void KLParseFileManager::setIntValueToTorveMachine(const QString &key, const int &v) { setValue(key, v, Q_FUNC_INFO); }

void KLParseFileManager::setDoubleValueToTorveMachine(const QString &key, const double &v) {
    setValue(key, v, Q_FUNC_INFO);
}

void KLParseFileManager::setFloatValueToTorveMachine(const QString &key, const float &v) {
    setValue(key, v, Q_FUNC_INFO);
}

void KLParseFileManager::setBoolValueToTorveMachine(const QString &key, const bool &v) {
    setValue(key, v, Q_FUNC_INFO);
}

void KLParseFileManager::setStringValueToTorveMachine(const QString &key, const QString &v) {
    setValue(key, v, Q_FUNC_INFO);
}

bool KLParseFileManager::saveValues(const QList<QPair<QString, QVariant>> &values, bool heldOnly) {
    // The map takes the values even when the file cannot: memory holds what was asked for, as a set does.
    for (const auto &kv : values) {
        insert(kv.first, kv.second);
    }
    return writeValues(values, heldOnly);
}

bool KLParseFileManager::writeValues(const QList<QPair<QString, QVariant>> &values, bool heldOnly) {
    const QString group = value(kGroupKey).toString();
    if (group.isEmpty()) {
        return false;
    }
    std::lock_guard fileLock(s_machineFileMutex);
    const bool user = userFileExists();
    const QString path = devicePath(user ? USER_MACHINE_PARA_FILE_PATH : TORVE_MACHINE_FILE_PATH);
    bool ok = false;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.sync();
        if (!user) {
            settings.beginGroup(group);
        }
        for (const auto &kv : values) {
            if (heldOnly && !settings.contains(kv.first)) {
                continue;
            }
            qCDebug(lcConfigKeys) << Q_FUNC_INFO << "key : " << kv.first << " value : " << kv.second;
            settings.setValue(kv.first, plainForFile(kv.second));
        }
        if (!user) {
            settings.endGroup();
        }
        // A save only counts once the bytes are on the disk.
        ok = saveSettings(settings);
    }
    if (!ok) {
        qCWarning(lcConfig) << Q_FUNC_INFO << "saving machine parameters to" << path << "failed";
    }
    return ok;
}

bool KLParseFileManager::saveValueToTorveMachineFile(const QString &key) {
    const QVariant v = value(key);
    if (!v.isValid()) {
        qCWarning(lcConfig) << Q_FUNC_INFO << "no value for key" << key << ", nothing saved";
        return false;
    }
    return saveValues({{key, v}});
}

bool KLParseFileManager::saveValueToTorveMachineFile(const PrintParaData &data) {
    if (value(kGroupKey).toString().isEmpty()) {
        return false;  // before start-up the record's values do not reach the map either
    }
    return saveValues({
        {"InitExposure", data.InitExposure.value},
        {"DelayLight", data.DelayLight.value},
        {"PrintExposure", exposureTenthsOf(data.PrintExposure.value)},
        {"PrintHeight", data.PrintHeight.value},
        {"EleSpeed", data.EleSpeed.value},
        {"BottomExposureNum", data.BottomExposureNum.value},
        {"CushionThickness", data.CushionThickness.value},
        {"CushionDelayLight", data.CushionDelayLight.value},
        {"CushionSpeed", data.CushionSpeed.value},
    });
}

bool KLParseFileManager::saveAllValueToTorveMachineFIle() {
    QList<QPair<QString, QVariant>> values;
    {
        std::shared_lock lock(m_mapLock);
        for (auto it = m_mapTorveMachine.cbegin(); it != m_mapTorveMachine.cend(); ++it) {
            values.append({it.key(), it.value()});
        }
    }
    // A key the file holds and the map lacks keeps the file's value.
    return writeValues(values, true);
}

void KLParseFileManager::resetParseFiles() {
    const QString bak = devicePath(TOVRE_MACHINE_BAK_FILE_PATH);
    qCDebug(lcConfig) << Q_FUNC_INFO << "TOVRE_MACHINE_BAK_FILE_PATH is " << bak;
    {
        QSettings settings(bak, QSettings::IniFormat);
        settings.beginGroup(productGroup());
        for (const QString &key : settings.allKeys()) {
            const QVariant v = settings.value(key);
            qCDebug(lcConfigKeys) << Q_FUNC_INFO << "key : " << key << " value : " << v;
            insert(key, v);
        }
        settings.endGroup();
    }
    saveAllValueToTorveMachineFIle();
}

void KLParseFileManager::resetPrintParameter() {
    const QString bak = devicePath(TOVRE_MACHINE_BAK_FILE_PATH);
    qCDebug(lcConfig) << Q_FUNC_INFO << "TOVRE_MACHINE_BAK_FILE_PATH is " << bak;
    QList<QPair<QString, QVariant>> values;
    {
        QSettings settings(bak, QSettings::IniFormat);
        settings.beginGroup(productGroup());
        // A key the factory copy lacks is left alone rather than turned into 0.
        for (const char *key : {"InitExposure", "BottomExposureNum", "DelayLight", "PrintHeight", "EleSpeed"}) {
            if (settings.contains(key)) {
                values.append({key, settings.value(key).toInt()});
            }
        }
        if (settings.contains("PrintExposure")) {
            values.append({"PrintExposure", settings.value("PrintExposure").toFloat()});
        }
        for (const char *key : {"CushionDelayLight", "CushionSpeed", "CushionThickness"}) {
            if (settings.contains(key)) {
                values.append({key, settings.value(key).toDouble()});
            }
        }
        settings.endGroup();
    }
    // Only the print parameters are saved: the file's other keys keep what was saved, not what the map holds.
    saveValues(values, true);
}

MachineInfo KLParseFileManager::getMachineInfo() const {
    std::lock_guard<std::mutex> lock(g_machineInfoLock);
    return g_machineInfo;
}
