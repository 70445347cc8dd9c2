#include "print/klprintstatetree.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QThread>

#include <cstdlib>

#include "motion/coolingfantimer.h"
#include "config/klparsefilemanager.h"
#include "print/machineclaim.h"
#include "print/printevents.h"
#include "print/printfiledata.h"
#include "print/threadhandover.h"
#include "config/logcategories.h"

std::atomic<int> g_printFileType{0};

KLPrintStateTree::KLPrintStateTree(QObject *parent) : QObject(parent) {
    m_pStateRoot = new KLState(StateRoot, this);
    m_pStateParse = new KLState(StateParse, m_pStateRoot);
    m_pStateParsing = new KLState(StateParsing, m_pStateParse);
    m_pStateParseFail = new KLState(StateParseFail, m_pStateParse);
    m_pStateParseSuccess = new KLState(StateParseSuccess, m_pStateParse);
    m_pStatePrint = new KLState(StatePrint, m_pStateRoot);
    m_pStatePrinting = new KLState(StatePrinting, m_pStatePrint);
    m_pStatePrintStoping = new KLState(StatePrintStoping, m_pStatePrint);
    m_pStatePrintStop = new KLState(StatePrintStop, m_pStatePrint);
    m_pStatePrintQuitConfirm = new KLState(StatePrintQuitConfirm, m_pStatePrint);

    // Requests reach the nodes through the job (automatic connections with the job as context), so a request
    // emitted on another thread is carried out on the job's thread.
    KLState *print = m_pStatePrint;
    connect(this, &KLPrintStateTree::sigChangePrintPaused, this,
            [print] { print->slotChangeState(StatePrintStoping, StatePrintStop); });
    connect(this, &KLPrintStateTree::sigWantStopPrint, this, [this, print] {
        const StateType from = print->currentType();
        if (from == StatePrintStop || from == StatePrinting) {
            m_stopAskedFrom = from;
            print->slotChangeState(from, StatePrintQuitConfirm);
        } else {
            qCDebug(lcPrint) << "stop request ignored in state" << from;
        }
    });
    connect(this, &KLPrintStateTree::sigCancelStopPrint, this,
            [this, print] { print->slotChangeState(StatePrintQuitConfirm, m_stopAskedFrom); });
    KLState *root = m_pStateRoot;
    connect(this, &KLPrintStateTree::sigStartPrint, this, [root] { root->slotChangeState(StateParse, StatePrint); });
    connect(this, &KLPrintStateTree::sigPausePrint, this,
            [print] { print->slotChangeState(StatePrinting, StatePrintStoping); });
    connect(this, &KLPrintStateTree::sigStartPrint, this,
            [print] { print->slotChangeState(StatePrintStop, StatePrinting); });

    m_pStateParse->setInitState(StateParsing);
    m_pStatePrint->setInitState(StatePrinting);
    m_pStateRoot->setInitState(StateParse);

    m_pParseFinalState = new KLState(StateParseFinal, m_pStateParse);
    m_pPrintFinalState = new KLState(StatePrintFinal, m_pStatePrint);
    m_pPrintFailFinalState = new KLState(StatePrintFailFinal, m_pStatePrint);
    m_pPrintEndFinalState = new KLState(StatePrintEndFinal, m_pStatePrint);

    KLState *parse = m_pStateParse;
    connect(this, &KLPrintStateTree::sigQuitPrint, this,
            [parse] { parse->slotChangeState(StateParseSuccess, StateParseFinal); });
    connect(this, &KLPrintStateTree::sigQuitPrint, this,
            [parse] { parse->slotChangeState(StateParseFail, StateParseFinal); });
    connect(this, &KLPrintStateTree::sigChangePrintFinished, this,
            [print] { print->slotChangeState(StatePrinting, StatePrintFinal); });
    connect(this, &KLPrintStateTree::sigOkStopPrint, this,
            [print] { print->slotChangeState(StatePrintQuitConfirm, StatePrintEndFinal); });

    const auto direct = Qt::DirectConnection;
    connect(m_pStateParsing, &KLState::entered, this, [this] { onParsingEntered(); }, direct);
    connect(m_pStateParseFail, &KLState::entered, this, [this] { onParseFailEntered(); }, direct);
    connect(m_pStateParseSuccess, &KLState::entered, this, [this] { onParseSuccessEntered(); }, direct);
    connect(m_pStatePrint, &KLState::entered, this, [this] { onPrintEntered(); }, direct);
    connect(m_pStatePrinting, &KLState::entered, this, [this] { onPrintingEntered(); }, direct);
    connect(m_pStatePrintStoping, &KLState::entered, this, [this] { onPausingEntered(); }, direct);
    connect(m_pStatePrintStop, &KLState::entered, this, [this] { onPausedEntered(); }, direct);
    connect(m_pStatePrintQuitConfirm, &KLState::entered, this, [this] { onQuitConfirmEntered(); }, direct);
    connect(m_pParseFinalState, &KLState::entered, this, [this] { onParseFinalEntered(); }, direct);
    connect(m_pPrintFinalState, &KLState::entered, this, [this] { onPrintFinalEntered(); }, direct);
    connect(m_pPrintFailFinalState, &KLState::entered, this, [this] { onPrintFailFinalEntered(); }, direct);
    connect(m_pPrintEndFinalState, &KLState::entered, this, [this] { onPrintEndFinalEntered(); }, direct);
}

