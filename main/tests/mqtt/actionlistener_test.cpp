// The action listener's output: what a subscription's report prints.
#include <gtest/gtest.h>

#include <sstream>

#include <mqtt/async_client.h>

#include "mqtt/actionlistener.h"

namespace {

// A finished token with a chosen message id and topics.
class FakeToken : public mqtt::token {
public:
    // The client reference goes to the base class, while the id is kept here and returned by the
    // override, so no broker has to assign one.
    FakeToken(mqtt::iasync_client &client, int id, std::vector<std::string> topics)
        : mqtt::token(Type::SUBSCRIBE, client), m_id(id) {
        // With an empty list m_topics stays a null pointer, so get_topics() gives the listener
        // null, not an empty collection.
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
    mqtt::async_client client("tcp://127.0.0.1:1", "listener-test");
    struct Case {
        const char *name;
        bool success;
        // 0 stands for no id: the expected text then ends after "success" or "failure", without
        // "for token: [0]".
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
        // A new stream and listener for each case keep one report's text out of the next
        // comparison.
        action_listener listener("Subscription", &out);
        FakeToken tok(client, c.id, c.topics);
        // The same id and topic go through both branches, but a topic line is expected after
        // success only.
        if (c.success) {
            listener.on_success(tok);
        } else {
            listener.on_failure(tok);
        }
        EXPECT_EQ(out.str(), c.out);
    }
}

}  // namespace
