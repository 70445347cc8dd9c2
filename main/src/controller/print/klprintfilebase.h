// The print job: one per selected print file. It owns the print's one parameter record (params()), its life
// (KLPrintStateTree, the table of transitions), the record poster and the exposure output the concrete job
// creates; it parses the file on a pool task and runs the print loop: pre-print checks, homing, the way down,
// then layer by layer the move-and-expose command, the image hand-over and the position wait, with the next
// layer decoded meanwhile, and the rise home after the last layer. File format and motion board are the
// concrete job's steps.
//
// The parameters: the record is the machine's as the job was made; after the file check the file's own values
// are laid over it (when the file may set them), and the users' and the links' changes reach it through the
// facade while the print runs. Every step reads it through params(), at the moment it runs.
//
// The loop learns of pause, resume and stop only from the order its life leaves it (handleOrders, at its
// checks), carries it out and tells the life what it did; it never writes the print status, the machine claim
// or a state report. It drives the feed, the heater and the printed hours through the machine it is handed
// (printmachine.h) and tells the rest of the program of its runs through printevents.h, knowing no listener.
//
// Every wait of the loop is bounded; a time-out or a failed step ends the print through the failed phase.
// Deleting a job first stops it, waits for every task it started and gives the machine back; a platform the
// run did not see at rest keeps the machine held until the board reports it (print/platformrest.h).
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

    // Requests, from any thread: they reach the print's life as events.
    void startPrint();
    void pausePrint();
    void wantStopPrint();
    void okStopPrint();
    void cancelStopPrint();

    // Runs on a pool task started by the facade.
    bool parsePrintFile(const QString &path);

    // The print's parameters, the one record every step reads: a consistent copy.
    PrintParamater params() const;
    // The bottom layers of adaptive printing: the machine's count as the job was made, which a file's own
    // bottom-layer count (that sets the bottom exposure) does not change.
    int adaptiveBottomLayers() const { return m_adaptiveBottomLayers; }
    // Replaces the record (the facade's edits) and estimates the times again.
    void setPrintParamater(const PrintParamater &params);
    PrintParamater getPrintParamater() const { return params(); }
    void setParamaterType(bool type);
    // Lays the file's own values over the record again, unless the machine's are to stay in force; returns
    // whether they are (the parameter type).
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
    // Ends the job's work: every wait gives up, the loop ends at its next check, every task the job started
    // has finished when this returns, and the machine is given back when the print still held it. Called
    // before the job is deleted.
    void stopAndWait();
    bool isStopping() const { return m_stopping; }

signals:
    void sigPrintFinished();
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
    virtual bool noticeDspImgFinish() = 0;
    virtual bool waitHandlePrintStatus() = 0;
    virtual double getCurLayoutPrintTime(int layer) = 0;
    // Stops the motor and waits for the platform; true when the board reported it in position.
    virtual bool stopMotor() = 0;
    virtual void updateUsedVolume() = 0;
    virtual double getPrintTotalTime(int layers) = 0;
    virtual void initAdaptiveParameters() = 0;
    // A print run begins at layer 0: the concrete job resets its per-run state (motion windows).
    virtual void beginPrintRun() {}

    // Work the life's entries start.
    void startPrintProcess() override;
    void resetAndStartPrintTicker() override;
    void setPrintTickerCounting(bool counting) override;
    void postPrintReport(int result) override;
    void postLocalPrintRecord() override;
    void countPrintedTime() override;
    void announcePrintFinished() override;

    // The loop and its pieces.
    void runPrintProcess();
    // Where a run is: what its end has to undo depends on it.
    enum class RunStage { Preparing, Homed, Layers };
    struct PrintRun {
        long long startTime = 0;
        uint16_t layerCount = 0;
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
    bool watchFeedBack();
    void endRun(const PrintRun &run);
    bool printReady(long long startTime);
    bool resinStirring();
    void parseOnePrintImageInThread();
    void parseClearImageInThread();
    // True when the image is ready; false when it could not be made in time (or the job stops).
    bool waitParsePrintImageComplete();
    // The loop's check, between its steps and in its waits: carries out the order its life left (pause here,
    // go on after a pause, stop and go home, halt); false when the run ends here.
    bool handleOrders();
    void uploadLayerData();

    // A step that ends the print as failed; reasonKey names the translated reason the screens show.
    void markStepFailed(const QString &why, const char *reasonKey);
    bool stepFailed() const { return m_stepFailed; }
    // Sleeps up to ms, returning early when the job stops; false when it stops.
    bool pause(int ms);

    QString m_printFilePath;
    std::atomic<bool> m_bParseFileSuccess{false};
    std::atomic<bool> m_bClearImageReady{false};
    // The decoder could not produce the layer asked for.
    std::atomic<bool> m_bParseFileFailed{false};
    KLYuvDataSendBase *m_pDataSend = nullptr;
    std::unique_ptr<PostPrinterInfoThread> m_pPostPrinterInfo;
    // Serialises parameter changes with the per-layer counter update and the estimates.
    mutable std::recursive_mutex m_mutex;

private:
    void request(void (KLPrintStateTree::*signal)());
    void postRequest(void (KLPrintStateTree::*signal)());
    struct ReadyWait;
    // Waits for the one of feed and heat that is on; for both, until both are ready or both waits ran out.
    bool waitReadyOne(const ReadyWait &w, long long startTime);
    bool waitReadyBoth(const ReadyWait &w, long long startTime);
    void endRunCleanup();
    void failPrint(bool homed);
    // The orders' work.
    bool pauseHere();
    bool resumeHere();
    // The platform home after a stop or the last layer; false (the step failed, but for the job's end) when
    // the board refused the move or did not report its end: the platform is then not known at rest.
    bool riseHome();
    // The motor stopped where the platform is (a halt, a pause before the first layer).
    void stopMotorToRest();
    void setPlatformDownInRun(bool down);

    PrintParamater m_params;      // guarded by m_mutex
    const int m_adaptiveBottomLayers;
    bool m_bParamaterType = false;  // guarded by m_mutex
    std::atomic<PrintMachine *> m_machine;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stepFailed{false};
    std::atomic<const char *> m_failReasonKey{nullptr};
    // Every layer of the run is exposed: the print is complete, and a pause or resume asked too late for the
    // last layer's check is not taken (the final homing and the feed-back watch go on to the end).
    std::atomic<bool> m_layersDone{false};
    // One print loop at a time (a run again after an early pause waits for the previous run to end).
    std::mutex m_loopLock;
    // Tasks of this job still running on the pool.
    std::mutex m_taskLock;
    std::condition_variable m_taskDone;
    int m_runningTasks = 0;
    std::condition_variable m_wake;  // wakes sleeping waits when the job stops
    std::mutex m_wakeLock;
    // Last member: the companions' reader of this job's record is detached before the record and its lock go.
    printrecord::Attachment m_recordInForce{[this] { return params(); }};
};
