// The simulated printer's own devices as the program meets them: the reboot stand-in of the seed.

#include <gtest/gtest.h>

#include "commandrunner.h"
#include "guitestsupport.h"
#include "tempdevroot.h"

// "reboot -f" as a screen runs it reaches the seed's stand-in, which asks run.sh for the restart.
TEST(SimulatedDevices, SeedRebootLeavesTheRequestForRunSh) {
    TempDeviceRoot root;
    seedPrinterRoot(root);
    EXPECT_EQ(commandrunner::run(REBOOT_PATH, {"-f"}), 0);
    EXPECT_TRUE(root.exists("/reboot.request"));
    EXPECT_EQ(root.read("/tmp/commands.log"), "reboot -f\n");
}
