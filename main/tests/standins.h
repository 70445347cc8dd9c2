// Recording stand-ins for the system programs the printer starts (swupdate_cmd.sh, opkg, reboot, killall):
// installed at their device paths in a test's root, where the command runner finds them. Each call is
// recorded with its arguments; a program's exit status can be scripted (0 otherwise).
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <string>

#include "system/commandrunner.h"
#include "tempdevroot.h"

struct StandInCall {
    QString program;  // file name, e.g. "opkg"
    QStringList args;
};

class StandIns {
public:
    explicit StandIns(const TempDeviceRoot &root) : m_root(root) {
        m_root.write(kLog, "");
        for (const char *program : {SWUPDATE_CMD_PATH, OPKG_PATH, REBOOT_PATH, KILLALL_PATH}) {
            install(program);
        }
    }

    // Installs a stand-in at another device path.
    void install(const std::string &devicePath) const {
        const QString name = QFileInfo(QString::fromStdString(devicePath)).fileName();
        const std::string script = "#!/bin/sh\nexec '" TESSARON_PYTHON "' '" TESSARON_TEST_TOOLS "/standin.py' '" +
                                   m_root.path(kLog) + "' '" + name.toStdString() + "' '" +
                                   m_root.path(statusPath(name)) + "' \"$@\"\n";
        m_root.write(devicePath, script);
        QFile(QString::fromStdString(m_root.path(devicePath)))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void setExitStatus(const QString &program, int status) const {
        m_root.write(statusPath(program), std::to_string(status));
    }

    // The ways the system updater fails to install: it refuses the image (ends with status 1; on success it
    // reboots the device), or it is missing and cannot be started.
    enum class UpdaterFailure { Refuses, Missing };
    void failUpdater(UpdaterFailure how) const {
        setExitStatus("swupdate_cmd.sh", 1);
        if (how == UpdaterFailure::Missing) {
            m_root.remove(SWUPDATE_CMD_PATH);
        }
    }

    QList<StandInCall> calls(const QString &program = QString()) const {
        QList<StandInCall> result;
        QFile file(QString::fromStdString(m_root.path(kLog)));
        if (!file.open(QIODevice::ReadOnly)) {
            return result;
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty() || (!program.isEmpty() && o.value("program").toString() != program)) {
                continue;
            }
            StandInCall call{o.value("program").toString(), {}};
            for (const QJsonValue &a : o.value("args").toArray()) {
                call.args << a.toString();
            }
            result << call;
        }
        return result;
    }

    // For programs started without waiting: true once count calls of the program are recorded.
    bool waitForCalls(const QString &program, int count, int timeoutMs = 10000) const {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (calls(program).size() >= count) {
                return true;
            }
            QThread::msleep(20);
        }
        return calls(program).size() >= count;
    }

private:
    static constexpr const char *kLog = "/tmp/standins/calls.jsonl";
    static std::string statusPath(const QString &program) {
        return "/tmp/standins/" + program.toStdString() + ".status";
    }

    const TempDeviceRoot &m_root;
};
