/*
 * Registers the printer with the cloud when config.json holds no usable identity, otherwise runs
 * the broker link, and publishes the printer's state over it. Values wait in typed queues until
 * updateChangingAttributesAndTelemetry() compares them with the caches of sent values, publishes
 * the differences, and moves them to the caches once the publisher accepts them. The direct
 * publish calls bypass the queues but share the same connection checks. Three locks guard the
 * shared state: m_workerLock is taken before m_lock, and m_lock before m_identityLock; keep that
 * order to avoid a deadlock.
 */
#include "cloud/kliotmanager.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSettings>

#include <cmath>

#include "config/cussetting.h"
#include "devroot_qt.h"
#include "network/downloadmanager.h"
#include "cloud/klhttpserver.h"
#include "config/klparsefilemanager.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "config/printparamater.h"
#include "mqtt/threadworkiot.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

namespace {

bool differs(const QString &a, const QString &b) { return a != b; }
bool differs(int a, int b) { return a != b; }
// Floating values need a step of at least 0.0001 to count as different, so rounding noise causes
// no traffic: 25.00005 against a cached 25.0 is still the same value.
bool differs(double a, double b) { return std::fabs(a - b) >= 1e-4; }
bool differs(float a, float b) { return static_cast<double>(std::fabs(a - b)) >= 1e-4; }

// A key missing from the cache counts as changed. That sends a first value whatever it is, and it
// is also how dropKeys() forces a repeat.
template <class T>
bool changed(const KLIotManager::Channel<T> &channel, const QString &key, const T &value) {
    const auto it = channel.cache.constFind(key);
    return it == channel.cache.constEnd() || differs(it.value(), value);
}

// Only reads the queue. The entries stay until commitChannel(), so a refused publish loses
// nothing. An insert replaces a key that an earlier channel already put in the object.
template <class T>
void collect(KLIotManager::Channel<T> &channel, QJsonObject &object) {
    for (auto it = channel.queue.constBegin(); it != channel.queue.constEnd(); ++it) {
        if (changed(channel, it.key(), it.value())) {
            object.insert(it.key(), QJsonValue(it.value()));
        }
    }
}

// Must run under the same hold of m_lock as the collect() it confirms, or a value queued in
// between would be recorded as sent without having been sent.
template <class T>
void commitChannel(KLIotManager::Channel<T> &channel) {
    for (auto it = channel.queue.constBegin(); it != channel.queue.constEnd(); ++it) {
        // An unsent small step must not move the cached value, so that slow drift adds up: with
        // 20.0 cached, 20.00006 is dropped and 20.0 stays, then 20.00012 differs by 0.00012 and is
        // sent.
        if (changed(channel, it.key(), it.value())) {
            channel.cache.insert(it.key(), it.value());
        }
    }
    channel.queue.clear();
}

QString serialise(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

const char kIdentityFile[] = "/usr/bin/Tessaron/config.json";
const char kUpgradeFile[] = "/usr/bin/Tessaron/upgrade.ini";

}  // namespace

KLIotManager *KLIotManager::getInstance() {
    static KLIotManager *instance = new KLIotManager();
    return instance;
}

// The identity is read first, so the first connectIotMqtt() can already choose between link and
// registration. The worker is only created here; startIotWorkThread() starts it.
KLIotManager::KLIotManager() : QThread(nullptr) {
    updateDeviceExistByJsonFile();
    m_worker = new ThreadWorkIOT(this);
    m_publisher = m_worker;
    m_httpServer = new KLHttpServer();
    // Direct: the registration reports on the registration thread, before registerDeviceToTb returns.
    connect(m_httpServer, &KLHttpServer::sendRequestCode, this, &KLIotManager::recvRequestCode,
            Qt::DirectConnection);
    connect(m_httpServer, &KLHttpServer::sendDeviceExist, this, &KLIotManager::updateDeviceExist,
            Qt::DirectConnection);
    // The downloader reports on its own thread, straight into the slots.
    m_downloadManager = new DownLoadManager();
    // Two slots hang on the same signal. Qt calls them in the order of connection, so
    // setProgressBar runs before onReplyFinished.
    connect(m_downloadManager, &DownLoadManager::signalDownloadProcess, this, &KLIotManager::setProgressBar,
            Qt::DirectConnection);
    connect(m_downloadManager, &DownLoadManager::signalDownloadProcess, this, &KLIotManager::onReplyFinished,
            Qt::DirectConnection);
    connect(m_downloadManager, &DownLoadManager::signalReplyFinished, this, &KLIotManager::fileDownFinished,
            Qt::DirectConnection);
    connect(m_downloadManager, &DownLoadManager::signalDownloadError, this, &KLIotManager::downFailed,
            Qt::DirectConnection);
    // Has to be direct: the reply belongs to the request's own thread and lasts only until that
    // request ends, so a queued call could reach it too late.
    connect(m_httpServer, &KLHttpServer::sigMd5Finised, this, &KLIotManager::getFileMd5,
            Qt::DirectConnection);
}

KLIotManager::~KLIotManager() {
    disconnectIotMqtt();
    delete m_httpServer;
}

// Each failure clears only the flag; a name and token read earlier stay in their members, so
// callers must go by getDeviceExist().
void KLIotManager::updateDeviceExistByJsonFile() {
    QFile file(devicePath(kIdentityFile));
    // ReadWrite creates a file that does not exist yet. It is then empty and is turned down by the
    // object check below.
    if (!file.open(QIODevice::ReadWrite)) {
        qCWarning(lcCloud) << "File open error";
        m_deviceExist = false;
        return;
    }
    qCDebug(lcCloud) << "File open!";
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) {
        qCDebug(lcCloud) << "The json file has not json string!";
        m_deviceExist = false;
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue has = o.value("hasPostIotData");
    const QJsonValue name = o.value("deviceName");
    const QJsonValue token = o.value("tbToken");
    // The flag must be a JSON boolean, so the string "true" is refused, and name and token need at
    // least two characters each.
    const bool valid = has.isBool() && has.toBool() && name.isString() && token.isString() &&
                       name.toString().size() >= 2 && token.toString().size() >= 2;
    if (!valid) {
        qCWarning(lcCloud) << "isTbIotDevice Error! hasPostIotData: " << has.toVariant() << name.toVariant()
                 << iot::masked(token.toString());
        m_deviceExist = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_deviceName = name.toString();
        m_tbToken = token.toString();
    }
    // Set last, with release order: a thread that reads true through the acquire load in
    // getDeviceExist() also finds the name and token in place.
    m_deviceExist.store(true, std::memory_order_release);
}

QString KLIotManager::getDeviceName() {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_deviceName;
}

QString KLIotManager::getTbToken() {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_tbToken;
}

bool KLIotManager::getDeviceExist() const { return m_deviceExist.load(std::memory_order_acquire); }
bool KLIotManager::getIotThreadState() const { return g_ThreadWorkIotIsRun; }
bool KLIotManager::getIotConnextState() const { return g_IotIsConnected; }

// A registrar takes the place of the HTTP registration in run(). It must report through
// updateDeviceExist() or recvRequestCode() before it returns, or the attempt counts as having no
// outcome.
void KLIotManager::setRegistrar(std::function<void(const QString &url)> registrar) {
    std::lock_guard<std::recursive_mutex> lock(m_workerLock);
    m_registrar = std::move(registrar);
}

// Without an identity this starts the manager's own thread, whose run() registers the device; the
// link itself needs a later call. QThread::start() does nothing while that thread runs, so
// repeated calls do not register twice in parallel.
void KLIotManager::connectIotMqtt() {
    if (g_ThreadWorkIotIsRun) {
        return;
    }
    if (getDeviceExist()) {
        startIotWorkThread();
    } else {
        start();
    }
}

void KLIotManager::startIotWorkThread() {
    std::lock_guard<std::recursive_mutex> workerLock(m_workerLock);
    if (m_worker == nullptr) {
        m_worker = new ThreadWorkIOT(this);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Restores the worker as publisher after disconnectIotMqtt() cleared it, and also replaces
        // one given to setPublisher().
        m_publisher = m_worker;
    }
    qCDebug(lcCloud) << "isRunning : " << g_ThreadWorkIotIsRun.load();
    if (!g_ThreadWorkIotIsRun) {
        m_worker->start();
    }
}

void KLIotManager::reconnectIotMqtt() {
    qCDebug(lcCloud) << "void KLIotManager::reconnectIotMqtt()";
    std::lock_guard<std::recursive_mutex> workerLock(m_workerLock);
    if (m_worker != nullptr) {
        m_worker->reConnect();
    }
}

void KLIotManager::disconnectIotMqtt() {
    std::lock_guard<std::recursive_mutex> workerLock(m_workerLock);
    if (m_worker == nullptr) {
        return;
    }
    {
        // Publishing holds m_lock for the whole call into the publisher. Clearing the pointer
        // under that lock means no publish is still using the worker when it is deleted below.
        // Another publisher set by setPublisher() is left in place.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_publisher == m_worker) {
            m_publisher = nullptr;
        }
    }
    m_worker->quit();
    // m_workerLock is held during this wait, so code on the worker's thread must not block on that
    // lock while it is ending, or the wait would not return.
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
}

