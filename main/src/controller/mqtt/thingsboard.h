// A small stand-alone device client: a callback that answers every request with {"code":0} and a wrapper
// that owns a client. Nothing in the printer constructs them; the printer's link is ThreadWorkIOT.
#pragma once

#include <mqtt/async_client.h>

#include <atomic>
#include <string>

#include "mqtt/actionlistener.h"

// Placeholders: they name no real broker, device or token.
static const std::string SERVER_ADDRESS("tcp://192.0.2.10:1883");
static const std::string CLIENT_ID("EXAMPLE0000001");
static const std::string TOKEN("EXAMPLETOKEN00000000");
static const std::string TELEMETRY_TOPIC("v1/devices/me/telemetry");
static const std::string ATTRIBUTES_TOPIC("v1/devices/me/attributes");
static const std::string RPC_RESPONSE_TOPIC("v1/devices/me/rpc/response/");
static const std::string RPC_REQUEST_TOPIC("v1/devices/me/rpc/request/+");

class thingsboard_callback : public virtual mqtt::callback, public virtual mqtt::iaction_listener {
public:
    thingsboard_callback(mqtt::async_client *client, mqtt::connect_options &options);
    ~thingsboard_callback() override = default;

    void connected(const std::string &cause) override;
    void connection_lost(const std::string &cause) override;
    void message_arrived(mqtt::const_message_ptr msg) override;
    void delivery_complete(mqtt::delivery_token_ptr tok) override;
    virtual void rpc_reply(mqtt::const_message_ptr request, const std::string &payload);
    virtual void telemetry_publish(const std::string &payload);
    virtual void attributes_publish(const std::string &payload);
    virtual void rpc_subscribe();
    void on_failure(const mqtt::token &tok) override;
    void on_success(const mqtt::token &tok) override;

    void reconnect();
    // The wait before each reconnect (2500 ms).
    static void setReconnectDelayMs(int ms);

private:
    std::atomic<int> nretry{0};
    mqtt::async_client *m_client;
    mqtt::connect_options m_options;
    action_listener m_subscription{"Subscription"};
};

class thingsboard_client {
public:
    thingsboard_client();
    virtual ~thingsboard_client();
    thingsboard_client(const thingsboard_client &) = delete;
    thingsboard_client &operator=(const thingsboard_client &) = delete;

    virtual int connect();
    virtual int disconnect();
    virtual int init();

private:
    mqtt::async_client *m_client = nullptr;
    thingsboard_callback *m_callback = nullptr;
    mqtt::connect_options *m_options = nullptr;
};
