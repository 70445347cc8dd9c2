// Process-wide flags of the user-interface shell that the configuration code reads or sets.
#pragma once

#include <atomic>

class CusLangManager;

// True in a partner-brand build; decided once at start-up from the product name, before the UI settings
// file is seeded.
extern std::atomic<bool> g_isDunmarraMachine;
// Maintenance-due flag shown in the title bar; the counters, the print facade and the maintenance screen
// write it from different threads.
extern std::atomic<bool> g_maintainStatus;
// The one language manager, created at start-up after the UI settings file is seeded, never deleted.
extern CusLangManager *g_cusLangManager;
