// libFuzzer target: one MJPEG buffer from the camera, as the capture takes it: decoded into the YUV 4:2:0
// picture of the size the capture was set up for, and, when that worked, encoded to H.264 for the stream.
//
// Input: one byte choosing the capture's size (640 x 480, its default; 320 x 240; 16 x 16; 1280 x 720), then
// the buffer. What must hold: a picture is taken only at the configured size; the encoder's frame fits its
// buffer and starts with a start code.
#include <cstdint>
#include <cstring>

#include "encode.h"
#include "fuzzsupport.h"
#include "jpeg_to_yuv.h"

namespace {

using fuzz::check;

struct Size {
    int width;
    int height;
};
constexpr Size kSizes[] = {{640, 480}, {320, 240}, {16, 16}, {1280, 720}};

// The capture's decoder and encoder for a size, made as its start-up makes them.
void configure(const Size &size) {
    static const Size *current = nullptr;
    if (current == &size) {
        return;
    }
    if (current != nullptr) {
        decode_jpeg_release();
        encode_release();
    }
    check(decode_jpeg_init(size.width, size.height, YUV_TYPE_420P) == 0);
    check(encode_int(size.width, size.height, size.width, size.height, 0, YUV_TYPE_420P) == 0);
    current = &size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::deviceRoot();
    fuzz::Bytes input(data, size);
    const Size &configured = kSizes[input.below(4)];
    configure(configured);
    const QByteArray buffer = input.rest();
    if (decode_jpeg_to_yuv(reinterpret_cast<const uint8_t *>(buffer.constData()),
                           static_cast<unsigned long>(buffer.size()), decode_jpeg) != 0) {
        return 0;
    }
    check(decode_jpeg->width == configured.width && decode_jpeg->height == configured.height);
    if (start_encode(decode_jpeg->out_buf) == 0) {
        check(encode_param->out_len > 4 && static_cast<uint32_t>(encode_param->out_len) <= encode_param->out_cap);
        check(std::memcmp(encode_param->out_buf[0], "\0\0\0\1", 4) == 0);
    }
    return 0;
}
