// MJPEG pictures to planar YUV 4:2:0 (Y plane, then U, then V) for the encoder.
#pragma once

#include <stdint.h>

#define YUV_TYPE_420P 2

struct DecodeJpeg {
    int height;  // of the last decoded picture
    int width;
    int out_len;       // bytes of YUV in out_buf after a decode
    uint8_t *out_buf;  // width x height / 2 x 3 bytes for the configured size
    int yuv_type;
    int cfg_width;  // the configured size the buffer was made for
    int cfg_height;
};

extern DecodeJpeg *decode_jpeg;

int decode_jpeg_init(int width, int height, int yuv_type);
// 0 with the picture in rec->out_buf, or -1: not a JPEG libjpeg can read, or not of the configured size.
int decode_jpeg_to_yuv(const uint8_t *jpeg, unsigned long len, DecodeJpeg *rec);
void decode_jpeg_release();
