// The fake cloud (tests/tools/fake_cloud.py) for the controller tests: an HTTP and an HTTPS listener on
// loopback, run from the folder /tmp/fakecloud of a test's device root, so its test CA is the device path
// kCaFile that "ca_file" of /etc/machine.json names. Answers are scripted per path (route), files served
// with Range, model pages from a list; every request is logged and can be read back (requests).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "spawnedchild.h"
#include "tempdevroot.h"
#include "waituntil.h"

class FakeCloud {
public:
    static constexpr const char *kDir = "/tmp/fakecloud";
    static constexpr const char *kCaFile = "/tmp/fakecloud/tls/ca.pem";

    explicit FakeCloud(const TempDeviceRoot &root) : m_root(root) {}
    ~FakeCloud() { stop(); }

    // Starts the server; extra arguments such as {"--http-port", "80", "--no-https"}. False when it did not
    // come up within 30 s.
    bool start(const QStringList &extra = {}) {
        m_root.write(std::string(kDir) + "/routes.json", "{}");
        std::vector<std::string> args{TESSARON_PYTHON, "-B", std::string(TESSARON_TEST_TOOLS) + "/fake_cloud.py",
                                      "--dir", host(kDir).toStdString()};
        for (const QString &a : extra) {
            args.push_back(a.toStdString());
        }
        if (!m_child.start(args)) {
            return false;
        }
        const std::optional<std::string> first = m_child.readLine(30000);
        if (!first) {
            return false;
        }
        const QJsonObject ports = QJsonDocument::fromJson(QByteArray::fromStdString(*first)).object();
        m_http = ports.value("http").toInt();
        m_https = ports.value("https").toInt();
        return m_http > 0;
    }

    void stop() {
        m_child.closeInput();  // the server ends when its input closes
        if (!m_child.waitFinished(5000)) {
            m_child.stop(5000);
        }
    }

    int httpPort() const { return m_http; }
    int httpsPort() const { return m_https; }
    QString http(const QString &path) const { return QString("http://127.0.0.1:%1%2").arg(m_http).arg(path); }
    QString https(const QString &path) const { return QString("https://127.0.0.1:%1%2").arg(m_https).arg(path); }

    // /etc/machine.json naming the HTTPS listener as the cloud of both regions and trusting the test CA;
    // extra members are merged in (trusted false leaves "ca_file" out).
    void writeMachineJson(const QJsonObject &extra = {}, bool trusted = true) const {
        QJsonObject o{{"klw_home_url", https("/")}, {"klw_abroad_url", https("/")}, {"version", "1.0.8"}};
        if (trusted) {
            o.insert("ca_file", kCaFile);
        }
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            o.insert(it.key(), it.value());
        }
        m_root.write("/etc/machine.json", QJsonDocument(o).toJson().toStdString());
    }

    // Scripts the answer for a path (see fake_cloud.py: status, body, file, headers, length, stall_after,
    // delay, until, silent, location).
    void route(const QString &path, const QJsonObject &answer) {
        m_routes.insert(path, answer);
        m_root.write(std::string(kDir) + "/routes.json", QJsonDocument(m_routes).toJson().toStdString());
    }
    // Lets the answers that wait "until" name go.
    void release(const QString &name) const { m_root.write(std::string(kDir) + "/" + name.toStdString(), ""); }
    void clearRoutes() {
        m_routes = QJsonObject();
        m_root.write(std::string(kDir) + "/routes.json", "{}");
    }

    // A file served at /files/<name>.
    void serveFile(const QString &name, const QByteArray &bytes) const {
        m_root.write(std::string(kDir) + "/files/" + name.toStdString(), bytes.toStdString());
    }
    QString filePath(const QString &name) const { return host(std::string(kDir) + "/files/" + name.toStdString()); }

    // Model elements of the official library and of the owner, paged by the server.
    void setModels(const QJsonArray &official, const QJsonArray &own = QJsonArray()) const {
        m_root.write(std::string(kDir) + "/models.json", QJsonDocument(official).toJson().toStdString());
        m_root.write(std::string(kDir) + "/own_models.json", QJsonDocument(own).toJson().toStdString());
    }

    // The requests seen so far, optionally only those to one path.
    QList<QJsonObject> requests(const QString &path = QString()) const {
        QList<QJsonObject> result;
        QFile file(host(std::string(kDir) + "/requests.jsonl"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty() && (path.isEmpty() || o.value("path").toString() == path)) {
                    result << o;
                }
            }
        }
        return result;
    }
    void clearRequests() const { m_root.write(std::string(kDir) + "/requests.jsonl", ""); }

    // The connections that have ended, as the server's clock saw them: path (of the last request, null when
    // none came), seconds from accept to end, peer_closed (the client closed it while an answer was held).
    QList<QJsonObject> connections() const {
        QList<QJsonObject> result;
        QFile file(host(std::string(kDir) + "/connections.jsonl"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty()) {
                    result << o;
                }
            }
        }
        return result;
    }

private:
    QString host(const std::string &devicePath) const { return QString::fromStdString(m_root.path(devicePath)); }

    const TempDeviceRoot &m_root;
    SpawnedChild m_child;
    QJsonObject m_routes;
    int m_http = 0;
    int m_https = 0;
};

// A test with a fresh device root and a running fake cloud that the root's /etc/machine.json trusts.
class FakeCloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.start()) << "the fake cloud did not start";
        cloud.writeMachineJson();
    }

    TempDeviceRoot root;
    FakeCloud cloud{root};
};
