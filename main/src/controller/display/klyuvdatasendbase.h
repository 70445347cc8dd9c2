// The exposure-output interface: one implementation per kind of exposure panel.
#pragma once

#include <mutex>

class KLYuvDataSendBase {
public:
    KLYuvDataSendBase() = default;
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
    virtual void openLight(bool isClear) = 0;
    virtual void closeLight() = 0;
    virtual void setlightIntensity(int current) = 0;
    virtual void setScreenSleepMode(int mode) = 0;

    // Whether the last openLight with the clear image showed it and switched the UV light on.
    bool isLit() const { return m_lit; }

protected:
    void installSigHandler(KLYuvDataSendBase * /*output*/) {}

    bool m_terminated = false;
    bool m_lit = false;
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
