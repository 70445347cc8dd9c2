// H.264 encoding of planar YUV 4:2:0 pictures through the board's encoder library. Every frame that leaves
// start_encode begins with the stream's SPS and PPS, so each published frame can be decoded on its own.
#pragma once

#include <stdint.h>

#include "vencoder.h"

#define ENCODE_OUT_SLOTS 3

struct EncodeParam {
    int pixel_format;  // the YUV type, 2
    int codec;         // 0: H.264
    int out_count;     // output buffers in use: 1
    int in_width;
    int in_height;
    int out_width;
    int out_height;
    uint8_t *out_buf[ENCODE_OUT_SLOTS];  // [0]: out_width x out_height bytes; the others stay empty
    int out_len;                         // bytes of the last frame in out_buf[0], SPS/PPS included
    uint32_t out_cap;                    // size of out_buf[0]
};

struct AwEncContext {
    VencBaseConfig base;
    VencAllocateBufferParam alloc;
    VideoEncoder *handle;
    VencHeaderData sps_pps;
    VencH264Param h264;
    VencInputBuffer in_buf;
    VencOutputBuffer out_frame;
    ScMemOpsS *mem_ops;
    bool first_frame_done;
};

extern EncodeParam *encode_param;
extern AwEncContext *aw_enc;

int encode_int(int in_width, int in_height, int out_width, int out_height, int codec, int pixel_format);
// Encodes one picture (in_width x in_height luma bytes, then the U and V planes); 0 with the frame in
// encode_param->out_buf[0], or -1 (no frame, or one that would not fit the output buffer).
int start_encode(const uint8_t *yuv);
void encode_release();
