// The UI kit's tests: a temporary device root with the theme's font files (and, on request, the shell's
// pictures), a headless screen of the given logical size and the theme built for it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "guiglobals.h"
#include "guitestsupport.h"
#include "lv_test.h"
#include "tempdevroot.h"
#include "ui_theme.h"

class KitScreen {
public:
    KitScreen(lv_coord_t w, lv_coord_t h, bool pictures = false) {
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        root.write("/usr/share/fonts/.keep", "");
        EXPECT_EQ(symlink(cjk, root.path(UI_THEME_MSYH_FONT).c_str()), 0);
        EXPECT_EQ(symlink(cjk, root.path(UI_THEME_KOREAN_FONT).c_str()), 0);
        root.write("/usr/bin/Tessaron/TORVE_UIConfig.ini", "");
        if (pictures) {
            const std::string out = root.path("/usr/bin/Tessaron/resistive_img_png");
            EXPECT_EQ(runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], "
                                "run_name='__main__')",
                                {std::string(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py", out}),
                      0);
        }
        screen = std::make_unique<lvtest::Screen>(w, h);
        g_isHorizontal = w > h;
        ui_theme_style_init(static_cast<short>(w), static_cast<short>(h), 1, 2);
    }
    ~KitScreen() {
        screen.reset();
        lv_deinit();
    }
    KitScreen(const KitScreen &) = delete;
    KitScreen &operator=(const KitScreen &) = delete;

    TempDeviceRoot root;
    std::unique_ptr<lvtest::Screen> screen;
};
