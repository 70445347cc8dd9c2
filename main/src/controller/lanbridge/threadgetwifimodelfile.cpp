#include "lanbridge/threadgetwifimodelfile.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "lanbridge/lanprinter.h"
#include "print/machineclaim.h"
#include "print/printfiledata.h"
#include "config/syncfile.h"
#include "transfername.h"
#include "config/logcategories.h"

extern char **environ;

namespace {

const char kOutDir[] = "/mnt/UDISK/";
const char kLanUploadTmp[] = "wifi_tranfer.tmp";  // the LAN server's upload in progress
const int kNameFieldPrefix = 4;                   // the quint32 byte count before the name
const int kMaxNameBytes = 255;
// What Qt holds in memory of one connection; the rest waits in the kernel, where a sender waiting for its turn
// is held back by TCP itself.
const qint64 kReadBufferBytes = 256 * 1024;

// The file service: every connection it accepts reads into a bounded buffer, also while it waits in the queue.
class DesktopFileServer : public QTcpServer {
public:
    explicit DesktopFileServer(QObject *parent) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            qCWarning(lcLan) << "tcp accept failed" << socket->errorString();
            ::close(static_cast<int>(descriptor));
            delete socket;
            return;
        }
        socket->setReadBufferSize(kReadBufferBytes);
        addPendingConnection(socket);
    }
};

}  // namespace

ThreadGetWifiModelFile::ThreadGetWifiModelFile(QObject *parent, quint16 udpPort, quint16 tcpPort)
    : QThread(parent), m_udpPort(udpPort), m_tcpPort(0), m_tcpPortAsked(tcpPort) {
    m_udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_udpAddr.sin_family = AF_INET;
    m_udpAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    m_udpAddr.sin_port = htons(udpPort);
    if (::bind(m_udpFd, reinterpret_cast<sockaddr *>(&m_udpAddr), sizeof m_udpAddr) != 0) {
        qCWarning(lcLan) << "discovery bind failed on" << udpPort;
    } else {
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(m_udpFd, reinterpret_cast<sockaddr *>(&bound), &len) == 0) {
            m_udpPort = ntohs(bound.sin_port);
        }
    }
    const int size = 4096;
    if (::setsockopt(m_udpFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        qCWarning(lcLan) << "set recv buffer size FAILED.";
    }
    // The loop wakes up now and then, so the thread can be ended.
    timeval wake{0, 200 * 1000};
    ::setsockopt(m_udpFd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    m_timer.setInterval(3000);
    connect(&m_timer, &QTimer::timeout, this, &ThreadGetWifiModelFile::checkStatus);
    m_udpSocket = new QUdpSocket(this);
    m_tcpServer = new DesktopFileServer(this);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &ThreadGetWifiModelFile::receiveTcpConnect);
    connect(m_tcpServer, &QTcpServer::acceptError, this, &ThreadGetWifiModelFile::sendError);
    if (!QDir().mkpath(devicePath(kOutDir))) {
        qCWarning(lcLan) << "PC_FILE_PATH was not exist!";
    }
    connect(this, &ThreadGetWifiModelFile::receiveData, this, &ThreadGetWifiModelFile::listenDesktop);
}

ThreadGetWifiModelFile::~ThreadGetWifiModelFile() {
    requestInterruption();
    wait();
    if (m_udpFd >= 0) {
        ::close(m_udpFd);
    }
    delete m_localFile;
}

void ThreadGetWifiModelFile::run() {
    char buf[1000];
    while (!isInterruptionRequested()) {
        QThread::msleep(100);
        m_udpAddrLen = sizeof m_udpAddr;
        const ssize_t n =
            ::recvfrom(m_udpFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&m_udpAddr), &m_udpAddrLen);
        if (n < 0) {
            continue;
        }
        QHostAddress sender;
        sender.setAddress(ntohl(m_udpAddr.sin_addr.s_addr));
        emit receiveData(QString::fromUtf8(buf, static_cast<int>(n)), sender.toString());
    }
}

QString ThreadGetWifiModelFile::getExportSn() {
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        if (entry.startsWith("snum=")) {
            return entry.section('=', 1, 1);
        }
    }
    return " ";
}

void ThreadGetWifiModelFile::answerConnect(const QString &text) {
    m_udpSocket->writeDatagram(("20001\t" + text).toUtf8(), m_peerAddress, static_cast<quint16>(m_peerPort));
}

