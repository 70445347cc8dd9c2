// The exposure-output interface: one implementation per kind of exposure panel. The UV light and its LED
// current are the motion board's, the same for every kind: switching them is done here, once, around the
// kind's own image and output steps (sendData, setOutPortEable).
#pragma once

#include <mutex>

#include "display/exposurelight.h"

class KLYuvDataSendBase {
public:
    virtual ~KLYuvDataSendBase() = default;
    KLYuvDataSendBase(const KLYuvDataSendBase &) = delete;
    KLYuvDataSendBase &operator=(const KLYuvDataSendBase &) = delete;

    virtual bool writerClearImage() = 0;
    virtual void changeClearImage() = 0;
    virtual bool init(int width, int height) = 0;
    virtual void Terminate(int value) = 0;
    virtual bool sendData(bool value) = 0;
    virtual bool sendData(unsigned char *data, int length, bool cleanScreen) = 0;
    virtual bool setOutPortEable(int enable) = 0;
    virtual void setCurLayer(int layer) = 0;
    virtual void waitExposureFinished() = 0;
    // Sends the default LED current first unless it went out already (exposurelight.h). With isClear
    // the clear image is shown and the UV light switched on; it does not count as lit (isLit) when the image
    // could not be shown or the board refused the light. Without isClear nothing more happens (a print's board
    // switches the light with each layer).
    virtual void openLight(bool isClear);
    // UV light off, output off.
    virtual void closeLight();
    // "M355 P1 C<current> ".
    virtual void setlightIntensity(int current);
    virtual void setScreenSleepMode(int mode) = 0;

    // Whether the last openLight with the clear image showed it and switched the UV light on.
    bool isLit() const { return m_lit; }

protected:
    // Who asks for the default LED current, and the output's name, for the log.
    explicit KLYuvDataSendBase(exposurelight::Sender sender, const char *name) : m_sender(sender), m_name(name) {}
    void installSigHandler(KLYuvDataSendBase * /*output*/) {}

    bool m_terminated = false;
    bool m_lit = false;
    const exposurelight::Sender m_sender = exposurelight::Sender::FrameBufferOutput;
    const char *const m_name = "";
    // Serialises the image and blanking operations of one output.
    std::mutex m_mutex;
};

class KLOverlayMaskBase {
public:
    KLOverlayMaskBase(int width, int height) : m_width(width), m_height(height) {}

protected:
    int m_width;
    int m_height;
};
