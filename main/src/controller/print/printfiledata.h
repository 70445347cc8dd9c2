// The record of the current print job, and the system-wide print status number (the machine busy state is the
// machine claim's, print/machineclaim.h).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/machinestates.h"

struct PrintFileData {
    std::string FileName;
    std::string FilePath;
    std::string FileTag;
    std::string FileMachineName;
    uint16_t FileVersion = 0;
    std::string TopPreviewPath;
    std::string FrontPreviewPath;
    std::string BedSizeX;
    std::string BedSizeY;
    std::string LayerThickness;
    float PrintExposure = 0.0f;
    uint16_t InitExposure = 0;
    uint16_t EleSpeed = 0;
    uint16_t PrintHeight = 0;
    uint16_t FileParam1 = 0;
    uint16_t FileParam2 = 0;
    uint16_t FileParam5 = 0;
    uint16_t FileHeaderWord1 = 0;
    uint16_t DelayLight = 0;
    uint16_t BottomExposureNum = 0;
    uint16_t FileHeaderWord0 = 0;
    uint16_t ResolutionX = 0;
    uint16_t ResolutionY = 0;
    uint16_t SliceLayerCount = 0;
    uint32_t CurrentLayer = 0;
    float TotalVolume = 0.0f;
    float UsedVolume = 0.0f;
    float CushionThickness = 0.0f;
    float CushionSpeed = 0.0f;
    float CushionDelayLight = 0.0f;
    double PrintTotalTime = 0.0;
    double PrintRemainingTime = 0.0;
    double PrintUsedTime = 0.0;
    int ErrorCode = 0;
    QString ErrorMessage;
    QString PrintId;
    int PauseRiseHeight = 0;
    bool PauseFlag = false;
    bool PrintStart = false;
    bool Printing = false;
    bool ParseResult = false;
    std::vector<uint32_t> MaxLayerGraphOutlineVec;
};

// The record is written by the parse worker, the print loop, the check threads and the state-entry actions
// and read by the screens and the links, so every access goes through its lock: members are never touched
// through g_sPrintFileData directly outside these functions.
extern PrintFileData g_sPrintFileData;

// A consistent copy.
PrintFileData readPrintFileData();
// Runs edit on the record under its lock; edit must not call back into these functions.
void editPrintFileData(const std::function<void(PrintFileData &)> &edit);
// Blanks the whole record, for tests that need a blank start. The program never does: each selection
// overwrites what it sets, and a refused file leaves the previous job's file members.
void resetPrintFileDataForTests();

// Print status: the number of a PrintState, published as it is; starts at Complete. Written by the print's
// life (klprintstatetree.h) while a job exists; the facade settles it when none does.
extern std::atomic<int> g_printStatus;
