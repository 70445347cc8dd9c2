// Run parameters of the mask calibration (/usr/bin/Tessaron/mengCalibrate.ini, one group per product) and
// the result record the calibration screen shows.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <limits>

#define MENG_CALIBRATE_INI_PATH "/usr/bin/Tessaron/mengCalibrate.ini"

struct MengCalibratePara {
    bool needcheck = true;
    bool needSetCurrent = false;
    bool bCalToolAutoWalk = false;
    int16_t nMultipleRow = 1;
    int16_t nMultipleCol = 1;
    QString devName;
    QString strCalModels;
    QString mirrored;
    // Without a parameter file every mean passes the brightness window.
    unsigned screenBrighMax = std::numeric_limits<unsigned>::max();
    unsigned screenBrighMin = 0;
    unsigned nMaskMax = 0;
    unsigned nUniPercentMin = 80;
    float fPhysicalX = 0.0f;
    float fPhysicalY = 0.0f;
    int iThreshold = 25;
    float fGreyStepDivisor = 22.5f;
    unsigned nBrightTargetIni = 4000;
    QString homeCmdX = "G0 Z80000 F40 D1 S1 H40 ";
    QString homeCmdY = "G0 Z80000 F40 D1 S0 H40 ";
    QString strStartPosX;
    QString strStartPosY;
    float fMoveSpeed = 40.0f;
    float fMoveH = 40.0f;
    float fZeroOffsetX = 8.0f;
    float fZeroOffsetY = 8.0f;
    float fStepX = 7.0f;
    float fStepY = 5.0f;
    uint16_t nPointsX = 11;
    uint16_t nPointsY = 19;
    unsigned nLightScale = 1;
};

struct MengCalibrateUiData {
    uint32_t maxLight = 0;
    uint32_t minLight = 0;
    uint32_t midLight = 0;
    uint32_t maskUni = 0;
    uint32_t uniPercent = 0;
    uint32_t errorFlag = 0;
    QString text;
};
Q_DECLARE_METATYPE(MengCalibrateUiData)

// Reads the group of the product into para: 0, -1 without the file (para unchanged), -2 when devName is
// empty (the keys after it keep their values).
int readMengCalPara(const QString &product, MengCalibratePara &para);
