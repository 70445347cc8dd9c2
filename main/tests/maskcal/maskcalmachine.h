// The machine a mask calibration test runs on, for the calibration suites.
#pragma once

#include "config/klparsefilemanager.h"
#include "maskcal/lightgrid.h"
#include "maskcal/mengcalibrate.h"
#include "config/printparamater.h"
#include "tempdevroot.h"
#include "waituntil.h"

namespace maskcaltest {

// A fresh parameter store (group QX61, frame-buffer output, highest current 200) with the given panel, the
// folders a run writes into, no mask loaded, empty grids and run times scaled down a hundredfold.
inline void setUpMachine(const TempDeviceRoot &root, int resolutionX, int resolutionY) {
    MengCalibrate::setTimeScale(0.01);
    KLParseFileManager *store = KLParseFileManager::getInstance();
    store->clear();
    store->setBoolValueToTorveMachine("IsDspCommunicate", false);
    store->setStringValueToTorveMachine("TorveMachine", "QX61");
    store->setStringValueToTorveMachine("SendImageType", "FB");
    store->setIntValueToTorveMachine("MaxCurrent", 200);
    store->setIntValueToTorveMachine("OriginalResolutionX", resolutionX);
    store->setIntValueToTorveMachine("OriginalResolutionY", resolutionY);
    creatPrintParamaterFromFile();
    MaskFile::resetClearMask();
    root.write("/device/config/.keep", "");
    root.write("/tmp/.keep", "");
    root.write("/dev/disp", "");
    g_nLigthData.release();
    g_originalData.release();
}

// An empty store, no mask and real run times again.
inline void tearDownMachine() {
    MaskFile::resetClearMask();
    KLParseFileManager::getInstance()->clear();
    g_printParamater = PrintParamater();
    MengCalibrate::setTimeScale(1.0);
}

// Waits until a light-level run that waits for the screen has looked at the state twice more (the second look
// began after this call); false after ms. The run is the calibration itself or the facade's handle on it.
template <typename Run>
bool screenWaitLookedTwice(const Run &cal, int ms = 15000) {
    const uint64_t looks = cal.screenWaitLooks();
    return waitUntil([&cal, looks] { return cal.screenWaitLooks() >= looks + 2; }, ms);
}

}  // namespace maskcaltest
