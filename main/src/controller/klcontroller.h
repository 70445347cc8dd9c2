// The print-control facade: the one door through which screens, the cloud link and the LAN bridge select,
// start, pause, stop and query prints. Nearly everything is static; the one global instance `controller`
// carries the signals and slots.
//
// The current job is reached only under the facade's lock, from whichever thread calls; a job that is
// replaced or quit is first stopped and its parse task, print loop and decode tasks are waited for. Each entry
// says at its top which thread it expects (config/threadcheck.h): the GUI thread for what makes or drops the job
// and what only screens drive, checked in the test builds; any thread, in a comment, for the rest.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "config/machinestates.h"
#include "display/cleanrunstatus.h"
#include "print/printfiledata.h"
#include "print/printfiletransferstatus.h"
#include "wifi/wifistatusrecord.h"
#include "cloud/firmwareinfo.h"

class AutoFeed;
class KLPrintFileBase;
struct MaintainConfigInfo;

// The facade's names for the shared states (machinestates.h): the same types under the names its callers
// know.
using PrintFileStatus = PrintState;
using MachinceStatus = BusyState;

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

    // The print screen is left, before its job goes (quitPrint): the job's table settles the status to what an
    // idle printer reports, unless its print goes on; without a job it settles at once.
    static void leavePrintScreen();
    static int getPrintFileState();
    // The machine busy state (the machine claim's; it changes only by an owner's claim or release).
    static MachinceStatus getMachineBusyState();

    // Selects a print file and parses it on a pool task; the print claims the machine. A file that is not a
    // kldlpv4 file, or a machine another owner holds, makes no job and is refused (false); the machine stays as
    // it was.
    static bool selectPrintFile(const std::string &path, bool paramType);
    static void quitPrint();
    // The screen's start or resume and pause: true when the job's phase takes the request (else nothing is
    // sent: a pause while the print pauses, a resume after the stop was confirmed).
    static bool startPrint();
    static bool pausePrint();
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
    // Whether the internet is reachable; with recheck true the network check runs first.
    static bool checkIsNetwork(bool recheck);

    // Resin feed and pre-heat as the print loop uses them.
    static void setAutoFeed(bool on);
    static void setAutoFeedBack();
    static void setPreHeat(bool on);
    static void setPreHeatValue(int value);
    static QString getPreHeatCurValue();
    // 1 when the resin is at its level.
    static int getLiquidLevelStatus();

    // ---- print parameters (klcontroller_params.cpp) ----
    // The nine user print parameters of the current job (else of the machine record) into the values of out.
    static void getPrintParamater(struct PrintParaData &out);
    // Clamps the values to the machine's limits (the exposure excepted) and applies them.
    static void setPrintParamater(const class PrintParamater &p);
    // Applies the nine values to the job and the machine record and saves them, as passed.
    static void setPrintParamater_task(const struct PrintParaData &data);
    // The nine values of data into p (the two 16-bit members truncated); limits and the rest of p untouched.
    static void applyParaData(class PrintParamater &p, const struct PrintParaData &data);
    // True when all nine values lie within the stored limits; the first value outside is logged.
    static bool checkPrintParamater(const class PrintParamater &p);
    // The eighteen stored limits (the cushion ones as decimals).
    static QMap<QString, QVariant> getBestValueParamater();
    static void resetPrintParamater();
    // Makes the current job use the print file's own parameters.
    static void selectFileParaData();
    static void recalculatePrintRemainingTime();
    // ---- end of print parameters ----

    // ---- device control (klcontroller_device.cpp) ----
    // Platform homing and levelling outside a print, each on its own thread; the mover lives from
    // initDeviceControll to unInitDeviceControll, which first stops and waits for a move that still runs.
    static void initDeviceControll();
    static void unInitDeviceControll();
    static void startToZero();
    static void stopToZero();
    static void startLeveling();
    static void stopLeveling();

    // The UV light and its level; without a light object (not a qspi machine) they do nothing.
    static void initLightIntensity();
    static void unInitLightIntensity();
    // The light test: the light claims the machine (MachineBusy while another owner holds it, NotLit without a
    // light object); closeLight switches off only a light it switched on, and always arms the fan run-on.
    static PanelLightStart openLight();
    static void closeLight();
    static void calibrationOver();
    static void setLightValue(int level);
    static void setCurrentValue(int current);
    static int getCurrentValue(int level);
    static void setCurrentValueByLightValue(int current, int level);
    static int getInitCurrentValue();
    static int getLightValue();
    static bool getIslightIntensity();
    static QMap<QString, QVariant> getLightIntensityBestValue();

    // The exposure panel shown completely clear with the light on. Only a frame-buffer machine has it;
    // elsewhere the start is logged and refused.
    static void initClearScreenData();
    // Lights the whole panel for the vat cleaning as the owner ClearScreen of the machine: MachineBusy while
    // another owner holds it, NotLit when this machine's panel could not be lit.
    static PanelLightStart startClearScreen();
    static void stopClearScreen();

    // Fans: timed true starts the carbon-bag fan's run-on time, false switches it on.
    static void startCarbonBagFan(bool timed);
    static void closeCarbonBagFan();
    static void threadTimingCarbonFan(int);
    static void coolingFanStartAndClose(bool on);

    static void initAutoFeed();
    static void uInitAutoFeed();
    static bool getPreHeatSwitch();
    static int getPreHeatValue();
    static void setMenuFeed(bool on);
    static void setReturnMaterial(bool on);

    static void getMaintainConfigPara(MaintainConfigInfo &info);
    static void saveMaintainSetData(MaintainConfigInfo info);
    static void saveCustomMaintainSetData(MaintainConfigInfo info);
    static bool getMaintainSetDataState(int left, int interval);
    // Counts printed time into the maintenance hours, whole hours at a time.
    static void setMaintainTimeLeft(double milliseconds);

    static void resetDevice();
    // One exchange with the auto-levelling sensor board; type 0 closes its port.
    static int getAutoLevelData(unsigned char type, QString cmd, float *out);
    // The levelling board's command of the levelling screen's step (1 to 5); empty for another.
    static QString autoLevelCommand(unsigned char step);
    // ---- end of device control ----

    // ---- remote requests, updates and cloud users (klcontroller_remote.cpp) ----
    // Creates the cloud-link watchdog once and starts it when it is not running.
    static void startIotMonitorThread();
    // Asks the cloud for the newest firmware on the one update worker thread; the answer comes as signals.
    static void getRemotePkgInfo();
    static void startDownAndUpdateOTA();
    static void closeDwonload();
    static void dInitRemoteUpdate();
    // Downloads a model file into /mnt/UDISK/ under the bare name given (sigFileDownError when none is left).
    static void downModelFile(QString url, QString name);
    // True while a model download's thread still runs (a second download is refused meanwhile).
    static bool isModelDownloadRunning();
    static void setDownProgress(qint64 received, qint64 total);
    // ---- end of remote requests ----

    // ---- services the screens ask (klcontroller_services.cpp) ----
    // The timed clean exposure: lit for durationMs, ended at the deadline or by stopCleanRun whatever screen
    // is shown; anything but Lit starts no run (MachineBusy: another owner holds the machine). tag is the
    // starter's own number, read back in the status. A screen that draws the count-down calls cleanRunDrawn on
    // each refresh and ends the run itself.
    static PanelLightStart startCleanRun(int64_t durationMs, int tag);
    static void stopCleanRun();
    static CleanRunStatus cleanRun();
    static void cleanRunDrawn();
    // The clean run's clock (milliseconds since the epoch); tests put their own in (empty: the real one).
    static int64_t cleanRunNowMs();
    static void setCleanRunClockForTests(std::function<int64_t()> clock);
    static void resetCleanRunForTests();

    // The manual resin-pump run: direction 1 feeds, 2 feeds back; limitMinutes > 0 ends it by itself that
    // long after this start. stop switches the pump off whatever runs. State: 0 idle, else the direction.
    static void startManualFeed(int direction, int limitMinutes);
    static void stopManualFeed();
    static int manualFeedState();
    // f runs on context's thread whenever the time limit ended a run.
    static void onManualFeedTimeout(QObject *context, std::function<void()> f);
    // The feed settings into the machine record and the parameter store.
    static void saveAutoFeedSwitch(bool on);
    static void saveFeedDelays(uint32_t feedMinutes, uint32_t backMinutes);

    // One print file onto local storage: a download from url into localPath, or an import from the USB
    // stick. Each runs on its own thread; the screen takes the results from its poll. An end cancels the
    // transfer and waits up to waitMs for its thread (a later end cleans up by itself).
    static void startPrintFileDownload(const QString &url, const QString &localPath);
    static void cancelPrintFileDownload();
    // 0 idle, 1 downloading, 2 failed, 3 finished.
    static int printFileDownloadState();
    static PrintFileDownloadEvent takePrintFileDownloadEvent();
    static void endPrintFileDownload(int waitMs);
    static void startUsbImport(const QString &usbPath);
    static UsbImportStatus usbImportStatus();
    // The import's report is taken away (a running import stops).
    static void forgetUsbImport();
    static void endUsbImport(int waitMs);

    // The Wi-Fi state for the title bar; the title bar reports a reachable internet as connected.
    static WifiStatusRecord wifiStatus();
    static void wifiConnectedByInternet();

    // The cooling fan's run-on after a print, the light or the clean run: switched off once its ten minutes
    // have passed. The home screen calls it from its timer.
    static void checkCoolingFanRunOn();

    // The motion board's serial port: opened at baud (false when the port cannot be opened); the machine's model
    // announced to the board ("MODELS:" and the model, reply not used).
    static bool openMotionSerial(const std::string &devicePath, int baud);
    static void announceModel(const QString &model);

    // The preview picture of a print file (its path; empty when it has none).
    static QString previewFromFile(const QString &name, const QString &type);

    // The access-code store (LAN token and camera switch): made once, then read and written here.
    static void initAccessCodeStore();
    static QString accessCode();
    static void saveAccessCode(const QString &code);
    static bool cameraSwitch();
    // False when the switch could not be stored; true also when there is no store to refuse it.
    static bool setCameraSwitch(bool on);
    // ---- end of services ----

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
    // The links' stop and pause button (a paused print resumes): true when the job's phase takes the
    // request, false (nothing sent) without a job or in a phase that refuses it. Any thread.
    static bool sltIotStopPrint();
    static bool sltIotPausePrint();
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
    // True while a cloud-user fetch still runs (tests wait for it before their device root goes).
    static bool isGetUserInfoRunning();
    // The stored owner and shared users, without a cloud request.
    static QMap<QString, QVariant> localUserConfigFile();
    static void klwRemoveOrSigoutSetDisable(int pGroup);
    // Waits up to ms for the account page's cloud requests; true when none is left (tests, before the root goes).
    static bool waitForAccountRequests(int ms);
    // Waits for the serial board's feeder and heater threads: a command's reply watcher and a temperature read
    // under way (tests, before the process ends: those threads log, and Qt's logging goes with the statics).
    static void waitForAutoFeed();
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
