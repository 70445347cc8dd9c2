// The machine a print job drives besides the motion moves: the resin feed, the heater and the printed-hours
// count of the maintenance items. The facade provides the real one; a test can hand a job a double.
#pragma once

#include <QString>

class PrintMachine {
public:
    virtual ~PrintMachine() = default;

    virtual void setAutoFeed(bool on) = 0;
    // Starts the feed-back that returns the resin left in the vat after a print.
    virtual void setAutoFeedBack() = 0;
    virtual void setPreHeat(bool on) = 0;
    virtual void setPreHeatValue(int degrees) = 0;
    // The resin temperature as the controller reports it; empty when it reported none.
    virtual QString preHeatCurValue() = 0;
    // 1 while the resin is at its level, else 0.
    virtual int liquidLevelStatus() = 0;
    // Adds a print's time to the maintenance hours.
    virtual void addPrintedTime(double milliseconds) = 0;
};

// The machine of the process-wide companions (the resin checks and the delayed heater switch-off) and of jobs
// given none. Installed once by the layer that owns the devices; until then a machine that does nothing.
void installPrintMachine(PrintMachine *machine);
PrintMachine &installedPrintMachine();
