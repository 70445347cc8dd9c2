// Service command files on a USB stick: finding them in the stick's root, and parsing one file into the list
// of commands that the runner (cuscmdrunner.h) executes. A file is an INI file; its group "CUS_CMD_LIST"
// names the command groups to run ("Cmd1".."CmdN" for N keys), else the single group "PARAMS" is the command.
// A rejected group rejects the whole file.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "cuscmd/cuscmdstate.h"

class QSettings;

#define CUS_CMD_STICK_DIR "/mnt/exUDISK/"
#define CUS_CMD_TMP_FILE "/tmp/cusCmdTmp.ini"

// One parsed command. Members a command does not read keep these constructor values.
class CusCmdFileData {
public:
    CusCmdFileData() = default;
    CusCmdFileData(const CusCmdFileData &) = default;
    CusCmdFileData &operator=(const CusCmdFileData &) = default;
    ~CusCmdFileData() = default;

    bool bExDevice = false;
    bool bExMachineParas = false;
    bool bExMengLight = false;
    bool bExKlwBing = false;
    bool bInMengData = false;
    bool bInMachineParas = false;
    bool bInUserConfig = false;
    bool bRmUserConfig = false;
    bool bRmMengData = false;
    bool bRmKlwBing = false;
    uint16_t iDemand_speed = 5;  // Z speed of commands 1 and 4 (the F value of their moves)
    uint16_t iLedOnTime = 2;     // seconds lit per panel ageing cycle
    uint16_t iLedOffTime = 2;    // seconds dark per panel ageing cycle
    float fDemand_high = 30.0f;  // target platform height of command 1
    float fHigh_dowm = 30.0f;    // the two ends of the Z ageing stroke
    float fHigh_up = 50.0f;
    int iCmd = -1;
    QString strProduct;
    QString strSnum;
    QString strDn;
    QString strMac;
};

class CusCmdList : public QObject {
    Q_OBJECT
public:
    explicit CusCmdList(QObject *parent = nullptr);

    // True when the stick's root holds at least one "*.TORVE" or "*.DUNMARRA" file (any letter case).
    static bool getCmdFile();
    // One map per command file, newest first: "name" (file name) and "path" (full device path).
    QList<QVariant> getCmdFileList();
    void doCusCmd(const char *cmd);
};

// Parses the command file of a bare name in the stick's root through the copy /tmp/cusCmdTmp.ini. Empty when
// any group is rejected, the name is not a bare file name, or the file cannot be read.
QList<CusCmdFileData> getCusCmdList(QString fileName);
// Parses one named group of a file (bare name in the stick's root); the result of getAttrParams (a name that
// is not bare reads as an empty file: -1).
int getParams(QString fileName, QString group, CusCmdFileData &data);
// Reads the command of the current group of settings into data: 0, -1 ("Cmd" of 3 characters or fewer),
// -2 (command number outside 1..9999), -99 (checkParams refused it).
int getAttrParams(const QSettings &settings, CusCmdFileData &data);
// Range check of the heights and speed a command reads, against "LevelHeight": 0, -1 (fDemand_high), -2
// (iDemand_speed not 1..50), -4 (fHigh_dowm), -5 (fHigh_up). Heights must lie within 0..LevelHeight.
int checkParams(const CusCmdFileData &data);
