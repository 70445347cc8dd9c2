#include "print/klprintstatetree.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <cstdlib>
#include <utility>

#include "motion/coolingfantimer.h"
#include "config/klparsefilemanager.h"
#include "print/machineclaim.h"
#include "print/platformrest.h"
#include "print/printevents.h"
#include "print/printfiledata.h"
#include "print/threadhandover.h"
#include "config/logcategories.h"
#include "config/sharedtext.h"

std::atomic<int> g_printFileType{0};

namespace {

using P = PrintPhase;
using E = PrintEvent;
using G = PrintGuard;
using S = PrintStep;

// The print's life. A phase a row does not name for an event ignores it.
const std::vector<PrintTransition> kTable = {
    {P::Parsing, E::FileAccepted, P::Parsed},
    {P::Parsing, E::FileRefused, P::ParseFailed},
    {P::Parsed, E::Start, P::Started},

    // The loop's way to its layers; a run started again after an early pause goes the same way.
    {P::Started, E::Homed, P::MovingDown},
    {P::Resuming, E::Homed, P::MovingDown},
    {P::MovingDown, E::FirstLayerReached, P::Printing},
    {P::Resuming, E::FirstLayerReached, P::Printing},
    {P::Resuming, E::Resumed, P::Printing},

    // Pause and resume.
    {P::Started, E::Pause, P::Pausing},
    {P::MovingDown, E::Pause, P::Pausing},
    {P::Printing, E::Pause, P::Pausing},
    {P::Resuming, E::Pause, P::Pausing},
    {P::Pausing, E::PauseReached, P::Paused},
    {P::Paused, E::Start, P::Resuming},

    // Stop: asked, then taken back (to where it was asked) or confirmed (homed when the platform was down).
    {P::Started, E::AskStop, P::StopAsked},
    {P::MovingDown, E::AskStop, P::StopAsked},
    {P::Printing, E::AskStop, P::StopAsked},
    {P::Resuming, E::AskStop, P::StopAsked},
    {P::Paused, E::AskStop, P::StopAsked},
    // While pausing the loop is on its way to its check (a whole layer and the pause rise): a stop is kept
    // and asked, confirmed, once paused.
    {P::Pausing, E::AskStop, P::Pausing, G::None, S::KeepStop},
    {P::Pausing, E::ConfirmStop, P::Pausing, G::None, S::ConfirmKeptStop},
    {P::Pausing, E::CancelStop, P::Pausing, G::None, S::ForgetStop},
    {P::StopAsked, E::CancelStop, P::Paused, G::AskedWhilePaused},
    {P::StopAsked, E::CancelStop, P::Resuming, G::AskedWhileRunning},
    {P::StopAsked, E::ConfirmStop, P::StopConfirmed, G::PlatformDown},
    {P::StopAsked, E::ConfirmStop, P::Ended, G::PlatformNotDown},
    {P::StopConfirmed, E::StopReached, P::Stopping},
    {P::Stopping, E::Risen, P::Ended},

    // The end of the last layer: the print is finished, whatever was asked too late for the loop to see;
    // a confirmed stop still ends it as stopped.
    {P::Printing, E::LastLayerDone, P::Finishing},
    {P::Pausing, E::LastLayerDone, P::Finishing},
    {P::Resuming, E::LastLayerDone, P::Finishing},
    {P::StopAsked, E::LastLayerDone, P::Finishing},
    {P::StopConfirmed, E::LastLayerDone, P::Stopping},
    {P::Finishing, E::Risen, P::Finished},

    // A failed step ends a print that is still going, the rise home after a stop or the last layer included:
    // a platform the board did not report home is not at rest.
    {P::Started, E::StepFailed, P::Failed},
    {P::MovingDown, E::StepFailed, P::Failed},
    {P::Printing, E::StepFailed, P::Failed},
    {P::Pausing, E::StepFailed, P::Failed},
    {P::Paused, E::StepFailed, P::Failed},
    {P::Resuming, E::StepFailed, P::Failed},
    {P::StopAsked, E::StepFailed, P::Failed},
    {P::StopConfirmed, E::StepFailed, P::Failed},
    {P::Stopping, E::StepFailed, P::Failed},
    {P::Finishing, E::StepFailed, P::Failed},

    // The job goes while its print is not over: the print ends (its run already stopped), so the status and
    // the cloud are not left with a print that no longer exists.
    {P::Started, E::Dropped, P::Ended},
    {P::MovingDown, E::Dropped, P::Ended},
    {P::Printing, E::Dropped, P::Ended},
    {P::Pausing, E::Dropped, P::Ended},
    {P::Paused, E::Dropped, P::Ended},
    {P::Resuming, E::Dropped, P::Ended},
    {P::StopAsked, E::Dropped, P::Ended},
    {P::StopConfirmed, E::Dropped, P::Ended},
    {P::Stopping, E::Dropped, P::Ended},
    // Every layer was made: a job dropped during the final rise leaves a finished print.
    {P::Finishing, E::Dropped, P::Finished},

    // Outside a run the status alone settles: the print screen left, or a downloaded cloud print refused
    // while another owner holds the machine. Ignored while the print goes on (started to a confirmed stop):
    // its status stays the print's.
    {P::NoJob, E::ScreenLeft, P::NoJob, G::None, S::SettleIdle},
    {P::Parsing, E::ScreenLeft, P::Parsing, G::None, S::SettleIdle},
    {P::Parsed, E::ScreenLeft, P::Parsed, G::None, S::SettleIdle},
    {P::ParseFailed, E::ScreenLeft, P::ParseFailed, G::None, S::SettleIdle},
    {P::Stopping, E::ScreenLeft, P::Stopping, G::None, S::SettleIdle},
    {P::Finishing, E::ScreenLeft, P::Finishing, G::None, S::SettleIdle},
    {P::Finished, E::ScreenLeft, P::Finished, G::None, S::SettleIdle},
    {P::Ended, E::ScreenLeft, P::Ended, G::None, S::SettleIdle},
    {P::Failed, E::ScreenLeft, P::Failed, G::None, S::SettleIdle},
    {P::NoJob, E::CloudPrintRefused, P::NoJob, G::None, S::SettleRefused},
    {P::Parsing, E::CloudPrintRefused, P::Parsing, G::None, S::SettleRefused},
    {P::Parsed, E::CloudPrintRefused, P::Parsed, G::None, S::SettleRefused},
    {P::ParseFailed, E::CloudPrintRefused, P::ParseFailed, G::None, S::SettleRefused},
    {P::Stopping, E::CloudPrintRefused, P::Stopping, G::None, S::SettleRefused},
    {P::Finishing, E::CloudPrintRefused, P::Finishing, G::None, S::SettleRefused},
    {P::Finished, E::CloudPrintRefused, P::Finished, G::None, S::SettleRefused},
    {P::Ended, E::CloudPrintRefused, P::Ended, G::None, S::SettleRefused},
    {P::Failed, E::CloudPrintRefused, P::Failed, G::None, S::SettleRefused},
};

bool holds(PrintGuard guard, bool platformDown, PrintPhase stopAskedFrom) {
    switch (guard) {
    case G::None: return true;
    case G::PlatformDown: return platformDown;
    case G::PlatformNotDown: return !platformDown;
    case G::AskedWhilePaused: return stopAskedFrom == P::Paused;
    case G::AskedWhileRunning: return stopAskedFrom != P::Paused;
    }
    return false;
}

// The one writer of the print status.
void writeStatus(PrintState state) { g_printStatus = stateNumber(state); }

// A row that settles the status outside a run. A refused cloud print is told at once, with the job's print
// id when there is a job.
void settle(PrintStep step, bool withJob) {
    if (step == S::SettleIdle) {
        writeStatus(PrintState::Complete);
        return;
    }
    writeStatus(PrintState::Ended);
    PrintReport r;
    r.state = stateNumber(PrintState::Ended);
    if (withJob) {
        r.printId = readPrintFileData().PrintId;
    }
    printevents::reports().sendAttributes(printAttributes(r));
}

bool isOver(PrintPhase p) {
    return p == P::ParseFailed || p == P::Finished || p == P::Ended || p == P::Failed;
}

}  // namespace

