// Process-wide state of the mask calibration: the fixture port the run steps talk through (one run at a time).
#pragma once

#include <QString>

namespace maskcal {
void clearAndSend(const QString &text);
int send(const QString &text);
QString receive();
}  // namespace maskcal
