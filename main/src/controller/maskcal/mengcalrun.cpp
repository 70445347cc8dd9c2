// The mask calibration thread: set-up, start, stop and end of a run, the fixture link and the run modes.
#include <QDebug>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/machinestates.h"
#include "display/klrgbdatasendfb.h"
#include "motion/motionboard.h"
#include "maskcal/calsteps.h"
#include "maskcal/klserialmeng.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalstate.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

const char *const kFixturePort = "/dev/ttyUSB0";
const char *const kNoFixture = "没有连接工装，请插入后再采集数据";
// The calibration measures the panel through its frame-buffer output; a QSPI panel has none.
const char *const kNoFrameBuffer = "fail, 本机曝光屏不支持蒙版校正";
// Far more points a side than any fixture's sensor grid has. A larger size is a garbled acknowledgement:
// taken, it would size the grids and their export (a few digits more ask for gigabytes and hours of writing).
constexpr unsigned kMaxGridSide = 256;

// How long the presence check reads for the fixture's answer (the read ends with the answer's line): 100 ms, or
// TESSARON_FIXTURE_READ_MS, for a fixture simulator that a loaded host lets answer later than a fixture does.
uint32_t presenceReadMsFromEnvironment() {
    bool ok = false;
    const uint32_t ms = qEnvironmentVariable("TESSARON_FIXTURE_READ_MS").toUInt(&ok);
    return ok && ms > 0 ? ms : 100;
}

// What outlives one run: the fixture port, the result record and the state the screen reads, and the one run
// that may be under way (a run still ending keeps the port from the next). A run's own state is its object's.
struct FixtureLink {
    std::atomic<double> timeScale{1.0};
    std::atomic<bool> running{false};
    std::atomic<uint32_t> presenceReadMs{presenceReadMsFromEnvironment()};
    std::atomic<int> state{stateNumber(MaskCalState::None)};
    // One thread uses the port at a time: the presence check and a run that is still ending may meet.
    std::mutex portLock;
    std::unique_ptr<KLSerialMeng> port;
    // With portLock: the requests sent whose answers have not come, oldest first, each with the state it asked
    // about; the state measured (counted up at each change); the state the last answered poll asked about (the
    // readings that follow its "OK" are its own); the start of a line the discard took before its end had come.
    enum class Asked { Reset, MotorPoll, Reading };
    struct Request {
        Asked kind;
        uint64_t state;
    };
    std::deque<Request> waiting;
    uint64_t measured = 0;
    uint64_t pollState = 0;
    bool pollAnswered = false;
    std::string partial;
    // The record of the latest start; a run keeps its own reference until it has ended.
    std::mutex recordLock;
    std::shared_ptr<MengCalibrateUiData> record;
};
FixtureLink s_link;

}  // namespace

void MengCalibrate::sleepScaled(int ms, bool untilStop) {
    using Clock = std::chrono::steady_clock;
    const double us = ms * 1000.0 * s_link.timeScale.load();
    if (us < 1.0) {
        return;
    }
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long long>(us));
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
        if (untilStop && stopRequested()) {
            return;
        }
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        const auto nap = std::chrono::duration_cast<std::chrono::microseconds>(left < kSlice ? left : kSlice);
        QThread::usleep(static_cast<unsigned long>(nap.count() > 0 ? nap.count() : 1));
    }
}

void MengCalibrate::sleepMs(int ms) { sleepScaled(ms, true); }

