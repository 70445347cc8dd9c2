// The one record of machine and print parameters of the product the printer runs as.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Every keyed member: (type, member = store key, constructor default, how the store value is read).
// Read kinds: INT (32 bits as they are), U16 (low 16 bits), FLOAT, TENTHS (float, store holds tenths),
// DOUBLE, BOOL, TEXT.
#define TESSARON_PRINT_PARAMATER_MEMBERS(X)                 \
    X(uint32_t, InitExposure, 0, INT)                       \
    X(float, PrintExposure, 0.0f, TENTHS)                   \
    X(uint16_t, PrintHeight, 0, U16)                        \
    X(uint16_t, EleSpeed, 0, U16)                           \
    X(uint16_t, LevelHeight, 0, U16)                        \
    X(uint32_t, DelayLight, 0, INT)                         \
    X(uint32_t, BottomExposureNum, 0, INT)                  \
    X(std::string, LayerThickness, "", TEXT)                \
    X(std::string, TorveMachine, "", TEXT)                  \
    X(std::string, ExternalName, "", TEXT)                  \
    X(std::string, PrinterStyle, "", TEXT)                  \
    X(std::string, RgbRange, "", TEXT)                      \
    X(std::string, SendSerialModelType, "", TEXT)           \
    X(std::string, SendImageType, "", TEXT)                 \
    X(std::string, SerialName, "", TEXT)                    \
    X(std::string, DevName, "", TEXT)                       \
    X(std::string, PowerMode, "", TEXT)                     \
    X(std::string, PrintMode, "", TEXT)                     \
    X(int32_t, RotateAngle, 0, INT)                         \
    X(uint16_t, HelicalPitch, 0, U16)                       \
    X(float, PrintScalRatioX, 100.0f, FLOAT)                \
    X(float, PrintScalRatioY, 100.0f, FLOAT)                \
    X(float, PixelX, 0.0f, FLOAT)                           \
    X(float, PixelY, 0.0f, FLOAT)                           \
    X(bool, IsCompress, false, BOOL)                        \
    X(bool, ExternalMotor, false, BOOL)                     \
    X(bool, IsMirroredX, false, BOOL)                       \
    X(bool, KllineCenterMove, false, BOOL)                  \
    X(bool, ImageScale, false, BOOL)                        \
    X(bool, IsExistScalRatio, false, BOOL)                  \
    X(int32_t, OriginalResolutionX, 0, INT)                 \
    X(int32_t, OriginalResolutionY, 0, INT)                 \
    X(int32_t, CompressResolutionX, 0, INT)                 \
    X(int32_t, CompressResolutionY, 0, INT)                 \
    X(bool, IslightIntensity, false, BOOL)                  \
    X(uint16_t, DefaultLightValue, 0, U16)                  \
    X(int32_t, MaxLight, 0, INT)                            \
    X(int32_t, MinLight, 0, INT)                            \
    X(int32_t, MaxCurrent, 0, INT)                          \
    X(int32_t, MinCurrent, 0, INT)                          \
    X(bool, AutoFeedAndPreHeat, false, BOOL)                \
    X(bool, PreHeatSwitch, false, BOOL)                     \
    X(int32_t, PreHeatMin, 0, INT)                          \
    X(int32_t, PreHeatMax, 0, INT)                          \
    X(float, PreHeatTemperature, 0.0f, FLOAT)               \
    X(bool, AirPurifyMode, false, BOOL)                     \
    X(bool, PreHeatShow, false, BOOL)                       \
    X(bool, AutoFeedShow, false, BOOL)                      \
    X(bool, AutoFeedSwitch, false, BOOL)                    \
    X(bool, DelayPhotographySwitch, false, BOOL)            \
    X(bool, HaveImageScalRatio, false, BOOL)                \
    X(bool, IsHorizontal, false, BOOL)                      \
    X(bool, Needcheck, false, BOOL)                         \
    X(bool, ManualFeedSwitch, false, BOOL)                  \
    X(bool, ManualFeedBackSwitch, false, BOOL)              \
    X(bool, ReadyRiseSwitch, false, BOOL)                   \
    X(uint32_t, DelayPhotographyLayers, 0, INT)             \
    X(uint32_t, DelayPhotographyMin, 0, INT)                \
    X(uint32_t, DelayPhotographyMax, 0, INT)                \
    X(uint32_t, FeedDelayMin, 0, INT)                       \
    X(uint32_t, FeedDelayMax, 0, INT)                       \
    X(uint32_t, FeedDelayValue, 0, INT)                     \
    X(uint32_t, FeedBackDelayMin, 0, INT)                   \
    X(uint32_t, FeedBackDelayMax, 0, INT)                   \
    X(uint32_t, FeedBackDelayValue, 0, INT)                 \
    X(int32_t, NMaskMax, 0, INT)                            \
    X(int32_t, ScreenBrighMax, 0, INT)                      \
    X(int32_t, ScreenBrighMin, 0, INT)                      \
    X(int32_t, LiquidCheckMinTime, 0, INT)                  \
    X(int32_t, LiquidCheckMaxTime, 0, INT)                  \
    X(uint32_t, LiquidCheckTime, 0, INT)                    \
    X(int32_t, LiquidFeedBackCheckMinTime, 0, INT)          \
    X(int32_t, LiquidFeedBackCheckMaxTime, 0, INT)          \
    X(int32_t, LiquidFeedBackCheckTime, 0, INT)             \
    X(int32_t, TempCheckMinTime, 0, INT)                    \
    X(int32_t, TempCheckMaxTime, 0, INT)                    \
    X(uint32_t, TempCheckTime, 0, INT)                      \
    X(int32_t, TempKeepMinTime, 0, INT)                     \
    X(int32_t, TempKeepMaxTime, 0, INT)                     \
    X(uint32_t, TempKeepTime, 0, INT)                       \
    X(int32_t, ReadyRiseSum, 0, INT)                        \
    X(int32_t, ReadyRiseDistance, 0, INT)                   \
    X(int32_t, ReadyRiseSpeed, 0, INT)                      \
    X(int32_t, ReadyRiseHeight, 0, INT)                     \
    X(uint32_t, FeedModuleCheckTime, 0, INT)                \
    X(uint32_t, PreModuleCheckTime, 0, INT)                 \
    X(bool, AdaptiveSwitch, false, BOOL)                    \
    X(int32_t, AdaptiveBufferSize, 50, INT)                 \
    X(double, AdaptiveReferenceDistance, 65.0, DOUBLE)      \
    X(double, AdaptiveReferenceSpeed, 100.0, DOUBLE)        \
    X(double, AdaptiveInitialDistance, 65.0, DOUBLE)        \
    X(double, AdaptiveDelayLightCoefficient, 0.06, DOUBLE)  \
    X(double, AdaptiveMaxDelayLight, 5.0, DOUBLE)           \
    X(double, AdaptiveMinDelayLight, 0.0, DOUBLE)           \
    X(double, AdaptiveSpeedCoefficient, 1.3, DOUBLE)        \
    X(double, AdaptiveMaxSpeed, 100.0, DOUBLE)              \
    X(double, AdaptiveMinSeed, 10.0, DOUBLE)                \
    X(double, AdaptivePrintHeightCoefficient, 0.2, DOUBLE)  \
    X(double, AdaptiveMaxPrintHeight, 10.0, DOUBLE)         \
    X(double, AdaptiveMinPrintHeight, 3.0, DOUBLE)          \
    X(double, AdaptiveBottomDelayLight, 5.0, DOUBLE)        \
    X(double, AdaptiveBottomSpeed, 10.0, DOUBLE)            \
    X(double, AdaptiveBottomPrintHeight, 10.0, DOUBLE)      \
    X(double, AdaptiveCushionHeight, 10.0, DOUBLE)          \
    X(double, AdaptiveMaxCushionHeight, 15.0, DOUBLE)       \
    X(double, AdaptiveMinCushionHeight, 5.0, DOUBLE)        \
    X(double, AdaptiveCushionSpeed, 10.0, DOUBLE)           \
    X(double, AdaptiveMaxCushionSpeed, 100.0, DOUBLE)       \
    X(double, AdaptiveMinCushionSpeed, 10.0, DOUBLE)        \
    X(double, CushionSpeed, 0.0, DOUBLE)                    \
    X(double, CushionMinSpeed, 0.0, DOUBLE)                 \
    X(double, CushionMaxSpeed, 0.0, DOUBLE)                 \
    X(double, CushionDelayLight, 0.0, DOUBLE)               \
    X(double, CushionMinDelayLight, 0.0, DOUBLE)            \
    X(double, CushionMaxDelayLight, 0.0, DOUBLE)            \
    X(double, CushionThickness, 0.0, DOUBLE)                \
    X(double, CushionMinThickness, 0.0, DOUBLE)             \
    X(double, CushionMaxThickness, 0.0, DOUBLE)             \
    X(int32_t, MinInitExposure, 10, INT)                    \
    X(int32_t, MaxInitExposure, 70, INT)                    \
    X(int32_t, MinDelayLight, 1, INT)                       \
    X(int32_t, MaxDelayLight, 10, INT)                      \
    X(int32_t, MinPrintExposure, 10, INT)                   \
    X(int32_t, MaxPrintExposure, 100, INT)                  \
    X(int32_t, MinRiseHeight, 5, INT)                       \
    X(int32_t, MaxRiseHeight, 5, INT)                       \
    X(int32_t, MinMotorSpeed, 1, INT)                       \
    X(int32_t, MaxMotorSpeed, 10, INT)                      \
    X(int32_t, MinExposureLayersNum, 1, INT)                \
    X(int32_t, MaxExposureLayersNum, 1, INT)

