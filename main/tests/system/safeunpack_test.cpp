// Bare names, the in-process MD5 check and the safe unpacking of hostile archives: nothing may be written
// outside the target folder, and a refused archive unpacks nothing at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "system/safeunpack.h"
#include "system/systemtestsupport.h"
#include "tempdevroot.h"

namespace {

// A device path. The unpacker gets it as it stands, while the Qt file calls and makeTarGz need the
// host path that root.path makes of it.
const char kStaging[] = "/mnt/UDISK/installPkg";

// Blanks and leading dashes are allowed in a bare name; what rules a name out is being empty,
// being a dot entry, or holding a slash, a backslash or a NUL.
TEST(SafeUnpack, BareNamesAndDigests) {
    for (const char *name : {"pkg_a_b_V1.3.7.tar.gz", "a b.tar.gz", "--checkpoint-action=exec=sh.tar.gz", "x"}) {
        EXPECT_TRUE(isBareFileName(name)) << name;
    }
    for (const char *name : {"", ".", "..", "a/b", "/abs", "a\\b", "../x"}) {
        EXPECT_FALSE(isBareFileName(name)) << name;
    }
    // Put together from QString parts because a C string in the list above would end at the NUL,
    // and the check would see a plain "a".
    EXPECT_FALSE(isBareFileName(QString("a") + QChar(0) + "b"));

    TempDeviceRoot root;
    root.write("/mnt/UDISK/f", "hello\n");  // md5sum prints b1946ac92492d2347c6235b4d2611184
    struct Row {
        const char *path;
        const char *expected;
        bool matches;
    };
    // The comparison is exact, so the right digest in capitals does not match. An empty expected
    // digest matches nothing, not even a file that is missing: a failed read must not pass as
    // equal to "no digest given".
    for (const Row &row : {Row{"/mnt/UDISK/f", "b1946ac92492d2347c6235b4d2611184", true},
                           Row{"/mnt/UDISK/f", "B1946AC92492D2347C6235B4D2611184", false},
                           Row{"/mnt/UDISK/f", "", false}, Row{"/mnt/UDISK/none", "", false},
                           Row{"/mnt/UDISK/f", "d41d8cd98f00b204e9800998ecf8427e", false}}) {
        EXPECT_EQ(fileMd5Matches(row.path, row.expected), row.matches) << row.path << " " << row.expected;
    }
}

// Each row runs in a device root of its own, so one archive's leftovers cannot hide or cause
// another's result. Several refused rows put a harmless a.swr before the bad member: it must not
// appear either, which shows that a refusal covers the whole archive and not just the members from
// the bad one on.
TEST(SafeUnpack, HostileArchivesChangeNothingOutside) {
    struct Row {
        const char *name;
        QJsonArray members;
        bool accepted;
        std::vector<std::string> present;  // device paths that must exist afterwards
    };
    const auto file = [](const char *name, const char *data = "x") {
        return QJsonObject{{"name", name}, {"data", data}};
    };
    const Row rows[] = {
        {"plain files and a folder",
         {file("b.swr", "second"), file("a.swr", "first"), QJsonObject{{"name", "sub"}, {"type", "dir"}},
          file("sub/c.txt"), file("a name with blanks.swr")},
         true,
         {"/mnt/UDISK/installPkg/a.swr", "/mnt/UDISK/installPkg/sub/c.txt",
          "/mnt/UDISK/installPkg/a name with blanks.swr"}},
        {"absolute member", {file("a.swr"), file("/mnt/UDISK/outside.swr")}, false, {}},
        {"member with ..", {file("a.swr"), file("../outside.swr")}, false, {}},
        {"member with .. inside", {file("sub/../../outside.swr")}, false, {}},
        {"symbolic link", {QJsonObject{{"name", "l"}, {"type", "symlink"}, {"target", "/mnt/UDISK"}}}, false, {}},
        {"path through a link",
         {QJsonObject{{"name", "l"}, {"type", "symlink"}, {"target", ".."}}, file("l/outside.swr")},
         false,
         {}},
        {"hard link", {file("a.swr"), QJsonObject{{"name", "h"}, {"type", "hardlink"}, {"target", "a.swr"}}}, false,
         {}},
        {"device", {QJsonObject{{"name", "dev"}, {"type", "chardev"}}}, false, {}},
        {"fifo", {QJsonObject{{"name", "p"}, {"type", "fifo"}}}, false, {}},
        {"option-like member name", {file("--checkpoint-action=exec=touch x"), file("a.swr")}, true,
         {"/mnt/UDISK/installPkg/--checkpoint-action=exec=touch x"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDeviceRoot root;
        const QString staging = QString::fromStdString(root.path(kStaging));
        // The folder has to exist before the link and the archive are put into it, as both are
        // made directly on the host.
        QDir().mkpath(staging);
        // A link left in the folder from before: an archive member of its name replaces it, never follows it.
        QFile::link(QString::fromStdString(root.path("/etc")), staging + "/sub");
        const QString archive = staging + "/p.tar.gz";
        makeTarGz(archive, row.members);
        EXPECT_EQ(safeUnpackTarGz(QString(kStaging) + "/p.tar.gz", kStaging), row.accepted);
        for (const std::string &p : row.present) {
            EXPECT_TRUE(root.exists(p)) << p;
        }
        // Nothing outside the folder, and a refused archive adds nothing inside it either.
        std::vector<std::string> expected = {"/mnt/UDISK/installPkg/p.tar.gz"};
        // The exact listing is pinned for refused rows, where p.tar.gz alone may remain. An
        // accepted row is judged by its present list and by the folder check below.
        if (row.accepted) {
            expected = root.files();
        }
        EXPECT_EQ(root.files(), expected);
        for (const std::string &f : root.files()) {
            // rfind with position 0 tries the start of the string alone, so this asks whether the
            // path begins with the folder.
            EXPECT_EQ(f.rfind("/mnt/UDISK/installPkg/", 0), 0u) << f;
        }
        EXPECT_FALSE(root.exists("/mnt/UDISK/outside.swr"));
        // Where sub/c.txt of the first row would land if the unpacker wrote through the planted
        // sub link.
        EXPECT_FALSE(root.exists("/etc/c.txt"));
        // Hidden is needed here: the staging names begin with a dot, and entryList would otherwise
        // leave them out and the check would pass unseen.
        EXPECT_TRUE(QDir(staging).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

// The clearing is part of safeUnpackTarGz itself, so one ordinary unpack is all that triggers it.
// A leftover goes when it is a real folder with six characters after ".unpack-": Ab3xY9 and 000000
// fit, keep has four.
TEST(SafeUnpack, StagingLeftByACutUnpackGoesBeforeTheNext) {
    TempDeviceRoot root;
    // Two unpacks a power cut stopped, and what only looks alike: another length, a file, a link to a folder.
    root.write("/mnt/UDISK/installPkg/.unpack-Ab3xY9/Tessaron_D528_V1.2.0.swr", "half an image");
    root.write("/mnt/UDISK/installPkg/.unpack-000000/sub/c.txt", "x");
    root.write("/mnt/UDISK/installPkg/.unpack-keep/mine.txt", "x");
    root.write("/mnt/UDISK/installPkg/.unpack-Zz9Zz9", "a file");
    root.write("/etc/kept/x.txt", "x");
    const QString staging = QString::fromStdString(root.path(kStaging));
    // "linked" has six characters as well, so being a link is all that sets it apart.
    // /etc/kept/x.txt in the listing below proves that the clearing did not reach through it.
    QFile::link(QString::fromStdString(root.path("/etc/kept")), staging + "/.unpack-linked");
    makeTarGz(staging + "/p.tar.gz", QJsonArray{QJsonObject{{"name", "a.swr"}, {"data", "first"}}});
    ASSERT_TRUE(safeUnpackTarGz(QString(kStaging) + "/p.tar.gz", kStaging));
    // Vectors compare in order, so the paths stand in byte order: "Z" comes before "k", and the
    // dot names before a.swr.
    EXPECT_EQ(root.files(), (std::vector<std::string>{"/etc/kept/x.txt", "/mnt/UDISK/installPkg/.unpack-Zz9Zz9",
                                                      "/mnt/UDISK/installPkg/.unpack-keep/mine.txt",
                                                      "/mnt/UDISK/installPkg/a.swr",
                                                      "/mnt/UDISK/installPkg/p.tar.gz"}));
}

// A file that is no archive at all takes the same way out as a hostile one: false, a reason in the
// optional third argument, and the package itself left where it was.
TEST(SafeUnpack, BrokenArchiveIsRefused) {
    TempDeviceRoot root;
    root.write("/mnt/UDISK/installPkg/p.tar.gz", "not an archive");
    QString why;
    EXPECT_FALSE(safeUnpackTarGz("/mnt/UDISK/installPkg/p.tar.gz", kStaging, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(root.files(), std::vector<std::string>{"/mnt/UDISK/installPkg/p.tar.gz"});
}

}  // namespace
