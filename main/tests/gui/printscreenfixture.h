// The fixture of the print screens: the real facade and print engine in a temporary device root against the
// motion-board simulator, the screen framework on a headless LVGL screen of either orientation, English
// texts from the seeded translation file, and a stand-in home screen to return to.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>
#include <QSettings>
#include <QTextCodec>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "print/printenginefixture.h"
#include "basicwidget.h"
#include "config/cuslangmanager.h"
#include "guiglobals.h"
#include "klWidgets/printcuswidget.h"
#include "klWidgets/printoptionwidget.h"
#include "klWidgets/printparaitems.h"
#include "configtestsupport.h"
#include "screenharness.h"
#include "print/klprintstatus.h"
#include "lv_test.h"
#include "ui_header.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "widgetsctr.h"

// The screen the framework starts on; the print screen returns to it.
class PrintHomeStandIn : public BasicWidget {
public:
    PrintHomeStandIn(short w, short h) : BasicWidget(nullptr, true) { set_ui_size(w, h, false); }
};

inline QCoreApplication *printScreensApp() { return screenharness::app(); }

class PrintScreenTest : public PrintEngineTest {
protected:
    void SetUp() override {
        printScreensApp();
        PrintEngineTest::SetUp();
        screenharness::seedFontsAndUiConfig(root);
        if (HasFatalFailure()) {
            return;
        }
        translations = screenharness::englishTexts();
        g_curLangManager = translations.get();
        g_maintainStatus = false;
        g_userCustomInfo = UserCustomInfo();
        printPageBegin = 0;
        setRemoteFilePath("");
    }
    void TearDown() override {
        stopScreens();
        g_curLangManager = nullptr;
        printPageBegin = 0;
        PrintEngineTest::TearDown();
    }
    void startScreens(lv_coord_t w, lv_coord_t h) {
        screenharness::start(
            ctr, screen, w, h, [](WidgetsCtr *c) { g_currentWidget = new PrintHomeStandIn(c->width(), c->height()); },
            {EN_WIDGET_MAIN});
    }
    // The screens and the LVGL run end; a test may start them again in another orientation.
    void stopScreens() { screenharness::stop(ctr, screen); }
    void showScreen(EnumWidget widget) { screenharness::show(*screen, widget); }
    // A print screen for a file chosen with a print-file type.
    void openPrint(EnumWidget widget, const std::string &name, int type) {
        BasicWidget::setSlectFileName(name);
        KLController::setPrintFileType(type);
        showScreen(widget);
    }
    void open47(const std::string &name, int type) { openPrint(EN_WIDGET_CUS_PRINT, name, type); }
    // Runs the GUI loop as the program does until done or ms of wall time passed.
    bool runUntil(const std::function<bool()> &done, int ms = 20000) {
        return screenharness::runUntil(*screen, done, ms, 2);
    }
    void clickObj(lv_obj_t *obj) {
        ASSERT_NE(obj, nullptr);
        const lv_point_t p = lvtest::centreOf(obj);
        screen->click(p.x, p.y);
        screen->advance(20);
    }
    void clickText(lv_obj_t *box, const char *text) {
        ASSERT_NE(box, nullptr);
        clickObj(lvtest::findByText(box, text));
    }
    static PrintCusWidget::View v() { return PrintCusWidget::view(); }
    static std::string text(lv_obj_t *o) { return o ? lv_label_get_text(o) : ""; }
    static bool clickable(lv_obj_t *o) { return o && lv_obj_has_flag(o, LV_OBJ_FLAG_CLICKABLE); }

    // The machine file of the parameter screens; extra lines join its group.
    void useMachineFile(const std::string &extra = "") {
        writeFresh(root, "/usr/bin/Tessaron/torvemachine.ini",
                   "[P1]\nTorveMachine=P1\nInitExposure=30\nDelayLight=4\nPrintExposure=25\nPrintHeight=6\n"
                   "EleSpeed=3\nBottomExposureNum=4\nMinInitExposure=10\nMaxInitExposure=70\nMinDelayLight=1\n"
                   "MaxDelayLight=10\nMinPrintExposure=10\nMaxPrintExposure=100\nMinRiseHeight=3\n"
                   "MaxRiseHeight=10\nMinMotorSpeed=1\nMaxMotorSpeed=10\nMinExposureLayersNum=1\n"
                   "MaxExposureLayersNum=10\n" + extra);
        writeFresh(root, "/usr/bin/Tessaron/torvemachine-bak.ini",
                   "[P1]\nInitExposure=40\nDelayLight=2\nPrintExposure=35\nPrintHeight=8\nEleSpeed=4\n"
                   "BottomExposureNum=6\n");
        KLParseFileManager::getInstance()->clear();
        KLParseFileManager::getInstance()->parseFiles("P1");
        creatPrintParamaterFromFile();
    }
    QJsonObject savedGroup() const {
        return readIniIndependently(hostPath(root, "/usr/bin/Tessaron/torvemachine.ini")).value("P1").toObject();
    }

    std::unique_ptr<QSettings> translations;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
};
