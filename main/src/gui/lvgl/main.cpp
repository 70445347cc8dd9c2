// The printer program: start-up, then the GUI loop for the rest of the process (it ends through a signal).
#include <QTextCodec>

#include "lvgl.h"
#include "startup.h"
#include "widgetsctr.h"

int main() {
    lv_init();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    initPreparate();
    lv_KL_widgets();
    startCloudWatchdogIfWanted();
    for (;;) {
        mainLoopPass();
    }
}
