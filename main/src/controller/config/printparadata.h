// The nine user print parameters that the print-settings screens edit, each with its limits.
#pragma once

#include <cstdint>

struct PrintParaData {
    int32_t InitExposure = 0;
    int32_t InitExposureMin = 0;
    int32_t InitExposureMax = 0;

    int32_t DelayLight = 0;
    int32_t DelayLightMin = 0;
    int32_t DelayLightMax = 0;

    float PrintExposure = 0.0f;  // seconds; the parameter store keeps tenths
    int32_t PrintExposureMin = 0;
    int32_t PrintExposureMax = 0;

    int32_t PrintHeight = 0;
    int32_t PrintHeightMin = 0;
    int32_t PrintHeightMax = 0;

    int32_t EleSpeed = 0;
    int32_t EleSpeedMin = 0;
    int32_t EleSpeedMax = 0;

    int32_t BottomExposureNum = 0;
    int32_t BottomExposureNumMin = 0;
    int32_t BottomExposureNumMax = 0;

    double CushionSpeed = 0.0;
    double CushionSpeedMin = 0.0;
    double CushionSpeedMax = 0.0;

    double CushionDelayLight = 0.0;
    double CushionDelayLightMin = 0.0;
    double CushionDelayLightMax = 0.0;

    double CushionThickness = 0.0;
    double CushionThicknessMin = 0.0;
    double CushionThicknessMax = 0.0;
};
