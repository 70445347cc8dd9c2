// Shared by the service command tests: a device root with a stick and local storage, command files written by
// python's configparser (not by Qt), the machine values the commands read, and a run waited for to its end.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <string>

#include "cuscmd/cuscmdrunner.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "tempdevroot.h"

// {group: {key: value}} written as an INI file with configparser, key case kept.
inline void writeCmdFile(const std::string &hostPath, const QJsonObject &groups) {
    static const char *script =
        "import configparser, json, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read_dict(json.load(sys.stdin))\n"
        "with open(sys.argv[1], 'w') as f:\n"
        "    c.write(f)\n";
    QProcess p;
    p.start(TESSARON_PYTHON, {"-c", script, QString::fromStdString(hostPath)});
    p.waitForStarted(10000);
    p.write(QJsonDocument(groups).toJson());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class CusCmdFixture : public ::testing::Test {
public:
    static constexpr double kTimeScale = 0.003;  // the runner's pauses, ageing times and time-outs
    void SetUp() override {
        for (const char *dir : {"/mnt/exUDISK", "/mnt/UDISK", "/tmp"}) {
            QDir().mkpath(QString::fromStdString(root.path(dir)));
        }
        setMachine(160, 4, false);
        setCusCmdState(CUS_CMD_STATE_IDLE);
        CusCmdTiming t;
        t.scale = kTimeScale;
        setCusCmdTiming(t);
    }
    void TearDown() override {
        EXPECT_TRUE(stopCusCmdRun(5000)) << "a command thread outlived its test";
        setCusCmdTiming(CusCmdTiming());
        setCusCmdState(CUS_CMD_STATE_IDLE);
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    void setMachine(int levelHeight, int pitch, bool externalMotor) {
        KLParseFileManager *store = KLParseFileManager::getInstance();
        store->setIntValueToTorveMachine("LevelHeight", levelHeight);
        store->setIntValueToTorveMachine("HelicalPitch", pitch);
        store->setBoolValueToTorveMachine("ExternalMotor", externalMotor);
        store->setBoolValueToTorveMachine("IsDspCommunicate", false);
        creatPrintParamaterFromFile();
    }
    // Writes a command file into the stick's root; returns its name.
    std::string stickFile(const QJsonObject &groups, const std::string &name = "svc.TORVE") {
        writeCmdFile(root.path("/mnt/exUDISK/" + name), groups);
        return name;
    }
    // Starts a run of the file and waits until the state leaves "running"; the state it ended in. The wait is
    // long: a run's copies sync every file, which a loaded host's disk can take seconds over.
    int runFile(const std::string &name, int waitMs = 60000) {
        setCusCmdState(CUS_CMD_STATE_IDLE);  // as the screen does once it has shown an outcome
        start_cus_cmd_task(name.c_str());
        return waitForOutcome(waitMs);
    }
    int waitForOutcome(int waitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // The outcome is the thread's last write.
        while (std::chrono::steady_clock::now() < end) {
            const int s = getCusCmdState();
            if (s != CUS_CMD_STATE_IDLE && s != CUS_CMD_STATE_RUNNING) {
                return s;
            }
            QThread::msleep(2);
        }
        return getCusCmdState();
    }
    std::string host(const std::string &devicePath) const { return root.path(devicePath); }

    TempDeviceRoot root;
};

// A group of key=value texts.
inline QJsonObject group(std::initializer_list<std::pair<const char *, const char *>> kv) {
    QJsonObject o;
    for (const auto &p : kv) {
        o.insert(p.first, p.second);
    }
    return o;
}