namespace {

// A scaled read still leaves a peer on the same machine the time to answer a line.
uint32_t readTimeoutMs() {
    const double ms = 100.0 * s_link.timeScale.load();
    return ms < 20.0 ? 20u : static_cast<uint32_t>(ms);
}

// Opens a new fixture port in place of the old one; false when it cannot be opened.
bool openPortLocked() {
    s_link.port.reset();
    s_link.waiting.clear();
    s_link.pollAnswered = false;
    s_link.partial.clear();
    try {
        s_link.port.reset(new KLSerialMeng(devicePath(kFixturePort).toStdString(), 115200, readTimeoutMs()));
    } catch (const std::exception &e) {
        qCWarning(lcMaskCal) << "open fixture port fail" << e.what();
        return false;
    }
    return true;
}

// More requests than a run leaves unanswered: the oldest go, so a fixture that drops some cannot grow the list.
constexpr size_t kMaxWaiting = 32;

// With portLock: what the fixture measures changes. Of the requests sent before, only the newest of each kind is
// kept waiting for a late answer: the printer asks again only after an answer failed to come for a while, so the
// older ones were dropped by the fixture (a moving fixture answers no motor poll) or answered already (their
// answer then taken for the newer one, which asked the same).
void changeLocked() {
    ++s_link.measured;
    bool pollKept = false;
    bool readingKept = false;
    auto &w = s_link.waiting;
    for (auto it = w.end(); it != w.begin();) {
        --it;
        bool &kept = it->kind == FixtureLink::Asked::Reading ? readingKept : pollKept;
        if (kept) {
            it = w.erase(it);
        }
        kept = true;
    }
}

// With portLock: the request a line answers, taken off the list with the ones before it (answered in their turn
// or dropped by the fixture), and whether it asked about the present state. A reading answers the oldest reading
// request; with none waiting, it is one the last answered poll's "OK" brought.
bool answerCurrentLocked(const QString &line) {
    if (line.trimmed().isEmpty()) {
        return false;
    }
    auto &w = s_link.waiting;
    unsigned value = 0;
    if (parseLightReading(line, 1, value)) {
        const auto asked = std::find_if(w.begin(), w.end(), [](const FixtureLink::Request &r) {
            return r.kind == FixtureLink::Asked::Reading;
        });
        if (asked != w.end()) {
            const bool current = asked->state == s_link.measured;
            w.erase(w.begin(), asked + 1);
            return current;
        }
        return s_link.pollAnswered && s_link.pollState == s_link.measured;
    }
    // Any other line answers the oldest poll or reset; the reading requests before it went unanswered.
    while (!w.empty()) {
        const FixtureLink::Request r = w.front();
        w.pop_front();
        if (r.kind != FixtureLink::Asked::Reading) {
            s_link.pollAnswered = true;
            s_link.pollState = r.state;
            return r.state == s_link.measured;
        }
    }
    s_link.pollAnswered = false;
    return false;
}

void portClear() {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    if (!s_link.port) {
        return;
    }
    // What came is dropped, but each whole line of it still answers its request.
    std::string input = s_link.partial + s_link.port->takeAvailable();
    size_t end = 0;
    while ((end = input.find('\n')) != std::string::npos) {
        answerCurrentLocked(QString::fromStdString(input.substr(0, end + 1)));
        input.erase(0, end + 1);
    }
    s_link.partial = input;
}

bool portOpen() {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    return s_link.port != nullptr;
}

}  // namespace

int maskcal::send(const QString &text) {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    if (!s_link.port) {
        return 0;
    }
    if (text.startsWith("G0 ")) {
        changeLocked();  // the sensor moves: what was asked before describes where it was
    } else if (text.startsWith("M114") || text.startsWith("reboot") || text.startsWith("ASK_DATA")) {
        const FixtureLink::Asked kind = text.startsWith("M114")     ? FixtureLink::Asked::MotorPoll
                                        : text.startsWith("reboot") ? FixtureLink::Asked::Reset
                                                                    : FixtureLink::Asked::Reading;
        s_link.waiting.push_back({kind, s_link.measured});
        if (s_link.waiting.size() > kMaxWaiting) {
            s_link.waiting.pop_front();
        }
    }
    return s_link.port->SendMsgMengToSerial(text);
}

maskcal::Answer maskcal::receiveAnswer() {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    Answer answer;
    if (s_link.port) {
        answer.line = QString::fromStdString(s_link.partial) + s_link.port->RecvMsgMengFromSerial();
        s_link.partial.clear();
        answer.current = answerCurrentLocked(answer.line);
    }
    return answer;
}

QString maskcal::receive() { return receiveAnswer().line; }

void maskcal::stateChanged() {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    changeLocked();
}

bool maskcal::pollWaiting() {
    std::lock_guard<std::mutex> lock(s_link.portLock);
    for (const FixtureLink::Request &r : s_link.waiting) {
        if (r.kind == FixtureLink::Asked::MotorPoll && r.state == s_link.measured) {
            return true;
        }
    }
    return false;
}

void maskcal::clearAndSend(const QString &text) {
    portClear();
    send(text);
}

namespace {

void editRecord(MengCalibrateUiData *record, const std::function<void(MengCalibrateUiData &)> &edit) {
    if (record != nullptr) {
        std::lock_guard<std::mutex> lock(s_link.recordLock);
        edit(*record);
    }
}

bool machineUsesFrameBuffer() {
    return KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType").toLower() == "fb";
}

}  // namespace

