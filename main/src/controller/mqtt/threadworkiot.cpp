/*
 * Runs the printer's MQTT link: a thread builds the client from the owner's identity and starts
 * the connect, after which events arrive on the client's own threads. TBcallback receives them and
 * forwards them to the static ThreadWorkIOT handlers, which find their way back to it through
 * skltb. A connection subscribes to requests and has the owner publish its attributes; a loss
 * leads to a delayed reconnect. Tokens of connects and subscriptions are kept until reported, and
 * that bookkeeping also prevents overlapping connects. Publishing through ThreadWorkIOT is refused
 * while g_IotIsConnected is false.
 */
#include "mqtt/threadworkiot.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "lanbridge/cencrypt.h"
#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/klparsefilemanager.h"
#include "config/logcategories.h"

// Set once init() has returned, with or without an identity, and cleared first in the destructor.
std::atomic<bool> g_ThreadWorkIotIsRun{false};
std::atomic<TBcallback *> ThreadWorkIOT::skltb{nullptr};

namespace {
// Guards the topic text, which a publishing thread writes while the client's thread reads it to
// recognise an answer.
std::mutex s_topicLock;
QString s_lastTelemetryTopic;
std::atomic<int> s_reconnectDelayMs{2500};
}  // namespace

QString iotLastTelemetryTopic() {
    std::lock_guard<std::mutex> lock(s_topicLock);
    return s_lastTelemetryTopic;
}

void setIotLastTelemetryTopic(const QString &topic) {
    std::lock_guard<std::mutex> lock(s_topicLock);
    s_lastTelemetryTopic = topic;
}

