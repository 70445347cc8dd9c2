// The print-control facade: the one door through which screens, the cloud link and the LAN bridge select,
// start, pause, stop and query prints. Nearly everything is static; the one global instance `controller`
// carries the signals and slots.
//
// The current job is reached only under the facade's lock, from whichever thread calls; a job that is
// replaced or quit is first stopped and its parse task, print loop and decode tasks are waited for.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <string>

#include "printfiledata.h"
#include "remoteupdate.h"

class AutoFeed;
class KLPrintFileBase;

enum PrintFileStatus {
    PRINT_FILE_STATUS_GENERAL = 0,
    PRINT_FILE_STATUS_PRINTING = 1,
    PRINT_FILE_STATUS_COMPLETE = 2,
    PRINT_FILE_STATUS_FAILED = 3,
    PRINT_FILE_STATUS_ENDED = 4,
    PRINT_FILE_STATUS_PAUSED = 5,
    PRINT_FILE_STATUS_PAUSING = 6,
    PRINT_FILE_STATUS_STOPASK = 7,
};

enum MachinceStatus {
    MACHINE_STATUS_IDLE = 0,
    MACHINE_STATUS_PRINTING = 1,
    MACHINE_STATUS_LEVELING = 2,
    MACHINE_STATUS_TOZERO = 3,
    MACHINE_STATUS_CLEARSCREEN = 4,
    MACHINE_STATUS_UPGRADE = 5,
    MACHINE_STATUS_FILETRANSFER = 6,
    MACHINE_STATUS_LIGHTON = 7,
};

// A file that a remote request wants printed; the screen base picks it up and clears it.
QString remoteFilePath();
void setRemoteFilePath(const QString &path);
// Takes the pending remote request (path and print-file type, set together by sltPrintCloudFile) and clears
// it in one step, so a path is never paired with another request's type; false when none is pending. The
// taker makes the type current (setPrintFileType) when it acts on the request.
bool takeRemotePrintRequest(QString &path, int &type);

class KLController : public QObject {
    Q_OBJECT
public:
    explicit KLController(QObject *parent = nullptr);
    ~KLController() override;

    static void setPrintFileState(PrintFileStatus state);
    static int getPrintFileState();
    static void setMachineBusyState(MachinceStatus state);
    static MachinceStatus getMachineBusyState();

    // Selects a print file and parses it on a pool task. A file that is not a kldlpv4 file makes no job and
    // is refused (false); the machine stays as it was.
    static bool selectPrintFile(const std::string &path, bool paramType);
    static void quitPrint();
    static void startPrint();
    static void pausePrint();
    static void wantStopPrint();
    static void okStopPrint();
    static void cancelStopPrint();

    static bool getFileParseResult();
    static QString getFileName();
    static QString getLayerThickness();
    static int getLayerCount();
    static double getPrintRemainingTime();
    static int getCurrentLayerNum();
    static QString getParseErrorMsg();
    static QString getScallImagePath();
    static bool getPrintFileDataStruct(PrintFileData &out);

    static void setPrintFileName(const QString &name);
    static QString getPrintFileName();
    static void setPrintFileType(int type);
    static int getPrintFileType();
    static bool hasPrintJob();

    // Applies the user parameter file, then the customisation file, where they exist.
    static void parseCustomIni();
    static void initTorveMachineFile(const QString &product);
    static QString getIsHorizontal();

    // Resin feed and pre-heat as the print loop uses them.
    static void setAutoFeed(bool on);
    static void setAutoFeedBack();
    static void setPreHeat(bool on);
    static void setPreHeatValue(int value);
    static QString getPreHeatCurValue();
    // 1 when the resin is at its level.
    static int getLiquidLevelStatus();

    // ---- print parameters (klcontroller_params.cpp) ----
    // ---- end of print parameters ----

    // ---- device control (klcontroller_device.cpp) ----
    // ---- end of device control ----

    // ---- remote requests, updates and cloud users (klcontroller_remote.cpp) ----
    // ---- end of remote requests ----

signals:
    void sigRefreshNetState(bool netConnnet, int signalVar);
    void sigFileDownError();
    void sigFileDownProgress(int v);
    void sigThreadFinished();
    void sigRemotePkgOutTime(bool ot);
    void sigIsRemotePkgNewer(bool isNewer);
    void sigSendRemotePkgInfo(QMap<QString, QVariant> pkgInfo);
    void sigSentOTAUpdateMsg(QString msg);
    void sigBeginOTAUpdate();
    void sigSendPkgDownLoadProcess(float process);
    void sigIotCloudFilePrint(QString filePath);
    void sigPrintStatusChanged(int status);
    void sigKLWUserBingInfo(QMap<QString, QVariant> userBingInfo);

public slots:
    static void sltDownProcess(int current, int total);
    static void printFileError(const QString &errorMsg);
    static void sltRecvRemotePkgInfo(bool isUpdate, MachineLatestBetaInfo info);
    static void sltIotStopPrint();
    static void sltIotPausePrint();
    static void sltIotRebootDevice();
    static void sltIotSetPrintId(const QString &printId);
    static void sltIotSetToken(const QString &token);
    static void sltIotSetBottomExposureLayer(const int &layer);
    static void sltIotSetInitExposure(const int &initExposure);
    static void sltIotSetPrintExposure(const double &exposure);
    static void sltIotSetDelayLight(const int &delayLight);
    static void sltIotSetEleSpeed(const int &eleSpeed);
    static void sltIotSetPrintHeight(const int &printHeight);
    static void sltDownLoadFileFailed(const int &errorCode);
    static void sltChangePrintStatusToEnd();
    static void getUserConfigFileInfo();
    static void localUserConfigFile();
    static void klwRemoveOrSigoutSetDisable(int pGroup);
    static void klwMember2CopyToMember1();
    static void sltPrintCloudFile(QString filePath, int type);
    static void fanTiming();

private:
    static AutoFeed *autoFeed();
    static void connectJob(KLPrintFileBase *job);
    // Takes the current job out (under the lock), stops it and deletes it.
    static void dropJob();
};

extern KLController controller;
