/*
 * Gives the shared flags and the language pointer their start values.
 */
#include "config/uiglobals.h"

std::atomic<bool> g_isDunmarraMachine{false};
std::atomic<bool> g_maintainStatus{false};
CusLangManager *g_cusLangManager = nullptr;
