// Screen 37, the factory reset: building the screen is the reset. It shows a progress ring and a wait text,
// resets the printer (on the GUI thread, to its end) and reboots it 1800 ms after it was built at the
// earliest, and never before the reset has finished.
#pragma once

#include "basicwidget.h"

class ResetDeviceWidget : public BasicWidget {
public:
    ResetDeviceWidget(short w, short h, lv_obj_t *parent = nullptr);

    void initBody();

private:
    short m_w = 0;
    short m_h = 0;
};
