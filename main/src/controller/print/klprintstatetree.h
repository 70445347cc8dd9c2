// The state tree of one print job with its entry actions: they set g_printStatus and the external print
// command of g_sPrintFileData, publish the job's state to the cloud and start the print loop. The print job
// derives from this class and supplies the work the actions start (print loop, print-time ticker, print
// report). Every state change runs on the thread the tree lives in (the job's thread): requests from other
// threads, including the print loop's and the parse worker's own changes, are queued to it.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

#include "print/klstate.h"

// Where the selected print came from: 0 chosen on the printer, 1 cloud, 2 LAN client, 3 downloaded or imported.
extern std::atomic<int> g_printFileType;

class KLPrintStateTree : public QObject {
    Q_OBJECT
public:
    explicit KLPrintStateTree(QObject *parent = nullptr);
    ~KLPrintStateTree() override;

    // "local_" + local time as yyyyMMddhhmmsszzz + a number from 10000 to 99998.
    static QString generatePrintId();

    // The parse worker's outcome: enters parse success or parse fail.
    void enterParseOutcome(bool success);
    // A change of the print group's current child (the print loop's pause and last-layer changes).
    void changePrintState(StateType from, StateType to);
    // A failed print step: the print group goes to print failed from wherever it is, unless already final.
    void changePrintFailed();

    KLState *stateRoot() const { return m_pStateRoot; }
    KLState *stateParse() const { return m_pStateParse; }
    KLState *statePrint() const { return m_pStatePrint; }

signals:
    // Requests (from screens, the facade and the links).
    void sigStartPrint();
    void sigPausePrint();
    void sigWantStopPrint();
    void sigCancelStopPrint();
    void sigOkStopPrint();
    void sigQuitPrint();
    void sigChangePrintPaused();
    void sigChangePrintFinished();
    // Reports.
    void sigPrintStatusChanged(int status);
    void sigPrintFileParseSuccessed(bool success);
    void sigStartPrintToFan();

protected:
    // The work the entry actions start; the print job provides it.
    virtual void startPrintProcess() {}
    virtual void resetAndStartPrintTicker() {}
    virtual void setPrintTickerCounting(bool /*counting*/) {}
    virtual void postPrintReport(int /*result*/) {}
    // The file parsed and the print id is decided: the local print record can be posted.
    virtual void postLocalPrintRecord() {}
    // A final state, with the ticker stopped: the print's time goes to the record and the maintenance hours.
    virtual void countPrintedTime() {}
    // A print that ran has ended (finished, failed or stopped): the air purifier's run-on starts from here.
    virtual void announcePrintFinished() {}
    // The user's stop was confirmed: the print ends and gives the machine back once no run of it moves.
    virtual void printStopped() {}

    void customEvent(QEvent *event) override;

private:
    void runOnJobThread(std::function<void()> work);
    // Publishes state (the status this node set, which the print loop may already have moved on from).
    void publishState(bool withError, int state);
    void logStatus(const char *node) const;

    void onParsingEntered();
    void onParseFailEntered();
    void onParseSuccessEntered();
    void onPrintEntered();
    void onPrintingEntered();
    void onPausingEntered();
    void onPausedEntered();
    void onQuitConfirmEntered();
    void onParseFinalEntered();
    void onPrintFinalEntered();
    void onPrintFailFinalEntered();
    void onPrintEndFinalEntered();

    KLState *m_pStateRoot = nullptr;
    KLState *m_pStateParse = nullptr;
    KLState *m_pStatePrint = nullptr;
    KLState *m_pStateParsing = nullptr;
    KLState *m_pStateParseFail = nullptr;
    KLState *m_pStateParseSuccess = nullptr;
    KLState *m_pStatePrinting = nullptr;
    KLState *m_pStatePrintStoping = nullptr;
    KLState *m_pStatePrintStop = nullptr;
    KLState *m_pStatePrintQuitConfirm = nullptr;
    KLState *m_pParseFinalState = nullptr;
    KLState *m_pPrintFinalState = nullptr;
    KLState *m_pPrintFailFinalState = nullptr;
    KLState *m_pPrintEndFinalState = nullptr;

    // The print-group state a pending stop was asked from; cancelling the stop returns there.
    StateType m_stopAskedFrom = StatePrintStop;
};