void ThreadGetWifiModelFile::listenDesktop(QString data, QString host) {
    const QStringList parts = data.split('\t');
    const int code = parts.first().toInt();
    m_peerAddress = QHostAddress(host);
    if (code == 10001) {
        QByteArray reply;
        if (parts.size() >= 2) {
            m_peerPort = parts.at(1).toInt();
            // Read from the store as it is: a datagram must not refill the parameters held in memory.
            const QString machine =
                KLParseFileManager::getInstance()->getStringValueFromTorveMachine("TorveMachine");
            const QString camera = QFileInfo::exists(devicePath("/dev/video0")) ? "01" : "00";
            reply = QStringList({"20001", getExportSn(), machine, "00", "01", camera}).join('\t').toUtf8();
            qCDebug(lcLan) << "----------------data =" << reply;
            const qint64 sent =
                m_udpSocket->writeDatagram(reply, m_peerAddress, static_cast<quint16>(m_peerPort));
            qCDebug(lcLan) << "sent" << sent;
        }
        emit signalScanAsk(reply);
    } else if (code == 10010) {
        if (!m_tcpServer->isListening()) {
            if (!m_tcpServer->listen(QHostAddress::Any, m_tcpPortAsked)) {
                qCWarning(lcLan) << "tcpServer listen error";
                return;
            }
            m_tcpPort = m_tcpServer->serverPort();
        }
        m_udpSocket->writeDatagram(QByteArray("20010"), m_peerAddress, static_cast<quint16>(m_peerPort));
    }
}

void ThreadGetWifiModelFile::setStallTimeout(int ms) {
    m_timer.setInterval(ms);
}

void ThreadGetWifiModelFile::receiveTcpConnect() {
    qCDebug(lcLan) << "receiveTcpConnect ";
    if (m_localFile != nullptr || m_tcpSocket != nullptr) {
        // Served when the current connection ends (closeConnection).
        qCDebug(lcLan) << "receiveTcpConnect return";
        return;
    }
    m_recevBytes = 0;
    m_totalBytes = 0;
    m_fileNameSize = 0;
    m_fileName.clear();
    m_tcpSocket = m_tcpServer->nextPendingConnection();
    if (m_tcpSocket == nullptr) {
        return;
    }
    QTcpSocket *socket = m_tcpSocket;
    connect(socket, &QTcpSocket::readyRead, this, &ThreadGetWifiModelFile::receiveFile);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (m_tcpSocket != socket) {
            return;
        }
        // What the sender wrote before it closed is still to be read.
        readAvailable();
        if (m_tcpSocket == socket) {
            abandon("connection closed before the end");
        }
    });
    qCDebug(lcLan) << "State:" << m_tcpSocket->state();
    // A sender that says nothing is let go after the stall time like one that stops.
    m_timer.start();
    // A connection that waited its turn may hold its whole stream already, and may have been closed by its
    // sender meanwhile: then no signal will come for it.
    readAvailable();
    if (m_tcpSocket == socket && socket->state() == QAbstractSocket::UnconnectedState) {
        abandon("closed before the end while waiting");
    }
}

void ThreadGetWifiModelFile::abandon(const char *why) {
    qCDebug(lcLan) << "desktop transfer abandoned:" << why;
    m_timer.stop();
    m_recevBytes = 0;
    m_totalBytes = 0;
    m_fileNameSize = 0;
    if (m_localFile != nullptr) {
        m_localFile->close();
        m_localFile->remove();
        delete m_localFile;
        m_localFile = nullptr;
    }
    closeConnection();
}

void ThreadGetWifiModelFile::closeConnection() {
    if (m_tcpSocket != nullptr) {
        QTcpSocket *socket = m_tcpSocket;
        socket->disconnect(this);
        m_tcpSocket = nullptr;
        socket->abort();
        socket->deleteLater();
    }
    // A connection that waited in the queue meanwhile gets its turn, from the event loop rather than from
    // inside this one's handling.
    if (m_tcpServer->hasPendingConnections()) {
        QMetaObject::invokeMethod(this, &ThreadGetWifiModelFile::receiveTcpConnect, Qt::QueuedConnection);
    }
}

bool ThreadGetWifiModelFile::readHeader() {
    QDataStream in(m_tcpSocket);
    in.setVersion(QDataStream::Qt_5_0);
    in >> m_totalBytes >> m_fileNameSize;
    m_recevBytes += 16;
    qCDebug(lcLan) << "tcp " << m_totalBytes << m_fileNameSize;
    const qint64 free = QStorageInfo(devicePath(kOutDir)).bytesAvailable();
    return m_fileNameSize > kNameFieldPrefix && m_fileNameSize <= kNameFieldPrefix + kMaxNameBytes + 1 &&
           m_totalBytes >= 16 + m_fileNameSize && m_totalBytes - 16 - m_fileNameSize <= free;
}