KLPrintStateTree::~KLPrintStateTree() = default;

QString KLPrintStateTree::generatePrintId() {
    return "local_" + QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz") +
           QString::number(std::rand() % 89999 + 10000);
}

void KLPrintStateTree::runOnJobThread(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();
    } else {
        handover::WorkEvent::post(this, std::move(work));
    }
}

void KLPrintStateTree::customEvent(QEvent *event) {
    if (!handover::WorkEvent::run(event)) {
        QObject::customEvent(event);
    }
}

void KLPrintStateTree::enterParseOutcome(bool success) {
    runOnJobThread([this, success] { (success ? m_pStateParseSuccess : m_pStateParseFail)->touched(); });
}

void KLPrintStateTree::changePrintState(StateType from, StateType to) {
    runOnJobThread([this, from, to] { m_pStatePrint->slotChangeState(from, to); });
}

void KLPrintStateTree::changePrintFailed() {
    runOnJobThread([this] {
        const StateType from = m_pStatePrint->currentType();
        if (m_pStateRoot->currentType() != StatePrint || from == StatePrintFinal || from == StatePrintFailFinal ||
            from == StatePrintEndFinal) {
            qCWarning(lcPrint) << "print failure ignored in state" << from;
            return;
        }
        m_pStatePrint->slotChangeState(from, StatePrintFailFinal);
    });
}

void KLPrintStateTree::publishState(bool withError, int state) {
    const PrintFileData data = readPrintFileData();
    QJsonObject object;
    object.insert("state", state);
    if (withError) {
        object.insert("err", data.ErrorCode);
    }
    object.insert("printId", data.PrintId);
    printevents::reports().sendAttributes(object);
}

void KLPrintStateTree::logStatus(const char *node) const {
    qCDebug(lcPrint) << node;
    qCDebug(lcPrint) << "PrintStatus : " << g_printStatus.load();
    qCDebug(lcPrint) << "ExternalPrintCommand : " << printFileExternalCommand();
}

void KLPrintStateTree::onParsingEntered() { logStatus("m_pStateParsing"); }

void KLPrintStateTree::onParseFailEntered() {
    const int state = stateNumber(PrintState::Failed);
    g_printStatus = state;
    editPrintFileData([](PrintFileData &d) { d.ErrorCode = 2; });
    publishState(true, state);
    emit sigPrintFileParseSuccessed(false);
    logStatus("m_pStateParseFail");
}

void KLPrintStateTree::onParseSuccessEntered() {
    logStatus("m_pStateParseSuccess");
    emit sigPrintFileParseSuccessed(true);

    QString printId;
    if (g_printFileType != 0) {
        printId = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId");
    } else {
        printId = generatePrintId();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("printId", printId);
    }
    editPrintFileData([&printId](PrintFileData &d) { d.PrintId = printId; });
    qCDebug(lcPrint) << "printId============== : " << printId;
    qCDebug(lcPrint) << "g_printFileType============== : " << g_printFileType.load();

    const PrintFileData data = readPrintFileData();
    QJsonObject attributes;
    attributes.insert("layerThickness", QString::fromStdString(data.LayerThickness).toDouble());
    attributes.insert("sliceLayerCount", data.SliceLayerCount);
    attributes.insert("state", g_printStatus.load());
    attributes.insert("printId", data.PrintId);
    attributes.insert("printStartTime", QString::number(QDateTime::currentSecsSinceEpoch()));
    printevents::reports().sendAttributes(attributes);

    QJsonObject telemetry;
    telemetry.insert("estimatedVolume", data.TotalVolume);
    telemetry.insert("printProgress", 0);
    telemetry.insert("curSliceLayer", 0);
    telemetry.insert("usedVolume", 0);
    telemetry.insert("printJobTime", 0);
    telemetry.insert("printRemainTime", data.PrintRemainingTime);
    printevents::reports().sendTelemetry(telemetry);
    postLocalPrintRecord();
}

