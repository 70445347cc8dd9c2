// What one tick of a print screen's poll takes from the print record: the values whose flags were raised,
// each taken and its flag lowered in one step under the record's lock. The screen keeps no pointer into the
// record, so a job thread that writes meanwhile never tears a value (the error text above all).
#pragma once

#include <QString>

namespace printui {

struct Changes {
    bool error = false;
    QString errorMessage;
    bool layer = false;
    int currentLayer = 0;
    bool usedVolume = false;
    float usedVolumeMl = 0.0f;
    bool totalVolume = false;
    float totalVolumeMl = 0.0f;
    bool remainingTime = false;
    double remainingMs = 0.0;
    bool status = false;
    int printStatus = 0;
    bool parseSucceeded = false;  // once per job: taking it marks the parse result as shown
    bool liquidAlarm = false;
    bool tempAlarm = false;
    bool feedBackAlarm = false;
};

// Which alarms the screen shows: an alarm whose switch is off stays raised in the record.
struct AlarmSwitches {
    bool liquid = false;
    bool temperature = false;
    bool feedBack = false;
};

Changes take(const AlarmSwitches &switches);
// Marks the current job's parse result as handled by a screen (kept across rebuilds of the screen).
void setParseResultShown();
bool parseResultShown();

}  // namespace printui
