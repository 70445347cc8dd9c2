// Every print and parameter screen rendered in both orientations with the pictures the device root is
// seeded with: each picture a screen names must exist (a missing one would show nothing), and a PNG of each
// screen is written for a look (kept when TESSARON_SCREENSHOT_DIR names a folder).
#include "printscreenfixture.h"

#include <set>

#include "picturecheck.h"

#include "klWidgets/printcustomparasetwidget.h"
#include "klWidgets/printwidget.h"

namespace {

// Photographs screens for a person to look at while checking by machine that the pictures they
// name exist. A test first sets dir and draws the pictures, then brings up a screen with show() or
// by taps, and calls look(), which both checks and saves it.
class PrintScreensLookTest : public PrintScreenTest {
protected:
    void show(EnumWidget widget) {
        showScreen(widget);
        screen->advance(60);
        ASSERT_EQ(BasicWidget::get_currWidget(), widget);
    }
    void look(const std::string &name) {
        // Missing names are gathered into one string, so a failure lists them together with the
        // screen they belong to.
        const std::set<std::string> missing = missingPictures(root);
        std::string names;
        for (const std::string &m : missing) {
            names += " " + m;
        }
        EXPECT_TRUE(missing.empty()) << name << ":" << names;
        EXPECT_TRUE(screen->savePng(dir + "/" + name + ".png"));
    }

    std::string dir;
};

TEST_F(PrintScreensLookTest, EveryScreenFindsItsPicturesInBothOrientations) {
    const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
    dir = keep ? keep : root.path("/tmp");
    // This write puts a file under the root's /tmp, so the folder dir falls back to exists before
    // the first PNG is saved there.
    root.write("/tmp/.keep", "");
    ASSERT_TRUE(drawPictures(root));
    writeSpecFile("part.kldlpv4");

    for (const auto &size : {std::make_pair(320, 240), std::make_pair(240, 320)}) {
        const std::string tag = std::to_string(size.first) + "x" + std::to_string(size.second);
        SCOPED_TRACE(tag);
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second));
        for (EnumWidget printScreen : {EN_WIDGET_CUS_PRINT, EN_WIDGET_PRINT}) {
            // Set again for both print screens: the wait below needs the file to be selected and
            // its parameter box to open.
            printPageBegin = 0;
            openPrint(printScreen, "part.kldlpv4", 0);
            screen->advance(60);
            // Only one of the two layouts is open, so the box may belong to either; one wait
            // covers both.
            ASSERT_TRUE(runUntil([] {
                return PrintCusWidget::view().paraBox != nullptr || PrintWidget::overlays().paraBox != nullptr;
            }));
            look("print" + std::to_string(printScreen) + "_box_" + tag);
            clickText(printScreen == EN_WIDGET_PRINT ? PrintWidget::overlays().paraBox : PrintCusWidget::view().paraBox,
                      "Device parameters");
            screen->advance(100);
            look("print" + std::to_string(printScreen) + "_" + tag);
            clickObj(btn_return);
            screen->advance(40);
        }
        show(EN_WIDGET_PRINT_CUSTOM_PARA_SET);
        look("paralist42_" + tag);
        clickObj(PrintCustomParaSetWidget::rowOf(printpara::kPrintExposure));
        screen->advance(40);
        look("editor43_" + tag);
        clickObj(btn_return);
        screen->advance(40);
        show(EN_WIDGET_PRINT_PARA_SET);
        look("paraslider6_" + tag);
        stopScreens();
    }
}

}  // namespace
