/*
 * Hands the pending changes of the print record to a screen as a plain copy. take() does its work
 * in one consumePrintUiStateData() callback, lowering raised flags and copying their values; a
 * field whose flag was down keeps its default. parseResultShown lives in the record and links
 * take() with the two functions after it.
 */
#include "klWidgets/printuipoll.h"

#include "print/klprintstatus.h"

namespace printui {

namespace {

// Moves a raised flag into out and lowers it.
bool takeFlag(bool &flag) {
    const bool raised = flag;
    flag = false;
    return raised;
}

}  // namespace

Changes take(const AlarmSwitches &switches) {
    Changes c;
    KLPrintStatus::getInstance()->consumePrintUiStateData([&c, &switches](PrintUiStateData &d) {
        // The single = is meant: it stores the flag in c and tests it in one go.
        if ((c.error = takeFlag(d.errorChanged))) {
            c.errorMessage = d.errorMessage;
        }
        if ((c.layer = takeFlag(d.layerChanged))) {
            c.currentLayer = d.currentLayer;
        }
        if ((c.usedVolume = takeFlag(d.usedVolumeChanged))) {
            c.usedVolumeMl = d.usedVolume;
        }
        if ((c.totalVolume = takeFlag(d.totalVolumeChanged))) {
            c.totalVolumeMl = d.totalVolume;
        }
        if ((c.remainingTime = takeFlag(d.remainingTimeChanged))) {
            c.remainingMs = d.remainingTime;
        }
        if ((c.status = takeFlag(d.statusChanged))) {
            c.printStatus = d.printStatus;
        }
        // A parse success is handled once per job; handling it marks the job's result as shown.
        if (!d.parseResultShown && (c.parseSucceeded = takeFlag(d.parseSucceeded))) {
            // Once this is set, the test above stops before takeFlag(), so a later parseSucceeded
            // stays raised in the record.
            d.parseResultShown = true;
        }
        // The switch has to come first in each of these lines, since takeFlag() lowers the flag as
        // a side effect.
        c.liquidAlarm = switches.liquid && takeFlag(d.liquidStatus);
        c.tempAlarm = switches.temperature && takeFlag(d.tempCheckStatus);
        c.feedBackAlarm = switches.feedBack && takeFlag(d.feedBackTimeout);
    });
    return c;
}

void setParseResultShown() {
    KLPrintStatus::getInstance()->consumePrintUiStateData([](PrintUiStateData &d) { d.parseResultShown = true; });
}

bool parseResultShown() { return KLPrintStatus::getInstance()->getPrintUiStateData().parseResultShown; }

}  // namespace printui