const std::vector<PrintTransition> &printTransitions() { return kTable; }

const PrintTransition *printTransition(PrintPhase from, PrintEvent event, bool platformDown, PrintPhase stopAskedFrom) {
    for (const PrintTransition &t : kTable) {
        if (t.from == from && t.event == event && holds(t.guard, platformDown, stopAskedFrom)) {
            return &t;
        }
    }
    return nullptr;
}

const char *phaseName(PrintPhase phase) {
    switch (phase) {
    case P::Parsing: return "parsing";
    case P::Parsed: return "parsed";
    case P::ParseFailed: return "parse failed";
    case P::Started: return "started";
    case P::MovingDown: return "moving down";
    case P::Printing: return "printing";
    case P::Pausing: return "pausing";
    case P::Paused: return "paused";
    case P::Resuming: return "resuming";
    case P::StopAsked: return "stop asked";
    case P::StopConfirmed: return "stop confirmed";
    case P::Stopping: return "stopping";
    case P::Finishing: return "finishing";
    case P::Finished: return "finished";
    case P::Ended: return "ended";
    case P::Failed: return "failed";
    case P::NoJob: return "no job";
    }
    return "?";
}

QJsonObject printAttributes(const PrintReport &r) {
    QJsonObject o;
    if (r.state) {
        o.insert("state", *r.state);
    }
    if (r.err) {
        o.insert("err", *r.err);
    }
    if (r.machineStatus) {
        o.insert("machineStatus", *r.machineStatus);
    }
    if (r.printId) {
        o.insert("printId", *r.printId);
    }
    return o;
}

