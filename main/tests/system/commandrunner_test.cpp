// The command runner: device paths of programs land in the root (the recording stand-ins), arguments travel
// as they are, and a program that is not there, or runs too long, is a failure.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "system/commandrunner.h"
#include "standins.h"
#include "tempdevroot.h"

namespace {

TEST(CommandRunner, DevicePathsRunTheRootsStandInsWithTheirArguments) {
    TempDeviceRoot root;
    StandIns standIns(root);
    standIns.setExitStatus("opkg", 3);
    const QStringList awkward = {"install", "pkg with blanks.ipk", "--checkpoint-action=exec=sh", "$(id)", ""};
    EXPECT_EQ(commandrunner::run(OPKG_PATH, awkward), 3);
    EXPECT_EQ(commandrunner::run(REBOOT_PATH, {}), 0);
    EXPECT_TRUE(commandrunner::startDetached(KILLALL_PATH, {"-9", "boot-play"}));
    ASSERT_TRUE(standIns.waitForCalls("killall", 1));
    const QList<StandInCall> calls = standIns.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].program, "opkg");
    EXPECT_EQ(calls[0].args, awkward);
    EXPECT_EQ(calls[1].program, "reboot");
    EXPECT_TRUE(calls[1].args.isEmpty());
    EXPECT_EQ(calls[2].args, (QStringList{"-9", "boot-play"}));
    EXPECT_EQ(commandrunner::programPath(REBOOT_PATH), QString::fromStdString(root.path(REBOOT_PATH)));
    EXPECT_EQ(commandrunner::programPath("tar"), "tar");
}

TEST(CommandRunner, MissingSlowAndBareNames) {
    TempDeviceRoot root;  // no stand-ins: nothing of the host may run in their place
    EXPECT_EQ(commandrunner::run(REBOOT_PATH, {}), -1);
    EXPECT_FALSE(commandrunner::startDetached(SWUPDATE_CMD_PATH, {"-i", "x"}));
    QByteArray out;
    EXPECT_EQ(commandrunner::run("echo", {"a  b", "c"}, 5000, &out), 0);
    EXPECT_EQ(out, "a  b c\n");
    EXPECT_EQ(commandrunner::run("false", {}), 1);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(commandrunner::run("sleep", {"20"}, 300), -1);
    EXPECT_LT(t.elapsed(), 10000);
}

}  // namespace
