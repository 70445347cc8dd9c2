// The facade's print-parameter operations.
#include "klcontroller.h"
#include "klcontroller_p.h"
