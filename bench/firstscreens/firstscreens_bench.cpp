// A switch to each of the first screens through the screen framework, timed from the request to the end of
// the first full redraw of the new screen, at 320 x 240 and 800 x 480.
#include <benchmark/benchmark.h>

#include <QSettings>

#include <filesystem>
#include <memory>
#include <string>

#include "basicwidget.h"
#include "config/cuslangmanager.h"
#include "config/cussetting.h"
#include "guiglobals.h"
#include "klWidgets/firstchoice.h"
#include "lv_test.h"
#include "qtbenchmain.h"
#include "tempdevroot.h"
#include "ui_theme.h"
#include "config/uiglobals.h"
#include "widgetsctr.h"

namespace {

namespace fs = std::filesystem;

// The seeded printer root with the two font files, the framework on a headless screen of w x h.
struct Shell {
    Shell(int w, int h) {
        // The screens work on a copy, so the seeded root itself stays unchanged between runs.
        fs::copy(TESSARON_SIM_ROOTFS, root.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        // The folder must exist before the links can be created in it.
        fs::create_directories(root.path("/usr/share/fonts"));
        fs::create_symlink(cjk, root.path(UI_THEME_MSYH_FONT));
        fs::create_symlink(cjk, root.path(UI_THEME_KOREAN_FONT));
        writeUiConfig([](QSettings &s) { s.setValue("loginNum", 1); });
        screen = std::make_unique<lvtest::Screen>(static_cast<lv_coord_t>(w), static_cast<lv_coord_t>(h));
        // Set before the controller exists; both sizes used below are wider than high, so it is
        // true for each.
        g_isHorizontal = w > h;
        g_cusLangManager = new CusLangManager;
        init_WidgeSwitchFunNodeList();
        ctr = std::make_unique<WidgetsCtr>(nullptr);
        screen->advance(60);
    }
    // Takes things down in reverse: controller and current widget go while LVGL and the screen
    // still exist, and lv_deinit comes last. The globals are cleared because the next Shell in the
    // same process sets them up again.
    ~Shell() {
        ctr.reset();
        delete g_currentWidget;
        g_currentWidget = nullptr;
        BasicWidget::resetNavigationForTests();
        g_widgeSwitchFunNodeList.clear();
        delete g_cusLangManager;
        g_cusLangManager = nullptr;
        screen.reset();
        lv_deinit();
    }

    // Declared first and so destroyed last: the folder outlives the screen and the controller.
    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
    std::unique_ptr<WidgetsCtr> ctr;
};

void BM_Switch(benchmark::State &state) {
    const auto target = static_cast<EnumWidget>(state.range(0));
    // Built once per run, outside the timed loop, so only the switch and its redraw are measured.
    Shell shell(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    for (auto _ : state) {
        shell.ctr->showWidget(target, false);
        // Marks the whole screen as dirty, so the redraw is a full one. lv_refr_now draws before
        // it returns instead of waiting for LVGL's refresh timer, which keeps the drawing inside
        // the iteration.
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(nullptr);
    }
    state.SetLabel(std::to_string(state.range(1)) + "x" + std::to_string(state.range(2)));
}

// Registers seven screens at two sizes, 14 runs. The order of the values must match the range(0)
// to range(2) reads in BM_Switch.
void switchArgs(benchmark::internal::Benchmark *b) {
    const EnumWidget screens[] = {EN_WIDGET_FIRST_LOGIN_WELCOME_CUS, EN_WIDGET_MAIN,
                                  EN_WIDGET_LANGUAGE_AND_REGION,     EN_WIDGET_LANGUAGE_SETTING,
                                  EN_WIDGET_DETAIL_INFO,             EN_WIDGET_DEVICE_DETAIL_INFO,
                                  EN_WIDGET_DETAIL_INFO_BINDING};
    for (EnumWidget s : screens) {
        b->Args({s, 320, 240});
        b->Args({s, 800, 480});
    }
    b->ArgNames({"screen", "w", "h"});
}

BENCHMARK(BM_Switch)->Apply(switchArgs)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARON_QT_BENCHMARK_MAIN();
