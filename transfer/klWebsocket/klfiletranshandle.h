// The LAN transfer and control protocol of one connection: uploads into a resumable temporary file, print,
// pause, stop, status, parameters and version. Every printer decision is asked of the host through the server.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QMetaEnum>
#include <QString>

#include <vector>

#include "klwebhandle.h"
#include "wsframes.h"

class KlFileTransHandle : public KlWebHandle {
    Q_OBJECT
public:
    enum TRANSCMD {
        TRANSCMD_NULL = 0,
        START_FILE = 1,
        CANCEL_FILE = 2,
        START_DATA = 3,
        CHECK_DATA = 4,
        START_PRINT = 5,
        PRINT_PAUSE = 6,
        PRINT_STOP = 7,
        GET_PRINT_STATUS = 8,
        VERSION_CHECK = 9,
        PRINT_PARA_SET = 10,
    };
    Q_ENUM(TRANSCMD)
    enum TRANS_ERROR { NO_ERROR = 0, SERVER_BUSY = 1, FILE_BUSY = 2, UNKNOW_ERROR = 3, TOKEN_ERROR = 4 };
    Q_ENUM(TRANS_ERROR)
    enum STAET_PRINT_STATUS { UN_START = 0, BUSY = 1, CHECKING = 2, CHECK_FALSE = 3, STARTED = 4, PRINT_TOKEN_ERROR = 5 };
    Q_ENUM(STAET_PRINT_STATUS)

    // Largest decompressed size one data frame may declare: clients send 1 MiB pieces, and a frame holds one.
    static constexpr qint64 kMaxChunkBytes = 1024 * 1024;

    KlFileTransHandle(QObject *parent, QWebSocket *socket);
    ~KlFileTransHandle() override;

    void setOutDir(QString dir);
    // Deletes the leftovers of earlier transfers (".kldlp", ".klline", ".bak") in dir, but not the file named
    // spare (the upload just stored).
    void removePcModelFile(QString dir, const QString &spare = QString());
    // The resume trailer of the temporary file at the announced size, as a "START_FILE" reply; empty when
    // there is none.
    QJsonObject getKeyInfo();
    void saveKeyInfo();

    // The upload in progress in the output folder. Its trailer lets the next upload of the file resume it, after a
    // restart too; one whose trailer does not read (a power cut before it was written) cannot be resumed.
    static QString uploadTemporaryName();
    static bool resumable(const QString &path);

    static QString getCmdExeStatusKey(int status);
    static QString getPrintStatusKey(int status);

signals:
    void finish(QString FilePath, int &checkState);
    void checkFile(QString FilePath, int &checkState);
    void cancle();
    void fileTranStart();

public slots:
    void processJson(QJsonObject message) override;
    void processBinary(QByteArray message) override;
    void onDisconnect() override;
    int status() override;

private:
    struct Trailer {
        qint64 size = 0;
        qint64 received = 0;
        QString fileName;
        QString key;
    };
    static bool readTrailer(const QString &path, qint64 at, Trailer &out);
    QString outPath(const QString &name) const;

    void startFile(const QJsonObject &request);
    void cancelFile(QJsonObject request);
    void startPrint(const QJsonObject &request);
    void pauseOrStop(const QJsonObject &request, bool pause);
    void printStatus(const QJsonObject &request);
    void setPrintPara(const QJsonObject &request);
    void versionCheck();
    void sendDataReply(int errorCode);
    void completeUpload();

    QFile m_file;
    QString m_outDir;
    QString m_key;
    QString m_fileName;
    QString m_tmpFileName;
    qint64 m_transFileSize = 0;
    qint64 m_received = 0;
    bool m_transfer = false;
    bool m_compress = true;
    QByteArray m_piece;  // the last piece inflated; its room is reused by the next
    std::vector<wsframes::Span> m_pieceSpans;  // where the piece being written lies
    QMetaEnum m_cmdEnum;
    QMetaEnum m_printEnum;
    int m_printState = UN_START;
};
