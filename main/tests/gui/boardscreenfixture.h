// The service screens' fixture: the menu-screen fixture with the motion-board simulator on a pseudo-terminal
// as the printer's serial port.
#pragma once

#include <memory>

#include "klcontroller.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "menuscreenfixture.h"
#include "motionboardsim.h"

class BoardScreenTest : public MenuScreenTest {
protected:
    void TearDown() override {
        MenuScreenTest::TearDown();
        KLController::unInitDeviceControll();
        KLController::unInitLightIntensity();
        setPrinterSerial(nullptr);
        board.reset();
    }
    // timeScale 1 moves in real time (a homing from 40 mm runs for seconds); extra goes to the simulator as is.
    bool startBoard(double timeScale, const char *startZ = "20", const QStringList &extra = {}) {
        setPrinterSerial(nullptr);
        board = std::make_unique<SimBoard>(timeScale, QStringList{"--start-z", startZ} + extra);
        if (!board->ok()) {
            return false;
        }
        auto port = std::make_shared<KLSerialControl>(board->pty(), 115200);
        port->setReplyWaitMs(20);
        setPrinterSerial(port);
        return true;
    }

    std::unique_ptr<SimBoard> board;
};
