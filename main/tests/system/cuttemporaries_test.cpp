// What a start clears of the writes a power cut stopped: the temporaries that writers no start finds running left
// under fixed names, and nothing beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "klcontroller_system.h"
#include "tempdevroot.h"

namespace {

// A LAN upload's resume file: the data at the announced size, then the trailer (size and bytes received, 8 bytes
// each, big-endian; the file's name and the upload's key, each a 4-byte byte count and UTF-16BE).
std::string resumeFile(const std::string &data, std::uint64_t received) {
    std::string out = data;
    const auto number = [&out](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    const auto text = [&](const std::string &ascii) {
        number(2 * ascii.size(), 4);
        for (char c : ascii) {
            out += '\0';
            out += c;
        }
    };
    number(data.size(), 8);
    number(received, 8);
    text("model.kldlpv4");
    text("k1");
    return out;
}

TEST(CutTemporaries, AStartClearsWhatStoppedWritersLeftUnderFixedNames) {
    TempDeviceRoot root;
    const std::string upload = resumeFile("received half", 8);
    // The mask's rows, the recorder's running video and its finished one's part; the received files' partial
    // copies (the desktop's stream, a stick's import), the cloud download's file, a LAN upload whose trailer a
    // cut lost or cut short.
    const std::pair<const char *, std::string> stopped[] = {
        {"/device/mengData.doc_tmp", "cut short"},
        {"/mnt/UDISK/src.mp4", "cut short"},
        {"/mnt/UDISK/src.mp4.finish.part", "cut short"},
        {"/mnt/UDISK/desktop-send.kldlpv4.bak", "cut short"},
        {"/mnt/UDISK/usb-import.bak", "cut short"},
        {"/mnt/UDISK/tmpCloud/cloud-print.kldlpv4", "cut short"},
        {"/mnt/UDISK/wifi_tranfer.tmp", upload.substr(0, upload.size() - 3)},
    };
    // The files themselves, a print file, the video list's own backup.
    const char *const kept[] = {"/device/mengData.doc", "/mnt/UDISK/sample.kldlpv4", "/mnt/UDISK/video/video.ini.bak"};
    for (const auto &file : stopped) {
        root.write(file.first, file.second);
    }
    for (const char *file : kept) {
        root.write(file, "whole");
    }
    systemfront::removeCutTemporaries();
    for (const auto &file : stopped) {
        EXPECT_FALSE(root.exists(file.first)) << file.first;
    }
    for (const char *file : kept) {
        EXPECT_EQ(root.read(file), "whole") << file;
    }
}

TEST(CutTemporaries, AFinishedVideoLeftByACutGetsItsName) {
    // The recorder closed the video, the cut came before the program moved it: the next print's start would
    // remove it, so the start names it as the print's end would (time, then the MD5 of its bytes). One whose
    // data never reached the disk comes back empty and is no video.
    const std::string whole = "a finished time-lapse video, whole, as the recorder closed it";
    const struct {
        std::string left;
        const char *digest;  // md5sum of left; nullptr: no video stored
    } cases[] = {
        {whole, "d0b53df8f16ec7d7249c65e7a85a4ce2"},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        TempDeviceRoot root;
        root.write("/mnt/UDISK/src.mp4.finish", c.left);
        systemfront::removeCutTemporaries();
        EXPECT_FALSE(root.exists("/mnt/UDISK/src.mp4.finish")) << c.left.size();
        std::vector<std::string> videos;
        for (const std::string &file : root.files()) {
            if (file.rfind("/mnt/UDISK/video/", 0) == 0 && file.size() > 4 && file.substr(file.size() - 4) == ".mp4") {
                videos.push_back(file);
            }
        }
        if (c.digest == nullptr) {
            EXPECT_TRUE(videos.empty()) << videos.front();
            continue;
        }
        ASSERT_EQ(videos.size(), 1u);
        EXPECT_NE(videos[0].find(std::string("_") + c.digest + ".mp4"), std::string::npos) << videos[0];
        EXPECT_EQ(root.read(videos[0]), c.left);
    }
}

TEST(CutTemporaries, ALanUploadThatCanBeResumedStays) {
    // Whole trailers, with nothing, part or all of the data received: the next upload of the file takes them over.
    for (const std::uint64_t received : {0, 5, 13}) {
        TempDeviceRoot root;
        const std::string upload = resumeFile("received half", received);
        root.write("/mnt/UDISK/wifi_tranfer.tmp", upload);
        systemfront::removeCutTemporaries();
        EXPECT_EQ(root.read("/mnt/UDISK/wifi_tranfer.tmp"), upload) << received;
    }
    // A trailer that says more was received than the file holds is none.
    TempDeviceRoot root;
    root.write("/mnt/UDISK/wifi_tranfer.tmp", resumeFile("received half", 14));
    systemfront::removeCutTemporaries();
    EXPECT_FALSE(root.exists("/mnt/UDISK/wifi_tranfer.tmp"));
}

}  // namespace
