// What a start clears of the writes a power cut stopped: the temporaries that writers no start finds running left
// under fixed names, and nothing beside them.
#include <gtest/gtest.h>

#include "klcontroller_system.h"
#include "tempdevroot.h"

namespace {

TEST(CutTemporaries, AStartClearsWhatStoppedWritersLeftUnderFixedNames) {
    TempDeviceRoot root;
    const char *const stopped[] = {"/device/mengData.doc_tmp", "/mnt/UDISK/src.mp4", "/mnt/UDISK/src.mp4.finish.part"};
    // The files themselves, the recorder's finished video (moved under its name at the next start of a print),
    // and a print file.
    const char *const kept[] = {"/device/mengData.doc", "/mnt/UDISK/src.mp4.finish", "/mnt/UDISK/sample.kldlpv4"};
    for (const char *file : stopped) {
        root.write(file, "cut short");
    }
    for (const char *file : kept) {
        root.write(file, "whole");
    }
    systemfront::removeCutTemporaries();
    for (const char *file : stopped) {
        EXPECT_FALSE(root.exists(file)) << file;
    }
    for (const char *file : kept) {
        EXPECT_EQ(root.read(file), "whole") << file;
    }
}

}  // namespace
