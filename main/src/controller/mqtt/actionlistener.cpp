/*
 * Writes one operation's outcome to a stream as text: the listener's name, then the message id
 * and, on success, the first topic, when the token has them.
 */
#include "mqtt/actionlistener.h"

#include <iostream>

// A null stream selects std::cout; any other stream must outlive the listener, which keeps only
// the pointer.
action_listener::action_listener(const std::string &name, std::ostream *out)
    : m_name(name), m_out(out ? out : &std::cout) {}

void action_listener::on_failure(const mqtt::token &tok) {
    std::ostream &out = *m_out;
    out << m_name << " failure";
    // MQTT message ids start at 1, so 0 means the token carries none.
    if (tok.get_message_id() != 0) {
        out << " for token: [" << tok.get_message_id() << "]";
    }
    out << std::endl;
}

void action_listener::on_success(const mqtt::token &tok) {
    std::ostream &out = *m_out;
    out << m_name << " success";
    if (tok.get_message_id() != 0) {
        out << " for token: [" << tok.get_message_id() << "]" << std::endl;
    }
    const auto topics = tok.get_topics();
    if (topics && !topics->empty()) {
        out << "\ttoken topic: '" << (*topics)[0] << "', ..." << std::endl;
    }
    out << std::endl;
}
