/*
 * Keeps an MQTT connection alive through its own callbacks and answers requests from the broker. A
 * successful connection leads to the request subscription; a lost one resets the retry count and
 * starts a delayed connect, whose failure comes back through on_failure and starts the next. A
 * request is acknowledged on the response topic, and the same text then goes out as telemetry and
 * as attributes. Running out of retries, or a connect call that throws, ends the whole process.
 */
#include "mqtt/thingsboard.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {
std::atomic<int> s_delayMs{2500};
const char kRequestPrefix[] = "v1/devices/me/rpc/request/";
}  // namespace

thingsboard_callback::thingsboard_callback(mqtt::async_client *client, mqtt::connect_options &options)
    : m_client(client), m_options(options) {}

void thingsboard_callback::setReconnectDelayMs(int ms) { s_delayMs = ms; }

// Blocks the calling thread for the delay, then starts an asynchronous connect with this object as
// its listener, so the outcome arrives later in on_success or on_failure.
void thingsboard_callback::reconnect() {
    std::this_thread::sleep_for(std::chrono::milliseconds(s_delayMs.load()));
    try {
        m_client->connect(m_options, nullptr, *this);
    } catch (const mqtt::exception &e) {
        std::cerr << "Error: " << e.what() << std::endl;
        exit(1);
    }
}

void thingsboard_callback::on_failure(const mqtt::token &) {
    std::cout << "Connection attempt failed" << std::endl;
    // After a lost connection the first five failures each lead to another try and the sixth
    // exits: six attempts, with pauses of 6 x 2.5 s = 15 s in all at the default delay.
    if (++nretry < 6) {
        reconnect();
    } else {
        exit(1);
    }
}

void thingsboard_callback::on_success(const mqtt::token &) {}

void thingsboard_callback::delivery_complete(mqtt::delivery_token_ptr) {}

void thingsboard_callback::connected(const std::string &) {
    std::cout << "\nConnection success" << std::endl;
    std::cout << "\nSubscribing to topic '" << RPC_REQUEST_TOPIC << "'\n"
              << "\tfor client " << CLIENT_ID << " using QoS" << 0 << "\n"
              << "\nPress Q<Enter> to quit\n"
              << std::endl;
    // Subscribing here repeats the subscription after each reconnect as well.
    rpc_subscribe();
}

void thingsboard_callback::connection_lost(const std::string &cause) {
    std::cout << "\nConnection lost" << std::endl;
    if (!cause.empty()) {
        std::cout << "\tcause: " << cause << std::endl;
    }
    std::cout << "Reconnecting..." << std::endl;
    // Reset before reconnecting, so each loss gets the full number of attempts; on_success does
    // not touch the count.
    nretry = 0;
    reconnect();
}

void thingsboard_callback::message_arrived(mqtt::const_message_ptr msg) {
    std::cout << "Message arrived" << std::endl;
    std::cout << "\ttopic: '" << msg->get_topic() << "'" << std::endl;
    std::cout << "\tpayload: '" << msg->to_string() << "'\n" << std::endl;
    if (msg->get_topic().find(kRequestPrefix) != std::string::npos) {
        const std::string ack = QJsonDocument(QJsonObject{{"code", 0}}).toJson().toStdString();
        rpc_reply(msg, ack);
        telemetry_publish(ack);
        attributes_publish(ack);
    }
}

void thingsboard_callback::rpc_reply(mqtt::const_message_ptr request, const std::string &payload) {
    std::cout << "\ttopic: '" << request->get_topic() << "'" << std::endl;
    std::cout << "\tpayload: '" << payload << "'\n" << std::endl;
    const std::string &topic = request->get_topic();
    const auto at = topic.find(kRequestPrefix);
    // 26 is the length of the request prefix, so a topic ending in "request/42" gives "42" and the
    // answer goes to the response topic ending in "/42". Without the prefix the id is empty.
    const std::string id = at == std::string::npos ? std::string() : topic.substr(at + 26);
    m_client->publish(RPC_RESPONSE_TOPIC + id, payload.data(), payload.size(), 0, false);
}

void thingsboard_callback::telemetry_publish(const std::string &payload) {
    m_client->publish(TELEMETRY_TOPIC, payload.data(), payload.size(), 0, false);
}

void thingsboard_callback::attributes_publish(const std::string &payload) {
    m_client->publish(ATTRIBUTES_TOPIC, payload.data(), payload.size(), 0, false);
}

void thingsboard_callback::rpc_subscribe() {
    m_client->subscribe(RPC_REQUEST_TOPIC, 0, nullptr, m_subscription, mqtt::subscribe_options(),
                        mqtt::properties());
}

// Runs this class's own init() even for a derived object, because virtual dispatch in a
// constructor does not reach overrides further down.
thingsboard_client::thingsboard_client() { init(); }

thingsboard_client::~thingsboard_client() {
    // The client goes first, since the callback is an object that a client may still call.
    delete m_client;
    delete m_callback;
    delete m_options;
}

int thingsboard_client::init() { return 0; }

int thingsboard_client::connect() { return 0; }

int thingsboard_client::disconnect() {
    std::cout << "\nDisconnecting from the MQTT server..." << std::flush;
    try {
        if (m_client) {
            m_client->disconnect()->wait();
        }
        std::cout << "OK" << std::endl;
    } catch (const mqtt::exception &e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
