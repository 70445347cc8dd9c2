// The print job: one per selected print file. It owns the job's copy of the print parameters, its state tree
// (KLPrintStateTree), the record poster and the exposure output the concrete job creates; it parses the file
// on a pool task and runs the print loop: pre-print checks, homing, then layer by layer the move-and-expose
// command, the image hand-over and the position wait, with the next layer decoded meanwhile, and pause,
// resume and stop applied at the loop's checks. File format and motion board are the concrete job's steps.
//
// The job drives the feed, the heater and the printed hours through the machine it is handed (printmachine.h)
// and tells the rest of the program of its runs and reports through printevents.h, knowing no listener.
//
// Every wait of the loop is bounded; a time-out or a failed step ends the print through the print-failed
// state. Deleting a job first stops it and waits for every task it started.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "print/klprintcompanions.h"
#include "print/klprintstatetree.h"
#include "print/printfiledata.h"
#include "print/printmachine.h"
#include "config/printparamater.h"

class KLYuvDataSendBase;

class KLPrintFileBase : public KLPrintStateTree {
    Q_OBJECT
public:
    // Bounds of the loop's waits. The expected duration of a move is its distance over its speed (plus
    // exposure and delay for a layer), multiplied by motionScale; a position wait gives up after that plus
    // positionMarginMs. Tests shrink them together with the simulator's time scale.
    struct Timing {
        int imageWaitMs = 30000;       // decoded image of the next layer
        int imageAckWaitMs = 10000;    // "IMG_END_OK"
        int positionMarginMs = 60000;  // "M114_OK" beyond the expected move time
        double motionScale = 1.0;
        int pollMs = 20;               // the driver's motion waits
        int readyPollMs = 200;         // pre-print and feed-back waits
    };
    static void setTiming(const Timing &timing);
    static Timing timing();

    KLPrintFileBase(const QString &path, const PrintParamater &params, bool paramType, QObject *parent = nullptr);
    ~KLPrintFileBase() override;

    void startPrint();
    void pausePrint();
    void wantStopPrint();
    void okStopPrint();
    void cancelStopPrint();
    void changePrintPaused();
    void changePrintFinished();
    void quitPrint();

    // Runs on a pool task started by the facade.
    bool parsePrintFile(const QString &path);

    void setPrintParamater(const PrintParamater &params);
    PrintParamater getPrintParamater() const;
    void setParamaterType(bool type);
    bool resetPrintParamater();
    PrintFileData getPrintFileData() const;

    void setPrintId(const QString &id);

    // The machine the job drives (feed, heater, printed hours); the installed one until another is given.
    // Given before the job starts.
    void setMachine(PrintMachine &machine);
    PrintMachine &machine() const;

    void recalculatePrintRemainingTime();
    void updatePrintRemainingTime(double usedTime);
    void updatePrintUsedTime();
    void updateCurrentLayer();

    // Runs work on the global thread pool as a task of this job.
    void runTask(std::function<void()> work);
    // Ends the job's work: every wait gives up, the loop ends at its next check, and every task the job
    // started has finished when this returns. Called before the job is deleted.
    void stopAndWait();
    bool isStopping() const { return m_stopping; }

signals:
    void sigPrintPaused();
    void sigPrintFinished();
    void sigMachineStatusChanged(int status);
    void sigErrorMessage(QString message);
    void sigUpdatePrintRemainingTime(double remaining);
    void sigUpdateCurrentLayer(float layer);
    void sigTotalVolume(float volume);
    void sigUpdateUsedVolume(float volume);
    void sigLiquidStatus(bool status);
    void sigFeedBackTimeout(bool status);
    void sigTempCheckStatus(bool status);

protected:
    virtual bool parsePrintFileBySuffix(QString &errorMessage) = 0;
    virtual bool moveToZero(uint16_t distance, uint16_t speed) = 0;
    virtual bool moveToDown(uint16_t distance, uint16_t speed) = 0;
    virtual void parseOnePrintImage() = 0;
    virtual bool sendPrintImage() = 0;
    virtual void setScreenSleepMode(int mode) = 0;
    virtual bool motorRaiseOrDown(bool up) = 0;
    virtual bool motorMove(bool bottom, float distance) = 0;
    virtual bool waitMotorArrivalPosition() = 0;
    virtual bool waitMotorArrivalPositionAndCheck() = 0;
    virtual bool noticeDspImgFinish() = 0;
    virtual bool waitHandlePrintStatus() = 0;
    virtual void doExposure() = 0;
    virtual void doDelayLight() = 0;
    virtual double getCurLayoutPrintTime(int layer) = 0;
    virtual void stopMotor() = 0;
    virtual void motorForceStop() = 0;
    virtual void pauseMotor() = 0;
    virtual void startMotor() = 0;
    virtual void updateUsedVolume() = 0;
    virtual double getPrintTotalTime(int layers) = 0;
    virtual void initAdaptiveParameters() = 0;
    // A print run begins at layer 0: the concrete job resets its per-run state (motion windows).
    virtual void beginPrintRun() {}