void KLIotManager::run() {
    QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    // A missing area is abroad, as for the broker: registering in one region and connecting to the other
    // region's broker would never meet.
    const int area = ui.value("currentArea", 0).toInt();
    qCDebug(lcCloud) << "regionIndex : " << area;
    const MachineInfo info = KLParseFileManager::getInstance()->getMachineInfo();
    // The path is appended without a separator, so the configured base must end with a slash. Any
    // area other than 0 selects the home address.
    const QString url = (area != 0 ? info.klwHomeUrl : info.klwAbroadUrl) + "api/klw/v2/device/registerDevice";
    std::function<void(const QString &)> registrar;
    {
        // The registrar is copied and then called without the lock, so a slow registration does
        // not block connecting or disconnecting.
        std::lock_guard<std::recursive_mutex> lock(m_workerLock);
        registrar = m_registrar;
    }
    // Cleared before the request because the outcome arrives while the call below is still
    // running; clearing it afterwards would erase the answer.
    m_registrationReported = false;
    if (registrar) {
        registrar(url);
    } else {
        QUrl target(url);
        m_httpServer->registerDeviceToTb(target);
    }
    // Without an outcome the thread ends too, so the next watchdog pass registers again.
    if (m_registrationReported) {
        exec();
    }
}

void KLIotManager::updateDeviceExist(bool devEx) {
    qCDebug(lcCloud) << "m_deviceExist : " << devEx;
    // A stored identity is published by the file's reading, after its name and token: a watchdog pass that saw
    // it sooner would start the link without them, and that link would never connect.
    if (devEx) {
        // The file decides, not the signal: if it holds no valid identity, the flag ends up false
        // in spite of devEx.
        updateDeviceExistByJsonFile();
    } else {
        m_deviceExist = false;
    }
    m_registrationReported = true;
    exit(0);
}

