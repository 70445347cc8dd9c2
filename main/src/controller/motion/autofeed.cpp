/*
 * Sends accessory commands to the printer's board and collects serial answers and temperatures on
 * background threads. In AutoFeed, sendCmd sends a command, stores it as the shared feed command
 * and starts the watcher, which reads until an ending answer or a timeout. KLAutoFeedDsp sends
 * through KLDsp and saves the pre-heat settings. Both own a thread that reads the temperature on
 * request into one shared text, and an atomic flag keeps a second request from starting another
 * read meanwhile.
 */
#include "motion/autofeed.h"

#include <QDebug>
#include <QStringList>

#include <functional>
#include <utility>
#include <mutex>

#include "config/cuslangmanager.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "config/printrecord.h"
#include "motion/motionboard.h"
#include "config/logcategories.h"
#include "config/sharedtext.h"

std::atomic<bool> g_liquidLevelStatus{false};

namespace {
// Never destroyed: feed and reader threads may still read them while the program's exit runs.
std::mutex &g_strCmdMutex = *new std::mutex;
// Kind and text change under one lock, so a reader cannot pair the text of one command with the
// kind of another.
MotionBoard::AccessoryCommand &g_strCmd = *new MotionBoard::AccessoryCommand;
std::mutex &g_temperatureMutex = *new std::mutex;
QString &g_temperature = *new QString;
}  // namespace

MotionBoard::AccessoryCommand feedCommand() {
    std::lock_guard<std::mutex> locker(g_strCmdMutex);
    MotionBoard::AccessoryCommand copy;
    copy.kind = g_strCmd.kind;
    assignSharedText(copy.text, g_strCmd.text);
    return copy;
}

void setFeedCommand(const MotionBoard::AccessoryCommand &cmd) {
    std::lock_guard<std::mutex> locker(g_strCmdMutex);
    g_strCmd.kind = cmd.kind;
    assignSharedText(g_strCmd.text, cmd.text);
}

void ThreadWorkSerial::run() {
    const MotionBoard::AccessoryCommand watched = feedCommand();
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    // Gives up at the end of the twelfth round (round 11), after 12 x 12 = 144 ms of pauses at the
    // default setting plus the time of the reads. A reply that does not end the watch uses up a
    // round just as silence does.
    for (int round = 0;; ++round) {
        QThread::msleep(static_cast<unsigned long>(m_roundMs.load()));
        const QString msg =
            port ? QString::fromStdString(port->GetRecvMsgFromSerial(feedCommand().text)) : QString();
        if (!msg.isEmpty()) {
            if (watched.text != m_lastLoggedCmd) {
                qCDebug(lcMotion) << "ThreadWorkSerial reply received, cmd:" << watched.text << "reply:" << msg;
                // Kept from one run to the next, each on a thread of its own.
                assignSharedText(m_lastLoggedCmd, watched.text);
            }
            const MotionBoard::AccessoryAnswer answer = MotionBoard::readAccessory(watched.kind, msg);
            // Stored before the end is checked, so a level answer counts even if the watch goes
            // on.
            if (watched.kind == MotionBoard::Accessory::Level) {
                g_liquidLevelStatus = answer.atLevel;
            }
            if (answer.ends) {
                // A heater command the board did not take ends the watch without a word.
                if (watched.kind != MotionBoard::Accessory::Heater || answer.taken) {
                    emit sig_end_task(QString());
                }
                return;
            }
        }
        if (round > 10) {
            qCDebug(lcMotion) << "ThreadWorkSerial  no reply received cmd:" << watched.text;
            // The text tells a timeout from a normal end, which sends an empty string.
            emit sig_end_task(watched.text + g_curLangManager.text("Timed out, no reply received."));
            return;
        }
    }
}

namespace {
// Runs one temperature read per start.
class TemperatureReader : public QThread {
public:
    explicit TemperatureReader(std::function<void()> read) : m_read(std::move(read)) {}

protected:
    void run() override { m_read(); }

private:
    std::function<void()> m_read;
};
}  // namespace

