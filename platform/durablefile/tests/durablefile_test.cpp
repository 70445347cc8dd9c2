// What the durable writes leave behind: the content and mode asked for, no temporary beside the file, the old
// file untouched when a step fails. (That what they leave survives a power cut is shown on the power-cut layer:
// tests/powercut/.)
#include "durablefile.h"
#include "tempdevroot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

class DurableFile : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                out.insert(n);
            }
        }
        if (d) {
            closedir(d);
        }
        return out;
    }

    static std::string read(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static void write(const std::string &p, const std::string &text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    TempDeviceRoot root;
    const std::string dir = root.dir();
};

TEST_F(DurableFile, ReplaceLeavesTheNewContentWithItsModeAndNoTemporary) {
    struct Row {
        const char *name;
        const char *before;  // nullptr: no file yet
        std::string content;
        mode_t mode;
    } rows[] = {
        {"a new file", nullptr, "key=value\n", 0644},
        {"an old file replaced", "old and longer content\n", "new\n", 0644},
        {"a secret", "code=1\n", "code=2\n", 0600},
        {"emptied", "something\n", "", 0644},
        {"a secret kept secret", "code=1\n", "code=3\n", durable::kSameMode},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = path(std::string(row.name) + ".ini");
        if (row.before) {
            write(file, row.before);
            ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        }
        ASSERT_TRUE(durable::replace(file, row.content.data(), row.content.size(), row.mode));
        EXPECT_EQ(read(file), row.content);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode == durable::kSameMode ? 0600u : row.mode);
    }
    EXPECT_EQ(names().size(), sizeof rows / sizeof rows[0]);  // no temporary left beside them
}

TEST_F(DurableFile, FailedStepsLeaveTheOldFileAndNoTemporary) {
    write(path("kept"), "old\n");
    // A folder where the file should be: the rename fails.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("folder/inside").c_str(), 0755), 0);
    EXPECT_FALSE(durable::replace(path("folder"), "x", 1));
    EXPECT_FALSE(durable::replace(path("missing/file"), "x", 1));
    EXPECT_FALSE(durable::publish(path("no such"), path("kept")));
    EXPECT_EQ(read(path("kept")), "old\n");
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "kept"}));
}

TEST_F(DurableFile, PublishGivesAFinishedFileItsName) {
    write(path("upload.tmp"), "whole file");
    write(path("model.kldlpv4"), "an older model");
    ASSERT_TRUE(durable::publish(path("upload.tmp"), path("model.kldlpv4")));
    EXPECT_EQ(read(path("model.kldlpv4")), "whole file");
    EXPECT_EQ(names(), (std::set<std::string>{"model.kldlpv4"}));
    EXPECT_TRUE(durable::syncFileAndFolder(path("model.kldlpv4")));
    EXPECT_FALSE(durable::syncFile(path("gone")));
}

TEST_F(DurableFile, RemoveFilesTakesTheListedOnesAndSaysWhenOneStays) {
    for (const char *name : {"old.kldlpv4", "older.ctb", "model.kldlpv4"}) {
        write(path(name), "x");
    }
    EXPECT_TRUE(durable::removeFiles({path("old.kldlpv4"), path("older.ctb"), path("already gone")}));
    EXPECT_EQ(names(), (std::set<std::string>{"model.kldlpv4"}));
    // A name that cannot be removed (a folder) fails the call; the others still go.
    ASSERT_EQ(mkdir(path("a folder").c_str(), 0755), 0);
    EXPECT_FALSE(durable::removeFiles({path("a folder"), path("model.kldlpv4")}));
    EXPECT_EQ(names(), (std::set<std::string>{"a folder"}));
}

TEST_F(DurableFile, RemoveTemporariesTakesOnlyWhatAReplaceLeft) {
    // Left by cut replaces: beside an existing file, six letters or digits; beside none (a first save), six
    // that hold a capital or a digit.
    const std::set<std::string> temporaries{"TORVE_UIConfig.ini.aB3xY9", "config.json.Qz0000", "PLAINCODE.kLmNoP",
                                            "mengOrgData.csv.kffOQf", "simconnected.LkyJIX"};
    for (const std::string &name : temporaries) {
        write(path(name), "");
    }
    // Kept: the files themselves, and what only looks alike (six small letters with no such file beside them,
    // another length, a character mkstemp never picks, a folder).
    const std::set<std::string> kept{"TORVE_UIConfig.ini", "config.json", "PLAINCODE", "notes.backup",
                                     "config.json.Qz000", "config.json.Qz00000", "config.json.Qz-000",
                                     "sample.kldlpv4", "sample"};
    for (const std::string &name : kept) {
        write(path(name), "x");
    }
    ASSERT_EQ(mkdir(path("PLAINCODE.folder").c_str(), 0755), 0);
    const std::vector<std::string> removed = durable::removeTemporaries(dir);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), temporaries);
    std::set<std::string> left = kept;
    left.insert("PLAINCODE.folder");
    EXPECT_EQ(names(), left);
    EXPECT_TRUE(durable::removeTemporaries(path("no such folder")).empty());
}

}  // namespace