// ---- set-up and life cycle ----

MengCalibrate::MengCalibrate() : QThread(nullptr) { init(); }

MengCalibrate::~MengCalibrate() { klLightOff(); }

void MengCalibrate::init() {
    const PrintParamater p = creatPrintParamaterFromFile();
    m_maxCurrent = p.MaxCurrent;
    m_strProduct = QString::fromStdString(p.TorveMachine);
    readParaFromIni();
    generateCalData();
}

int MengCalibrate::readParaFromIni() {
    const int ret = readMengCalPara(m_strProduct, m_para);
    qCDebug(lcMaskCal) << "readParaFromIni" << ret << "nMaskMax" << m_para.nMaskMax;
    // Without its group a calibration measures the panel and then cannot build a mask of the defaults' size.
    if (ret < 0 && machineUsesFrameBuffer()) {
        qCWarning(lcMaskCal).noquote() << QString("no mask calibration parameters for %1 in %2 (%3): masks of %4 x %5")
                                              .arg(m_strProduct, MENG_CALIBRATE_INI_PATH)
                                              .arg(ret)
                                              .arg(m_para.nMultipleRow)
                                              .arg(m_para.nMultipleCol);
    }
    return ret;
}

void MengCalibrate::setTimeScale(double scale) {
    s_link.timeScale = scale > 0 ? scale : 1.0;
    std::lock_guard<std::mutex> lock(s_link.portLock);
    if (s_link.port) {
        s_link.port->setTimeout(serial::Timeout::simpleTimeout(readTimeoutMs()));
    }
}

bool MengCalibrate::devExists() {
    if (!QFileInfo::exists(devicePath(kFixturePort))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s_link.portLock);
    // A replugged adapter leaves the old descriptor dead, so the check always opens the port afresh; it
    // never runs while a run holds the port (the start refuses first).
    if (!openPortLocked()) {
        return false;
    }
    // Not a step of a run: the fixture gets its full time to answer whatever the time scale.
    s_link.port->setTimeout(serial::Timeout::simpleTimeout(s_link.presenceReadMs));
    s_link.port->MengClear();
    s_link.port->SendMsgMengToSerial("V114 ");
    QThread::msleep(20);
    const bool present = s_link.port->RecvMsgMengFromSerial().contains("V");
    s_link.port->setTimeout(serial::Timeout::simpleTimeout(readTimeoutMs()));
    return present;
}

void MengCalibrate::setPresenceReadMs(uint32_t ms) { s_link.presenceReadMs = ms; }

void MengCalibrate::startMengCal(bool calibrate) {
    m_calibrate = calibrate;
    s_link.state = stateNumber(MaskCalState::Running);
    auto record = std::make_shared<MengCalibrateUiData>();
    {
        std::lock_guard<std::mutex> lock(s_link.recordLock);
        s_link.record = record;
    }
    const auto refuse = [this, &record](const QString &text, MaskCalState state) {
        qCWarning(lcMaskCal) << "mask calibration start refused:" << text;
        m_stop = true;
        editRecord(record.get(), [&text](MengCalibrateUiData &r) {
            r.errorFlag = 1;
            r.text = text;
        });
        s_link.state = stateNumber(state);
    };
    // Without the frame-buffer output the panel can be neither lit nor measured; the screen says so.
    if (!machineUsesFrameBuffer()) {
        qCWarning(lcMaskCal) << "mask calibration needs the frame-buffer output; SendImageType is"
                             << KLParseFileManager::getInstance()->getStringValueFromTorveMachine("SendImageType");
        refuse(kNoFrameBuffer, MaskCalState::Over);
        return;
    }
    if (s_link.running || isRunning()) {
        refuse("蒙版校正结束中，请结束再开始！", MaskCalState::ResultWaiting);
        return;
    }
    if (!devExists()) {
        refuse(kNoFixture, MaskCalState::Over);
        return;
    }
    start();
}

void MengCalibrate::cmdStopMengCal() { m_stop = true; }

bool MengCalibrate::isRunningMengCal() const { return m_running; }

void MengCalibrate::setMengCalState(int state) { s_link.state = state; }

int MengCalibrate::getMengCalState() { return s_link.state; }

