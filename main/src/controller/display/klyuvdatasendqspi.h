// The exposure output on a QSPI-attached panel (platform qspidisp). Its clear image is the process-wide
// g_clearBuf, already coded for the panel; the output never owns or frees it. Nothing in the program creates
// this output today: the print job, the clear-screen test and the light level use the frame buffer.
#pragma once

#include "display/klyuvdatasendbase.h"
#include "qspidisp.h"

class KLYuvDataSendQspi : public KLYuvDataSendBase {
public:
    KLYuvDataSendQspi();
    ~KLYuvDataSendQspi() override;

    // Makes sure g_clearBuf holds an image (building it when empty); true when there is one to show.
    bool writerClearImage() override;
    void changeClearImage() override;
    bool init(int width, int height) override;
    // Switches the output off and releases it; later sends do nothing.
    void Terminate(int value) override;
    bool sendData(bool) override { return false; }
    // Shows the data (or, with cleanScreen, the clear image) and switches the output on; true when shown.
    bool sendData(unsigned char *data, int length, bool cleanScreen) override;
    bool setOutPortEable(int enable) override;
    void setCurLayer(int) override {}
    void waitExposureFinished() override {}
    void setScreenSleepMode(int) override {}

    bool hasPort() const { return m_port != nullptr; }

    // Forgets that the default LED current went out (tests).
    static void resetFirstLight();

private:
    void release();

    QspiDispOutport *m_port = nullptr;  // guarded by m_mutex after construction
};
