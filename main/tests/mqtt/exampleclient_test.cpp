// The action listener's output, and the stand-alone example callback against a private broker.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

#include "mqtt/actionlistener.h"
#include "mqtt/mqttbroker.h"
#include "mqtt/thingsboard.h"

namespace {

// A finished token with a chosen message id and topics.
class FakeToken : public mqtt::token {
public:
    FakeToken(mqtt::iasync_client &client, int id, std::vector<std::string> topics)
        : mqtt::token(Type::SUBSCRIBE, client), m_id(id) {
        // An empty list leaves m_topics null, which is what the case without topics hands to the
        // listener.
        if (!topics.empty()) {
            m_topics = std::make_shared<mqtt::string_collection>(topics);
        }
    }
    int get_message_id() const override { return m_id; }
    mqtt::const_string_collection_ptr get_topics() const override { return m_topics; }

private:
    int m_id;
    mqtt::const_string_collection_ptr m_topics;
};

TEST(ActionListenerTest, Output) {
    // Not connected in this test: the client is there because a token needs one to refer to.
    mqtt::async_client client("tcp://127.0.0.1:1", "listener-test");
    struct Case {
        const char *name;
        bool success;
        int id;
        std::vector<std::string> topics;
        std::string out;
    } cases[] = {
        {"success with id and topic", true, 7, {"v1/devices/me/rpc/request/+"},
         "Subscription success for token: [7]\n\ttoken topic: 'v1/devices/me/rpc/request/+', ...\n\n"},
        {"success without id or topics", true, 0, {}, "Subscription success\n"},
        {"failure with id", false, 7, {"v1/devices/me/rpc/request/+"}, "Subscription failure for token: [7]\n"},
        {"failure without id", false, 0, {}, "Subscription failure\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        action_listener listener("Subscription", &out);
        FakeToken tok(client, c.id, c.topics);
        if (c.success) {
            listener.on_success(tok);
        } else {
            listener.on_failure(tok);
        }
        EXPECT_EQ(out.str(), c.out);
    }
}

// One request must bring three messages: the reply, whose topic ends in the request's own number
// (42 here), then telemetry, then attributes.
TEST(ExampleCallbackTest, AnswersRequestsOnTheResponseTopic) {
    MqttBroker broker;
    // Made before the client connects, since its constructor waits for the broker to log the
    // subscription; answers sent earlier could pass it by.
    MqttSubscriber sub(broker, {"v1/devices/me/rpc/response/+", "v1/devices/me/telemetry",
                                "v1/devices/me/attributes"});
    mqtt::async_client client("tcp://" + broker.address().toStdString(), CLIENT_ID);
    mqtt::connect_options options;
    thingsboard_callback callback(&client, options);
    client.set_callback(callback);
    client.connect(options, nullptr, callback)->wait();
    // A finished connect does not yet mean a subscription. The request is published once with QoS
    // 0 and not retained, so it would be lost if it reached the broker before this client's
    // SUBSCRIBE. The client id in the searched text keeps the subscriber's own SUBSCRIBE from
    // ending the wait.
    ASSERT_TRUE(waitFor([&broker] { return broker.log().contains("Received SUBSCRIBE from " +
                                                                   QString::fromStdString(CLIENT_ID)); },
                        5000));
    ASSERT_TRUE(mqttPublish(broker, "v1/devices/me/rpc/request/42", R"({"method":"x"})"));
    const auto got = sub.waitForCount(3, 5000);
    // The wait returns what it has after 5 s, so the size must be asserted before got[0] to got[2]
    // are read.
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].first, "v1/devices/me/rpc/response/42");
    EXPECT_EQ(got[1].first, "v1/devices/me/telemetry");
    EXPECT_EQ(got[2].first, "v1/devices/me/attributes");
    for (const auto &m : got) {
        // Comparing parsed objects ignores layout; the next check covers it, as it needs a line
        // break and four spaces before the key.
        EXPECT_EQ(QJsonDocument::fromJson(m.second.toUtf8()).object(), (QJsonObject{{"code", 0}}));
        EXPECT_TRUE(m.second.contains("\n    \"code\": 0"));
    }
    // The callback is declared after the client and so destroyed first; switching callbacks off
    // keeps the disconnect and the client's end from calling into it.
    client.disable_callbacks();
    client.disconnect()->wait();
}

TEST(ExampleCallbackDeathTest, EndsAfterTheSixthFailedAttempt) {
    // This style runs the test binary afresh for the child instead of continuing from a fork,
    // which matters once client threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 1 has to come from the callback's handling of failed connects to a port with no
    // listener. The 10 ms delay lets the retries finish well within the 20 s sleep; a child that
    // outlasts it exits with 0 and fails the test.
    EXPECT_EXIT(
        {
            thingsboard_callback::setReconnectDelayMs(10);
            mqtt::async_client client(QString("tcp://127.0.0.1:%1").arg(freeLoopbackPort()).toStdString(),
                                      CLIENT_ID);
            mqtt::connect_options options;
            thingsboard_callback callback(&client, options);
            client.set_callback(callback);
            client.connect(options, nullptr, callback);
            QThread::sleep(20);
            std::cout << "still running" << std::endl;
            exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