namespace iot {
const char kTelemetryTopic[] = "v1/devices/me/telemetry";
const char kAttributesTopic[] = "v1/devices/me/attributes";
const char kRequestFilter[] = "v1/devices/me/rpc/request/+";
const char kRequestPrefix[] = "v1/devices/me/rpc/request/";
const char kResponsePrefix[] = "v1/devices/me/rpc/response/";

// Shows only the length, so a log can tell an empty secret from a filled one without revealing it.
QString masked(const QString &secret) { return QString("<%1 chars>").arg(secret.size()); }

// Replaces the string values of the listed keys: {"token":"abc"} becomes {"token":"<3 chars>"}.
// The pattern takes a backslash together with the character after it, so an escaped quote does not
// end the value early.
QString maskedPayload(const QString &payload) {
    static const QRegularExpression token(
        R"re(("(?:jwtToken|token|tbToken|deviceSecret)"\s*:\s*")((?:[^"\\]|\\.)*)")re");
    QString out = payload;
    QRegularExpressionMatch m;
    int from = 0;
    while ((m = token.match(out, from)).hasMatch()) {
        const QString replacement = m.captured(1) + masked(m.captured(2)) + "\"";
        out.replace(m.capturedStart(), m.capturedLength(), replacement);
        // The search goes on behind the inserted text, whose length differs from the original, so
        // a replacement is not matched again.
        from = m.capturedStart() + replacement.size();
    }
    return out;
}
}  // namespace iot

TBcallback::TBcallback(mqtt::async_client *client, mqtt::connect_options &options)
    : m_client(client), m_options(options) {}

void TBcallback::connected(const std::string &cause) {
    if (m_connected) m_connected(cause);
}

void TBcallback::connection_lost(const std::string &cause) {
    if (m_connectionLost) m_connectionLost(cause);
}

void TBcallback::message_arrived(mqtt::const_message_ptr msg) {
    qCDebug(lcMqtt) << "TBcallback::message_arrived" << QString::fromStdString(msg->get_topic())
             << iot::maskedPayload(QString::fromStdString(msg->get_payload_str()));
    if (m_messageArrived) m_messageArrived(msg);
}

void TBcallback::delivery_complete(mqtt::delivery_token_ptr tok) {
    if (m_deliveryComplete) m_deliveryComplete(tok);
}

// The installed function runs before the token is marked as reported, so while it runs for a
// pending connect, that connect still counts as under way.
void TBcallback::on_failure(const mqtt::token &tok) {
    if (m_failure) m_failure(tok);
    reported(tok);
}

void TBcallback::on_success(const mqtt::token &tok) {
    if (m_success) m_success(tok);
    reported(tok);
}

// Subscriptions have a listener of their own so that their outcome goes to m_subscription instead
// of the connect's failure and success functions; the token bookkeeping is shared.
void TBcallback::SubscriptionReports::on_failure(const mqtt::token &tok) {
    m_owner.m_subscription.on_failure(tok);
    m_owner.reported(tok);
}

void TBcallback::SubscriptionReports::on_success(const mqtt::token &tok) {
    m_owner.m_subscription.on_success(tok);
    m_owner.reported(tok);
}

// True means the client accepted the message, not that it arrived: with QoS 0 the broker sends no
// acknowledgement.
bool TBcallback::publish(const std::string &topic, const std::string &payload) {
    try {
        auto msg = mqtt::make_message(topic, payload);
        msg->set_qos(0);
        msg->set_retained(false);
        m_client->publish(msg);
    } catch (const mqtt::exception &e) {
        // The client refuses while it is not connected; the caller learns it as a failed publish.
        qCWarning(lcMqtt) << "publish error:" << e.what();
        return false;
    }
    return true;
}

bool TBcallback::rpc_reply(mqtt::const_message_ptr request, const std::string &payload) {
    const std::string &topic = request->get_topic();
    const auto at = topic.find(iot::kRequestPrefix);
    // 26 is the length of the request prefix: what follows it in the topic is the request id, and
    // the response topic must end with the same id.
    const std::string id = at == std::string::npos ? std::string() : topic.substr(at + 26);
    return publish(iot::kResponsePrefix + id, payload);
}

bool TBcallback::telemetry_publish(const std::string &payload, const std::string &topic) {
    // Cleared before sending, because the answer can arrive on another thread before publish()
    // returns and must not be overwritten.
    g_IotTelemetryAcked = false;
    const bool ok = publish(topic, payload);
    qCDebug(lcMqtt) << "telemetry_publish" << QString::fromStdString(topic) << QString::fromStdString(payload);
    return ok;
}

bool TBcallback::attributes_publish(const std::string &payload) { return publish(iot::kAttributesTopic, payload); }

bool TBcallback::rpc_subscribe() {
    try {
        keep(m_client->subscribe(iot::kRequestFilter, 0, nullptr, m_subscriptionReports));
    } catch (const mqtt::exception &e) {
        qCWarning(lcMqtt) << "subscribe error:" << e.what();
    }
    return true;
}

void TBcallback::keep(mqtt::token_ptr tok) {
    std::lock_guard<std::mutex> lock(m_keptLock);
    keepLocked(std::move(tok), false);
}

// Needs m_keptLock held by the caller. With connect set, the token also becomes the one
// askConnect() waits for.
void TBcallback::keepLocked(mqtt::token_ptr tok, bool connect) {
    if (!tok) {
        return;
    }
    // A reported token survives one more round. If A has been reported, keeping B marks it and
    // keeping C removes it. The report is made from inside A's own callback, so A is not released
    // at the first opportunity, when that callback may still be running.
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), [](const Kept &k) { return k.reportedBefore; }),
                 m_kept.end());
    for (Kept &k : m_kept) {
        k.reportedBefore = k.reported;
    }
    // Its report may have returned before the connect that made it did.
    const auto early = std::find(m_reportedEarly.begin(), m_reportedEarly.end(), tok.get());
    const bool reportedAlready = early != m_reportedEarly.end();
    if (reportedAlready) {
        m_reportedEarly.erase(early);
    }
    // A connect already reported must not become the awaited one: its report is used up, and
    // askConnect() would hold back until the time limit.
    if (connect && !reportedAlready) {
        m_awaited = tok.get();
    }
    m_kept.push_back({std::move(tok), reportedAlready, false});
    // A token never reported (a connect the client dropped): bounded, the oldest long over.
    while (m_kept.size() > 64) {
        // Once released, the token's address may be reused by a new one, so the awaited pointer is
        // not left on it.
        if (m_kept.front().token.get() == m_awaited) {
            m_awaited = nullptr;
        }
        m_kept.pop_front();
    }
}