bool ThreadGetWifiModelFile::readName() {
    const QByteArray field = m_tcpSocket->read(m_fileNameSize);
    QDataStream in(field);
    quint32 n = 0;
    in >> n;
    if (n != static_cast<quint32>(m_fileNameSize - kNameFieldPrefix)) {
        return false;
    }
    QByteArray name = field.mid(kNameFieldPrefix);
    if (name.endsWith('\0')) {
        name.chop(1);
    }
    m_fileName = QString::fromUtf8(name);
    qCDebug(lcLan) << "FileName:" << m_fileName;
    m_recevBytes += m_fileNameSize;
    if (name.contains('\0') ||
        !transfername::isAcceptablePrintFileName(m_fileName, transfername::defaultPrintSuffixes())) {
        return false;
    }
    m_filePath = devicePath(QString(kOutDir) + m_fileName);
    m_localFile = new QFile(m_filePath + ".bak");
    if (!m_localFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcLan) << "receiveFile file open fail" << m_localFile->fileName();
        delete m_localFile;
        m_localFile = nullptr;
        return false;
    }
    return true;
}

void ThreadGetWifiModelFile::receiveFile() {
    if (m_tcpSocket != nullptr && sender() == m_tcpSocket) {
        readAvailable();
    }
}

void ThreadGetWifiModelFile::readAvailable() {
    if (m_tcpSocket == nullptr || m_tcpSocket->bytesAvailable() <= 0) {
        return;
    }
    m_timer.start();
    if (m_localFile == nullptr) {
        if (m_fileNameSize == 0) {
            if (m_tcpSocket->bytesAvailable() < 16) {
                return;
            }
            if (!readHeader()) {
                abandon("header out of bounds");
                return;
            }
        }
        if (m_tcpSocket->bytesAvailable() < m_fileNameSize) {
            return;
        }
        if (!readName()) {
            abandon("name refused");
            return;
        }
    }
    // Never past the announced total; bytes beyond it are dropped. Only what is there is asked for: a read
    // of the whole remainder would reserve that much memory on every call.
    const QByteArray data =
        m_tcpSocket->read(qMin(m_totalBytes - m_recevBytes, m_tcpSocket->bytesAvailable()));
    if (!data.isEmpty() && m_localFile->write(data) != data.size()) {
        abandon("write failed");
        return;
    }
    m_recevBytes += data.size();
    if (m_recevBytes < m_totalBytes) {
        return;
    }
    m_timer.stop();
    qCDebug(lcLan) << "wifi send file finished: " << m_fileName;
    m_localFile->flush();
    m_localFile->close();
    delete m_localFile;
    m_localFile = nullptr;
    m_recevBytes = 0;
    m_totalBytes = 0;
    m_fileNameSize = 0;
    emit recvFileEnd();
    storeReceived();
    // One file per connection: what follows is not read as another header.
    closeConnection();
}

void ThreadGetWifiModelFile::storeReceived() {
    // The running job's file and a LAN upload in progress are spared.
    QStringList spare{QFileInfo(LanPrinter::installed().printFileName()).fileName()};
    if (holdsMachine(MachineOwner::LanTransfer)) {
        spare << kLanUploadTmp;
    }
    // The new file gets its name once its data is on the disk (over an older file of that name, but never over
    // the running job's); only then do the older print files and temporaries go, so a power cut while it
    // arrives leaves them as they were.
    if (spare.contains(m_fileName) || !publishFile(m_filePath + ".bak", m_filePath)) {
        qCDebug(lcLan) << "desktop transfer: name taken" << m_fileName;
        QFile::remove(m_filePath + ".bak");
        return;
    }
    qCDebug(lcLan) << "desktop transfer stored:" << m_fileName;
    removeModelFile(kOutDir, true, spare << m_fileName);
}

void ThreadGetWifiModelFile::checkStatus() {
    qCWarning(lcLan) << "m_timer timeout ThreadGetWifiModelFile::checkStatus ";
    abandon("no data for 3000 ms");
}

void ThreadGetWifiModelFile::sendError(QAbstractSocket::SocketError socketError) {
    qCWarning(lcLan) << "tcp error " << socketError;
}
