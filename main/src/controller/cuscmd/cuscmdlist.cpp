/*
 * Finds command files in the stick's root and turns one of them into checked CusCmdFileData
 * records. Both parsing entry points copy the named file to one fixed temporary path, open that
 * copy with QSettings and pass each group to getAttrParams. That extracts the command number, lets
 * readCommandKeys fill the members this number uses, and has checkParams test heights and speed.
 * The temporary path is shared, so a later parse replaces the copy of an earlier one. A single
 * group reports its refusal as a negative code, while getCusCmdList turns such a code into an
 * empty list.
 */
#include "cuscmd/cuscmdlist.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <unistd.h>

#include "devroot_qt.h"
#include "config/printparamater.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"

namespace {

QStringList cmdFileFilters() { return {QStringLiteral("*.TORVE"), QStringLiteral("*.DUNMARRA")}; }

// Plain files of the stick's root that are command files, newest first (QDir filters ignore letter case).
QFileInfoList cmdFiles() {
    QDir dir(devicePath(CUS_CMD_STICK_DIR));
    // A missing or empty mount directory gives the same empty list as a stick without command
    // files.
    if (!dir.exists() || dir.isEmpty()) {
        return {};
    }
    return dir.entryInfoList(cmdFileFilters(), QDir::Files, QDir::Time);
}

// All reading is done on a private copy, so a stick pulled halfway leaves a whole file or none. A stale
// copy of an earlier parse is removed first: a failed copy then reads as an empty file.
QString copyToTmp(const QString &fileName) {
    const QString tmp = devicePath(CUS_CMD_TMP_FILE);
    QFile::remove(tmp);
    // The name is joined to the stick's directory by plain concatenation, so a name that is not
    // bare is never copied. The path is returned all the same, and the caller then parses an empty
    // file.
    if (isBareFileName(fileName)) {
        QFile::copy(devicePath(CUS_CMD_STICK_DIR + fileName), tmp);
    } else {
        qCWarning(lcCusCmd) << "command file name refused:" << fileName;
    }
    ::sync();
    return tmp;
}

// Has to run before the first group or value is read, because the codec must be in place when
// QSettings decodes the text.
void openTmp(QSettings &settings, const QString &fileName) {
    settings.setIniCodec("UTF-8");
    qCDebug(lcCusCmd) << "filePath:" << CUS_CMD_STICK_DIR + fileName;
}

// A key that is missing or not a number reads as 0, which replaces the constructor value of the
// member it is assigned to.
int readInt(const QSettings &s, const char *key) { return s.value(QLatin1String(key)).toInt(); }
// Only a non-zero number sets a flag; the word "true" does not convert and gives false.
bool readFlag(const QSettings &s, const char *key) { return readInt(s, key) != 0; }
// The cast wraps a negative number: -1 becomes 65535, which as a speed fails the upper bound of 50
// in checkParams.
uint16_t readU16(const QSettings &s, const char *key) { return static_cast<uint16_t>(readInt(s, key)); }
float readFloat(const QSettings &s, const char *key) { return s.value(QLatin1String(key)).toFloat(); }
QString readText(const QSettings &s, const char *key) { return s.value(QLatin1String(key)).toString(); }

// Keys are looked up in the group the caller has opened. Numbers without a case read nothing and
// are no error here: 2 and 3 need no parameters, and an unknown number is refused later by
// exeCusCmd.
void readCommandKeys(const QSettings &s, CusCmdFileData &d) {
    switch (d.iCmd) {
    case 1:
        d.fDemand_high = readFloat(s, "fDemand_high");
        d.iDemand_speed = readU16(s, "iDemand_speed");
        qCDebug(lcCusCmd) << "DING_Z_MOVE DATA=" << d.fDemand_high << d.iDemand_speed;
        break;
    case 4:
        // The key differs from that of command 1 but fills the same member, so one speed check in
        // checkParams covers both commands.
        d.iDemand_speed = readU16(s, "iMotorSpeed");
        d.fHigh_dowm = readFloat(s, "fHigh_dowm");
        d.fHigh_up = readFloat(s, "fHigh_up");
        qCDebug(lcCusCmd) << "AG_LEAD DATA=" << d.iDemand_speed << d.fHigh_dowm << d.fHigh_up;
        break;
    case 5:
        d.iLedOnTime = readU16(s, "iLedOnTime");
        d.iLedOffTime = readU16(s, "iLedOffTime");
        qCDebug(lcCusCmd) << "AG_SCREEN DATA=" << d.iLedOnTime << d.iLedOffTime;
        break;
    case 6:
        d.bExDevice = readFlag(s, "bExDevice");
        d.bExMachineParas = readFlag(s, "bExMachineParas");
        d.bExMengLight = readFlag(s, "bExMengLight");
        d.bExKlwBing = readFlag(s, "bExKlwBing");
        d.bInMengData = readFlag(s, "bInMengData");
        d.bInMachineParas = readFlag(s, "bInMachineParas");
        d.bInUserConfig = readFlag(s, "bInUserConfig");
        d.bRmUserConfig = readFlag(s, "bRmUserConfig");
        d.bRmMengData = readFlag(s, "bRmMengData");
        d.bRmKlwBing = readFlag(s, "bRmKlwBing");
        qCDebug(lcCusCmd) << "EXPORT_FILES:" << d.bExDevice << d.bExMachineParas << d.bExMengLight << d.bExKlwBing;
        qCDebug(lcCusCmd) << "INPORT_FILES:" << d.bInMengData << d.bInMachineParas << d.bInUserConfig;
        qCDebug(lcCusCmd) << "RM FILES:" << d.bRmUserConfig << d.bRmMengData << d.bRmKlwBing;
        break;
    case 7:
        d.strProduct = readText(s, "strProduct");
        d.strSnum = readText(s, "strSnum");
        d.strDn = readText(s, "strDn");
        d.strMac = readText(s, "strMac");
        qCDebug(lcCusCmd) << "CUS_CMD_IN_DEV_INFO DATA=" << d.strProduct << d.strSnum << d.strDn << d.strMac;
        break;
    default:
        break;
    }
}

// A height the platform can reach: from the levelling position (0) up to LevelHeight. NaN fails too.
bool heightInRange(float h, float levelHeight) { return h >= 0.0f && h <= levelHeight; }

}  // namespace