MengCalibrateUiData MengCalibrate::getMengCalDate() {
    std::lock_guard<std::mutex> lock(s_link.recordLock);
    return s_link.record ? *s_link.record : MengCalibrateUiData();
}

MengCalibrateUiData MengCalibrate::readRecord() const {
    std::lock_guard<std::mutex> lock(s_link.recordLock);
    return m_record ? *m_record : MengCalibrateUiData();
}

void MengCalibrate::writeRecord(const std::function<void(MengCalibrateUiData &)> &edit) {
    editRecord(m_record.get(), edit);
}

void MengCalibrate::failRun(const QString &text) {
    qCWarning(lcMaskCal) << "mask calibration failed:" << text;
    stopMengCal(m_record.get());
    writeRecord([&text](MengCalibrateUiData &r) {
        r.errorFlag = 1;
        r.text = text;
    });
}

void MengCalibrate::run() {
    m_stop = false;
    m_running = true;
    s_link.running = true;
    m_gridExtremes = true;
    m_greyLevel = 255;
    {
        std::lock_guard<std::mutex> lock(s_link.recordLock);
        m_record = s_link.record ? s_link.record : std::make_shared<MengCalibrateUiData>();
    }
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(s_link.portLock);
        opened = openPortLocked();
    }
    s_link.state = stateNumber(MaskCalState::Running);
    if (!opened) {
        writeRecord([](MengCalibrateUiData &r) {
            r.errorFlag = 1;
            r.text = kNoFixture;
        });
    } else {
        resetClearData(m_calibrate ? QString() : QString(MENG_DATA_FILE_PATH));
        klLightOn();
        if (m_stop) {
            stopMengCal(m_record.get());
        } else if (m_para.strCalModels.contains("ADJUST_LIGHT")) {
            runAdjustLightCtr();
        } else {
            runStarted(sendMengCalCmd());
        }
    }
    klLightOff();
    maskcal::clearAndSend("reboot ");
    MaskFile::resetClearMask();
    get_meng_file_data();
    // Later prints must not run at a search's current.
    MotionBoard::setLedCurrent(static_cast<int>(getDefaultCurrent()));
    m_record.reset();
    s_link.state = stateNumber(MaskCalState::Over);
    m_running = false;
    s_link.running = false;
}

void MengCalibrate::runStarted(const QString &start) {
    if (start.contains("CMD GO MODEL ")) {
        if (exeReboot()) {
            runCmdCalCtr();
        }
    } else if (start.contains("CMD TEST MODEL ")) {
        if (exeReboot()) {
            runCmdTestCtr();
        }
    } else if (start.contains(" TE")) {
        runDlpCtr(start);
    } else {
        runNormalCtr();
    }
}

bool MengCalibrate::stopRequested() {
    ++m_stopLooks;
    return m_stop;
}

bool MengCalibrate::stopIfRequested() {
    if (!stopRequested()) {
        return false;
    }
    stopMengCal(m_record.get());
    return true;
}

void MengCalibrate::stopMengCal(MengCalibrateUiData *record) {
    klLightOff();
    const auto outcome = [record](uint32_t flag, const QString &text) {
        editRecord(record, [flag, &text](MengCalibrateUiData &r) {
            r.errorFlag = flag;
            r.text = text;
        });
    };
    if (!portOpen()) {
        outcome(0, "校正已停止");
        return;
    }
    // The stop is already requested here: these pauses give the fixture its time to confirm the reset.
    maskcal::clearAndSend("reboot ");
    sleepScaled(500, false);
    for (int i = 0; i < 6; ++i) {
        sleepScaled(20, false);
        if (maskcal::receive().contains("OK")) {
            outcome(0, "校正已停止");
            return;
        }
    }
    qCWarning(lcMaskCal) << "the fixture did not confirm the stop";
    outcome(1, "停止命令超时没回复！");
}

bool MengCalibrate::exeReboot() {
    maskcal::clearAndSend("reboot ");
    sleepMs(1000);
    return !stopIfRequested();
}

void MengCalibrate::klLightOn(unsigned char *, int, int) {
    if (m_sYuvDataSend == nullptr) {
        if (!machineUsesFrameBuffer()) {
            return;
        }
        m_sYuvDataSend = new KLRGBDataSendFb();
        m_sYuvDataSend->setScreenSleepMode(0);
    }
    m_sYuvDataSend->changeClearImage();
    m_sYuvDataSend->openLight(true);
    maskcal::stateChanged();
}

