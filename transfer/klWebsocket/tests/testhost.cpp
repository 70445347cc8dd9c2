/*
 * Connects a handler to each server signal and answers through the signal's reference arguments,
 * using state that tests can change between calls. Every connection is direct, so a handler has
 * written its answer before the server's emit returns. An upload moves machineStatus from 0 to 6,
 * and finish, cancle or fileTranDisconnet frees it again. An accepted checkFile sets selectedFile,
 * which from then on makes the printer count as taken.
 */
#include "testhost.h"

#include <QFile>

TestHost::TestHost(const QString &outDir)
    : m_server(std::make_unique<KlSslEchoServer>(0, QString(), QString(), outDir, nullptr, nullptr,
                                                  QHostAddress::LocalHost)) {
    KlSslEchoServer *s = m_server.get();
    const auto direct = Qt::DirectConnection;
    connect(s, &KlSslEchoServer::getPrintState, this, [this](int &state, QString token, bool needCheck) {
        state = (needCheck && !checkToken(token)) ? -1 : (printerFree() ? 1 : 0);
    }, direct);
    connect(s, &KlSslEchoServer::getFilePrintState, this, [this](int &state, QString token, bool needCheck) {
        // A paused job (5) also answers 1 here, while getPrintState answers 0 for it.
        state = (needCheck && !checkToken(token)) ? -1 : ((printerFree() || printStatus == 5) ? 1 : 0);
    }, direct);
    connect(s, &KlSslEchoServer::sigDoPrintPause, this, [this](int &state, QString token) {
        if (!checkToken(token)) {
            state = -1;
        } else if (printStatus == 1 || printStatus == 5) {
            // One signal both pauses and resumes: 1 becomes 5, and 5 becomes 1.
            printStatus = printStatus == 1 ? 5 : 1;
            events << "pause";
            state = 1;
        } else {
            state = -2;
        }
    }, direct);
    connect(s, &KlSslEchoServer::sigDoPrintStop, this, [this](int &state, QString token) {
        if (!checkToken(token)) {
            state = -1;
        } else if (printStatus == 1 || printStatus == 5 || printStatus == 6) {
            printStatus = 7;
            events << "stop";
            state = 1;
        } else {
            state = -2;
        }
    }, direct);
    connect(s, &KlSslEchoServer::sigGetPrinterStatus, this, [this](PrintStatusPara &record, QString token) {
        if (!checkToken(token)) {
            record.printStatus = 8;
        } else if (printStatus == 1 || printStatus == 5 || printStatus == 6 || printStatus == 7) {
            // This replaces the whole record, so the live printStatus, mode and camera must be
            // written after it or job's own values would show.
            record = job;
            record.printStatus = printStatus;
        } else {
            // Without a selected file the default status 2 is reported as 0; with one it is
            // reported as 2.
            record.printStatus = selectedFile.isEmpty() ? 0 : printStatus;
        }
        record.mode = "0";
        record.camera = cameraOn ? "1" : "0";
    }, direct);
    connect(s, &KlSslEchoServer::sigSetPrintPara, this, [this](PrintStatusPara &record, QString token) {
        if (!checkToken(token)) {
            record.cmdExeStatus = 6;
            return;
        }
        // 8 stands unless a file is selected and acceptParameters is set; only then does the
        // answer become 7.
        record.cmdExeStatus = 8;
        if (!selectedFile.isEmpty() && acceptParameters) {
            appliedPara = record;
            events << "setPara";
            record.cmdExeStatus = 7;
        }
    }, direct);
    connect(s, &KlSslEchoServer::sifGetVersionCheck, this, [](QString &version) { version = "1"; }, direct);
    connect(s, &KlSslEchoServer::fileTranStart, this, [this]() {
        events << "fileTranStart";
        // Only an idle printer is marked busy; any other status a test has set stays as it is.
        if (machineStatus == 0) {
            machineStatus = 6;
        }
        uploadHoldsBusy = true;
    }, direct);
    connect(s, &KlSslEchoServer::cancle, this, [this]() {
        events << "cancle";
        releaseUploadBusy();
    }, direct);
    connect(s, &KlSslEchoServer::fileTranDisconnet, this, [this]() {
        events << "fileTranDisconnet";
        releaseUploadBusy();
    }, direct);
    connect(s, &KlSslEchoServer::finish, this, [this](QString path, int &checkState) {
        events << "finish:" + path;
        // The busy state is released before the file is judged, so a bad file frees the printer
        // too.
        releaseUploadBusy();
        if (fileIsGood(path)) {
            checkState = 1;
        } else {
            checkState = 0;
            QFile::remove(path);
        }
    }, direct);
    connect(s, &KlSslEchoServer::checkFile, this, [this](QString path, int &checkState) {
        events << "checkFile:" + path;
        if (printStatus == 1 || printStatus == 6 || printStatus == 7) {
            checkState = 2;
        } else if (printStatus == 5) {
            // A paused job resumes here without looking at path, and selectedFile stays unchanged.
            printStatus = 1;
            checkState = 1;
        } else if (!fileIsGood(path)) {
            checkState = 0;
            QFile::remove(path);
        } else {
            checkState = 1;
            // printStatus is left alone; the selected file alone makes printerFree() false for
            // later requests.
            selectedFile = path;
            events << "print:" + path;
        }
    }, direct);
}

// m_server is declared last and so destroyed first, while the fields its handlers use still exist.
TestHost::~TestHost() = default;

QString TestHost::url() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_server->serverPort());
}

// With no access token set, every token is refused, even an empty one.
bool TestHost::checkToken(const QString &token) const {
    return !accessToken.isEmpty() && token == accessToken;
}

bool TestHost::printerFree() const {
    return machineStatus == 0 && printStatus != 1 && printStatus != 5 && printStatus != 6 && printStatus != 7 &&
           selectedFile.isEmpty();
}

// Clearing the flag makes a repeated call harmless: a fileTranDisconnet after cancle changes
// nothing more.
void TestHost::releaseUploadBusy() {
    if (uploadHoldsBusy && machineStatus == 6) {
        machineStatus = 0;
    }
    uploadHoldsBusy = false;
}
