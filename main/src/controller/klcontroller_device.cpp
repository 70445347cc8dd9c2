// The facade's device control: Z homing and levelling, light, exposure-panel clear test, feed and heating,
// fans, maintenance, factory reset and the auto-levelling port.
#include "klcontroller.h"
#include "klcontroller_p.h"

void KLController::fanTiming() {}