void MengCalibrate::klLightOff() {
    if (m_sYuvDataSend != nullptr) {
        m_sYuvDataSend->closeLight();
        delete m_sYuvDataSend;
        m_sYuvDataSend = nullptr;
        maskcal::stateChanged();
    }
}

void MengCalibrate::setCurrent(int current) {
    maskcal::stateChanged();
    if (m_sYuvDataSend != nullptr) {
        m_sYuvDataSend->setlightIntensity(current);
    } else {
        MotionBoard::setLedCurrent(current);
    }
}

void MengCalibrate::showGrey(unsigned char grey) {
    if (m_sYuvDataSend == nullptr) {
        return;
    }
    const KLParseFileManager *store = KLParseFileManager::getInstance();
    const int width = store->getIntValueFromTorveMachine("OriginalResolutionX") / 3;
    const int height = store->getIntValueFromTorveMachine("OriginalResolutionY");
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<unsigned char> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, grey);
    for (size_t i = 3; i < image.size(); i += 4) {
        image[i] = 255;
    }
    m_sYuvDataSend->sendData(image.data(), static_cast<int>(image.size()), false);
    maskcal::stateChanged();
}

// ---- fixture link ----

QString MengCalibrate::sendMengCalCmd() {
    const bool calibrate = m_calibrate;
    QString cmd = calibrate ? "5M" + m_para.devName + " " + m_para.strCalModels : "5M" + m_para.devName;
    if (m_para.strCalModels.contains("CMD")) {
        cmd = calibrate ? "CMD GO MODEL " : "CMD TEST MODEL ";
    } else {
        maskcal::clearAndSend(cmd);
    }
    return cmd;
}

bool MengCalibrate::wait_reply(const QString &expected, QString &reply) {
    for (;;) {
        if (stopIfRequested()) {
            return false;
        }
        const QString line = maskcal::receive();
        if (line.isEmpty()) {
            sleepMs(20);
            continue;
        }
        if (line.contains(expected)) {
            reply = line;
            return true;
        }
        if (line.contains("LED_ON")) {
            klLightOn();
        } else if (line.contains("LED_OFF")) {
            klLightOff();
        }
    }
}

bool MengCalibrate::recvDateParse(const QString &text, unsigned &value) {
    return parseLightReading(text, m_para.nLightScale, value);
}

bool MengCalibrate::askLightData(unsigned &value) {
    int misses = 0;
    for (;;) {
        if (stopIfRequested()) {
            return false;
        }
        sleepMs(20);
        const maskcal::Answer answer = maskcal::receiveAnswer();
        if (!answer.line.trimmed().isEmpty() && recvDateParse(answer.line, value)) {
            if (answer.current) {
                return true;
            }
            qCDebug(lcMaskCal) << "a late reading refused:" << answer.line.trimmed();
        }
        if (++misses >= 11) {
            maskcal::clearAndSend("ASK_DATA ");
            misses = 0;
        }
    }
}

bool MengCalibrate::goOneStepAndGetLight(const QString &move, unsigned &value) {
    maskcal::clearAndSend(move);
    if (!waitMotorStatus()) {
        return false;
    }
    sleepMs(400);
    klLightOn();
    sleepMs(2200);
    maskcal::clearAndSend("ASK_DATA ");
    sleepMs(60);
    const bool ok = askLightData(value);
    klLightOff();
    return ok;
}

// ---- runs ----

void MengCalibrate::setGridSize(unsigned rows, unsigned cols) {
    m_nRowCount = rows;
    m_nColumnCount = cols;
    m_nDataCount = rows * cols;
    mallocForLightData(rows + 2, cols + 2);
}

void MengCalibrate::setPointData(const QString &line) {
    const QStringList fields = fieldsOfFirstLine(line);
    if (fields.size() < 4) {
        return;
    }
    unsigned rows = 0;
    unsigned cols = 0;
    getDataFromString(fields[2], rows);
    getDataFromString(fields[3], cols);
    if (rows > kMaxGridSide || cols > kMaxGridSide) {
        qCWarning(lcMaskCal) << "grid size refused:" << rows << "x" << cols;
        return;
    }
    m_nRowCount = rows;
    m_nColumnCount = cols;
}

