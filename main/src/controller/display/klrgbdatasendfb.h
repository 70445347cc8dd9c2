// The exposure output on the Linux frame buffer: layer images with the light-uniformity mask applied, the
// full-panel clear-screen image, the UV light and LED current commands, and panel blanking.
#pragma once

#include "display/framebufferdispoutport.h"
#include "display/klyuvdatasendbase.h"

class KLRGBDataSendFb : public KLYuvDataSendBase {
public:
    KLRGBDataSendFb();
    ~KLRGBDataSendFb() override;

    bool writerClearImage() override { return false; }
    void changeClearImage() override {}
    bool init(int width, int height) override;
    void Terminate(int value) override;
    bool sendData(bool) override { return false; }
    bool sendData(unsigned char *data, int length, bool cleanScreen) override;
    bool setOutPortEable(int) override { return true; }
    void setCurLayer(int) override {}
    void waitExposureFinished() override {}
    void setScreenSleepMode(int mode) override;

    // Builds the clear image of the panel (every pixel the mask value) into this output.
    void initClearScreenData();
    bool hasPort() const { return m_port != nullptr; }

    // Converts width x height pixels of 3 sub-pixel bytes into frame-buffer pixels of 4 bytes with the mask
    // applied (mirrored left to right); with clear set the input is not read and every pixel is its mask
    // value. output must hold width x height x 4 bytes.
    static void getMengCalImage(unsigned char *output, const unsigned char *input, bool clear, int width, int height);

    // Forgets that the default LED current went out (tests).
    static void resetFirstLight();

private:
    FrameBufferDispOutport *m_port = nullptr;
    unsigned char *m_clearImage = nullptr;
    int m_clearImageLength = 0;
};
