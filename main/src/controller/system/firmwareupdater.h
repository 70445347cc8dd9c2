// Hands a firmware image to the system's updater, as the update paths do: "swupdate_cmd.sh -i IMAGE -e
// stable,upgrade_recovery", after removing the overlay's copies of the program and of the board identity so
// that the new firmware's take effect. The updater checks the image, installs it and reboots the device; it
// ending with status 0 means just that (the reboot is under way). Any other end, or an updater that could not
// be started, means nothing was installed: the running firmware stays and the caller reports the failure.
#pragma once

#include <QString>

// imagePath: the image as the updater is given it (a host path under the device root here). Blocks until the
// updater ends, without a limit. True when it installed the image.
bool runFirmwareUpdater(const QString &imagePath);
