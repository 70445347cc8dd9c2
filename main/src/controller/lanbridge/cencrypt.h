// The LAN access code and the camera switch. The code lives in /etc/PLAINCODE (the device-control screen shows
// it) and its token, the Base64 of the code encrypted under the LAN key, in /etc/CENCRYPT; the switch is the
// "CameraState" line of /etc/PLAINCODE, which the camera server reads. Both files are owner-only and replaced
// whole, so a power cut can lose neither the code nor the switch.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>

#define PLAIN_CODE_FILE_PATH "/etc/PLAINCODE"
#define CENCRYPT_FILE_PATH "/etc/CENCRYPT"
#define CAMERA_DEVICE_PATH "/dev/video0"

// The camera switch and whether this store or its presence loop started the live stream. Both change only
// under g_cameraLock, so the loop cannot restart the stream between the two steps of a switch-off.
extern bool g_cameraState;
extern bool g_isWebrtcStarted;
extern std::mutex g_cameraLock;

// The live stream that the switch and the camera's presence start and stop. The cloud link owns it; the print
// facade installs these once, when it is made (until then nothing is started or stopped).
using CameraStreamControl = void (*)();
void setCameraStreamControl(CameraStreamControl start, CameraStreamControl stop);

// Starts and stops the live stream when the camera comes and goes while the switch is on.
class CheckCamera : public QThread {
    Q_OBJECT
public:
    // Rounds this loop has finished (a test waits for one that began after its change).
    uint64_t looks() const { return m_looks; }

protected:
    void run() override;

private:
    std::atomic<uint64_t> m_looks{0};
};

class Cencrypt : public QObject {
    Q_OBJECT
public:
    explicit Cencrypt(QObject *parent = nullptr);
    ~Cencrypt() override;

    void init();
    QString getEncryptData() const;
    QString getPlainCode() const;
    // False when the code holds a line break or cannot be stored; the old code and token stay then.
    bool savePlainCode(QString code);
    bool setCameraState(bool on);
    bool getCameraState() const;
    QString doEncrypt(QString plain) const;
    QString doDecrypt(QString token);
    // Rounds of this store's presence loop so far.
    uint64_t presenceLooks() const { return m_checkCamera->looks(); }

    static bool setFileParas(const QString &path, const QString &key, const QString &value);
    // A file that was not there, written whole (mode 0600).
    static bool writeNewFile(const QString &path, const QString &content);
    static QString getFileParas(const QString &path, const QString &key);

private:
    mutable std::mutex m_lock;  // the code and its token: the bridge thread reads them while a screen saves
    QString m_plainCode;
    QString m_encryptData;
    CheckCamera *m_checkCamera = nullptr;
};

extern Cencrypt *g_pCencrypt;

// Creates the store once (start-up, or the first user that finds it missing).
void init_Cencrypt();