// Every code counts as an outcome, but only 516 withdraws the identity.
void KLIotManager::recvRequestCode(int code) {
    if (code == 516) {
        m_deviceExist = false;
    }
    m_registrationReported = true;
    exit(0);
}

// Sends the full set directly, past the queue and cache. State and machineStatus are still noted
// as sent, so the next periodic pass can correct them if they no longer hold.
bool KLIotManager::publishAllPrintParameter() {
    const PrintParamater record = creatPrintParamaterFromFile();
    const MachineInfo info = KLParseFileManager::getInstance()->getMachineInfo();
    QSettings upgrade(devicePath(kUpgradeFile), QSettings::IniFormat);
    int upgradeStatus = 0;
    // A stored 2 is reported as status 4 and reset to 0 at once, so the following call reports 0
    // again.
    if (upgrade.value("upgV", 0).toInt() == 2) {
        upgradeStatus = 4;
        upgrade.setValue("upgV", 0);
        saveSettings(upgrade);
    }
    QJsonObject o;
    o.insert("state", static_cast<int>(g_printStatus));
    o.insert("printerVersion", QString("V%1").arg(info.version));
    o.insert("model", QString::fromStdString(record.TorveMachine));
    o.insert("levelHeight", static_cast<int>(record.LevelHeight));
    o.insert("sliceLayerCount", 0);
    // Seconds become milliseconds, 30 giving 30000. The cast comes before the multiplication so
    // that the product is computed in 64 bits.
    o.insert("initExposure", static_cast<qint64>(record.InitExposure) * 1000);
    o.insert("delayLight", static_cast<qint64>(record.DelayLight) * 1000);
    o.insert("eleSpeed", static_cast<int>(record.EleSpeed));
    o.insert("printHeight", static_cast<int>(record.PrintHeight));
    // Milliseconds, rounded: 2.5 s is 2500, as the request echo reports it.
    o.insert("printExposure", static_cast<qint64>(std::llround(static_cast<double>(record.PrintExposure) * 1000.0)));
    o.insert("bottomExposureLayer", static_cast<qint64>(record.BottomExposureNum));
    o.insert("machineStatus", machineBusyNumber());
    o.insert("printId", QString());
    o.insert("err", 0);
    o.insert("chipType", 3);
    o.insert("upgradeStatus", upgradeStatus);
    return publishAttributes(o);
}

