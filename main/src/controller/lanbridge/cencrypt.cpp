#include "lanbridge/cencrypt.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "lanbridge/des.h"
#include "devroot_qt.h"
#include "config/klparsefilemanager.h"
#include "config/syncfile.h"
#include "config/logcategories.h"

bool g_cameraState = false;
bool g_isWebrtcStarted = false;
std::mutex g_cameraLock;
Cencrypt *g_pCencrypt = nullptr;

namespace {

// Machine key that replaces the LAN key our clients use by default (8 characters).
const char kLanKeySetting[] = "LanTokenKey";

bool cameraPresent() { return QFileInfo::exists(devicePath(CAMERA_DEVICE_PATH)); }

// Constant-initialised: the facade installs them while the program's objects are being made.
std::atomic<CameraStreamControl> s_streamStart{nullptr};
std::atomic<CameraStreamControl> s_streamStop{nullptr};

void startStream() {
    if (CameraStreamControl start = s_streamStart.load()) {
        start();
    }
}

void stopStream() {
    if (CameraStreamControl stop = s_streamStop.load()) {
        stop();
    }
}

void applyLanKey() {
    const QByteArray key = KLParseFileManager::getInstance()->getStringValueFromTorveMachine(kLanKeySetting).toUtf8();
    if (key.size() == 8) {
        des_set_default_key(reinterpret_cast<const unsigned char *>(key.constData()));
    }
}

QString takeText(char *text) {
    const QString s = QString::fromUtf8(text);
    free(text);
    return s;
}

}  // namespace

void setCameraStreamControl(CameraStreamControl start, CameraStreamControl stop) {
    s_streamStart = start;
    s_streamStop = stop;
}

void init_Cencrypt() {
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    if (g_pCencrypt == nullptr) {
        g_pCencrypt = new Cencrypt();
    }
}

void CheckCamera::run() {
    while (!isInterruptionRequested()) {
        QThread::msleep(500);
        std::lock_guard<std::mutex> lock(g_cameraLock);
        const bool present = cameraPresent();
        if (!present && g_isWebrtcStarted) {
            g_isWebrtcStarted = false;
            stopStream();
        } else if (present && g_cameraState && !g_isWebrtcStarted) {
            g_isWebrtcStarted = true;
            startStream();
        }
        ++m_looks;  // under the lock: a round counted after a switch has seen it
    }
}

Cencrypt::Cencrypt(QObject *parent) : QObject(parent) {
    init();
    m_checkCamera = new CheckCamera();
    m_checkCamera->start(QThread::InheritPriority);
}

Cencrypt::~Cencrypt() {
    // The program keeps its store for the run; tests end the presence loop with it.
    m_checkCamera->requestInterruption();
    m_checkCamera->wait();
    {
        // The loop's last round ended under this lock: taking it orders that round before the delete in a way
        // the thread sanitizer sees (it cannot see inside Qt's wait).
        std::lock_guard<std::mutex> lock(g_cameraLock);
    }
    delete m_checkCamera;
}

void Cencrypt::init() {
    applyLanKey();
    const QString plainPath = devicePath(PLAIN_CODE_FILE_PATH);
    const QString cencryptPath = devicePath(CENCRYPT_FILE_PATH);
    QString code;
    {
        std::lock_guard<std::mutex> lock(g_cameraLock);
        if (!QFileInfo::exists(plainPath)) {
            // Both lines in one write: a file cut after the first alone would read as the camera on.
            writeNewFile(plainPath, "PlainCode=\nCameraState=OFF\n");
            g_cameraState = false;
        } else {
            code = getFileParas(plainPath, "PlainCode");
            g_cameraState = !getFileParas(plainPath, "CameraState").contains("OFF", Qt::CaseInsensitive);
        }
    }
    const QString token = doEncrypt(code);
    if (!QFileInfo::exists(cencryptPath)) {
        writeNewFile(cencryptPath, "UserName=klqm\ncencrypt=" + token + "\n");
    } else {
        setFileParas(cencryptPath, "cencrypt", token);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_plainCode = code;
    m_encryptData = token;
}

QString Cencrypt::getEncryptData() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_encryptData;
}

