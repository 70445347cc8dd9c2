// The cloud's side of the program's MQTT link in the sequence test: a private mosquitto on a free loopback port,
// a subscriber of our own on the device topics that keeps what the broker delivered, in order, and the cloud's
// requests published on the request topic. The broker keeps the subscriber's session across its own stop and
// start (a persistent session, queued while the subscriber reconnects), so a report the program sends as soon as
// its link is back is not missed by a subscriber that comes back later.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace seq {

class BrokerView {
public:
    BrokerView();
    ~BrokerView();
    BrokerView(const BrokerView &) = delete;
    BrokerView &operator=(const BrokerView &) = delete;

    // Why the view cannot run ("" when broker and subscriber run).
    QString problem() const { return m_problem; }
    // The broker's address as the machine identity file writes it.
    QString address() const;
    bool running() const { return m_broker != nullptr; }
    void stopBroker();
    bool startBroker();

    // What the broker delivered so far: the last "state" and "machineStatus" attributes (-1: none yet), the
    // device's full reports (those of a connect), the answers on the response topic, and every "state" and
    // "machineStatus" since forgetOrder() in the order delivered.
    struct Seen {
        int state = -1;
        int busy = -1;
        int fullReports = 0;
        int answers = 0;
        QStringList order;
    };
    Seen seen();
    void forgetOrder() { m_seen.order.clear(); }

    // Publishes the request (as the cloud does) and waits until the program's link has handled it: an empty
    // request follows it, and the link takes a topic's messages one after another, so the answer to the second
    // comes once the first request's handling has returned. False when no answer came within ms.
    bool request(const QJsonObject &request, int ms);

private:
    static void end(QProcess &process);
    bool startSubscriber();
    void read();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_broker;
    QProcess m_subscriber;
    QByteArray m_buffer;
    Seen m_seen;
    int m_requestId = 0;
    QString m_problem;
};

}  // namespace seq