bool MengCalibrate::recvLightDataDel(QString line, unsigned &row, unsigned &col, unsigned &light) {
    if (line.contains("DFront ")) {
        line = line.mid(7).trimmed();
    } else if (line.contains("DBack ")) {
        line = line.mid(6).trimmed();
    }
    const QStringList fields = fieldsOfFirstLine(line);
    if (fields.size() < 4) {
        return false;
    }
    getDataFromString(fields[1], row);
    getDataFromString(fields[2], col);
    getDataFromString(fields[3], light);
    return true;
}

bool MengCalibrate::nextFixtureLine(QString &line) {
    for (;;) {
        if (stopIfRequested()) {
            return false;
        }
        line = maskcal::receive();
        if (line.isEmpty()) {
            sleepMs(10);
        } else if (line.contains("LED_ON")) {
            klLightOn();
        } else if (line.contains("LED_OFF")) {
            klLightOff();
        } else {
            return true;
        }
    }
}

void MengCalibrate::runNormalCtr() {
    QString line;
    while (nextFixtureLine(line)) {
        if (line.contains("OK ")) {
            m_firstData = true;
            setPointData(line);
            setGridSize(m_nRowCount, m_nColumnCount);
            sleepMs(10);
        } else if (line.contains("ERROR")) {
            failRun("命令发送错误");
            return;
        } else if (line.contains("DFront ")) {
            writeData(line.mid(7).trimmed(), m_nRecvDataCount);
            sleepMs(1);
        } else if (line.contains("DBack ")) {
            writeDataBack(line.mid(6).trimmed(), m_nRecvDataCount);
            sleepMs(1);
        } else if (line.startsWith('D') || line.startsWith('X')) {
            if (m_firstData) {
                klLightOff();
                m_firstData = false;
            }
            if (line.startsWith('X')) {
                m_gridExtremes = false;
                writeDataXYD(line, m_nRecvDataCount);
            } else {
                writeData(line, m_nRecvDataCount);
            }
            sleepMs(1);
        } else if (line.startsWith("MAX")) {
            writeOtherData(line);
            recv_finish(m_nRowCount, m_nColumnCount);
            return;
        }
    }
}

void MengCalibrate::runDlpCtr(const QString &start) {
    QString line;
    while (nextFixtureLine(line)) {
        if (!line.contains("OK ")) {
            continue;
        }
        setPointData(line);
        setGridSize(m_nRowCount, m_nColumnCount);
        sleepMs(10);
        unsigned target = m_para.nBrightTargetIni;
        // A search or restart that gives up ends like a stop: nothing evaluated, nothing stored.
        if (!getMinLightValue(target, start)) {
            return;
        }
        m_brightTarget = target;
        if (move2ZeroPoint(start) == -1) {
            return;
        }
        klLightOn();
        adjustlightPro();
        return;
    }
}

int MengCalibrate::move2ZeroPoint(const QString &startCmd) {
    klLightOff();
    maskcal::clearAndSend("reboot ");
    for (int i = 0; i < 4; ++i) {
        if (stopIfRequested()) {
            return -1;
        }
        sleepMs(1000);
    }
    maskcal::clearAndSend(startCmd);
    for (;;) {
        if (stopIfRequested()) {
            return -1;
        }
        sleepMs(20);
        const QString line = maskcal::receive();
        if (line.isEmpty()) {
            sleepMs(20);
        } else if (line.contains("OK ")) {
            break;
        }
    }
    for (int i = 0; i < 9; ++i) {
        if (stopIfRequested()) {
            return -1;
        }
        sleepMs(1000);
    }
    return 0;
}

QString MengCalibrate::getMoveCmd(float distance, float speed, int direction, int motor, float h) const {
    return moveCommand(distance, speed, direction, motor, h);
}

QString MengCalibrate::getMoveCmdByPozition(unsigned x, unsigned y) const { return serpentineMove(m_para, x, y); }

bool MengCalibrate::waitMotorStatus() {
    sleepMs(100);
    // A poll is sent again when the last one was answered without "OK", or has waited two reads for its answer
    // (a moving fixture answers none): only the answer to a poll made here says the motors stand still here.
    int unanswered = 0;
    for (;;) {
        if (stopIfRequested()) {
            return false;
        }
        if (!maskcal::pollWaiting() || unanswered >= 2) {
            maskcal::clearAndSend("M114 ");
            unanswered = 0;
        }
        sleepMs(20);
        const maskcal::Answer answer = maskcal::receiveAnswer();
        if (answer.current && answer.line.contains("OK")) {
            return true;
        }
        ++unanswered;
    }
}

