// The background threads the screens rely on (Wi-Fi list, network check, LAN bridge, cloud-link watchdog) and
// the access-code store, in their least form: each starts and lives for the run as its place in start-up
// asks, until the connectivity and cloud code gives it its work.
#pragma once

#include "klcontroller_wifi.h"

void init_Cencrypt();
// Starts the LAN bridge thread, which creates the program's only QCoreApplication and runs its event loop.
void start_task_WebsocketTransFile();
// Ends it before the program's exit (bounded wait).
void stop_task_WebsocketTransFile(int waitMs);
// Creates the cloud-link watchdog once and starts it when it is not running (KLController does it).
void startIotMonitorThread();
// Steps 4 to 6 of the screen framework's start: Wi-Fi list, network check, LAN bridge.
void startConnectivityThreads();
