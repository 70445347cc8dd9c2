/*
 * Drives a QSPI panel through a port whose functions are called by pointer. The constructor opens
 * the port and makes sure the shared clear image exists; sendData then shows either the caller's
 * bytes or that image. A null m_port means closed: after a failed init or after Terminate,
 * sendData and setOutPortEable return false.
 */
#include "display/klyuvdatasendqspi.h"

#include <QDebug>


#include "config/clearbuf.h"
#include "config/globalfunc.h"
#include "config/logcategories.h"

KLYuvDataSendQspi::KLYuvDataSendQspi()
    : KLYuvDataSendBase(exposurelight::Sender::QspiOutput, "virtual void KLYuvDataSendQspi::openLight(bool)") {
    init(0, 0);
    writerClearImage();
    installSigHandler(this);
}

KLYuvDataSendQspi::~KLYuvDataSendQspi() { release(); }

bool KLYuvDataSendQspi::init(int, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Gives up a port from an earlier init, so calling it again does not leak one.
    release();
    m_port = CreateQspiDispOutport();
    if (m_port == nullptr) {
        qCWarning(lcDisplay) << "CreateVideoOutport ERR";
        return false;
    }
    m_port->rleLines = 1;
    m_port->rotation = 0;
    if (m_port->init(m_port) != 0) {
        qCWarning(lcDisplay) << "dlp init is fail\n";
        DestroyQspiDispOutport(m_port);
        m_port = nullptr;
        return false;
    }
    return true;
}

// Takes no lock itself: init and Terminate already hold m_mutex, and locking a std::mutex twice in
// one thread is not allowed. Nulling the pointer makes a second call harmless.
void KLYuvDataSendQspi::release() {
    if (m_port != nullptr) {
        m_port->setEnable(m_port, 0);
        DestroyQspiDispOutport(m_port);
        m_port = nullptr;
    }
}

void KLYuvDataSendQspi::Terminate(int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminated = true;
    release();
}

bool KLYuvDataSendQspi::writerClearImage() {
    // Builds the image only when there is none, so one already in place is kept.
    if (g_clearBuf == nullptr) {
        changeQspiClearImage(nullptr, 0, 0);
    }
    return g_clearBuf != nullptr && g_clearBufCount > 0;
}

void KLYuvDataSendQspi::changeClearImage() { writerClearImage(); }

void KLYuvDataSendQspi::resetFirstLight() { exposurelight::forgetSent(); }

bool KLYuvDataSendQspi::sendData(unsigned char *data, int length, bool cleanScreen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_port == nullptr) {
        qCWarning(lcDisplay) << "CreateVideoOutport ERR";
        return false;
    }
    if (cleanScreen) {
        // The shared image is read at the moment it is shown, so a replaced image is never read through a
        // pointer to the released one.
        data = g_clearBuf;
        length = g_clearBufCount;
        if (data == nullptr || length < 1) {
            qCWarning(lcDisplay) << "dataLen : " << length;
            return false;
        }
    }
    const int ret = m_port->sendPhoto(m_port, data, length);
    if (ret != 0) {
        qCWarning(lcDisplay) << "QpsiDispSendPhoto ret : " << ret;
    }
    m_port->setEnable(m_port, 1);
    return ret == 0;
}

bool KLYuvDataSendQspi::setOutPortEable(int enable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any non-zero request becomes 1, and the null test comes first so that a closed output is
    // never called.
    return m_port != nullptr && m_port->setEnable(m_port, enable != 0 ? 1 : 0) == 0;
}



