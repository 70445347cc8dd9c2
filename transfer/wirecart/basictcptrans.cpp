/*
 * Sends a file over TCP, driven by the socket's own progress. transFile() connects, blocking up to
 * the timeout, and writes only the header; each bytesWritten signal then makes
 * updateClientProgress() queue the next piece, so an event loop must be running. m_bytesToWrite
 * counts what is not yet queued, m_bytesWritten what the socket reports as written.
 */
#include "basictcptrans.h"

#include <QDataStream>
#include <QDebug>

BasicTcpTrans::BasicTcpTrans(QObject *parent) : AbstractTcpTrans(parent), m_socket(new QTcpSocket(this)) {
    connect(m_socket, &QTcpSocket::bytesWritten, this, &BasicTcpTrans::updateClientProgress);
}

BasicTcpTrans::~BasicTcpTrans() {
    delete m_localFile;
}

int BasicTcpTrans::transFile(QHostAddress address, QString path, QString name) {
    qDebug() << "pd.m_hostAddr =" << address.toString();
    qDebug() << "state1:" << m_socket->state();
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        m_socket->connectToHost(address, kPrinterPort, QIODevice::ReadWrite);
        if (!m_socket->waitForConnected(m_connectTimeoutMs)) {
            // Nothing would ever be delivered; say so instead of pretending the transfer started.
            qWarning() << "old Protocol connect timeout" << m_socket->errorString();
            m_socket->abort();
            return -2;
        }
    }
    qDebug() << "state2:" << m_socket->state();
    m_bytesWritten = 0;

    delete m_localFile;
    m_localFile = new QFile(path);
    if (!m_localFile->open(QIODevice::ReadOnly)) {
        qWarning() << "client：open file error!";
        delete m_localFile;
        m_localFile = nullptr;
        m_socket->disconnectFromHost();
        return -1;
    }
    m_totalBytes = m_localFile->size();
    QDataStream out(&m_outBlock, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);  // stream version 17
    // The two zeros hold the place of the total size and the name block's size, filled in once
    // known. A 7-byte name makes 16 + 4 + 7 = 27 header bytes, so the second number is 11 and the
    // total is the file size plus 27.
    out << qint64(0) << qint64(0) << name.toUtf8();
    m_totalBytes += m_outBlock.size();
    out.device()->seek(0);
    out << m_totalBytes << qint64(m_outBlock.size() - 16);

    const qint64 accepted = m_socket->write(m_outBlock);
    // A failed write returns -1, which must not raise the count.
    m_bytesToWrite = m_totalBytes - qMax<qint64>(0, accepted);
    m_outBlock.resize(0);
    return 0;
}

void BasicTcpTrans::updateClientProgress(qlonglong numBytes) {
    m_bytesWritten += numBytes;
    if (m_bytesToWrite > 0 && m_localFile != nullptr) {
        m_outBlock = m_localFile->read(qMin(m_bytesToWrite, m_loadSize));
        const qint64 accepted = m_socket->write(m_outBlock);
        m_bytesToWrite -= qMax<qint64>(0, accepted);
        m_outBlock.resize(0);
    } else if (m_localFile != nullptr) {
        m_localFile->close();
    }
    int percent = m_totalBytes > 0 ? static_cast<int>(m_bytesWritten * 100 / m_totalBytes) : 100;
    emit signalProgressValue(percent < 1 ? 1 : percent);
    // The total includes the header, as does m_bytesWritten, so they meet only when everything is
    // written.
    if (m_bytesWritten == m_totalBytes) {
        m_socket->disconnectFromHost();
        m_socket->close();
        if (m_localFile != nullptr) {
            m_localFile->close();
        }
    }
}