AutoFeed::AutoFeed(QObject *parent)
    : QObject(parent), m_watcher(new ThreadWorkSerial()),
      m_temperatureReader(new TemperatureReader([this] { readTemperature(); })) {}

// Both threads must end before they are deleted: destroying a running QThread crashes the program,
// and the temperature read still uses this object.
AutoFeed::~AutoFeed() {
    m_watcher->wait();
    delete m_watcher;
    m_temperatureReader->wait();
    delete m_temperatureReader;
}

// The lock covers sending, storing and starting, so with two callers the stored command is the
// last one sent and the watcher is started once. Without a port nothing is stored or started.
void AutoFeed::sendCmd(const MotionBoard::AccessoryCommand &cmd) {
    std::lock_guard<std::mutex> locker(m_sendMutex);
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    if (!port) {
        qCWarning(lcMotion) << "AutoFeed::sendCmd no serial port, not sent:" << cmd.text;
        return;
    }
    port->SendMsgToSerial(cmd.text.toStdString());
    // Stored before the start because run reads it as its first step.
    setFeedCommand(cmd);
    if (!m_watcher->isRunning()) {
        m_watcher->start(QThread::InheritPriority);
    }
}

void AutoFeed::setOpenAutoFeed() {
    // Cleared before the command goes out, so that the level seen during an earlier feed is not
    // reported for this one.
    g_liquidLevelStatus = false;
    const MotionBoard::AccessoryCommand cmd = MotionBoard::autoFeed(printrecord::inForce().FeedDelayValue);
    qCDebug(lcMotion) << "AutoFeed::setOpenAutoFeed, cmd is " << cmd.text;
    sendCmd(cmd);
}

void AutoFeed::setOpenAutoFeedBack() {
    const uint32_t delay = printrecord::inForce().FeedBackDelayValue;
    // With a delay of 0 the feedOff command goes out instead of feedBack.
    const MotionBoard::AccessoryCommand cmd = delay != 0 ? MotionBoard::feedBack(delay) : MotionBoard::feedOff();
    qCDebug(lcMotion) << "AutoFeed::setOpenAutoFeedBack, cmd is " << cmd.text;
    sendCmd(cmd);
}

void AutoFeed::setCloseFeed() { sendCmd(MotionBoard::feedOff()); }
void AutoFeed::setOpenMenuFeed() { sendCmd(MotionBoard::manualFeed()); }
void AutoFeed::setOpenBackPump() { sendCmd(MotionBoard::backPump()); }

// Does not wait for the answer, so the first call after setOpenAutoFeed usually still gives false
// and a later one shows the level.
bool AutoFeed::getLiquidLevelStatus() {
    sendCmd(MotionBoard::levelQuestion());
    return g_liquidLevelStatus;
}

// Only sets the flag that setPreHeatValue checks. A value given before this call is not sent,
// neither then nor here, so this call has to come first.
void AutoFeed::setOpenPreHeat() { m_preHeatOn = true; }

void AutoFeed::setPreHeatValue(int value) {
    m_preHeatValue = value;
    if (m_preHeatOn) {
        sendCmd(MotionBoard::heaterOn(value));
    }
}

void AutoFeed::setClosePreHeat() {
    m_preHeatOn = false;
    sendCmd(MotionBoard::heaterOff());
}

QString AutoFeed::getPreHeatCurValue() {
    bool idle = false;
    // One caller wins the flag; others just return the last text. The read clears the flag shortly
    // before its thread ends, and start does nothing on a running thread, so without the wait the
    // flag could stay set and no read would follow.
    if (m_readingTemperature.compare_exchange_strong(idle, true)) {
        m_temperatureReader->wait();  // the previous read has ended; its thread object is started again
        m_temperatureReader->start();
    }
    return KLAutoFeedBase::temperatureValue();
}

