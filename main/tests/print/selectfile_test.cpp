// Selecting a print file: a selection the engine can make no job for says so at once, leaves no job behind
// (not even the one selected before) and leaves the machine idle, since no parse result would ever come.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "printenginefixture.h"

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
        g_machineStatus = 0;
        EXPECT_FALSE(KLController::selectPrintFile(file(c.name), true));
        EXPECT_FALSE(KLController::hasPrintJob());
        EXPECT_EQ(g_machineStatus.load(), 0);
    }
}

}  // namespace
