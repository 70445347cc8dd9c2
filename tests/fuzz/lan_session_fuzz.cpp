// libFuzzer target: what a LAN client sends after its WebSocket handshake, taken by the printer's LAN server
// as the program runs it: the server on loopback with the program's own answers (the LAN bridge's
// WebsocketTransFile, the access-code store with a code set) and the uploads landing in the device root's
// /mnt/UDISK/. A raw TCP client makes the handshake and writes the bytes; the server reads them with its own
// frame reader and hands every command and upload piece to the connection's handler, which asks the bridge.
// Only the print facade above the bridge is a stand-in: it reports the job of the state the input chooses,
// and takes pauses, stops and prints without running a print.
//
// Input: one byte choosing the printer's state (idle, printing, paused, a selected job, held by another
// owner, no access code set), one byte telling how many frames the first connection sends before it goes
// and a second one sends the rest (0: one connection; the second may resume the first one's upload), then
// the client's stream: frames as the client sends them (masked; seeds carry zero keys, so their payloads
// read in the clear). What must hold: once its connections are gone the bridge holds no claim on the machine
// for them, and no file has landed outside the folders it was meant for.
#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <sys/ioctl.h>

#include <cstdint>
#include <memory>

#include "devroot_qt.h"
#include "fuzzsupport.h"
#include "klcontroller.h"
#include "klsslechoserver.h"
#include "lanbridge/cencrypt.h"
#include "lanbridge/lanprinter.h"
#include "lanbridge/websockettransfile.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"

namespace {

// The access code the store holds (its token is what a seed's requests carry).
const char kAccessCode[] = "1234";
const char kJob[] = "job.kldlpv4";

// The facade the bridge asks: the job of the chosen state; the nine parameters through the program's own
// store and checks; print control only noted.
class StateLanPrinter : public LanPrinter {
public:
    QString job;
    int actions = 0;

    QString printFileName() override { return job; }
    bool printFileData(PrintFileData &out) override {
        if (job.isEmpty()) {
            return false;
        }
        out.FileName = job.toStdString();
        out.SliceLayerCount = 40;
        out.CurrentLayer = 12;
        out.PrintRemainingTime = 61000.5;
        out.PrintExposure = 2.5f;
        out.LayerThickness = "0.05";
        return true;
    }
    bool pausePrint() override { return ++actions > 0; }
    bool stopPrint() override { return ++actions > 0; }
    void printFile(const QString &, int) override { ++actions; }
    void printParaData(PrintParaData &out) override { KLController::getPrintParamater(out); }
    void applyParaData(PrintParamater &p, const PrintParaData &data) override { KLController::applyParaData(p, data); }
    bool checkPrintParamater(const PrintParamater &p) override { return KLController::checkPrintParamater(p); }
    void setPrintParamater(const PrintParamater &p) override { KLController::setPrintParamater(p); }
};

struct Printer {
    StateLanPrinter facade;
    WebsocketTransFile bridge;
    std::unique_ptr<KlSslEchoServer> server;

