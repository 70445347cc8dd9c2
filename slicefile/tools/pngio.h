// PNG pictures for kldlptool: 8-bit gray layers and 8-bit RGB previews.
#pragma once

#include <string>
#include <vector>

namespace kldlptool {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 1;  // 1 gray, 3 RGB
    std::vector<unsigned char> pixels;
};

// Reads any PNG and converts it to channels (1 or 3); false with a reason on failure.
bool readPng(const std::string &path, int channels, Picture &picture, std::string &error);
bool writePng(const std::string &path, const Picture &picture, std::string &error);

}  // namespace kldlptool
