// A stand-in for the print facade behind the cloud link: every remote request does nothing. Tests derive from
// it and override what they watch; the ends of a cloud download still reach the facade unless overridden.
#pragma once

#include "cloud/kliotmanager.h"

class IotRemoteStub : public KLIotRemote {
public:
    void setPrintId(const QString &) override {}
    void setToken(const QString &) override {}
    void stopPrint() override {}
    void pausePrint() override {}
    void rebootDevice() override {}
    void setBottomExposureLayer(int) override {}
    void setInitExposure(int) override {}
    void setPrintExposure(double) override {}
    void setDelayLight(int) override {}
    void setEleSpeed(int) override {}
    void setPrintHeight(int) override {}
};