void KLPrintStateTree::onPrintEntered() {
    const int state = stateNumber(PrintState::Printing);
    g_printStatus = state;
    publishState(false, state);
    setPrintFileExternalCommand(EXT_CMD_NONE);
    logStatus("m_pStatePrint");
    resetAndStartPrintTicker();
    emit sigStartPrintToFan();
    startPrintProcess();
}

void KLPrintStateTree::onPrintingEntered() {
    const int state = stateNumber(PrintState::Printing);
    g_printStatus = state;
    publishState(false, state);
    setPrintFileExternalCommand(EXT_CMD_RESUME);
    logStatus("m_pStatePrinting");
    const PrintFileData data = readPrintFileData();
    qCDebug(lcPrint) << "Printing : " << data.Printing << "PrintStart : " << data.PrintStart
             << "PauseFlag : " << data.PauseFlag;
    if (data.Printing && !data.PrintStart && data.PauseFlag) {
        // Paused before the platform reached its first-layer position: the loop had ended, start it again.
        startPrintProcess();
    }
    setPrintTickerCounting(true);
    emit sigPrintStatusChanged(stateNumber(PrintState::Printing));
}

void KLPrintStateTree::onPausingEntered() {
    const int state = stateNumber(PrintState::Pausing);
    g_printStatus = state;
    publishState(false, state);
    setPrintFileExternalCommand(EXT_CMD_PAUSE);
    logStatus("m_pStatePrintStoping");
    setPrintTickerCounting(false);
    emit sigPrintStatusChanged(stateNumber(PrintState::Pausing));
}

void KLPrintStateTree::onPausedEntered() {
    const int state = stateNumber(PrintState::Paused);
    g_printStatus = state;
    publishState(false, state);
    qCDebug(lcPrint) << "m_pStatePrintStop";
    qCDebug(lcPrint) << "PrintStatus : " << g_printStatus.load();
    qCDebug(lcPrint) << "MachineStatus : " << machineBusyNumber();
    qCDebug(lcPrint) << "ExternalPrintCommand : " << printFileExternalCommand();
    setPrintTickerCounting(false);
    emit sigPrintStatusChanged(stateNumber(PrintState::Paused));
}

void KLPrintStateTree::onQuitConfirmEntered() {
    const int state = stateNumber(PrintState::StopAsked);
    g_printStatus = state;
    publishState(false, state);
    logStatus("m_pStatePrintQuitConfirm");
    setPrintTickerCounting(false);
    emit sigPrintStatusChanged(stateNumber(PrintState::StopAsked));
}

void KLPrintStateTree::onParseFinalEntered() { logStatus("m_pParseFinalState"); }

void KLPrintStateTree::onPrintFinalEntered() {
    const int state = stateNumber(PrintState::Complete);
    g_printStatus = state;
    publishState(false, state);
    logStatus("m_pPrintFinalState");
    setPrintTickerCounting(false);
    countPrintedTime();
    armCoolingFanTimer();
    emit sigPrintStatusChanged(stateNumber(PrintState::Complete));
    postPrintReport(2);
    announcePrintFinished();
}

void KLPrintStateTree::onPrintFailFinalEntered() {
    const int state = stateNumber(PrintState::Failed);
    g_printStatus = state;
    editPrintFileData([](PrintFileData &d) { d.ErrorCode = 2; });
    publishState(true, state);
    logStatus("m_pPrintFailFinalState");
    setPrintTickerCounting(false);
    countPrintedTime();
    armCoolingFanTimer();
    postPrintReport(2);
    emit sigPrintStatusChanged(stateNumber(PrintState::Failed));
    announcePrintFinished();
}

void KLPrintStateTree::onPrintEndFinalEntered() {
    const bool started = readPrintFileData().PrintStart;
    const int state = stateNumber(started ? PrintState::Paused : PrintState::Ended);
    // The ticker stops first so the report carries the print's final time.
    setPrintTickerCounting(false);
    countPrintedTime();
    if (started) {
        setPrintFileExternalCommand(EXT_CMD_STOP);
        g_printStatus = stateNumber(PrintState::Paused);
        postPrintReport(4);
        announcePrintFinished();
    } else {
        setPrintFileExternalCommand(EXT_CMD_PAUSE);
        g_printStatus = stateNumber(PrintState::Ended);
        emit sigPrintStatusChanged(stateNumber(PrintState::Ended));
    }
    printStopped();
    // The loop, told to stop, may already have ended the run with its own status: publish the one set here.
    publishState(false, state);
    armCoolingFanTimer();
    logStatus("m_pPrintEndFinalState");
}
