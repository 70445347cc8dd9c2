// A private mosquitto broker on a free loopback port with its own configuration (anonymous clients,
// connection log on), and the cloud's side played by mosquitto_sub and mosquitto_pub.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

inline bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

inline quint16 freeLoopbackPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class MqttBroker {
public:
    MqttBroker() : m_port(freeLoopbackPort()) {
        QFile conf(m_dir.filePath("broker.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QString("listener %1 127.0.0.1\nallow_anonymous true\nconnection_messages true\n"
                           "log_type all\nlog_dest stderr\npersistence false\n")
                       .arg(m_port)
                       .toUtf8());
        conf.close();
        start();
    }
    ~MqttBroker() { stop(); }

    bool start() {
        m_process = std::make_unique<QProcess>();
        // Straight into a file: a pipe nobody drains would stall the broker once full.
        m_process->setStandardErrorFile(m_dir.filePath("broker.log"), QIODevice::Append);
        m_process->start("mosquitto", {"-c", m_dir.filePath("broker.conf")});
        if (!m_process->waitForStarted(5000)) {
            return false;
        }
        return waitFor(
            [this] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, m_port);
                return s.waitForConnected(200);
            },
            5000);
    }
    void stop() {
        if (m_process) {
            m_process->terminate();
            m_process->waitForFinished(5000);
            m_process.reset();
        }
    }
    quint16 port() const { return m_port; }
    // The address as the board identity writes it: host and port without a scheme.
    QString address() const { return QString("127.0.0.1:%1").arg(m_port); }
    // Everything the broker logged since the fixture was made, restarts included.
    QString log() const {
        QFile f(m_dir.filePath("broker.log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    std::unique_ptr<QProcess> m_process;
};

// mosquitto_sub printing "topic payload" records, one per message, separated by a line holding "\x1e".
class MqttSubscriber {
public:
    MqttSubscriber(MqttBroker &broker, const QStringList &topics) {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-F", "%t %p\x1e", "-q", "0"};
        for (const QString &t : topics) {
            args << "-t" << t;
        }
        const int before = broker.log().count("Received SUBSCRIBE");
        m_process.start("mosquitto_sub", args);
        m_process.waitForStarted(5000);
        // Until the broker has logged this subscription, messages may pass it by.
        waitFor([&broker, before] { return broker.log().count("Received SUBSCRIBE") > before; }, 5000);
        QThread::msleep(100);
    }
    ~MqttSubscriber() {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    // Every message so far as {topic, payload}.
    QList<QPair<QString, QString>> messages() {
        m_buffer += QString::fromUtf8(m_process.readAllStandardOutput());
        QList<QPair<QString, QString>> out;
        for (QString record : m_buffer.split(QChar(0x1e), Qt::SkipEmptyParts)) {
            if (record.startsWith('\n')) {
                record.remove(0, 1);
            }
            const int space = record.indexOf(' ');
            if (space > 0) {
                out.append({record.left(space), record.mid(space + 1)});
            }
        }
        return out;
    }
    QList<QPair<QString, QString>> waitForCount(int n, int ms) {
        QList<QPair<QString, QString>> got;
        waitFor(
            [&] {
                m_process.waitForReadyRead(50);
                got = messages();
                return got.size() >= n;
            },
            ms);
        return got;
    }

private:
    QProcess m_process;
    QString m_buffer;
};

inline bool mqttPublish(MqttBroker &broker, const QString &topic, const QString &payload) {
    QProcess p;
    p.start("mosquitto_pub",
            {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", topic, "-m", payload, "-q", "0"});
    return p.waitForFinished(5000) && p.exitCode() == 0;
}
