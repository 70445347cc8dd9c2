// The update the user chose, as the update screens hand it on to each other and to the installer.
#pragma once

#include <QString>

// The USB stick's mount point, where firmware packages are looked for.
#define UDISK_ROOT_DIR "/mnt/exUDISK"

// Shared by the update screens: true for an update from the cloud, false for one from a USB stick; the
// chosen package's file name without ".tar.gz" and its version. Touched on the GUI thread only; the installer
// reads updatePkgName once, before anything else, on a thread started after it was written.
extern bool g_isRemoteUpdate;
extern QString updatePkgName;
extern QString updatePkgVersion;