// Tokens are matched by address. One that is not in m_kept yet is noted as early, for keepLocked()
// to pick up when the call that made it returns.
void TBcallback::reported(const mqtt::token &tok) {
    std::lock_guard<std::mutex> lock(m_keptLock);
    if (&tok == m_awaited) {
        m_awaited = nullptr;
    }
    for (Kept &k : m_kept) {
        if (k.token.get() == &tok) {
            k.reported = true;
            return;
        }
    }
    m_reportedEarly.push_back(&tok);
    // Early entries are bare addresses that may never be claimed, so the oldest is dropped beyond
    // 64.
    if (m_reportedEarly.size() > 64) {
        m_reportedEarly.erase(m_reportedEarly.begin());
    }
}

size_t TBcallback::keptForTests() const {
    std::lock_guard<std::mutex> lock(m_keptLock);
    return m_kept.size();
}

void TBcallback::setReconnectDelayMs(int ms) { s_reconnectDelayMs = ms; }

// Starts a connect unless the client is connected or an earlier one is pending, and returns
// whether it did. m_asking covers the time inside the client's connect call, m_awaited the time
// from its return to its report. An exception from the client passes on to the caller.
bool TBcallback::askConnect() {
    if (m_client->is_connected()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        const auto now = std::chrono::steady_clock::now();
        // Unreported past twice its timeout: taken as dropped, so a lost report cannot stop the link for good.
        if (m_asking || (m_awaited != nullptr && now - m_askedAt < 2 * m_options.get_connect_timeout())) {
            return false;
        }
        m_asking = true;
        m_awaited = nullptr;
        m_askedAt = now;
    }
    mqtt::token_ptr tok;
    try {
        // Called without m_keptLock, because the report may come on another thread before this
        // returns, and reported() takes the same lock.
        tok = m_client->connect(m_options, nullptr, *this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_keptLock);
        // Without this reset, one refused connect would make each later call return false.
        m_asking = false;
        throw;
    }
    std::lock_guard<std::mutex> lock(m_keptLock);
    m_asking = false;
    keepLocked(std::move(tok), true);
    return true;
}

// Sleeps on the calling thread, then makes a single attempt. The outcome comes later through the
// listener, and failure() only logs it, so a further attempt needs another call. The result is
// true whether or not a connect was started.
bool TBcallback::reconnect() {
    std::this_thread::sleep_for(std::chrono::milliseconds(s_reconnectDelayMs.load()));
    try {
        if (!askConnect()) {
            qCDebug(lcMqtt) << "reconnect: connected, or the last connect still under way";
        }
    } catch (const mqtt::exception &e) {
        qCWarning(lcMqtt) << "Error: " << e.what();
    }
    return true;
}

ThreadWorkIOT::ThreadWorkIOT(KLIotLinkOwner *owner) : QThread(nullptr), m_owner(owner) {}

ThreadWorkIOT::~ThreadWorkIOT() {
    g_ThreadWorkIotIsRun = false;
    if (m_client == nullptr) {
        return;  // no identity: nothing was made
    }
    // Disconnects while the callback object still exists, since the client can go on reporting to
    // it until the deletions below.
    Disconnect();
    TBcallback *mine = m_callback;
    // Withdraws the callback only if it is still this object's own; one installed since by another
    // ThreadWorkIOT stays.
    skltb.compare_exchange_strong(mine, nullptr);
    // Refused while a connect attempt is still in flight; the client's deletion ends the attempt anyway.
    try {
        m_client->disable_callbacks();
    } catch (const mqtt::exception &e) {
        qCDebug(lcMqtt) << "disable_callbacks:" << e.what();
    }
    // The client is deleted before the callback, because it was given a reference to that object.
    delete m_client;
    delete m_options;
    delete m_callback;
}

