#include "brokerview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace seq {

namespace {

const char kAttributes[] = "v1/devices/me/attributes";
const char kRequest[] = "v1/devices/me/rpc/request/";
const char kResponse[] = "v1/devices/me/rpc/response/";
// mosquitto_sub's record separator: payloads are indented JSON over several lines.
const char kSeparator = '\x1e';

bool waitUntilTrue(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

bool listening(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

}  // namespace

BrokerView::BrokerView() {
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        m_port = s.serverPort();
    }
    // The broker may run as its own user: its store is open to it.
    const QString store = m_dir.filePath("store");
    QDir().mkpath(store);
    QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther | QFile::ExeGroup);
    QFile::setPermissions(store, QFileDevice::Permissions(0x7777));
    QFile conf(m_dir.filePath("broker.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        m_problem = "the broker's configuration could not be written";
        return;
    }
    conf.write(QString("listener %1 127.0.0.1\nallow_anonymous true\nconnection_messages true\nlog_type error\n"
                       "log_type warning\nlog_type notice\nlog_dest stderr\npersistence true\npersistence_location %2/\n"
                       "autosave_interval 0\nqueue_qos0_messages true\n")
                   .arg(m_port)
                   .arg(store)
                   .toUtf8());
    conf.close();
    if (!startBroker()) {
        m_problem = "mosquitto did not start";
        return;
    }
    if (!startSubscriber()) {
        m_problem = "mosquitto_sub did not start";
        return;
    }
    // Subscribed once a message of our own on the response topic comes back through it.
    QElapsedTimer t;
    t.start();
    while (m_seen.answers == 0 && t.elapsed() < 10000) {
        QProcess pub;
        pub.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(m_port), "-t",
                                    QString(kResponse) + "0", "-m", "{}", "-q", "1"});
        pub.waitForFinished(5000);
        waitUntilTrue([this] { return seen().answers > 0; }, 200);
    }
    if (m_seen.answers == 0) {
        m_problem = "the subscriber did not subscribe";
    }
}

// Asked to end, and killed when it has not within a few seconds (a loaded host may be slow to let it go): a
// process still running cannot be started again.
void BrokerView::end(QProcess &process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

BrokerView::~BrokerView() {
    end(m_subscriber);
    stopBroker();
}

QString BrokerView::address() const { return QString("127.0.0.1:%1").arg(m_port); }

void BrokerView::stopBroker() {
    if (m_broker) {
        end(*m_broker);
        m_broker.reset();
    }
}

bool BrokerView::startBroker() {
    if (m_broker) {
        return true;
    }
    m_broker = std::make_unique<QProcess>();
    // Straight into a file: a pipe nobody drains would stall the broker once full.
    m_broker->setStandardErrorFile(m_dir.filePath("broker.log"), QIODevice::Append);
    m_broker->start("mosquitto", {"-c", m_dir.filePath("broker.conf")});
    if (!m_broker->waitForStarted(5000)) {
        m_broker.reset();
        return false;
    }
    if (!waitUntilTrue([this] { return listening(m_port); }, 10000)) {
        return false;
    }
    // A subscriber that lost the broker would come back only after its own reconnect delay: it starts again at
    // once, and its session gives it what it missed.
    if (m_subscriber.state() != QProcess::NotRunning) {
        seen();
        end(m_subscriber);
        m_buffer.clear();
        return startSubscriber();
    }
    return true;
}

bool BrokerView::startSubscriber() {
    // A persistent session (-c with a fixed id) at QoS 1: what arrives while the subscriber is away is kept.
    m_subscriber.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(m_port), "-c", "-i",
                                         "sequence-view", "-q", "1", "-F", QString("%t %p") + kSeparator, "-t",
                                         kAttributes, "-t", QString(kResponse) + "+"});
    return m_subscriber.waitForStarted(5000);
}

void BrokerView::read() {
    m_buffer += m_subscriber.readAllStandardOutput();
    for (int end = m_buffer.indexOf(kSeparator); end >= 0; end = m_buffer.indexOf(kSeparator)) {
        QByteArray record = m_buffer.left(end).trimmed();
        m_buffer.remove(0, end + 1);
        const int space = record.indexOf(' ');
        if (space <= 0) {
            continue;
        }
        const QString topic = QString::fromUtf8(record.left(space));
        if (topic.startsWith(kResponse)) {
            ++m_seen.answers;
            continue;
        }
        const QJsonObject o = QJsonDocument::fromJson(record.mid(space + 1)).object();
        if (o.contains("printerVersion")) {
            ++m_seen.fullReports;
        }
        if (o.contains("state")) {
            m_seen.state = o.value("state").toInt();
            m_seen.order << QString("state %1").arg(m_seen.state);
        }
        if (o.contains("machineStatus")) {
            m_seen.busy = o.value("machineStatus").toInt();
            m_seen.order << QString("machine %1").arg(m_seen.busy);
        }
    }
}

BrokerView::Seen BrokerView::seen() {
    m_subscriber.waitForReadyRead(0);
    read();
    return m_seen;
}

bool BrokerView::request(const QJsonObject &request, int ms) {
    const int id = ++m_requestId;
    const QByteArray first = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const QByteArray after = QJsonDocument(QJsonObject{{"method", "set"}, {"params", QJsonObject()}})
                                 .toJson(QJsonDocument::Compact);
    // Both on one topic, the second published once the broker has taken the first: they reach the link in
    // this order.
    const auto publish = [this, id](const QByteArray &payload, const char *qos) {
        QProcess pub;
        pub.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(m_port), "-t",
                                    QString(kRequest) + QString::number(id), "-m", QString::fromUtf8(payload), "-q",
                                    qos});
        return pub.waitForFinished(5000) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
    };
    if (!publish(first, "1") || !publish(after, "0")) {
        return false;
    }
    // The first request is answered before it is handled, the second after the first was.
    const int before = m_seen.answers;
    return waitUntilTrue(
        [&] {
            seen();
            return m_seen.answers >= before + 2;
        },
        ms);
}

}  // namespace seq