    Printer() {
        fuzz::writeDeviceFile(PLAIN_CODE_FILE_PATH, QByteArray("PlainCode=") + kAccessCode + "\nCameraState=OFF\n");
        fuzz::app();
        init_Cencrypt();
        LanPrinter::install(&facade);
        server.reset(new KlSslEchoServer(0, QString(), QString(), devicePath(LAN_OUT_DIR), &g_lanFileState, nullptr,
                                         QHostAddress::LocalHost));
        bridge.connectServer(server.get());
        if (!server->isListening()) {
            __builtin_trap();
        }
    }
};

Printer &printer() {
    static Printer *p = new Printer();
    return *p;
}

void setState(uint8_t choice) {
    Printer &p = printer();
    resetMachineClaimForTests();
    p.facade.job.clear();
    g_printStatus = stateNumber(PrintState::General);
    g_pCencrypt->savePlainCode(kAccessCode);
    switch (choice % 6) {
    case 1:  // printing
        p.facade.job = kJob;
        claimMachine(MachineOwner::Print, BusyState::Printing);
        g_printStatus = stateNumber(PrintState::Printing);
        break;
    case 2:  // paused
        p.facade.job = kJob;
        claimMachine(MachineOwner::Print, BusyState::Printing);
        g_printStatus = stateNumber(PrintState::Paused);
        break;
    case 3:  // a job selected, not started
        p.facade.job = kJob;
        g_printStatus = stateNumber(PrintState::Complete);
        break;
    case 4:  // a cloud download holds the machine
        claimMachine(MachineOwner::CloudDownload, BusyState::FileTransfer);
        break;
    case 5:  // no access code: every token is refused
        g_pCencrypt->savePlainCode(QString());
        break;
    default:
        break;
    }
}

// Everything the last input left in the storage folder goes, so each input starts from the same disk.
void clearStorage() {
    QDir storage(devicePath(LAN_OUT_DIR));
    for (const QString &name : storage.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        storage.remove(name);
    }
}

// The server's end of the client's connection.
QTcpSocket *serverSide(KlSslEchoServer &server, const QTcpSocket &client) {
    for (QTcpSocket *socket : server.findChildren<QTcpSocket *>()) {
        if (socket->peerPort() == client.localPort() && socket->state() == QAbstractSocket::ConnectedState) {
            return socket;
        }
    }
    return nullptr;
}

int kernelQueued(QTcpSocket *socket, unsigned long request) {
    int n = 0;
    return ::ioctl(static_cast<int>(socket->socketDescriptor()), request, &n) == 0 ? n : 0;
}

// Where the first `count` frames of a client's stream end (by their headers alone; the stream's end when it
// holds fewer).
int framesEnd(const QByteArray &stream, int count) {
    qint64 at = 0;
    const auto *p = reinterpret_cast<const uchar *>(stream.constData());
    for (int i = 0; i < count && at + 2 <= stream.size(); ++i) {
        const int length7 = p[at + 1] & 0x7f;
        const int extended = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
        const qint64 head = 2 + extended + ((p[at + 1] & 0x80) != 0 ? 4 : 0);
        if (at + 2 + extended > stream.size()) {
            return stream.size();
        }
        quint64 length = static_cast<quint64>(length7);
        if (extended > 0) {
            length = 0;
            for (int k = 0; k < extended; ++k) {
                length = (length << 8) | p[at + 2 + k];
            }
        }
        if (length > static_cast<quint64>(stream.size())) {
            return stream.size();
        }
        at += head + static_cast<qint64>(length);
    }
    return static_cast<int>(qMin<qint64>(at, stream.size()));
}

// One connection: the handshake, the bytes, until the server has taken all of them or closed; then the client
// goes, as a client that drops its connection does.
void connection(const QByteArray &bytes) {
    KlSslEchoServer &server = *printer().server;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000)) {
        __builtin_trap();
    }
    client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    const bool upgraded = fuzz::pumpUntil(
        [&] {
            answer += client.readAll();
            return answer.contains("\r\n\r\n") && server.connectionCount() == 1;
        },
        5000);
    if (!upgraded || !answer.startsWith("HTTP/1.1 101")) {
        __builtin_trap();
    }
    client.write(bytes);
    client.flush();
    QTcpSocket *tcp = serverSide(server, client);
    int quiet = 0;
    fuzz::pumpUntil(
        [&] {
            client.readAll();
            if (server.connectionCount() == 0 || client.state() != QAbstractSocket::ConnectedState) {
                return true;
            }
            if (tcp == nullptr) {
                tcp = serverSide(server, client);
            }
            const bool taken = client.bytesToWrite() == 0 && kernelQueued(&client, TIOCOUTQ) == 0 && tcp != nullptr &&
                               tcp->bytesAvailable() == 0 && kernelQueued(tcp, FIONREAD) == 0;
            quiet = taken ? quiet + 1 : 0;
            return quiet >= 3;
        },
        8000);
    client.abort();
    if (!fuzz::pumpUntil([&] { return server.connectionCount() == 0; }, 5000)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes input(data, size);
    setState(input.byte());
    const uint8_t cut = input.byte();
    const QByteArray stream = input.rest();
    clearStorage();
    if (cut == 0) {
        connection(stream);
    } else {
        const int at = framesEnd(stream, cut);
        connection(stream.left(at));
        connection(stream.mid(at));
    }
    // Whatever the client did, the bridge holds no claim for it once its connections are gone.
    if (holdsMachine(MachineOwner::LanTransfer)) {
        __builtin_trap();
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
