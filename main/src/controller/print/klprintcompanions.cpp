#include "klprintcompanions.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include "devroot_qt.h"
#include "klparsefilemanager.h"
#include "printfiledata.h"
#include "printparamater.h"

std::atomic<bool> g_printStartedFlag{false};
std::atomic<bool> g_printEndedFlag{false};
std::atomic<PreHeatCheck *> g_preHeatCheck{nullptr};
std::atomic<LiquidCheck *> g_liquidCheck{nullptr};
std::atomic<DeleayClosePreHeat *> g_deleayClosePreHeat{nullptr};
KlVideoPara g_KlVideoPara;
std::atomic<bool> g_video_pthread_eixt{false};

namespace {
template <class T>
void createOnce(std::atomic<T *> &global) {
    if (global.load() == nullptr) {
        T *thread = new T();
        T *expected = nullptr;
        if (!global.compare_exchange_strong(expected, thread)) {
            delete thread;
        }
    }
}

int64_t monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

void createPrintCheckThreads() {
    createOnce(g_deleayClosePreHeat);
    createOnce(g_preHeatCheck);
    createOnce(g_liquidCheck);
}

// The watching itself (warnings, switch-off after the module times) is the checks' own module; here a run
// only marks that a check has started.
void PreHeatCheck::run() {
    qDebug() << "enter PreHeatCheck::run";
    g_printStartedFlag = false;
}

void LiquidCheck::run() {
    qDebug() << "enter LiquidCheck::run";
    g_printStartedFlag = false;
}

void DeleayClosePreHeat::run() { g_printStartedFlag = false; }

PrintTimeTicker &PrintTimeTicker::instance() {
    static PrintTimeTicker ticker;
    return ticker;
}

void PrintTimeTicker::restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_accumulatedMs = 0;
    m_counting = true;
    m_since = monotonicMs();
}

void PrintTimeTicker::setCounting(bool counting) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t now = monotonicMs();
    if (m_counting) {
        m_accumulatedMs += now - m_since;
    }
    m_counting = counting;
    m_since = now;
}

int64_t PrintTimeTicker::usedSeconds() const {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t ms = m_accumulatedMs + (m_counting ? monotonicMs() - m_since : 0);
    return ms / 1000;
}

void PostPrinterInfoThread::setStatus(PostStatus status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_status = status;
}

void PostPrinterInfoThread::setPrintData(const QString &printId, const int &state, const int &timeSpent,
                                         const int &realVolume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_printId = printId;
    m_state = state;
    m_timeSpent = timeSpent;
    m_realVolume = realVolume;
}

QJsonObject PostPrinterInfoThread::localPrintRecordBody() {
    const PrintFileData data = readPrintFileData();
    QJsonObject printer;
    printer.insert("name", QString::fromStdString(readPrintParamater().TorveMachine));
    printer.insert("type", 2);
    QJsonObject body;
    body.insert("printer", printer);
    body.insert("localPrintId", data.PrintId);
    body.insert("fileName", QString::fromStdString(data.FileName));
    body.insert("type", 2);
    body.insert("printTime", data.PrintRemainingTime);
    body.insert("filamentLen", data.TotalVolume);
    body.insert("layerCount", data.SliceLayerCount);
    return body;
}

QJsonObject PostPrinterInfoThread::printStateBody() const {
    std::lock_guard<std::mutex> lock(m_lock);
    QJsonObject body;
    body.insert("printId", m_printId);
    body.insert("state", m_state);
    if (m_timeSpent != 0) {
        body.insert("timeSpent", m_timeSpent);
    }
    if (m_realVolume != 0) {
        body.insert("filamentRealVolume", m_realVolume);
    }
    return body;
}

// The cloud transport is the connectivity module's; until it is there the bodies are only logged.
void PostPrinterInfoThread::run() {
    PostStatus status;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        status = m_status;
        m_status = PostNone;
    }
    if (status == PostPrintState) {
        qDebug() << "bodyData : " << QJsonDocument(printStateBody()).toJson(QJsonDocument::Indented);
    } else if (status == PostLocalPrint) {
        qDebug() << "bodyData:" << QJsonDocument(localPrintRecordBody()).toJson(QJsonDocument::Indented);
    }
}

void start_videoCaptrue_task() {
    g_video_pthread_eixt = false;
    if (!QFileInfo::exists(devicePath("/usr/bin/klVideoCapture-daemon"))) {
        return;
    }
    // The recorder itself belongs to the time-lapse module; the print loop only offers it the start.
    qDebug() << "void start_videoCaptrue_task()" << "time-lapse capture daemon present";
}
