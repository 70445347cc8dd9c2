#include "printdoors.h"

#include <QDebug>

#include "klcontroller.h"
#include "logging.h"
#include "print/printfiledata.h"

namespace printdoors {

bool takeRemotePrint(bool printScreenShown, QString *path) {
    int type = 0;
    if (!takeRemotePrintRequest(*path, type)) {
        return false;
    }
    const BusyState busy = KLController::getMachineBusyState();
    if (!isIdle(busy)) {
        // The claim decides, not the print status: a print whose platform still rises home says "ended".
        qCWarning(lcGui) << "a remote print is dropped: the machine is busy" << stateNumber(busy);
        return false;
    }
    if (printScreenShown) {
        KLController::quitPrint();
    }
    KLController::setPrintFileType(type);
    editPrintFileData([](PrintFileData &d) {
        d.CurrentLayer = 0;
        d.UsedVolume = 0;
    });
    return true;
}

void leavePrint() {
    KLController::setPrintFileName("");
    KLController::leavePrintScreen();
    KLController::quitPrint();
}

}  // namespace printdoors
