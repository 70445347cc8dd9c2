// A device root for the mask tests: the panel's size set in the machine file and the print parameters alike,
// and neither a mask nor parameters left over for the next test.
#pragma once

#include <gtest/gtest.h>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "maskfile/maskfile.h"
#include "tempdevroot.h"

class MaskRootTest : public ::testing::Test {
protected:
    void TearDown() override {
        MaskFile::resetClearMask();
        KLParseFileManager::getInstance()->clear();
        g_printParamater = PrintParamater();
    }
    void setPanel(int x, int y) {
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionX", x);
        KLParseFileManager::getInstance()->setIntValueToTorveMachine("OriginalResolutionY", y);
        editPrintParamater([x, y](PrintParamater &p) {
            p.OriginalResolutionX = x;
            p.OriginalResolutionY = y;
        });
    }
    TempDeviceRoot root;
};
