// The shell's pictures in a test's device root: drawn as run.sh draws them, and the pictures a shown screen
// names that the root lacks.
#pragma once

#include <QFileInfo>
#include <QString>

#include <set>
#include <string>

#include "guitestsupport.h"
#include "lvgl.h"
#include "tempdevroot.h"

namespace picturecheck {

inline const char *folder() { return "/usr/bin/Tessaron/resistive_img_png/"; }

inline void collectMissing(const TempDeviceRoot &root, lv_obj_t *obj, std::set<std::string> &missing) {
    if (lv_obj_check_type(obj, &lv_img_class)) {
        const void *src = lv_img_get_src(obj);
        if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE) {
            const std::string name = static_cast<const char *>(src);
            if (name.rfind("S:", 0) == 0 && name.rfind("S:../", 0) != 0 &&
                !QFileInfo::exists(QString::fromStdString(root.path(folder() + name.substr(2))))) {
                missing.insert(name);
            }
        }
    }
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
        collectMissing(root, lv_obj_get_child(obj, static_cast<int32_t>(i)), missing);
    }
}

}  // namespace picturecheck

// Draws the shell's pictures into the root's picture folder, as run.sh does; true when the script succeeded.
inline bool drawPictures(const TempDeviceRoot &root) {
    root.write(std::string(picturecheck::folder()) + ".keep", "");
    return runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                     {std::string(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py",
                      root.path(picturecheck::folder())}) == 0;
}

// The "S:" pictures that the shown screen and the top layer name and the root's picture folder lacks (the
// print engine's own pictures beside the program, "S:../", are not the folder's).
inline std::set<std::string> missingPictures(const TempDeviceRoot &root) {
    std::set<std::string> missing;
    picturecheck::collectMissing(root, lv_scr_act(), missing);
    picturecheck::collectMissing(root, lv_layer_top(), missing);
    return missing;
}