bool MengCalibrate::move2ZeroPointCmd() {
    if (!waitMotorStatus()) {
        return false;
    }
    maskcal::clearAndSend(m_para.homeCmdX);
    sleepMs(100);
    maskcal::clearAndSend(m_para.homeCmdY);
    if (!waitMotorStatus()) {
        return false;
    }
    maskcal::clearAndSend(getMoveCmd(m_para.fZeroOffsetX, m_para.fMoveSpeed, 0, 1, m_para.fMoveH));
    sleepMs(100);
    maskcal::clearAndSend(getMoveCmd(m_para.fZeroOffsetY, m_para.fMoveSpeed, 0, 0, m_para.fMoveH));
    return waitMotorStatus();
}

bool MengCalibrate::waitArriveLow() {
    QString reply;
    return wait_reply("ARRIVE_OK", reply);
}

void MengCalibrate::runCmdCalCtr() {
    setGridSize(m_para.nPointsY, m_para.nPointsX);
    if (move2ZeroPointCmd() && aroundMoveAdjustLight() && move2ZeroPointCmd()) {
        adjustGrayscaleProCmd();
    }
}

void MengCalibrate::runCmdTestCtr() {
    setGridSize(m_para.nPointsY, m_para.nPointsX);
    if (move2ZeroPointCmd()) {
        cmdTestPro();
    }
}

bool MengCalibrate::cmdTestPro() {
    klLightOn();
    sleepMs(2100);
    for (unsigned i = 0; i < m_nDataCount; ++i) {
        unsigned value = 0;
        if (!askLightData(value)) {
            return false;
        }
        if (value < 10) {
            klLightOff();
            sleepMs(3000);
            klLightOn();
            sleepMs(2100);
            if (!askLightData(value)) {
                return false;
            }
        }
        unsigned x = 0;
        unsigned y = 0;
        serpentinePoint(i, m_para.nPointsX, x, y);
        g_originalData.set(y + 1, x + 1, value);
        restDev(0, 0, 0);
        maskcal::clearAndSend(getMoveCmdByPozition(x, y));
        if (!waitMotorStatus()) {
            return false;
        }
        sleepMs(1500);
    }
    recv_finish(m_nRowCount, m_nColumnCount);
    return true;
}

// ---- evaluation ----

void MengCalibrate::recv_finish(unsigned rows, unsigned cols) {
    // Without an acknowledged grid there is nothing to evaluate: reading on would leave the grids.
    if (rows == 0 || cols == 0 || !g_nLigthData.contains(rows + 1, cols + 1) ||
        !g_originalData.contains(rows + 1, cols + 1)) {
        qCWarning(lcMaskCal) << "recv_finish without a usable grid" << rows << cols;
        klLightOff();
        writeRecord([](MengCalibrateUiData &r) {
            r.errorFlag = 1;
            r.text = QString("fail, ") + tr("光强有0值，数据有误");
        });
        return;
    }
    m_nRowCount = rows + 2;
    m_nColumnCount = cols + 2;
    unsigned lowest = g_nMIN;
    unsigned highest = g_nMAX;
    klLightOff();
    recvDataDeal();
    unsigned mean = 0;
    unsigned spread = 0;
    getCheckRcvData(mean, spread, lowest, highest);
    m_nMidUni = mean;
    m_nMaskUni = spread;
    doMirrored(m_para.mirrored);
    g_nMAX = highest;
    g_nMIN = lowest;
    g_nUNI = uniformityPercent(lowest, highest);
    const bool calibration = m_calibrate;
    QString text = evaluationFailures(m_para, Evaluation{calibration, m_nMidUni, lowest, g_nUNI});
    const unsigned mid = m_nMidUni;
    const unsigned maskUni = m_nMaskUni;
    writeRecord([&](MengCalibrateUiData &r) {
        r.maxLight = highest;
        r.minLight = lowest;
        r.midLight = mid;
        r.maskUni = maskUni;
        r.uniPercent = g_nUNI;
        r.text = text;
    });
    uint32_t flag = 1;
    if (text.isEmpty()) {
        flag = 0;
        if (!calibration) {
            text = "pass, 蒙版均匀度通过";
            saveDataToCsvFiles(true);
        } else if (const int saved = saveDataToFiles(); saved < 0) {
            flag = 1;
            text = "fail, 蒙版数据文件保存失败";
            qCWarning(lcMaskCal).noquote() << QString("mask calibration failed: the measured %1 x %2 grid gave no mask of "
                                                      "%3 x %4 (%5)")
                                                  .arg(m_nRowCount)
                                                  .arg(m_nColumnCount)
                                                  .arg(m_para.nMultipleRow)
                                                  .arg(m_para.nMultipleCol)
                                                  .arg(saved);
        } else {
            text = "pass，校正通过，蒙版生成";
        }
    } else {
        qCWarning(lcMaskCal) << "mask calibration failed:" << text << "mean" << mid << "window" << m_para.screenBrighMin
                             << m_para.screenBrighMax << "lowest" << lowest << "highest" << highest << "uniformity"
                             << g_nUNI << "%";
        saveDataToCsvFiles(true);
    }
    writeRecord([&](MengCalibrateUiData &r) {
        r.errorFlag = flag;
        r.text = text;
    });
    ::sync();
}