    // Hooks of the state tree.
    void startPrintProcess() override;
    void resetAndStartPrintTicker() override;
    void setPrintTickerCounting(bool counting) override;
    void postPrintReport(int result) override;
    void postLocalPrintRecord() override;
    void countPrintedTime() override;
    void announcePrintFinished() override;
    void printStopped() override;

    // The loop and its pieces.
    void runPrintProcess();
    // Where a run is: what its end has to undo depends on it.
    enum class RunStage { Preparing, Homed, Layers };
    struct PrintRun {
        long long startTime = 0;
        uint16_t layerCount = 0;
        PrintParamater params;   // the machine parameters as the run began
        bool special = false;    // the model without pre-print checks
        RunStage stage = RunStage::Preparing;
        const char *endLog = "";   // where the preparation ended, logged when the feed is on
        bool lastStepOk = true;    // the last layer step's own result when the layers ended early
        bool finished = false;     // every layer printed
        bool feedBackCut = false;  // a stop or the job's end cut the feed-back watch short
    };
    PrintRun beginRun();
    bool prepareMachine(PrintRun &run);
    bool printLayers(PrintRun &run);
    bool moveAndExpose(int layer);
    void finishPrint(PrintRun &run);
    bool watchFeedBack(const PrintParamater &g);
    void endRun(const PrintRun &run);
    bool printReady(long long startTime);
    bool resinStirring();
    void parseOnePrintImageInThread();
    void parseClearImageInThread();
    // True when the image is ready; false when it could not be made in time (or the job stops).
    bool waitParsePrintImageComplete();
    bool handleButtonStatus();
    void uploadLayerData();

    // A step whose wait ran out or whose command failed marks the run failed; the loop then ends it
    // through the print-failed state.
    // A step that ends the print as failed; reasonKey names the translated reason the screens show.
    void markStepFailed(const QString &why, const char *reasonKey);
    bool stepFailed() const { return m_stepFailed; }
    // Sleeps up to ms, returning early when the job stops; false when it stops.
    bool pause(int ms);

    QString m_printFilePath;
    PrintParamater m_sPrintParamater;  // guarded by m_mutex
    std::atomic<bool> m_bParseFileSuccess{false};
    std::atomic<bool> m_bClearImageReady{false};
    // The decoder could not produce the layer asked for.
    std::atomic<bool> m_bParseFileFailed{false};
    bool m_bParamaterType = false;
    KLYuvDataSendBase *m_pDataSend = nullptr;
    std::unique_ptr<PostPrinterInfoThread> m_pPostPrinterInfo;
    // Serialises parameter changes with the per-layer counter update.
    mutable std::recursive_mutex m_mutex;

private:
    // Emits one of the requests above; from another thread through postRequest (see the definitions).
    void request(void (KLPrintStateTree::*signal)());
    void postRequest(void (KLPrintStateTree::*signal)());
    struct ReadyWait;
    // Waits for the one of feed and heat that is on; for both, until both are ready or both waits ran out.
    bool waitReadyOne(const ReadyWait &w, long long startTime);
    bool waitReadyBoth(const ReadyWait &w, long long startTime);
    void endRunCleanup();
    void failPrint(bool homed);
    void publishMachineAndState(int machineStatus);

    std::atomic<PrintMachine *> m_machine;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stepFailed{false};
    std::atomic<const char *> m_failReasonKey{nullptr};
    // One print loop at a time (a restart after an early pause waits for the previous run to end).
    std::mutex m_loopLock;
    // The print holds the machine from its start until it is stopped, finished or failed, whatever comes
    // between: a pause before the first layer ends the run but not the print. A stop confirmed while no run
    // moves gives the machine back at once; one confirmed during a run, when that run ends.
    std::mutex m_claimLock;
    bool m_runActive = false;  // guarded by m_claimLock
    bool m_stopped = false;    // guarded by m_claimLock
    // Tasks of this job still running on the pool.
    std::mutex m_taskLock;
    std::condition_variable m_taskDone;
    int m_runningTasks = 0;
    std::condition_variable m_wake;  // wakes sleeping waits when the job stops
    std::mutex m_wakeLock;
};
