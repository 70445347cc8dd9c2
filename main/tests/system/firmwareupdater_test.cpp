// The runner of the system's updater: each run's work folder is its own and goes afterwards, the updater's
// status decides, and the install's progress comes from the framework's progress socket in that folder.
#include <gtest/gtest.h>

#include <progress_ipc.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

#include "progressupdater.h"
#include "system/commandrunner.h"
#include "system/firmwareupdater.h"
#include "tempdevroot.h"
#include "waituntil.h"

namespace {

using namespace progressupdater;

// The framework's messages of an install (two steps: the archive, then the install script) as they come; its
// success is the last per cent before the reboot.
const std::vector<Step> kInstall = {
    {"started, nothing counted yet", START, 0, 0, 0, 0},
    {"the archive 40 % unpacked", PROGRESS, 2, 1, 40, 20},
    {"the archive unpacked", PROGRESS, 2, 1, 100, 50},
    {"a step past the count is the last one", RUN, 4, 9, 0, 75},
    {"success", SUCCESS, 2, 2, 0, 99},
    {"done", DONE, 0, 0, 0, 99},
};

TEST(FirmwareUpdater, TheInstallsProgressComesFromTheFrameworkInAWorkFolderOfItsOwn) {
    // A deep root: the socket's path is longer than an address holds.
    const QString deep =
        QDir::temp().filePath(QString("a-root-deeper-than-a-socket-address-holds/").repeated(3).chopped(1));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QByteArray tmpdir = qgetenv("TMPDIR");
    for (const bool deepRoot : {false, true}) {
        SCOPED_TRACE(deepRoot ? "deep root" : "short root");
        if (deepRoot) {
            qputenv("TMPDIR", deep.toUtf8());
        }
        TempDeviceRoot root;
        qputenv("TMPDIR", tmpdir);
        ProgressUpdater updater(root);
        QStringList seen;
        for (const int status : {0, 1}) {
            SCOPED_TRACE(status);
            updater.script(kInstall, status);
            EXPECT_EQ(firmwareInstallPercent(), -1);
            bool installed = false;
            std::thread run([&installed] { installed = runFirmwareUpdater("/some/image.swr"); });
            for (size_t n = 0; n < kInstall.size(); ++n) {
                SCOPED_TRACE(kInstall[n].name);
                updater.let(n);
                EXPECT_TRUE(waitUntil([&] { return firmwareInstallPercent() == kInstall[n].shown; }, 20000))
                    << firmwareInstallPercent();
            }
            updater.end();
            run.join();
            EXPECT_EQ(installed, status == 0);
            EXPECT_EQ(firmwareInstallPercent(), -1);
            const QStringList folders = updater.workFolders();
            ASSERT_EQ(folders.size(), seen.size() + 1);
            const QString folder = folders.last();
            EXPECT_TRUE(QDir::cleanPath(folder).startsWith(QDir::cleanPath(QString::fromStdString(root.path("/tmp"))) + "/"))
                << folder.toStdString();
            EXPECT_FALSE(seen.contains(folder));
            EXPECT_FALSE(QFileInfo::exists(folder)) << "the work folder outlived its run";
            seen << folder;
        }
    }
    QDir(QDir::temp().filePath("a-root-deeper-than-a-socket-address-holds")).removeRecursively();
}

// Without its progress socket the install still runs and ends by its status; an updater killed midway is a failure.
TEST(FirmwareUpdater, TheStatusDecides) {
    TempDeviceRoot root;
    const struct {
        const char *name;
        const char *body;
        bool installed;
    } rows[] = {
        {"ends with 0, no socket", "exit 0", true},
        {"ends with 1 after saying it succeeded", "echo 'SWUPDATE successful !'; exit 1", false},
        {"killed", "kill -9 $$", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        root.write(SWUPDATE_CMD_PATH, std::string("#!/bin/sh\n") + row.body + "\n");
        QFile(QString::fromStdString(root.path(SWUPDATE_CMD_PATH)))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(runFirmwareUpdater("/some/image.swr"), row.installed);
        EXPECT_EQ(firmwareInstallPercent(), -1);
    }
    root.remove(SWUPDATE_CMD_PATH);
    EXPECT_FALSE(runFirmwareUpdater("/some/image.swr"));
}

// What an ended install staged goes; the unpack's own staging folders are another's to clear.
TEST(FirmwareUpdater, TheStagedPackageGoesFolderAndMarkerStay) {
    TempDeviceRoot root;
    for (const char *f : {"Tessaron_D528_V1.2.0.swr", "configUpdate.ini", "Tessaron_D528_Release_V1.2.0.tar.gz",
                          ".hidden", ".unpack-Ab3xY9/half.swr"}) {
        root.write(std::string("/mnt/UDISK/installPkg/") + f, "x");
    }
    root.write("/usr/share/stm32_flash_done", "");
    removeStagedPackage();
    EXPECT_EQ(root.files(), (std::vector<std::string>{"/mnt/UDISK/installPkg/.unpack-Ab3xY9/half.swr",
                                                      "/usr/share/stm32_flash_done"}));
}

}  // namespace
