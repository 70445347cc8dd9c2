// What the cloud link needs of the printer, as one list: the print control of the remote methods and the ends
// of a cloud print download. The printer's implementation is the facade's (FacadeCloudPrinter,
// klcontroller_remotemethods.cpp), which installs itself once, when the facade is made; a test installs a
// recorder in its place and the previous one again after it. Before anything is installed each call does
// nothing: the bodies here are that default, so the list is written once.
//
// Every call runs at once on the calling thread: the MQTT client's (the remote methods), or the cloud link's
// request and download threads (the download ends).
#pragma once

#include <QString>

class CloudPrinter {
public:
    virtual ~CloudPrinter() = default;

    // Remote "set" members.
    virtual void setPrintId(const QString & /*printId*/) {}
    virtual void setToken(const QString & /*token*/) {}
    // Stop, and the pause button (pauses a print that goes on, resumes a paused one): true when the print
    // takes the request, false when its phase refuses it and nothing changes.
    virtual bool stopPrint() { return false; }
    virtual bool pausePrint() { return false; }
    virtual void rebootDevice() {}
    virtual void setBottomExposureLayer(int /*layers*/) {}
    virtual void setInitExposure(int /*seconds*/) {}
    virtual void setPrintExposure(double /*seconds*/) {}
    virtual void setDelayLight(int /*seconds*/) {}
    virtual void setEleSpeed(int /*speed*/) {}
    virtual void setPrintHeight(int /*height*/) {}

    // Ends of a cloud print download: it failed with errorCode (2 print file, 11 firmware); the file at path is
    // to be printed as type (1: a cloud print); the machine is busy with something else than a print, so the
    // cloud's print is ended.
    virtual void downloadFailed(int /*errorCode*/) {}
    virtual void printDownloadedFile(const QString & /*path*/, int /*type*/) {}
    virtual void endCloudPrint() {}

    // Makes printer the one the link calls (null: none, every call does nothing) and returns the one it
    // replaces. The caller keeps ownership and keeps it alive while it is installed.
    static CloudPrinter *install(CloudPrinter *printer);
    // The installed printer, or the do-nothing default.
    static CloudPrinter &installed();
};
