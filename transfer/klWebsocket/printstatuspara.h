// The record the LAN server and its host exchange by reference: the status the host reports and the print
// parameters a client sets. Both sides compile against this one declaration.
#pragma once

#include <QString>

class PrintStatusPara {
public:
    PrintStatusPara();
    PrintStatusPara(const PrintStatusPara &other);
    PrintStatusPara &operator=(const PrintStatusPara &other);
    ~PrintStatusPara();

    QString filename;
    QString sliceLayerCount;
    QString curSliceLayer;
    QString printRemainTime;
    QString initExposure;
    QString delayLight;
    QString printExposure;
    QString printHeight;
    QString eleSpeed;
    QString bottomExposureNum;
    QString layerThickness;
    QString resin;
    QString mode;
    QString camera;
    int printStatus;
    // The host writes it on every parameter request; until then it reads as "failed".
    int cmdExeStatus;
};