CusCmdList::CusCmdList(QObject *parent) : QObject(parent) {}

bool CusCmdList::getCmdFile() { return !cmdFiles().isEmpty(); }

QList<QVariant> CusCmdList::getCmdFileList() {
    const QFileInfoList files = cmdFiles();
    qCDebug(lcCusCmd) << "fileInfoList count == " << files.size();
    QList<QVariant> out;
    for (const QFileInfo &f : files) {
        QVariantMap m;
        m.insert(QStringLiteral("name"), f.fileName());
        m.insert(QStringLiteral("path"), CUS_CMD_STICK_DIR + f.fileName());
        out.append(m);
    }
    return out;
}

void CusCmdList::doCusCmd(const char *cmd) { (void)cmd; }

QList<CusCmdFileData> getCusCmdList(QString fileName) {
    QSettings settings(copyToTmp(fileName), QSettings::IniFormat);
    openTmp(settings, fileName);

    QStringList groups;
    settings.beginGroup(QStringLiteral("CUS_CMD_LIST"));
    // Files in the field count the keys and read them as Cmd1..CmdN, whatever the keys are named.
    const int count = settings.childKeys().size();
    // If the group holds Cmd1 and Cmd3, count is 2: Cmd1 is taken, Cmd2 is empty and skipped, and
    // Cmd3 is not looked up.
    for (int i = 1; i <= count; ++i) {
        const QString group = settings.value(QStringLiteral("Cmd%1").arg(i)).toString();
        if (!group.isEmpty()) {
            groups << group;
        }
    }
    settings.endGroup();
    qCDebug(lcCusCmd) << "----cmdList.count():" << groups.size();
    // A file that could not be copied also arrives here without groups. PARAMS then has no "Cmd",
    // getAttrParams gives -1, and the result is the empty list.
    if (groups.isEmpty()) {
        groups << QStringLiteral("PARAMS");
    }

    QList<CusCmdFileData> out;
    for (const QString &group : groups) {
        // A new record for each group keeps the values of one command out of the next.
        CusCmdFileData data;
        settings.beginGroup(group);
        const int result = getAttrParams(settings, data);
        settings.endGroup();
        // Commands parsed before the refused group are dropped too, so a file never runs in part
        // because of a parse error.
        if (result < 0) {
            return {};
        }
        out.append(data);
    }
    return out;
}

int getParams(QString fileName, QString group, CusCmdFileData &data) {
    QSettings settings(copyToTmp(fileName), QSettings::IniFormat);
    openTmp(settings, fileName);
    settings.beginGroup(group);
    const int result = getAttrParams(settings, data);
    settings.endGroup();
    return result;
}

// data is filled as parsing goes on: after -2 it already holds the number, and after -99 the
// command's keys as well. Use it only when the result is 0.
int getAttrParams(const QSettings &settings, CusCmdFileData &data) {
    const QString cmd = settings.value(QStringLiteral("Cmd")).toString().trimmed();
    qCDebug(lcCusCmd) << "strCmd=" << cmd;
    if (cmd.size() <= 3) {
        return -1;
    }
    // The first three characters ("Cmd" in the files written so far) are not looked at.
    data.iCmd = cmd.mid(3).toInt();
    // "Cmd6" leaves "6" and passes; "CmdX" leaves text that converts to 0 and is refused here.
    if (data.iCmd < 1 || data.iCmd > 9999) {
        return -2;
    }
    readCommandKeys(settings, data);
    const int check = checkParams(data);
    if (check < 0) {
        qCWarning(lcCusCmd) << "checkParams refused the command:" << check;
        return -99;
    }
    return 0;
}

int checkParams(const CusCmdFileData &data) {
    // Only what the command reads is checked: the constructor values of the Z members are no limits for a
    // command that never moves the platform.
    if (data.iCmd != 1 && data.iCmd != 4) {
        return 0;
    }
    const float levelHeight = readPrintParamater().LevelHeight;
    // Both ends are allowed: with a LevelHeight of 200, the heights 0 and 200 pass and 200.5 is
    // refused.
    if (data.iCmd == 1 && !heightInRange(data.fDemand_high, levelHeight)) {
        qCWarning(lcCusCmd) << "fDemand_high =" << data.fDemand_high;
        return -1;
    }
    if (data.iDemand_speed == 0 || data.iDemand_speed > 50) {
        qCWarning(lcCusCmd) << "iDemand_speed =" << data.iDemand_speed;
        return -2;
    }
    // Each end of the stroke is checked by itself, not their order, because do_ag_lead sorts the
    // two.
    if (data.iCmd == 4 && !heightInRange(data.fHigh_dowm, levelHeight)) {
        qCWarning(lcCusCmd) << "fHigh_dowm =" << data.fHigh_dowm;
        return -4;
    }
    if (data.iCmd == 4 && !heightInRange(data.fHigh_up, levelHeight)) {
        qCWarning(lcCusCmd) << "fHigh_up =" << data.fHigh_up;
        return -5;
    }
    return 0;
}
