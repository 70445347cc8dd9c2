/*
 * Checks the log writer against real files below a temporary root, and the helper that starts
 * other programs. The fixture opens uvs.log in /mnt/UDISK; a test then creates the switch files
 * that allow writing, logs through the macros and reads the file back. Rotation depends on file
 * size and on a check interval that is global to the logger, so the fixture sets it to 60 before
 * and after each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tempdevroot.h"
#include "uvs_log.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // HOME_LOG is cleared before log_open, which would otherwise choose its folder from the
    // variable. No switch file exists yet, so a test that expects output has to create uvc first.
    void SetUp() override {
        unsetenv("HOME_LOG");
        root.write("/mnt/UDISK/.keep", "");
        log_set_check_interval(60);
        log_open("uvs.log");
    }
    void TearDown() override { log_set_check_interval(60); }
    std::string log() const { return root.read("/mnt/UDISK/uvs.log"); }
    TempDeviceRoot root;
};

// The search resumes one character after each hit, so overlapping matches count as well.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// The file uvc allows writing at all; uvcv adds the fifth level but does nothing alone. The log is
// not reopened between cases, so changed switch files must take effect without log_open.
TEST_F(LogTest, SwitchFilesDecideWhatIsWritten) {
    struct Case {
        bool uvc;
        bool uvcv;
        int written;  // of the five levels 0, 5, 6, 7, 8
    };
    const Case cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 4}, {true, true, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "uvc " << c.uvc << " uvcv " << c.uvcv);
        // Removed for each case, so that the file exists afterwards only if this round wrote to
        // it; with nothing allowed it must not even be created.
        root.remove("/mnt/UDISK/uvs.log");
        c.uvc ? root.write("/mnt/UDISK/uvc", "") : root.remove("/mnt/UDISK/uvc");
        c.uvcv ? root.write("/mnt/UDISK/uvcv", "") : root.remove("/mnt/UDISK/uvcv");
        int ok = 0;
        for (int level : {0, 5, 6, 7, 8}) {
            ok += UVS_LOG(level, "level %d\n", level) == 0;
        }
        EXPECT_EQ(ok, c.written);
        EXPECT_EQ(count(log(), "level "), (size_t)c.written);
        EXPECT_EQ(root.exists("/mnt/UDISK/uvs.log"), c.written > 0);
    }
}

TEST_F(LogTest, LineCarriesTimeProgramLevelAndPlace) {
    root.write("/mnt/UDISK/uvc", "");
    root.write("/mnt/UDISK/uvcv", "");
    LOGI("hello %d\n", 5);
    LOGW("w\n");
    LOGE("e\n");
    LOGV("v\n");
    LOGD("no line end ");
    LOGD("next\n");
    const std::string text = log();
    // The function name is TestBody because gtest places the body of a test in a method of that
    // name.
    const std::regex info(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d camrelay_tests\[\d+\] INFO - \[log_test\.cpp::\d+\] )"
                          R"(\[TestBody\] hello 5\n)");
    EXPECT_TRUE(std::regex_search(text, info)) << text;
    EXPECT_NE(text.find("WARNING - [log_test.cpp::"), std::string::npos);
    EXPECT_NE(text.find("ERROR - [log_test.cpp::"), std::string::npos);
    // LOGV lines carry the DEBUG label too: one from LOGV and two from LOGD make three.
    EXPECT_EQ(count(text, "DEBUG - "), 3u);
    // A format without a line end runs into the next line's time text.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(no line end \d{4}-\d\d-\d\d )"))) << text;
}

// The variable is removed again right after log_open, yet the line still goes to /tmp: the folder
// is settled at opening, not at each write.
TEST_F(LogTest, HomeLogNamesTheFolder) {
    root.write("/mnt/UDISK/uvc", "");
    root.write("/tmp/.keep", "");
    setenv("HOME_LOG", "/tmp", 1);
    log_open("uvs.log");
    unsetenv("HOME_LOG");
    EXPECT_EQ(std::string(log_path()), root.path("/tmp/uvs.log"));
    LOGI("x\n");
    EXPECT_NE(root.read("/tmp/uvs.log").find("x\n"), std::string::npos);
    EXPECT_FALSE(root.exists("/mnt/UDISK/uvs.log"));
}

// The size is judged after the append, and only a log above 6 * 1024 * 1024 = 6291456 bytes is
// moved to a backup. Using truncate to lengthen the file reaches that size without writing
// millions of bytes.
TEST_F(LogTest, RotatesToNumberedBackupsAboveSixMiB) {
    const off_t limit = 6291456;
    root.write("/mnt/UDISK/uvc", "");
    const std::string path = root.path("/mnt/UDISK/uvs.log");
    const auto put = [] { LOGI("0123456789\n"); };  // one place, so every line has the same width
    put();
    const off_t line = (off_t)log().size();
    // With an interval of 0 the size is checked at every write.
    log_set_check_interval(0);

    // Exactly 6 MiB after the append: kept.
    ASSERT_EQ(truncate(path.c_str(), limit - line), 0);
    put();
    EXPECT_EQ((off_t)log().size(), limit);
    EXPECT_FALSE(root.exists("/mnt/UDISK/uvs.log.bak0"));

    // One line more: copied to bak0, the log starts empty.
    put();
    EXPECT_EQ(log().size(), 0u);
    struct stat st;
    ASSERT_EQ(stat(root.path("/mnt/UDISK/uvs.log.bak0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, limit + line);

    // Eleven names in turn: the twelfth rotation overwrites bak0.
    for (int i = 1; i <= 11; ++i) {
        // Each round gives the log a size of its own, so a backup's size tells which rotation made
        // it. Rounds 1 to 10 fill bak1 to bak10, and round 11 returns to bak0 with limit + 11 +
        // line bytes.
        ASSERT_EQ(truncate(path.c_str(), limit + i), 0);
        put();
    }
    EXPECT_TRUE(root.exists("/mnt/UDISK/uvs.log.bak10"));
    EXPECT_FALSE(root.exists("/mnt/UDISK/uvs.log.bak11"));
    ASSERT_EQ(stat(root.path("/mnt/UDISK/uvs.log.bak0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, limit + 11 + line);
}

TEST_F(LogTest, NoRotationCheckWithinTheInterval) {
    root.write("/mnt/UDISK/uvc", "");
    const std::string path = root.path("/mnt/UDISK/uvs.log");
    log_open("uvs.log");  // the last check is now
    // Creates the file, which truncate needs. The next write finds it 100 bytes over the limit but
    // falls within the 60 set by the fixture, so no backup appears.
    LOGI("x\n");
    ASSERT_EQ(truncate(path.c_str(), 6291456 + 100), 0);
    LOGI("x\n");
    EXPECT_FALSE(root.exists("/mnt/UDISK/uvs.log.bak0"));
}

TEST_F(LogTest, HexDumpRowsOfSixteen) {
    root.write("/mnt/UDISK/uvc", "");
    // Nineteen bytes without the closing zero: one full row and a rest of three. The escape ends
    // before Q, which is no hex digit.
    const char bytes[] = "ABCDEFGHIJKLMNOP\x01QR";
    log_hex_dump("bad 264", bytes, 19);
    log_hex_dump("empty", bytes, 0);
    const std::string text = log();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d\d:\d\d:\d\d \[bad 264\] \[length = 19\]\n)"))) << text;
    EXPECT_NE(text.find("41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     |    ABCDEFGHIJKLMNOP\n"),
              std::string::npos)
        << text;
    // The 13 missing bytes are padded with three spaces each, which keeps the bar in its column.
    // The unprintable 01 appears as a space in the text part.
    EXPECT_NE(text.find("01 51 52 " + std::string(13 * 3, ' ') + "    |     QR\n"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[empty\] \[length = 0\]\n\n)"))) << text;
}

TEST(SystemClsio, RunsTheProgramWithItsArgumentsAndNoInheritedDescriptor) {
    TempDeviceRoot root;
    root.write("/tmp/.keep", "");
    // Arguments are passed as they are: no shell reads the ';'.
    const std::string odd = root.path("/tmp/a;b");
    const char *touch[] = {"/usr/bin/touch", odd.c_str(), nullptr};
    system_clsio(touch);
    EXPECT_TRUE(root.exists("/tmp/a;b"));

    // Opened without O_CLOEXEC, so a plain fork and exec would hand it on to the child.
    int fd = open(root.path("/tmp/.keep").c_str(), O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 3);
    // The shell looks itself up through $$ and leaves one of two marker files. Checking for
    // "clean" as well as for the absence of "leaked" also catches a script that never ran. Both
    // are looked for at once, so system_clsio must wait for the child to end.
    const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then touch " +
                               root.path("/tmp/leaked") + "; else touch " + root.path("/tmp/clean") + "; fi";
    const char *sh[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    system_clsio(sh);
    close(fd);
    EXPECT_TRUE(root.exists("/tmp/clean"));
    EXPECT_FALSE(root.exists("/tmp/leaked"));
}

}  // namespace
