// What the cloud link asks of the print facade above it, typed: the print control of the remote methods and the
// ends of a cloud print download. The facade installs its own once, when it is made
// (KLIotManager::installFacade); a test puts a recorder in its place (KLIotManager::setFacade). Each call runs
// at once on the calling thread (the MQTT client's, or the cloud link's request thread).
#pragma once

#include <QString>

class IotFacade {
public:
    virtual ~IotFacade() = default;

    // Remote "set" members.
    virtual void setPrintId(const QString &printId) = 0;
    virtual void setToken(const QString &token) = 0;
    virtual void stopPrint() = 0;
    virtual void pausePrint() = 0;
    virtual void rebootDevice() = 0;
    virtual void setBottomExposureLayer(int layers) = 0;
    virtual void setInitExposure(int seconds) = 0;
    virtual void setPrintExposure(double seconds) = 0;
    virtual void setDelayLight(int seconds) = 0;
    virtual void setEleSpeed(int speed) = 0;
    virtual void setPrintHeight(int height) = 0;

    // Ends of a cloud print download: it failed with errorCode (2 print file, 11 firmware); the file at path is
    // to be printed as type (1: a cloud print); the machine is busy with something else than a print, so the
    // cloud's print is ended.
    virtual void downloadFailed(int errorCode) = 0;
    virtual void printDownloadedFile(const QString &path, int type) = 0;
    virtual void endCloudPrint() = 0;
};