KLPrintStateTree::KLPrintStateTree(QObject *parent) : QObject(parent) {
    // Requests reach the table through the job (automatic connections with the job as context), so a request
    // emitted on another thread is carried out on the job's thread.
    connect(this, &KLPrintStateTree::sigStartPrint, this, [this] { apply(E::Start); });
    connect(this, &KLPrintStateTree::sigPausePrint, this, [this] { apply(E::Pause); });
    connect(this, &KLPrintStateTree::sigWantStopPrint, this, [this] { apply(E::AskStop); });
    connect(this, &KLPrintStateTree::sigCancelStopPrint, this, [this] { apply(E::CancelStop); });
    connect(this, &KLPrintStateTree::sigOkStopPrint, this, [this] { apply(E::ConfirmStop); });
}

KLPrintStateTree::~KLPrintStateTree() = default;

QString KLPrintStateTree::generatePrintId() {
    return "local_" + QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz") +
           QString::number(std::rand() % 89999 + 10000);
}

void KLPrintStateTree::post(PrintEvent event) {
    if (QThread::currentThread() == thread()) {
        apply(event);
    } else {
        handover::WorkEvent::post(this, [this, event] { apply(event); });
    }
}

void KLPrintStateTree::customEvent(QEvent *event) {
    if (!handover::WorkEvent::run(event)) {
        QObject::customEvent(event);
    }
}

void KLPrintStateTree::apply(PrintEvent event) {
    if (event == E::RunEnded) {
        --m_runsActive;
        if (m_releaseAtRunEnd && m_runsActive == 0) {
            giveBackMachine();
        }
        return;
    }
    const PrintPhase from = m_phase;
    if (from == P::Parsing && event == E::Start) {
        // The file's check has ended (its result is in the record) but its outcome has not been entered yet:
        // the start is kept for the accepted file.
        m_startAsked = true;
        return;
    }
    const PrintTransition *t = printTransition(from, event, m_platformDown, m_stopAskedFrom);
    if (t == nullptr) {
        qCDebug(lcPrint) << "print event" << static_cast<int>(event) << "ignored while" << phaseName(from);
        return;
    }
    if (t->step == S::SettleIdle || t->step == S::SettleRefused) {
        m_leftWhileRising = event == E::ScreenLeft && (from == P::Stopping || from == P::Finishing);
        settle(t->step, true);
        return;
    }
    if (t->step != S::Enter) {
        keepStop(t->step);
        return;
    }
    qCDebug(lcPrint) << "print:" << phaseName(from) << "->" << phaseName(t->to);
    m_phase = t->to;
    const KeptStop kept = std::exchange(m_keptStop, KeptStop::None);
    enter(t->to, from);
    // The screen was left during the rise and its job dropped after: the end keeps the status the leave set.
    if (event == E::Dropped && std::exchange(m_leftWhileRising, false)) {
        settle(S::SettleIdle, false);
    }
    if (t->to == P::Paused && kept != KeptStop::None) {
        m_keptStop = kept;
        applyKeptStop();
    }
}

void KLPrintStateTree::keepStop(PrintStep step) {
    switch (step) {
    case S::KeepStop:
        if (m_keptStop == KeptStop::None) {
            m_keptStop = KeptStop::Asked;
        }
        break;
    case S::ConfirmKeptStop:
        if (m_keptStop == KeptStop::Asked) {
            m_keptStop = KeptStop::Confirmed;
        }
        break;
    case S::ForgetStop:
        m_keptStop = KeptStop::None;
        break;
    case S::Enter:
    case S::SettleIdle:
    case S::SettleRefused:
        break;
    }
    qCDebug(lcPrint) << "print: stop kept while pausing:" << static_cast<int>(m_keptStop);
}