QString Cencrypt::getPlainCode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_plainCode;
}

bool Cencrypt::savePlainCode(QString code) {
    if (code.contains('\n') || code.contains('\r')) {
        qCWarning(lcLan) << "--savePlainCode: refused, line break in the code";
        return false;
    }
    if (code == getPlainCode()) {
        return true;
    }
    const bool ok = setFileParas(devicePath(PLAIN_CODE_FILE_PATH), "PlainCode", code);
    if (ok) {
        const QString token = doEncrypt(code);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_plainCode = code;
            m_encryptData = token;
        }
        setFileParas(devicePath(CENCRYPT_FILE_PATH), "cencrypt", token);
    }
    // Neither the code nor its token is logged: the log is on the user's storage.
    qCDebug(lcLan) << "--savePlainCode: " << ok;
    return ok;
}

bool Cencrypt::setCameraState(bool on) {
    std::lock_guard<std::mutex> lock(g_cameraLock);
    if (on == g_cameraState) {
        return true;
    }
    const bool ok = setFileParas(devicePath(PLAIN_CODE_FILE_PATH), "CameraState", on ? "ON" : "OFF");
    // The screen shows g_cameraState and the stream follows it: a switch-on that was not stored starts
    // nothing, and a switch-off always stops the stream and reads off, stored or not.
    if (on && ok) {
        if (cameraPresent()) {
            startStream();
            g_isWebrtcStarted = true;
        } else {
            qCWarning(lcLan) << "camera does not exist.";
        }
        g_cameraState = true;
    } else if (!on) {
        stopStream();
        g_isWebrtcStarted = false;
        g_cameraState = false;
    }
    qCDebug(lcLan) << "--setCameraState: " << on << g_isWebrtcStarted << ok;
    return ok;
}

bool Cencrypt::getCameraState() const {
    std::lock_guard<std::mutex> lock(g_cameraLock);
    return g_cameraState;
}

QString Cencrypt::doEncrypt(QString plain) const {
    if (plain.isEmpty()) {
        return QString();
    }
    return takeText(des_encrypt_str(plain.toUtf8().constData()));
}

QString Cencrypt::doDecrypt(QString token) {
    const QString plain = token.size() > 1 ? takeText(des_decrypt_str(token.toUtf8().constData())) : QString();
    std::lock_guard<std::mutex> lock(m_lock);
    m_plainCode = plain;
    return plain;
}

bool Cencrypt::writeNewFile(const QString &path, const QString &content) {
    if (!writeFileAtomically(path, content.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcLan) << "--writeNewFile failed:" << path;
        return false;
    }
    return true;
}

bool Cencrypt::setFileParas(const QString &path, const QString &key, const QString &value) {
    QString old;
    if (QFileInfo::exists(path)) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            qCWarning(lcLan) << "--setFileParas readfile open fail: " << path << key;
            return false;
        }
        old = QString::fromUtf8(in.readAll());
    }
    QString out;
    bool matched = false;
    for (const QString &part : old.split('\n')) {
        if (part.startsWith(key + "=")) {
            out += key + "=" + value + "\n";
            matched = true;
        } else if (!part.trimmed().isEmpty()) {
            out += part + "\n";
        }
    }
    if (!matched) {
        out += key + "=" + value + "\n";
    }
    if (!writeFileAtomically(path, out.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcLan) << "--setFileParas open fail: " << path << key;
        return false;
    }
    return true;
}

QString Cencrypt::getFileParas(const QString &path, const QString &key) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return QString();
    }
    for (const QString &part : QString::fromUtf8(in.readAll()).split('\n')) {
        if (part.startsWith(key + "=")) {
            return part.mid(key.size() + 1);
        }
    }
    return QString();
}