// The manager does not delete a publisher given here, so it must outlive its use. With null,
// publishing returns false and queued values stay queued.
void KLIotManager::setPublisher(KLIotPublisher *publisher) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_publisher = publisher;
}

// The clock must give milliseconds, since its value is both compared with the 30000 limit and sent
// as the telemetry timestamp. An empty function brings back the system time.
void KLIotManager::setClock(std::function<int64_t()> clock) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_clock = std::move(clock);
}

void KLIotManager::setVideoDevicePath(const QString &devicePath) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_videoDevicePath = devicePath;
}

// Forgets queues, caches and identity, but keeps the worker, publisher, clock and registrar.
void KLIotManager::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_telemetry = Kind();
    m_attributes = Kind();
    m_lastMachineStatus = stateNumber(BusyState::Idle);
    m_lastPrintStatus = stateNumber(PrintState::General);
    // -1 means that no value has been accepted yet, so the stale check in the periodic pass skips
    // it.
    m_sentMachineStatus = -1;
    m_sentPrintStatus = -1;
    m_lastTelemetryMs = 0;
    std::lock_guard<std::mutex> identity(m_identityLock);
    m_deviceName.clear();
    m_tbToken.clear();
    m_deviceExist = false;
}

// Queuing a key again under the same type replaces the waiting value, so only the latest is sent.
// Under another type both entries wait, and changedObject() settles which one wins.
#define KL_IOT_ADD(kindMember, fn, T, channel)                              \
    void KLIotManager::fn(const QString &key, const T &value) {              \
        std::lock_guard<std::recursive_mutex> lock(m_lock);                 \
        kindMember.channel.queue.insert(key, value);                        \
    }
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, QString, texts)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, int, ints)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, double, doubles)
KL_IOT_ADD(m_telemetry, addTelemetryToQueue, float, floats)
KL_IOT_ADD(m_attributes, addAttributesToQueue, QString, texts)
KL_IOT_ADD(m_attributes, addAttributesToQueue, int, ints)
KL_IOT_ADD(m_attributes, addAttributesToQueue, double, doubles)
KL_IOT_ADD(m_attributes, addAttributesToQueue, float, floats)
#undef KL_IOT_ADD

void KLIotManager::addEventToQueue(const QString &key, int value) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_attributes.ints.queue.insert(key, value);
    // An event must go out even when its number repeats. Without this, a second 1 after a sent 1
    // would look unchanged. Two events queued under one key before a pass still merge into the
    // later one.
    dropKeys(m_attributes, QJsonObject{{key, value}});
}

// Compares with what was last committed, not with the queue, so a value that is queued but unsent
// still reads as changed.
#define KL_IOT_CHECK(kindMember, fn, T, channel)                            \
    bool KLIotManager::fn(const QString &key, const T &value) {              \
        std::lock_guard<std::recursive_mutex> lock(m_lock);                 \
        return changed(kindMember.channel, key, value);                     \
    }
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, QString, texts)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, int, ints)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, double, doubles)
KL_IOT_CHECK(m_telemetry, checkTelemetryIsChanged, float, floats)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, QString, texts)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, int, ints)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, double, doubles)
KL_IOT_CHECK(m_attributes, checkAttributesIsChanged, float, floats)
#undef KL_IOT_CHECK

bool KLIotManager::publishTelemetryLocked(const QJsonObject &object) {
    const int64_t now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    const int64_t diff = now - m_lastTelemetryMs;
    qCDebug(lcCloud) << "diffValue:" << static_cast<qint64>(diff);
    // Within 30 s of the last send, the next one needs the acknowledgement; after that it goes out
    // regardless, so a lost acknowledgement cannot stop telemetry. After a send at 100000, an
    // unacknowledged try at 120000 is refused and one at 130000 passes.
    if (m_publisher == nullptr || !g_IotIsConnected || (diff < 30000 && !g_IotTelemetryAcked)) {
        return false;
    }
    m_lastTelemetryMs = now;
    // Cleared before the publish, not after, so that an acknowledgement arriving during the call
    // is not wiped out.
    g_IotTelemetryAcked = false;
    return m_publisher->telemetry_publish(serialise(object), QString::number(now));
}

