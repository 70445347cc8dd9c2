/*
 * Turns packed RGB pixels into PNG bytes in memory, with the stb encoder compiled privately into
 * this unit and its output gathered through a callback.
 */
#include "print/pngencode.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
void appendToBytes(void *context, void *data, int size) {
    static_cast<QByteArray *>(context)->append(static_cast<const char *>(data), size);
}
}  // namespace

QByteArray encodeRgbPng(const unsigned char *rgb, int width, int height) {
    QByteArray png;
    // The checks run before the encoder is called; the stride is width * 3, so 100 pixels take 300
    // bytes per row.
    if (rgb == nullptr || width <= 0 || height <= 0 ||
        stbi_write_png_to_func(appendToBytes, &png, width, height, 3, rgb, width * 3) == 0) {
        return QByteArray();
    }
    return png;
}