// Only builds the client and starts the connect. No event loop is entered, so the thread ends soon
// while the link lives on in the client's threads until the destructor.
void ThreadWorkIOT::run() {
    qCDebug(lcMqtt) << "ThreadWorkIOT start ";
    init();
    g_ThreadWorkIotIsRun = true;
    if (m_hasIdentity) {
        connect();
    }
}

void ThreadWorkIOT::init() {
    const QString name = m_owner != nullptr ? m_owner->getDeviceName() : QString();
    const QString token = m_owner != nullptr ? m_owner->getTbToken() : QString();
    qCDebug(lcMqtt) << "deviceName:" << name << "tbToken:" << iot::masked(token);
    // Both name and token are needed; lacking either, no client is made and m_client stays null,
    // which the other methods check for.
    if (name.isEmpty() || token.isEmpty()) {
        m_hasIdentity = false;
        return;
    }
    QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    const int area = ui.value("currentArea", 0).toInt();
    qCDebug(lcMqtt) << "regionIndex : " << area;
    const MachineInfo info = KLParseFileManager::getInstance()->getMachineInfo();
    // A missing or zero currentArea selects the abroad address, any other number the home one.
    const QString server = area != 0 ? info.mqttHomeServerUrl : info.mqttAbroadServerUrl;
    qCDebug(lcMqtt) << "SERVER_ADDRESS :::" << server;

    try {
        m_client = new mqtt::async_client(server.toStdString(), name.toStdString(), nullptr);
    } catch (const mqtt::exception &e) {
        // An address the client refuses (machine.json damaged or edited): no link, as without an identity,
        // rather than an exception that ends the program.
        qCWarning(lcMqtt) << "MQTT server address refused:" << server << e.what();
        m_hasIdentity = false;
        return;
    }
    m_hasIdentity = true;
    m_options = new mqtt::connect_options();
    // Asks the broker to keep this client id's session, subscriptions included, across
    // disconnects.
    m_options->set_clean_session(false);
    // The token is sent as the MQTT user name, and no password is set.
    m_options->set_user_name(token.toStdString());
    m_options->set_keep_alive_interval(std::chrono::seconds(30));
    m_options->set_connect_timeout(std::chrono::seconds(15));
    m_callback = new TBcallback(m_client, *m_options);
    m_callback->setOwner(m_owner);
    // Published before connect() is called, since the static handlers have no object of their own
    // and reach the callback through this pointer.
    skltb = m_callback;
    m_callback->setFailureFunction(&ThreadWorkIOT::failure);
    m_callback->setSuccessFunction(&ThreadWorkIOT::success);
    m_callback->setConnectedFunction(&ThreadWorkIOT::connected);
    m_callback->setConnection_lostFunction(&ThreadWorkIOT::connection_lost);
    m_callback->setMessage_arrivedFunction(&ThreadWorkIOT::message_arrived);
    m_callback->setDelivery_completeFunction(&ThreadWorkIOT::delivery_complete);
    // Registered last, when the handlers are in place, and before the connect, so that its
    // connected event is not missed.
    m_client->set_callback(*m_callback);
}

// Returns 0 when the connect was started or was not needed, so it does not mean the link is up;
// connected() tells that. 1 means there is no client or the client threw.
int ThreadWorkIOT::connect() {
    if (m_client == nullptr) {
        return 1;
    }
    qCDebug(lcMqtt) << "Connecting to the MQTT server...";
    try {
        m_callback->askConnect();
    } catch (const mqtt::exception &e) {
        qCWarning(lcMqtt) << "\nERROR: Unable to connect to MQTT server: '" << e.what();
        return 1;
    }
    return 0;
}

