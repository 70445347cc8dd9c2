/*
 * Reads and writes PNG files through libpng's simplified API, holding pixels as tightly packed
 * 8-bit gray or RGB rows. Both functions report failure by returning false with a reason that
 * starts with the path.
 */
#include "pngio.h"

#include <png.h>

namespace kldlptool {

namespace {
// Pictures larger than this are refused before their pixels are allocated.
constexpr unsigned long long kMaxPixels = 1ull << 28;
}  // namespace

bool readPng(const std::string &path, int channels, Picture &picture, std::string &error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    // Widening before the multiplication keeps a huge width and height from wrapping past the
    // limit. 16384 x 16384 is exactly 1 << 28 and still passes.
    if (static_cast<unsigned long long>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        error = path + ": picture too large";
        return false;
    }
    image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.channels = channels == 3 ? 3 : 1;
    // The size macro depends on the format set above. With no background colour given, libpng
    // blends transparent pixels onto the buffer's contents, so the zero fill turns them black.
    picture.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool writePng(const std::string &path, const Picture &picture, std::string &error) {
    // A buffer longer than needed is accepted; a shorter one would be read past its end.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * picture.channels) {
        error = path + ": empty picture";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = picture.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    return true;
}

}  // namespace kldlptool