void KLPrintStateTree::applyKeptStop() {
    const bool confirmed = std::exchange(m_keptStop, KeptStop::None) == KeptStop::Confirmed;
    qCDebug(lcPrint) << "print: paused, the stop kept while pausing is asked, confirmed" << confirmed;
    apply(E::AskStop);
    if (confirmed) {
        apply(E::ConfirmStop);
    }
}

bool KLPrintStateTree::takes(PrintEvent request) const {
    const P p = m_phase;
    // The guards that read where a stop was asked from are the job thread's; a door's request meets none.
    return printTransition(p, request, m_platformDown, P::Paused) != nullptr || (p == P::Parsing && request == E::Start);
}

bool KLPrintStateTree::takesStop() const {
    const P p = m_phase;
    return takes(E::AskStop) || p == P::StopAsked || p == P::StopConfirmed || p == P::Stopping;
}

std::optional<PrintEvent> KLPrintStateTree::pauseButton() const {
    if (m_phase == P::Paused) {
        return E::Start;
    }
    if (takes(E::Pause)) {
        return E::Pause;
    }
    if (takes(E::Start)) {
        return E::Start;  // a parsed print starts
    }
    return std::nullopt;
}

void KLPrintStateTree::settleWithoutJob(PrintEvent event) {
    const PrintTransition *t = printTransition(P::NoJob, event, false, P::Paused);
    if (t != nullptr) {
        settle(t->step, false);
    }
}

void KLPrintStateTree::setStatus(PrintState state, bool tellScreens) {
    writeStatus(state);
    if (tellScreens) {
        emit sigPrintStatusChanged(stateNumber(state));
    }
}

void KLPrintStateTree::report(PrintState state, bool withErr, bool withMachine) {
    const PrintFileData data = readPrintFileData();
    PrintReport r;
    r.printId = data.PrintId;
    r.state = stateNumber(state);
    if (withErr) {
        r.err = data.ErrorCode;
    }
    if (withMachine) {
        r.machineStatus = machineBusyNumber();
    }
    printevents::reports().sendAttributes(printAttributes(r));
}

bool KLPrintStateTree::claimForRise() {
    return !m_claimGone && holdsMachine(MachineOwner::Print) &&
           claimMachine(MachineOwner::Print, BusyState::Leveling, BusyReport::ByCaller);
}

bool KLPrintStateTree::releaseClaim(BusyReport report) {
    if (m_claimGone) {
        return false;
    }
    m_claimGone = true;
    if (!m_platformAtRest) {
        platformrest::holdUntilAtRest(MachineOwner::Print);
        return false;
    }
    return releaseMachine(MachineOwner::Print, report);
}

void KLPrintStateTree::giveBackMachine() {
    m_releaseAtRunEnd = false;
    releaseClaim(BusyReport::Queued);
}

void KLPrintStateTree::closeTheBooks() {
    if (m_booksClosed) {
        return;
    }
    m_booksClosed = true;
    setPrintTickerCounting(false);
    countPrintedTime();
    armCoolingFanTimer();
}

void KLPrintStateTree::startRun() {
    ++m_runsActive;
    startPrintProcess();
}

void KLPrintStateTree::enter(PrintPhase to, PrintPhase from) {
    switch (to) {
    case P::Parsing:
    case P::MovingDown:
    case P::Printing:
    case P::NoJob: break;
    case P::Parsed: enterParsed(); break;
    case P::ParseFailed: enterParseFailed(); break;
    case P::Started: enterStarted(); break;
    case P::Pausing: enterPausing(); break;
    case P::Paused: enterPaused(); break;
    case P::Resuming: enterResuming(from); break;
    case P::StopAsked: enterStopAsked(from); break;
    case P::StopConfirmed: enterStopConfirmed(); break;
    case P::Stopping:
    case P::Finishing: enterRiseHome(); break;
    case P::Ended: enterEnded(from); break;
    case P::Finished: enterFinished(); break;
    case P::Failed: enterFailed(); break;
    }
    if (isOver(to)) {
        qCDebug(lcPrint) << "print over:" << phaseName(to) << "status" << g_printStatus.load() << "busy"
                         << machineBusyNumber();
    }
}

void KLPrintStateTree::fail() {
    setStatus(PrintState::Failed, false);
    editPrintFileData([](PrintFileData &d) { d.ErrorCode = 2; });
    const bool released = releaseClaim();
    report(PrintState::Failed, true, released);
}

void KLPrintStateTree::enterParseFailed() {
    fail();
    emit sigPrintFileParseSuccessed(false);
}

