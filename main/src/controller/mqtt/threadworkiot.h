// The MQTT device link: the worker thread that owns the client, and the receiver of the client's events,
// which also does every publish and the request subscription. The connection itself lives on the client's
// own threads; run() only sets it up and asks for the first connect. The link knows its owner (the IoT
// manager) only through KLIotLinkOwner, and the requests it answers only through the installed table.
#pragma once

#include <QString>
#include <QThread>

#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/actionlistener.h"
#include "network/cloudlinkstate.h"
#include "mqtt/iotlink.h"

struct RemoteMethods;

// Set once the worker has run (with or without a client), cleared by its destructor.
extern std::atomic<bool> g_ThreadWorkIotIsRun;
// Topic of the last telemetry publish ("" before the first); written by publishers, read on client threads.
QString iotLastTelemetryTopic();
void setIotLastTelemetryTopic(const QString &topic);

namespace iot {
extern const char kTelemetryTopic[];
extern const char kAttributesTopic[];
extern const char kRequestFilter[];
extern const char kRequestPrefix[];
extern const char kResponsePrefix[];
// A secret for the log: its length only.
QString masked(const QString &secret);
// A request's or answer's text for the log, with the values of its token and secret members masked.
QString maskedPayload(const QString &payload);
}  // namespace iot

class TBcallback : public virtual mqtt::callback, public virtual mqtt::iaction_listener {
public:
    using TokenFunction = void (*)(const mqtt::token &);
    using CauseFunction = void (*)(const std::string &);
    using MessageFunction = void (*)(mqtt::const_message_ptr);
    using DeliveryFunction = void (*)(mqtt::delivery_token_ptr);

    TBcallback(mqtt::async_client *client, mqtt::connect_options &options);
    ~TBcallback() override = default;

    void connected(const std::string &cause) override;
    void connection_lost(const std::string &cause) override;
    void message_arrived(mqtt::const_message_ptr msg) override;
    void delivery_complete(mqtt::delivery_token_ptr tok) override;
    virtual bool rpc_reply(mqtt::const_message_ptr request, const std::string &payload);
    virtual bool telemetry_publish(const std::string &payload, const std::string &topic);
    virtual bool attributes_publish(const std::string &payload);
    virtual bool rpc_subscribe();
    void on_failure(const mqtt::token &tok) override;
    void on_success(const mqtt::token &tok) override;

    // Waits the reconnect delay, then asks for one connect (askConnect).
    bool reconnect();
    // Asks the client for one connect with the options copied at construction, and keeps its token; false, and
    // nothing asked, while the client is connected (it drops such a connect unreported) or while the last
    // connect asked awaits its report, for up to twice the connect timeout. The client takes a new connect's
    // report context before it decides to ignore the connect (one already waits in its queue), and the connect
    // under way then reports through the ignored one's token, which the wrapper freed when it threw; so one
    // connect at a time. The client's refusal comes out as its exception.
    bool askConnect();
    // The delay before a reconnect (2500 ms; shorter in tests).
    static void setReconnectDelayMs(int ms);

    void setFailureFunction(TokenFunction f) { m_failure = f; }
    void setSuccessFunction(TokenFunction f) { m_success = f; }
    void setConnectedFunction(CauseFunction f) { m_connected = f; }
    void setConnection_lostFunction(CauseFunction f) { m_connectionLost = f; }
    void setMessage_arrivedFunction(MessageFunction f) { m_messageArrived = f; }
    void setDelivery_completeFunction(DeliveryFunction f) { m_deliveryComplete = f; }
    int nretry() const { return m_nretry; }
    void setNretry(int n) { m_nretry = n; }
    // The owner of the worker that made this receiver (null: none).
    void setOwner(KLIotLinkOwner *owner) { m_owner = owner; }
    KLIotLinkOwner *owner() const { return m_owner; }
    // Holds a connect or subscribe token until its report has come and gone. The client library reports through
    // a plain pointer to the token and drops its own reference to a connect token when the next connect is
    // asked for, so a report that still runs after that reads freed memory. A token goes at the first call
    // after the one that saw its report returned (the library touches the token a little after the report);
    // one never reported goes, oldest first, past 64.
    void keep(mqtt::token_ptr tok);
    size_t keptForTests() const;

private:
    // Forwards the subscription's reports to its listener and tells the receiver when each has returned.
    class SubscriptionReports : public virtual mqtt::iaction_listener {
    public:
        explicit SubscriptionReports(TBcallback &owner) : m_owner(owner) {}
        void on_failure(const mqtt::token &tok) override;
        void on_success(const mqtt::token &tok) override;

    private:
        TBcallback &m_owner;
    };
    bool publish(const std::string &topic, const std::string &payload);
    // The report on the token has returned.
    void reported(const mqtt::token &tok);
    // keep, m_keptLock held; a connect's token (connect) is awaited until its report has returned.
    void keepLocked(mqtt::token_ptr tok, bool connect);

    std::atomic<int> m_nretry{0};
    mqtt::async_client *m_client;
    mqtt::connect_options m_options;
    action_listener m_subscription{"Subscription"};
    SubscriptionReports m_subscriptionReports{*this};
    TokenFunction m_failure = nullptr;
    TokenFunction m_success = nullptr;
    CauseFunction m_connected = nullptr;
    CauseFunction m_connectionLost = nullptr;
    MessageFunction m_messageArrived = nullptr;
    DeliveryFunction m_deliveryComplete = nullptr;
    KLIotLinkOwner *m_owner = nullptr;
    struct Kept {
        mqtt::token_ptr token;
        bool reported = false;        // its report has returned
        bool reportedBefore = false;  // so at the call before
    };
    mutable std::mutex m_keptLock;
    std::deque<Kept> m_kept;  // guarded by m_keptLock
    std::vector<const mqtt::token *> m_reportedEarly;  // reported before kept; guarded by m_keptLock
    // The connect being asked, the last one asked until its report has returned, and when it was asked; guarded
    // by m_keptLock.
    bool m_asking = false;
    const mqtt::token *m_awaited = nullptr;
    std::chrono::steady_clock::time_point m_askedAt;
};

class ThreadWorkIOT : public QThread, public KLIotPublisher {
public:
    // Without an owner the worker has no identity and makes no client.
    explicit ThreadWorkIOT(KLIotLinkOwner *owner = nullptr);
    ~ThreadWorkIOT() override;

    void init();
    int connect();
    int Disconnect();
    bool reConnect();

    bool rpc_reply(mqtt::const_message_ptr request, const QString &payload);
    bool telemetry_publish(const QString &payload, const QString &msgId) override;
    bool attributes_publish(const QString &payload) override;

    static void failure(const mqtt::token &tok);
    static void success(const mqtt::token &tok);
    static void connected(const std::string &cause);
    static void connection_lost(const std::string &cause);
    static void message_arrived(mqtt::const_message_ptr msg);
    static void delivery_complete(mqtt::delivery_token_ptr tok);

    // The receiver made by the last init.
    static std::atomic<TBcallback *> skltb;
    // The remote methods every arriving request runs through: the print facade installs, once, the call that
    // gives its table, made at the first request, when the services its handlers use exist (null: requests
    // are only logged).
    static void setRemoteMethods(const RemoteMethods *(*table)());

protected:
    void run() override;

private:
    KLIotLinkOwner *m_owner = nullptr;
    mqtt::async_client *m_client = nullptr;
    TBcallback *m_callback = nullptr;
    mqtt::connect_options *m_options = nullptr;
    bool m_hasIdentity = false;
};
