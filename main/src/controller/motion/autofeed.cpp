#include "motion/autofeed.h"

#include <QDebug>
#include <QStringList>

#include <functional>
#include <utility>
#include <mutex>

#include "config/cuslangmanager.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialmanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"
#include "config/sharedtext.h"

std::atomic<bool> g_liquidLevelStatus{false};

namespace {
// Never destroyed: feed and reader threads may still read them while the program's exit runs.
std::mutex &g_strCmdMutex = *new std::mutex;
QString &g_strCmd = *new QString;
std::mutex &g_temperatureMutex = *new std::mutex;
QString &g_temperature = *new QString;
}  // namespace

QString feedCommand() {
    std::lock_guard<std::mutex> locker(g_strCmdMutex);
    return g_strCmd;
}

void setFeedCommand(const QString &cmd) {
    std::lock_guard<std::mutex> locker(g_strCmdMutex);
    assignSharedText(g_strCmd, cmd);
}

void ThreadWorkSerial::run() {
    const QString watched = feedCommand();
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    for (int round = 0;; ++round) {
        QThread::msleep(static_cast<unsigned long>(m_roundMs.load()));
        const QString msg =
            port ? QString::fromStdString(port->GetRecvMsgFromSerial(feedCommand())) : QString();
        if (!msg.isEmpty()) {
            if (watched != m_lastLoggedCmd) {
                qCDebug(lcMotion) << "ThreadWorkSerial  reply received, cmd: strMsg" << watched << msg;
                if (!watched.contains("M114 ")) {
                    qCDebug(lcMotion) << "---strCmd------recvMsg: is " << watched << msg;
                }
                // Kept from one run to the next, each on a thread of its own.
                assignSharedText(m_lastLoggedCmd, watched);
            }
            bool ends = false;
            bool signal = true;
            if (watched.contains("M114 ")) {
                ends = msg.contains("OK") || msg.contains("Busy") || msg.contains("Next1");
            } else if (watched.contains("M108 ")) {
                ends = true;
                // The message carries the line's newline: "M108_1" alone is a level of 1 too.
                const QStringList pieces = msg.trimmed().split('_', Qt::KeepEmptyParts);
                g_liquidLevelStatus = pieces.first() == "1";
            } else if (watched.contains("M107 P")) {
                ends = msg.contains("OK");
            } else if (watched.contains("G0 ")) {
                ends = msg.contains("OK") || msg.contains("Busy");
            } else if (watched.contains("M410 S") || watched.contains("M76") || watched.contains("M106") ||
                       watched.contains("M42 P")) {
                ends = msg.contains("OK");
            } else {
                ends = true;
                signal = msg.contains("OK");
            }
            if (ends) {
                if (signal) {
                    emit sig_end_task(QString());
                }
                return;
            }
        }
        if (round > 10) {
            qCDebug(lcMotion) << "ThreadWorkSerial  no reply received cmd:" << watched;
            emit sig_end_task(watched + g_curLangManager.text("Timed out, no reply received."));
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

AutoFeed::~AutoFeed() {
    m_watcher->wait();
    delete m_watcher;
    m_temperatureReader->wait();
    delete m_temperatureReader;
}

void AutoFeed::sendCmd(const QString &cmd) {
    std::lock_guard<std::mutex> locker(m_sendMutex);
    const std::shared_ptr<KLSerialControl> port = printerSerial();
    if (!port) {
        qCWarning(lcMotion) << "AutoFeed::sendCmd no serial port, not sent:" << cmd;
        return;
    }
    port->SendMsgToSerial(cmd.toStdString());
    setFeedCommand(cmd);
    if (!m_watcher->isRunning()) {
        m_watcher->start(QThread::InheritPriority);
    }
}

void AutoFeed::setOpenAutoFeed() {
    g_liquidLevelStatus = false;
    const QString cmd = QString("M107 P1 S1 T%1 ").arg(readPrintParamater().FeedDelayValue);
    qCDebug(lcMotion) << "AutoFeed::setOpenAutoFeed, cmd is " << cmd;
    sendCmd(cmd);
}

void AutoFeed::setOpenAutoFeedBack() {
    const uint32_t delay = readPrintParamater().FeedBackDelayValue;
    const QString cmd = delay != 0 ? QString("M107 P1 S3 T%1 ").arg(delay) : QString("M107 P1 S0 ");
    qCDebug(lcMotion) << "AutoFeed::setOpenAutoFeed, cmd is " << cmd;
    sendCmd(cmd);
}

void AutoFeed::setCloseFeed() { sendCmd("M107 P1 S0 "); }
void AutoFeed::setOpenMenuFeed() { sendCmd("M107 P1 S2 "); }
void AutoFeed::setOpenBackPump() { sendCmd("M107 P1 S3 "); }

bool AutoFeed::getLiquidLevelStatus() {
    sendCmd("M108 ");
    return g_liquidLevelStatus;
}

void AutoFeed::setOpenPreHeat() { m_preHeatOn = true; }

void AutoFeed::setPreHeatValue(int value) {
    m_preHeatValue = value;
    if (m_preHeatOn) {
        sendCmd(QString("M105 T%1 ON ").arg(value));
    }
}

void AutoFeed::setClosePreHeat() {
    m_preHeatOn = false;
    sendCmd("M105 T OFF ");
}

QString AutoFeed::getPreHeatCurValue() {
    bool idle = false;
    if (m_readingTemperature.compare_exchange_strong(idle, true)) {
        m_temperatureReader->wait();  // the previous read has ended; its thread object is started again
        m_temperatureReader->start();
    }
    return KLAutoFeedBase::temperatureValue();
}

void AutoFeed::waitTemperatureRead() { m_temperatureReader->wait(); }

void AutoFeed::readTemperature() {
    // On the serial port the typed answer is the text after "M105_": "TA" and the degrees.
    QString value = KLSerial::getInstance()->GetMsgByCmd("M105 ").trimmed();
    if (value.startsWith("TA")) {
        value.remove(0, 2);
    }
    bool isNumber = false;
    value.toDouble(&isNumber);
    if (isNumber) {
        KLAutoFeedBase::setTemperatureValue(value);
    } else {
        qCDebug(lcMotion) << "AutoFeed::readTemperature no temperature in reply" << value;
    }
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

void KLAutoFeedDsp::setOpenPreHeat() {
    KLParseFileManager::getInstance()->setBoolValueToTorveMachine("PreHeatSwitch", true);
    KLParseFileManager::getInstance()->saveValueToTorveMachineFile("PreHeatSwitch");
}

void KLAutoFeedDsp::setPreHeatValue(int value) {
    KLParseFileManager::getInstance()->setFloatValueToTorveMachine("PreHeatTemperature", static_cast<float>(value));
    KLParseFileManager::getInstance()->saveValueToTorveMachineFile("PreHeatTemperature");
    const QString cmd = QString("M105 T%1 ON ").arg(value);
    qCDebug(lcMotion) << "KLAutoFeedDsp::setPreHeatValue, cmd is " << cmd;
    KLDsp::getInstance()->GetMsgByCmd(cmd, static_cast<unsigned>(KLDsp::getMsgId()));
}

void KLAutoFeedDsp::setClosePreHeat() {
    const QString cmd = "M105 T OFF ";
    qCDebug(lcMotion) << "KLAutoFeedDsp::setClosePreHeat, cmd is " << cmd;
    KLDsp::getInstance()->GetMsgByCmd(cmd, static_cast<unsigned>(KLDsp::getMsgId()));
}

QString KLAutoFeedDsp::getPreHeatCurValue() {
    bool idle = false;
    if (m_isGetTmper.compare_exchange_strong(idle, true)) {
        m_reader->wait();  // the previous read has ended; its thread object is started again
        m_reader->start(QThread::HighestPriority);
    }
    return temperatureValue();
}

void KLAutoFeedDsp::waitTemperatureRead() { m_reader->wait(); }

void KLAutoFeedDsp::getTmperValue() {
    const QString reply = KLDsp::getInstance()->GetMsgByCmd("M105 ", static_cast<unsigned>(KLDsp::getMsgId()));
    const QStringList pieces = reply.split('_', Qt::KeepEmptyParts);
    QString value = reply;
    if (pieces.size() > 1) {
        for (const QString &piece : pieces) {
            if (piece.contains("TA")) {
                value = QString(piece).remove("TA");
            }
        }
    }
    value = value.trimmed();
    bool isNumber = false;
    value.toDouble(&isNumber);
    // Only a number is a temperature: a reply such as "M105_OK" keeps the previous reading.
    if (value.size() > 1 && isNumber) {
        setTemperatureValue(value);
    } else if (!reply.isEmpty()) {
        qCDebug(lcMotion) << "KLAutoFeedDsp::getTmperValue no temperature in reply" << reply;
    }
    m_isGetTmper = false;
}