bool KLIotManager::publishAttributesLocked(const QJsonObject &object) {
    if (m_publisher == nullptr || !g_IotIsConnected) {
        return false;
    }
    if (!m_publisher->attributes_publish(serialise(object))) {
        return false;
    }
    // Noted for every accepted publish, whichever caller sent it, so the periodic pass knows which
    // state the cloud last took.
    if (object.contains("machineStatus")) {
        m_sentMachineStatus = object.value("machineStatus").toInt();
    }
    if (object.contains("state")) {
        m_sentPrintStatus = object.value("state").toInt();
    }
    return true;
}

bool KLIotManager::publishTelemetry(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return publishTelemetryLocked(object);
}

bool KLIotManager::publishAttributes(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return publishAttributesLocked(object);
}

// Clears the key in all four caches, since it may have been sent under any type. The queues are
// not touched.
void KLIotManager::dropKeys(Kind &kind, const QJsonObject &object) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        kind.doubles.cache.remove(it.key());
        kind.texts.cache.remove(it.key());
        kind.ints.cache.remove(it.key());
        kind.floats.cache.remove(it.key());
    }
}

bool KLIotManager::publishTelemetryIndependentOfQueue(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool ok = publishTelemetryLocked(object);
    // The cloud now holds a value the cache does not know. With 20 cached and 25 sent here, a
    // queued 20 would look unchanged and the cloud would stay at 25; dropping the key makes that
    // 20 go out.
    if (ok) {
        dropKeys(m_telemetry, object);
    }
    return ok;
}

bool KLIotManager::publishAttributesIndependentOfQueue(const QJsonObject &object) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool ok = publishAttributesLocked(object);
    if (ok) {
        dropKeys(m_attributes, object);
    }
    return ok;
}

QJsonObject KLIotManager::changedObject(Kind &kind) {
    // Later types win for a key queued under two of them: double, text, integer, float.
    QJsonObject object;
    collect(kind.doubles, object);
    collect(kind.texts, object);
    collect(kind.ints, object);
    collect(kind.floats, object);
    return object;
}

void KLIotManager::commit(Kind &kind) {
    commitChannel(kind.doubles);
    commitChannel(kind.texts);
    commitChannel(kind.ints);
    commitChannel(kind.floats);
}

// Runs under one hold of m_lock from comparison to commit, so no value can be queued between
// building the objects and clearing the queues.
void KLIotManager::updateChangingAttributesAndTelemetry() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Queued on every pass, but sent only when the device node appears or disappears, because
    // collect() leaves out an unchanged value.
    m_attributes.ints.queue.insert("video", QFileInfo::exists(devicePath(m_videoDevicePath)) ? 1 : 0);
    // The state the cloud must end up with is the present one: a value queued earlier that no longer holds,
    // or a value the cloud took that no longer holds (by any publish: the print's own reports, a remote
    // request's echo, a refused publish in between), is replaced, whichever path changed the state meanwhile.
    const auto present = [this](const char *key, int value, int &last, int sent) {
        const auto &ints = m_attributes.ints;
        const bool staleQueued = ints.queue.contains(key) && ints.queue.value(key) != value;
        // Example: present and last are both 3, but an echo made the cloud take 5. The value
        // equals last, yet sent 5 differs from 3, so 3 is queued again and its cache entry
        // dropped.
        const bool staleSent = sent >= 0 && sent != value;
        if (value != last || staleQueued || staleSent) {
            // May be updated before the publish succeeds, because the queued entry survives a
            // refusal and is tried again on the next pass.
            last = value;
            m_attributes.ints.queue.insert(key, value);
            if (staleSent) {
                dropKeys(m_attributes, QJsonObject{{key, value}});  // sent even when the cache holds it
            }
        }
    };
    present("machineStatus", machineBusyNumber(), m_lastMachineStatus, m_sentMachineStatus);
    present("state", g_printStatus, m_lastPrintStatus, m_sentPrintStatus);
    const QJsonObject attributes = changedObject(m_attributes);
    const QJsonObject telemetry = changedObject(m_telemetry);
    const bool attributesSent = publishAttributesLocked(attributes);
    const bool telemetrySent = publishTelemetryLocked(telemetry);
    // The two kinds are committed separately: telemetry held back by its acknowledgement keeps its
    // queue, while accepted attributes are settled and not sent again.
    if (attributesSent) {
        commit(m_attributes);
    }
    if (telemetrySent) {
        commit(m_telemetry);
    }
}