void KLPrintStateTree::enterStarted() {
    // The start enters the print and, within it, printing: each entry tells the cloud "state" 1, as the
    // cloud's side has always been told.
    setStatus(PrintState::Printing, false);
    report(PrintState::Printing, false, false);
    report(PrintState::Printing, false, false);
    resetAndStartPrintTicker();
    emit sigPrintStatusChanged(stateNumber(PrintState::Printing));
    emit sigStartPrintToFan();
    startRun();
}

void KLPrintStateTree::enterPausing() {
    setStatus(PrintState::Pausing, false);
    report(PrintState::Pausing, false, false);
    setPrintTickerCounting(false);
    m_order = LoopOrder::Pause;
    emit sigPrintStatusChanged(stateNumber(PrintState::Pausing));
}

void KLPrintStateTree::enterPaused() {
    m_pauseEndedRun = !m_platformDown;
    setStatus(PrintState::Paused, false);
    report(PrintState::Paused, false, false);
    setPrintTickerCounting(false);
    emit sigPrintStatusChanged(stateNumber(PrintState::Paused));
}

void KLPrintStateTree::enterResuming(PrintPhase from) {
    setStatus(PrintState::Printing, false);
    report(PrintState::Printing, false, false);
    m_order = LoopOrder::Resume;
    if (from == P::Paused && m_pauseEndedRun) {
        // A pause before the first layer ended its run: the whole loop runs again.
        m_pauseEndedRun = false;
        startRun();
    }
    setPrintTickerCounting(true);
    emit sigPrintStatusChanged(stateNumber(PrintState::Printing));
}

void KLPrintStateTree::enterStopAsked(PrintPhase from) {
    m_stopAskedFrom = from;
    setStatus(PrintState::StopAsked, false);
    report(PrintState::StopAsked, false, false);
    setPrintTickerCounting(false);
    emit sigPrintStatusChanged(stateNumber(PrintState::StopAsked));
}

void KLPrintStateTree::enterStopConfirmed() {
    // Not the phase's number: the status is 5 (paused) until the loop reaches its check and takes the platform
    // home; the screens are not told.
    closeTheBooks();
    m_order = LoopOrder::Stop;
    setStatus(PrintState::Paused, false);
    postPrintReport(4);
    announcePrintFinished();
    report(PrintState::Paused, false, false);
}

void KLPrintStateTree::enterRiseHome() {
    // Stopping or finishing, the platform goes home and the print keeps the machine, now as levelling. Not the
    // phase's number: the status is 4 (ended), and the screens are told 7 (stop asked) until the platform is home.
    setStatus(PrintState::Ended, false);
    const bool claimed = claimForRise();
    report(PrintState::Ended, false, claimed);
    emit sigPrintStatusChanged(stateNumber(PrintState::StopAsked));
}

void KLPrintStateTree::enterEnded(PrintPhase from) {
    closeTheBooks();
    setStatus(PrintState::Ended, false);
    bool released = false;
    if (from == P::Stopping || m_runsActive == 0) {
        released = releaseClaim();
    } else {
        // Stopped before the platform was down: the run stops the motor, then the machine is free.
        m_order = LoopOrder::Halt;
        m_releaseAtRunEnd = true;
    }
    report(PrintState::Ended, false, released);
    emit sigPrintStatusChanged(stateNumber(PrintState::Ended));
}

void KLPrintStateTree::enterFinished() {
    // Home after the last layer: the machine is free (told as after a stop, 4), then the print complete.
    report(PrintState::Ended, false, releaseClaim());
    emit sigPrintStatusChanged(stateNumber(PrintState::Ended));
    setStatus(PrintState::Complete, false);
    report(PrintState::Complete, false, false);
    closeTheBooks();
    emit sigPrintStatusChanged(stateNumber(PrintState::Complete));
    postPrintReport(2);
    announcePrintFinished();
}

void KLPrintStateTree::enterFailed() {
    fail();
    // A stop that failed on its rise home was recorded and announced as it was confirmed.
    const bool recorded = m_booksClosed;
    closeTheBooks();
    if (!recorded) {
        postPrintReport(2);
    }
    emit sigPrintStatusChanged(stateNumber(PrintState::Failed));
    if (!recorded) {
        announcePrintFinished();
    }
}

void KLPrintStateTree::enterParsed() {
    emit sigPrintFileParseSuccessed(true);
    QString printId;
    if (g_printFileType != 0) {
        printId = KLParseFileManager::getInstance()->getStringValueFromTorveMachine("printId");
    } else {
        printId = generatePrintId();
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("printId", printId);
    }
    editPrintFileData([&printId](PrintFileData &d) { assignSharedText(d.PrintId, printId); });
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
    if (m_startAsked) {
        m_startAsked = false;
        apply(E::Start);
    }
}
