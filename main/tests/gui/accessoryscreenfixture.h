// The fixture of the accessory settings screens: the menu fixture's root, texts and framework, plus a
// machine-parameter file of the product group "P1" with its factory copy, the keypad typed key by key, and
// pictures of every screen kept in TESSARON_SCREENSHOT_DIR when that names a folder.
#pragma once

#include <QJsonObject>

#include <memory>
#include <string>

#include "configtestsupport.h"
#include "config/klparsefilemanager.h"
#include "motion/klserialcontrol.h"
#include "motion/klserialmanager.h"
#include "menuscreenfixture.h"
#include "motionboardsim.h"
#include "config/printparamater.h"
#include "testsupport.h"

class SettingsAScreenTest : public MenuScreenTest {
protected:
    void TearDown() override {
        MenuScreenTest::TearDown();
        setPrinterSerial(nullptr);
        board.reset();
        KLParseFileManager::getInstance()->clear();
        writePrintParamater(PrintParamater());
    }
    // The machine file of group P1 with the lines given, its factory copy, and the store and record filled.
    void useMachineFile(const std::string &lines, const std::string &factory = "") {
        writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini", "[P1]\nTorveMachine=P1\n" + lines);
        writeFresh(root, "/usr/bin/Tessaron/torvemachine-bak.ini", "[P1]\nTorveMachine=P1\n" + factory);
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles("P1");
        creatPrintParamaterFromFile();
    }
    QJsonObject machineGroup() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    }
    QJsonObject uiConfig() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/TORVE_UIConfig.ini")).value("General").toObject();
    }
    // The motion-board simulator as the printer's serial link; false when it is not there.
    bool attachBoard() {
        board = std::make_unique<SimBoard>();
        if (!board->ok()) {
            return false;
        }
        setPrinterSerial(std::make_shared<KLSerialControl>(board->pty(), 115200));
        return true;
    }
    // Waits for the board to have logged count frames; the frames then.
    QStringList boardFrames(int count) const {
        board->waitForFrames(count, 10000);
        return board->frames();
    }
    // Clicks the object showing text below parent (the active screen by default).
    void clickText(const std::string &text, lv_obj_t *parent = nullptr) {
        lv_obj_t *obj = lvtest::findByText(parent ? parent : lv_scr_act(), text);
        ASSERT_NE(obj, nullptr) << text;
        clickObj(obj);
    }
    // Types text on the digit keypad under panel, then presses finish ("OK" or "ESC").
    void typeOnKeypad(lv_obj_t *panel, const std::string &text, const char *finish = "OK") {
        for (char c : text) {
            clickText(std::string(1, c), panel);
        }
        clickText(finish, panel);
    }
    // Whether a short-lived text box with text is on the top layer now.
    static bool noteShown(const std::string &text) { return lvtest::findByText(lv_layer_top(), text) != nullptr; }
    static std::string label(lv_obj_t *obj) { return obj ? lv_label_get_text(obj) : ""; }
    static std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }

    std::unique_ptr<SimBoard> board;
};