int ThreadWorkIOT::Disconnect() {
    if (m_client == nullptr) {
        return 0;
    }
    qCDebug(lcMqtt) << "Disconnecting from the MQTT server...";
    // Cleared before the blocking disconnect, so publishes from other threads are refused from
    // here on.
    g_IotIsConnected = false;
    try {
        m_client->disconnect()->wait();
    } catch (const mqtt::exception &e) {
        qCDebug(lcMqtt) << e.what();
        return 1;
    }
    qCDebug(lcMqtt) << "OK";
    return 0;
}

bool ThreadWorkIOT::reConnect() { return m_callback != nullptr && m_callback->reconnect(); }

bool ThreadWorkIOT::rpc_reply(mqtt::const_message_ptr request, const QString &payload) {
    if (!g_IotIsConnected || m_callback == nullptr) {
        return false;
    }
    return m_callback->rpc_reply(request, payload.toStdString());
}

bool ThreadWorkIOT::telemetry_publish(const QString &payload, const QString &msgId) {
    if (!g_IotIsConnected || m_callback == nullptr) {
        return false;
    }
    const QString topic = QString(iot::kTelemetryTopic) + "/" + msgId;
    // Stored before sending, so that an answer arriving at once finds its topic. A msgId of 17
    // gives "v1/devices/me/telemetry/17".
    setIotLastTelemetryTopic(topic);
    return m_callback->telemetry_publish(payload.toStdString(), topic.toStdString());
}

bool ThreadWorkIOT::attributes_publish(const QString &payload) {
    if (!g_IotIsConnected || m_callback == nullptr) {
        return false;
    }
    return m_callback->attributes_publish(payload.toStdString());
}

void ThreadWorkIOT::failure(const mqtt::token &tok) { qCWarning(lcMqtt) << "failure, token type" << tok.get_type(); }

void ThreadWorkIOT::success(const mqtt::token &tok) { qCDebug(lcMqtt) << "success, token type" << tok.get_type(); }

void ThreadWorkIOT::connected(const std::string &) {
    // Must come before the owner is asked to publish, as attributes_publish() refuses while the
    // flag is false.
    g_IotIsConnected = true;
    qCDebug(lcMqtt) << "g_IotIsConnected:" << true;
    TBcallback *cb = skltb.load();
    if (cb != nullptr) {
        // Done at each connect, so the subscription does not depend on the broker having kept the
        // session.
        cb->rpc_subscribe();
    }
    KLIotLinkOwner *owner = cb != nullptr ? cb->owner() : nullptr;
    if (owner == nullptr) {
        return;
    }
    owner->publishAllPrintParameter();
    // The stream starts only if the camera is switched on and its device node exists.
    if (g_pCencrypt != nullptr && g_pCencrypt->getCameraState() && QFileInfo::exists(devicePath("/dev/video0"))) {
        owner->startWebrtc();
    }
}

void ThreadWorkIOT::connection_lost(const std::string &cause) {
    g_IotIsConnected = false;
    if (!cause.empty()) {
        qCDebug(lcMqtt) << "connection lost:" << QString::fromStdString(cause);
    }
    // Null once the destructor has withdrawn the callback: a loss reported during teardown must
    // not start a new connect.
    TBcallback *cb = skltb.load();
    if (cb == nullptr) {
        return;
    }
    cb->setNretry(0);
    qCDebug(lcMqtt) << "mqtt reconnect";
    // Blocks this callback for the reconnect delay, so the owner is told to stop the stream only
    // after that delay, 2.5 s by default.
    cb->reconnect();
    if (KLIotLinkOwner *owner = cb->owner()) {
        owner->stopWebrtc();
    }
}

void ThreadWorkIOT::delivery_complete(mqtt::delivery_token_ptr) { qCDebug(lcMqtt) << "delivery_complete"; }
