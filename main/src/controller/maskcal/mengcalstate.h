// Process-wide state of the mask calibration: one calibration at a time.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

extern QString g_strSendCmd;     // start command of the current run
extern QString g_strCalModels;   // mode words of the current run
extern std::atomic<int> g_mengCalState;
extern unsigned g_nBrighTarget;  // target light of the grey-level adjustment
extern unsigned char g_CurrGrayValue;
extern std::atomic<bool> m_isShowWhiteClrea;  // true: the run calibrates, false: it tests the stored mask

// The fixture port and the time scale shared by the run steps (calibration thread).
namespace maskcal {
void sleepMs(int ms);
void clearAndSend(const QString &text);
int send(const QString &text);
QString receive();
}  // namespace maskcal
