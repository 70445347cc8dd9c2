// The pictures a device root is seeded with: every picture a screen names on drive "S:" is drawn, at the
// size its screen lays it out for (a missing picture shows nothing, a wrong size is cut or stretched).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <fstream>
#include <set>
#include <string>

#include "guitestsupport.h"
#include "tempdevroot.h"

namespace {

// Width and height from a PNG's header; {0, 0} when the file is no PNG.
std::pair<int, int> pngSize(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') {
        return {0, 0};
    }
    const auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
    return {be32(16), be32(20)};
}

TEST(SeedPicturesTest, EveryPictureTheScreensNameIsDrawnAtItsSize) {
    TempDeviceRoot root;
    const std::string out = root.path("/usr/bin/Tessaron/resistive_img_png");
    ASSERT_EQ(runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                        {std::string(TESSARON_SIM_ROOTFS) + "/../pictures/draw_pictures.py", out}),
              0);

    // Every literal "S:name.png" or "S:name.gif" in the program's sources (paths outside the picture folder,
    // such as the print engine's preview, are not pictures of the seed).
    const QRegularExpression literal(R"re("S:([A-Za-z0-9_]+\.(?:png|gif))")re");
    std::set<std::string> named;
    QDirIterator it(QString(TESSARON_SIM_ROOTFS) + "/../../main/src", {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();) {
            named.insert(m.next().captured(1).toStdString());
        }
    }
    ASSERT_GT(named.size(), 100u);
    for (const std::string &name : named) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(out + "/" + name))) << name << " is not drawn";
    }

    // Pictures shown at their own size.
    const struct {
        const char *name;
        int width, height;
    } sizes[] = {
        {"mainPageLogo268_36.png", 268, 36},          {"dunmarra_logo_268_69.png", 268, 69},
        {"mainPageLogoFirst.png", 120, 16},           // in a 36-pixel box, 20 pixels down
        {"arrowIcon_white.png", 19, 19},              {"arrowIcon_green.png", 19, 19},
        {"printPauseIcon_108.png", 108, 108},         {"printPauseIcon_52.png", 52, 52},
        {"detailInfoBinding_notAdded_74.png", 74, 74}, {"detailInfoBinding_userOrvantix_80.png", 80, 80},
        {"printUsedTimeIcon.png", 10, 10},            {"printLeftTimeIcon.png", 10, 10},
        {"liftplatformtips.png", 151, 184},           {"liftplatformmove.png", 151, 184},
    };
    for (const auto &s : sizes) {
        EXPECT_EQ(pngSize(out + "/" + s.name), std::make_pair(s.width, s.height)) << s.name;
    }
}

}  // namespace
