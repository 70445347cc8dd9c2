// The LAN bridge thread: owns the program's only QCoreApplication, hosts the LAN WebSocket server and answers
// its twelve questions synchronously (direct connections), then runs the application's event loop.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "printstatuspara.h"

class KlSslEchoServer;
class QCoreApplication;

#define LAN_SERVER_PORT 18188
#define LAN_OUT_DIR "/mnt/UDISK/"

// The host's transfer-state record the server keeps a pointer to.
struct WifiFileState {
    bool transferring = false;
};
extern WifiFileState g_lanFileState;  // g_wifiFileState is the download state already

// True when the printer is free for a LAN job: idle, no print running or paused, no print file selected.
bool getPrinterLocalPathStatus();

class WebsocketTransFile : public QThread {
    Q_OBJECT
public:
    WebsocketTransFile() = default;
    ~WebsocketTransFile() override;

    bool checkToken(QString token);
    void writerPrintStateInfo(PrintStatusPara &record);
    bool setPrintPara(PrintStatusPara &record);

    // Connects the twelve answers of a server, directly and with the server as context.
    void connectServer(KlSslEchoServer *server);

    // The answers.
    void onGetPrintState(int &state, QString token, bool needCheck);
    void onGetFilePrintState(int &state, QString token, bool needCheck);
    void onPause(int &state, QString token);
    void onStop(int &state, QString token);
    void onGetPrinterStatus(PrintStatusPara &record, QString token);
    void onSetPrintPara(PrintStatusPara &record, QString token);
    void onFileTranStart();
    void onTransferEnded(const char *what);
    void onFinish(QString path, int &state);
    static void onGetVersion(QString &version);
    static void onCheckFile(QString name, int &state);

protected:
    void run() override;

private:
    friend void stop_task_WebsocketTransFile(int waitMs);
    KlSslEchoServer *server = nullptr;
    std::atomic<bool> m_isTransferring{false};
    // The upload took the idle machine: the older print files go when it finishes checked.
    std::atomic<bool> m_clearOnFinish{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<QCoreApplication *> m_app{nullptr};
};

extern WebsocketTransFile *g_websocketTransFile;

void start_task_WebsocketTransFile();
// Ends the bridge's event loop and its discovery threads and waits up to waitMs for them, so the program's exit
// never tears Qt down under a thread that is still inside it.
void stop_task_WebsocketTransFile(int waitMs);
