// A small stand-in for the printer program: owns one server and answers its twelve signals the way the
// printer does, from a simulated printer state the tests set.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "klsslechoserver.h"

class TestHost : public QObject {
    Q_OBJECT
public:
    // outDir: the folder uploads land in. The server listens on loopback at a free port.
    explicit TestHost(const QString &outDir);
    ~TestHost() override;

    KlSslEchoServer &server() { return *m_server; }
    QString url() const;

    // Printer state the answers are made from.
    QString accessToken;      // the access code store's token; empty: no access code set
    int machineStatus = 0;    // 0 idle, 6 a LAN upload holds the printer
    int printStatus = 2;      // 1 printing, 2 complete, 5 paused, ...
    QString selectedFile;     // the print file of the current job
    bool cameraOn = false;
    PrintStatusPara job;      // what a status request reports while printing
    bool acceptParameters = true;
    // Stands in for the print file checksum: true when the file is a good print file.
    std::function<bool(const QString &path)> fileIsGood = [](const QString &) { return true; };

    // What happened, in order: "fileTranStart", "cancle", "fileTranDisconnet", "finish:<path>",
    // "checkFile:<path>", "print:<path>", "pause", "stop", "setPara".
    QStringList events;
    PrintStatusPara appliedPara;
    bool uploadHoldsBusy = false;

private:
    bool checkToken(const QString &token) const;
    bool printerFree() const;
    void releaseUploadBusy();

    std::unique_ptr<KlSslEchoServer> m_server;
};