class PrintParamater {
public:
#define TESSARON_DECLARE_MEMBER(type, name, def, kind) type name = def;
    TESSARON_PRINT_PARAMATER_MEMBERS(TESSARON_DECLARE_MEMBER)
#undef TESSARON_DECLARE_MEMBER

    // Cloud login token and its "changed, not yet handled" flag; written by the cloud link and the UI only.
    std::string jwtToken;
    bool isJwtTokenChange = false;

    PrintParamater() = default;
    // Copies everything, the token members included.
    PrintParamater(const PrintParamater &) = default;
    // Copies everything except jwtToken and isJwtTokenChange, which keep the target's values: this is what
    // lets a refill from the store keep the login token.
    PrintParamater &operator=(const PrintParamater &other);
};

// The process-wide record. Threads other than the main thread go through the functions below (or hold
// printParamaterLock()) instead of touching members directly.
extern PrintParamater g_printParamater;

// A consistent copy of g_printParamater (token members included).
PrintParamater readPrintParamater();
// Stores a record into g_printParamater with operator=, so the token members stay.
void writePrintParamater(const PrintParamater &record);
// Runs edit on g_printParamater under its lock (for changing single members, the token members included).
void editPrintParamater(const std::function<void(PrintParamater &)> &edit);

// Builds a record from the machine-parameter store, stores it into g_printParamater and returns it (its
// token members empty). A key the store lacks keeps the member's constructor default.
PrintParamater creatPrintParamaterFromFile();
