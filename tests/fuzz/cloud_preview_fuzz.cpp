// libFuzzer target: a picture the cloud link downloads (a model's cover, a user's avatar), as the program keeps
// and shows it: stored in the picture cache under the suffix its first bytes give, then decoded by the image
// widget (PNG, JPEG, BMP, told apart by their first bytes) when a screen shows it, on a headless panel of the
// QX31's shape, at its own size and zoomed as the cards show covers.
//
// Input: the picture's bytes. What must hold: a picture is shown at no more than the sides an image header
// holds (2047), and the screen draws.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdint>

#include "cloud/onlinemodel.h"
#include "config/globalfunc.h"
#include "config/syncfile.h"
#include "devroot_qt.h"
#include "fuzzsupport.h"
#include "lv_test.h"
#include "lvgl.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static lvtest::Screen *screen = [] {
        fuzz::app();
        // The screens' picture folder, which the cache's "S:../onlineMode/" paths go through, and the cache.
        QDir().mkpath(fuzz::hostPath("/usr/bin/Tessaron/resistive_img_png"));
        QDir().mkpath(fuzz::hostPath(ONLINE_MODEL_CACHE_DIR));
        return new lvtest::Screen(320, 240);
    }();
    QByteArray picture(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString name = "cover" + getPictrueFileSuff(picture);
    check(writeFileAtomically(devicePath(QString(ONLINE_MODEL_CACHE_DIR) + name), picture));
    const QByteArray source = ("S:../onlineMode/" + name).toUtf8();

    lv_obj_t *card = lv_obj_create(lv_scr_act());
    lv_obj_set_size(card, 150, 110);
    lv_obj_t *plain = lv_img_create(card);
    lv_img_set_src(plain, source.constData());
    lv_obj_t *zoomed = lv_img_create(card);
    lv_img_set_src(zoomed, source.constData());
    lv_img_set_zoom(zoomed, 128);
    lv_obj_update_layout(card);
    check(lv_obj_get_width(plain) <= 2047 && lv_obj_get_height(plain) <= 2047);
    screen->render();
    lv_obj_del(card);
    lv_img_cache_invalidate_src(nullptr);
    fuzz::checkWorkingFolderEmpty();
    return 0;
}
