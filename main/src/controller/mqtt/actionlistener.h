// Reports the outcome of one asynchronous MQTT operation (a subscription, a publish) on standard output.
#pragma once

#include <mqtt/iaction_listener.h>
#include <mqtt/token.h>

#include <ostream>
#include <string>

class action_listener : public virtual mqtt::iaction_listener {
public:
    explicit action_listener(const std::string &name, std::ostream *out = nullptr);
    ~action_listener() override = default;

    void on_failure(const mqtt::token &tok) override;
    void on_success(const mqtt::token &tok) override;

private:
    std::string m_name;
    std::ostream *m_out;  // standard output unless a test reads it
};