void MengCalibrate::recvDataDeal() {
    const unsigned R = m_nRowCount;
    const unsigned C = m_nColumnCount;
    if (!g_nLigthData.allocated() || R < 3 || C < 3 || !g_nLigthData.contains(R - 1, C - 1)) {
        return;
    }
    auto &g = g_nLigthData;
    for (unsigned c = 1; c + 1 < C; ++c) {
        g.set(0, c, edgeValue(g.at(2, c), g.at(1, c)));
        g.set(R - 1, c, edgeValue(g.at(R - 3, c), g.at(R - 2, c)));
    }
    for (unsigned r = 0; r < R; ++r) {
        g.set(r, 0, edgeValue(g.at(r, 2), g.at(r, 1)));
        g.set(r, C - 1, edgeValue(g.at(r, C - 3), g.at(r, C - 2)));
    }
}

void MengCalibrate::getCheckRcvData(unsigned &mean, unsigned &spread, unsigned &lowest, unsigned &highest) {
    const unsigned R = m_nRowCount;
    const unsigned C = m_nColumnCount;
    if (m_gridExtremes) {
        unsigned first = 0;
        unsigned last = R - 1;
        if (R >= 5) {
            first = R / 2 - 1;
            last = R % 2 == 0 ? R / 2 : R / 2 + 1;
        }
        uint64_t sum = 0;
        uint64_t count = 0;
        for (unsigned r = first; r <= last; ++r) {
            for (unsigned c = 1; c + 1 < C; ++c) {
                sum += g_originalData.at(r, c);
                ++count;
            }
        }
        mean = count > 0 ? static_cast<unsigned>(sum / count) : 0;
        lowest = highest = g_originalData.at(1, 1);
        for (unsigned r = 1; r + 1 < R; ++r) {
            for (unsigned c = 1; c + 1 < C; ++c) {
                const unsigned v = g_originalData.at(r, c);
                lowest = v < lowest ? v : lowest;
                highest = v > highest ? v : highest;
            }
        }
    } else {
        // The grid holds no extremes of its own: judge the mean of this run's reported extremes.
        mean = static_cast<unsigned>((static_cast<uint64_t>(highest) + lowest) / 2);
    }
    unsigned char smallest = 255;
    unsigned char largest = 0;
    for (unsigned r = 0; r < R; ++r) {
        for (unsigned c = 0; c < C; ++c) {
            const unsigned char v = g_nLigthData.at(r, c);
            smallest = v < smallest ? v : smallest;
            largest = v > largest ? v : largest;
        }
    }
    spread = R > 0 && C > 0 ? static_cast<unsigned>(largest - smallest) : 0;
}

void MengCalibrate::doMirrored(const QString &mirrored) {
    const unsigned R = m_nRowCount;
    const unsigned C = m_nColumnCount;
    auto &g = g_nLigthData;
    if (mirrored.contains("X")) {
        for (unsigned r = 0; r < R / 2; ++r) {
            for (unsigned c = 0; c < C; ++c) {
                const unsigned char a = g.at(r, c);
                g.set(r, c, g.at(R - 1 - r, c));
                g.set(R - 1 - r, c, a);
            }
        }
    }
    if (mirrored.contains("Y")) {
        for (unsigned r = 0; r < R; ++r) {
            for (unsigned c = 0; c < C / 2; ++c) {
                const unsigned char a = g.at(r, c);
                g.set(r, c, g.at(r, C - 1 - c));
                g.set(r, C - 1 - c, a);
            }
        }
    }
}
