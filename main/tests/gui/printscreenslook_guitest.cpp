// Every print and parameter screen rendered in both orientations with the pictures the device root is
// seeded with: each picture a screen names must exist (a missing one would show nothing), and a PNG of each
// screen is written for a look (kept when TESSARON_SCREENSHOT_DIR names a folder).
#include "printscreenfixture.h"

#include <QFileInfo>
#include <QProcess>

#include <set>

#include "klWidgets/printcustomparasetwidget.h"
#include "klWidgets/printwidget.h"

namespace {

class PrintScreensLookTest : public PrintScreenTest {
protected:
    void show(EnumWidget widget) {
        showScreen(widget);
        screen->advance(60);
        ASSERT_EQ(BasicWidget::get_currWidget(), widget);
    }
    // The "S:" pictures shown under obj that the seeded picture folder lacks.
    void collectMissing(lv_obj_t *obj, std::set<std::string> &missing) {
        if (lv_obj_check_type(obj, &lv_img_class)) {
            const void *src = lv_img_get_src(obj);
            if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE) {
                const std::string name = static_cast<const char *>(src);
                // The preview picture is the print engine's, written next to the program.
                if (name.rfind("S:", 0) == 0 && name.rfind("S:../", 0) != 0 &&
                    !QFileInfo::exists(QString::fromStdString(root.path(kPictures + name.substr(2))))) {
                    missing.insert(name);
                }
            }
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
            collectMissing(lv_obj_get_child(obj, static_cast<int32_t>(i)), missing);
        }
    }
    void look(const std::string &name) {
        std::set<std::string> missing;
        collectMissing(lv_scr_act(), missing);
        collectMissing(lv_layer_top(), missing);
        std::string names;
        for (const std::string &m : missing) {
            names += " " + m;
        }
        EXPECT_TRUE(missing.empty()) << name << ":" << names;
        EXPECT_TRUE(screen->savePng(dir + "/" + name + ".png"));
    }

    const std::string kPictures = "/usr/bin/Tessaron/resistive_img_png/";
    std::string dir;
};

TEST_F(PrintScreensLookTest, EveryScreenFindsItsPicturesInBothOrientations) {
    const char *keep = getenv("TESSARON_SCREENSHOT_DIR");
    dir = keep ? keep : root.path("/tmp");
    root.write("/tmp/.keep", "");
    root.write(kPictures + ".keep", "");
    QProcess draw;
    draw.start(TESSARON_PYTHON, {QString(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py",
                                 QString::fromStdString(root.path(kPictures))});
    ASSERT_TRUE(draw.waitForFinished(60000));
    ASSERT_EQ(draw.exitCode(), 0) << draw.readAllStandardError().toStdString();
    writeSpecFile("part.kldlpv4");

    for (const auto &size : {std::make_pair(320, 240), std::make_pair(240, 320)}) {
        const std::string tag = std::to_string(size.first) + "x" + std::to_string(size.second);
        SCOPED_TRACE(tag);
        startScreens(static_cast<lv_coord_t>(size.first), static_cast<lv_coord_t>(size.second));
        for (EnumWidget printScreen : {EN_WIDGET_CUS_PRINT, EN_WIDGET_PRINT}) {
            printPageBegin = 0;
            openPrint(printScreen, "part.kldlpv4", 0);
            screen->advance(60);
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