void AutoFeed::waitTemperatureRead() { m_temperatureReader->wait(); }

void AutoFeed::readTemperature() {
    // On the serial port the typed answer is the text after "M105_".
    const QString reply = KLSerial::getInstance()->GetMsgByCmd(MotionBoard::temperatureQuestion());
    const QString value = MotionBoard::temperatureOf(reply);
    if (!value.isEmpty()) {
        KLAutoFeedBase::setTemperatureValue(value);
    } else {
        qCDebug(lcMotion) << "AutoFeed::readTemperature no temperature in reply" << reply;
    }
    // Cleared whether or not a temperature came, or getPreHeatCurValue would never start another
    // read.
    m_readingTemperature = false;
}

QString KLAutoFeedBase::temperatureValue() {
    std::lock_guard<std::mutex> locker(g_temperatureMutex);
    return g_temperature;
}

void KLAutoFeedBase::setTemperatureValue(const QString &value) {
    std::lock_guard<std::mutex> locker(g_temperatureMutex);
    assignSharedText(g_temperature, value);
}

KLAutoFeedDsp::KLAutoFeedDsp(QThread *parent) : KLAutoFeedBase(parent) {
    m_reader = new TemperatureReader([this] { getTmperValue(); });
}

KLAutoFeedDsp::~KLAutoFeedDsp() {
    m_reader->wait();
    delete m_reader;
}

// Saves the switch but sends nothing; unlike in AutoFeed, setPreHeatValue does not check it and
// sends its command either way.
void KLAutoFeedDsp::setOpenPreHeat() {
    KLParseFileManager::getInstance()->saveValues({{"PreHeatSwitch", true}});
}

void KLAutoFeedDsp::setPreHeatValue(int value) {
    KLParseFileManager::getInstance()->saveValues({{"PreHeatTemperature", static_cast<float>(value)}});
    const QString cmd = MotionBoard::heaterOn(value).text;
    qCDebug(lcMotion) << "KLAutoFeedDsp::setPreHeatValue, cmd is " << cmd;
    KLDsp::getInstance()->GetMsgByCmd(cmd, static_cast<unsigned>(KLDsp::getMsgId()));
}

void KLAutoFeedDsp::setClosePreHeat() {
    const QString cmd = MotionBoard::heaterOff().text;
    qCDebug(lcMotion) << "KLAutoFeedDsp::setClosePreHeat, cmd is " << cmd;
    KLDsp::getInstance()->GetMsgByCmd(cmd, static_cast<unsigned>(KLDsp::getMsgId()));
}

QString KLAutoFeedDsp::getPreHeatCurValue() {
    bool idle = false;
    // Same hand-over as in AutoFeed::getPreHeatCurValue: the wait must come before the start, or
    // the flag could be left set with no read to clear it.
    if (m_isGetTmper.compare_exchange_strong(idle, true)) {
        m_reader->wait();  // the previous read has ended; its thread object is started again
        m_reader->start(QThread::HighestPriority);
    }
    return temperatureValue();
}

void KLAutoFeedDsp::waitTemperatureRead() { m_reader->wait(); }

void KLAutoFeedDsp::getTmperValue() {
    const QString reply =
        KLDsp::getInstance()->GetMsgByCmd(MotionBoard::temperatureQuestion(), static_cast<unsigned>(KLDsp::getMsgId()));
    // An empty reply gives no new temperature and, unlike an unusable one, is not logged.
    const QString value = MotionBoard::temperatureOf(reply);
    // Only a number is a temperature: a reply such as "M105_OK" keeps the previous reading.
    if (value.size() > 1) {
        setTemperatureValue(value);
    } else if (!reply.isEmpty()) {
        qCDebug(lcMotion) << "KLAutoFeedDsp::getTmperValue no temperature in reply" << reply;
    }
    m_isGetTmper = false;
}
