// Selecting a print file: a selection the engine can make no job for says so at once, leaves no job behind
// (not even the one selected before) and leaves the machine idle, since no parse result would ever come.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "print/klprintstatus.h"
#include "printenginefixture.h"
#include "print/machineclaim.h"

namespace {

class SelectFileTest : public PrintEngineTest {};

TEST_F(SelectFileTest, ASelectionWithoutAPrintableFileMakesNoJobAndDropsThePreviousOne) {
    writeSpecFile("good.kldlpv4");
    root.write("/mnt/UDISK/old.kldlp", "x");
    root.write("/mnt/UDISK/folder.kldlpv4/.keep", "");
    struct Case {
        const char *what;
        const char *name;
    };
    const Case cases[] = {
        {"another suffix", "old.kldlp"},
        {"a file that is gone", "gone.kldlpv4"},
        {"a folder", "folder.kldlpv4"},
        {"no name", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(KLController::selectPrintFile(file("good.kldlpv4"), true));
        ASSERT_TRUE(KLController::hasPrintJob());
        resetMachineClaimForTests();
        EXPECT_FALSE(KLController::selectPrintFile(file(c.name), true));
        EXPECT_FALSE(KLController::hasPrintJob());
        EXPECT_EQ(machineBusyNumber(), 0);
    }
}

// A file refused by its check leaves the previous job's file facts in the record (the screens answer
// nothing for it, since its parse result is false); the error code of a failure is not reset by later jobs.
TEST_F(SelectFileTest, ARefusedFileLeavesThePreviousJobsRecord) {
    g_printFileType = 0;  // parsed jobs wait for a start
    editPrintFileData([](PrintFileData &d) { d.ErrorCode = 0; });
    jobFile.volume = 7.5f;
    const std::string good = writeSpecFile("good.kldlpv4");
    jobFile.width = 27;  // another panel
    jobFile.centroids = {1, 2, 3};
    const std::string other = writeSpecFile("other.kldlpv4");
    auto parsed = [](bool expected) {
        pumpUntil([expected] {
            const PrintFileData d = readPrintFileData();
            return d.ParseResult == expected && (expected || d.ErrorCode == 2);
        }, 5000);
        return readPrintFileData();
    };

    ASSERT_TRUE(KLController::selectPrintFile(good, true));
    PrintFileData d = parsed(true);
    ASSERT_TRUE(d.ParseResult);
    EXPECT_EQ(d.FileName, "good.kldlpv4");
    EXPECT_EQ(d.SliceLayerCount, 6);
    EXPECT_EQ(d.ErrorCode, 0);
    const QString firstId = d.PrintId;  // a local file: made at its parse and stored for the next selection
    editPrintFileData([](PrintFileData &r) { r.CurrentLayer = 4; });

    ASSERT_TRUE(KLController::selectPrintFile(other, true));
    // The counters of a run are not the new job's: it has not run.
    EXPECT_EQ(readPrintFileData().CurrentLayer, 0u);
    d = parsed(false);
    EXPECT_FALSE(d.ParseResult);
    EXPECT_FALSE(d.Printing);
    EXPECT_EQ(d.ErrorCode, 2);
    EXPECT_EQ(d.FileName, "good.kldlpv4");
    EXPECT_EQ(d.FilePath, good);
    EXPECT_EQ(d.SliceLayerCount, 6);
    EXPECT_FLOAT_EQ(d.TotalVolume, 7.5f);
    EXPECT_EQ(d.MaxLayerGraphOutlineVec.size(), 6u);
    EXPECT_EQ(d.PrintId, firstId);
    EXPECT_EQ(KLController::getLayerCount(), 0);  // nothing is answered for a refused file
    EXPECT_EQ(KLController::getFileName(), "");
    // The mailbox: the layer was zeroed for the new job, the previous total volume stays.
    const PrintUiStateData ui = KLPrintStatus::getInstance()->getPrintUiStateData();
    EXPECT_EQ(ui.currentLayer, 0);
    EXPECT_FLOAT_EQ(ui.totalVolume, 7.5f);

    ASSERT_TRUE(KLController::selectPrintFile(good, true));
    d = parsed(true);
    EXPECT_TRUE(d.ParseResult);
    EXPECT_EQ(d.ErrorCode, 2);
    EXPECT_TRUE(d.ErrorMessage.isEmpty());
}

}  // namespace
