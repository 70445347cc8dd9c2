// Process-wide state of the mask calibration: the fixture port the run steps talk through (one run at a time).
#pragma once

#include <QString>

namespace maskcal {
// Discards the input not yet read (each line of it still counts as the answer it is), then sends text.
void clearAndSend(const QString &text);
int send(const QString &text);
QString receive();

// The fixture answers its requests in their order: a motor poll ("M114 ") or a reset ("reboot ") with one line,
// holding "OK" when the motors stand still, and maybe readings after it in the same answer; a reading request
// ("ASK_DATA ") with one reading. A line is taken as the answer of the oldest request still waiting for one, and
// it is current when that request was sent after the last change of what the fixture measures (the sensor's
// place, by a move; the panel's light, current or grey level). An answer that comes late, after the printer has
// moved on, belongs to an earlier request and is not current.
struct Answer {
    QString line;
    bool current = false;
};
Answer receiveAnswer();
// What the fixture measures changes: every request sent so far asked about what no longer holds.
void stateChanged();
// Whether a motor poll sent since the last change still waits for its answer.
bool pollWaiting();
}  // namespace maskcal
