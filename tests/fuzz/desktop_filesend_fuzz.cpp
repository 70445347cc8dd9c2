// libFuzzer target: the desktop file stream on the printer's file service (TCP, opened by the "10010"
// datagram): 8 bytes total length and 8 bytes name-field length (big-endian), the name field (a 4-byte
// length, then the UTF-8 name), then the file's bytes. The service runs as the program runs it, over a real
// loopback connection; the client writes the input, then goes (a sender that closes after its stream).
//
// Input: the stream as a desktop sends it. What must hold: nothing is left half-written (no ".bak"); a file
// that appears is a bare print-file name within the storage folder and holds exactly the bytes the stream
// carried for it, the stream having announced that many; the service takes the next connection afterwards.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QtEndian>

#include <sys/ioctl.h>

#include <cstdint>

#include "config/klparsefilemanager.h"
#include "devroot_qt.h"
#include "fuzzsupport.h"
#include "lanbridge/threadgetwifimodelfile.h"
#include "transfername.h"

namespace {

const char kStorage[] = "/mnt/UDISK/";

using fuzz::check;

ThreadGetWifiModelFile &service() {
    static ThreadGetWifiModelFile *s = [] {
        fuzz::app();
        qputenv("snum", "FZ0001");
        auto *made = new ThreadGetWifiModelFile(nullptr, 0, 0);
        made->listenDesktop(QStringLiteral("10010"), QStringLiteral("127.0.0.1"));
        check(made->tcpPort() != 0);
        return made;
    }();
    return *s;
}

QStringList storedFiles() {
    return QDir(devicePath(kStorage)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The file the stream carries by its own header, read independently of the service.
struct Announced {
    bool whole = false;
    QString name;
    QByteArray content;
};

Announced announced(const QByteArray &stream) {
    Announced a;
    if (stream.size() < 20) {
        return a;
    }
    const auto *p = reinterpret_cast<const uchar *>(stream.constData());
    const qint64 total = qFromBigEndian<qint64>(p);
    const qint64 field = qFromBigEndian<qint64>(p + 8);
    const quint32 nameBytes = qFromBigEndian<quint32>(p + 16);
    if (field < 4 || total < 16 + field || nameBytes != field - 4 || total > stream.size()) {
        return a;
    }
    QByteArray name = stream.mid(20, static_cast<int>(nameBytes));
    if (name.endsWith('\0')) {
        name.chop(1);
    }
    a.whole = true;
    a.name = QString::fromUtf8(name);
    a.content = stream.mid(static_cast<int>(16 + field), static_cast<int>(total - 16 - field));
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ThreadGetWifiModelFile &s = service();
    for (const QString &name : storedFiles()) {
        QFile::remove(devicePath(kStorage) + name);
    }
    const QByteArray stream(reinterpret_cast<const char *>(data), static_cast<int>(size));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, s.tcpPort());
    check(client.waitForConnected(5000));
    client.write(stream);
    client.flush();
    // Written and read: the kernel holds none of it on either side, or the service has closed.
    int quiet = 0;
    fuzz::pumpUntil(
        [&] {
            if (client.state() != QAbstractSocket::ConnectedState) {
                return true;
            }
            int queued = 0;
            ::ioctl(static_cast<int>(client.socketDescriptor()), TIOCOUTQ, &queued);
            quiet = client.bytesToWrite() == 0 && queued == 0 ? quiet + 1 : 0;
            return quiet >= 5 && !client.waitForReadyRead(1);
        },
        8000);
    client.abort();
    // The service lets the connection go (a stream cut short is abandoned) before it is looked at.
    check(fuzz::pumpUntil([&s] { return s.findChildren<QTcpSocket *>().isEmpty(); }, 5000));

    const QStringList files = storedFiles();
    check(files.size() <= 1);
    for (const QString &name : files) {
        check(!name.endsWith(QLatin1String(".bak")));
        check(transfername::isAcceptablePrintFileName(name, transfername::defaultPrintSuffixes()));
        const Announced a = announced(stream);
        check(a.whole && a.name == name);
        // Joined by hand: QDir takes a name beginning with ":" for a resource path of its own.
        QFile file(devicePath(kStorage) + name);
        check(file.open(QIODevice::ReadOnly) && file.readAll() == a.content);
    }
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
