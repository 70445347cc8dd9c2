// Stands in for the board's hardware H.264 encoder library: the same calls, records and parameter indices
// the camera server uses, implemented over openh264. The board's encoder emits no parameter sets in its
// frames (they are fetched once as the header), so this one strips SPS and PPS from every frame too; every
// NAL unit starts with a 4-byte start code.
#pragma once

#include <stdint.h>

#include "memoryAdapter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void VideoEncoder;

enum {
    VENC_CODEC_H264 = 0,
};

// Input pixel formats: planar YUV 4:2:0 (Y plane, then U plane, then V plane) is the only one here.
enum {
    VENC_PIXEL_YUV420P = 2,
};

// Parameter indices. 3, 4 and 18 are accepted and kept; they change nothing in this encoder.
enum {
    VENC_IndexParamOption3 = 3,
    VENC_IndexParamOption4 = 4,
    VENC_IndexParamBitrate = 15,  // int, bit/s
    VENC_IndexParamOption18 = 18,
    VENC_IndexParamH264Param = 256,   // VencH264Param
    VENC_IndexParamH264SPSPPS = 257,  // VencHeaderData (get only)
};

typedef struct {
    int profile;  // 66 baseline, 77 main
    int level;    // 31 = 3.1
    int cabac;    // 1: CABAC entropy coding
    int max_qp;
    int min_qp;
    int frame_rate;
    int bit_rate;  // bit/s
    int max_key_interval;
    int coding_mode;  // 0: frames
} VencH264Param;

typedef struct {
    uint32_t reserved0;
    uint32_t in_width;
    uint32_t in_height;
    uint32_t out_width;
    uint32_t out_height;
    uint32_t stride;
    uint32_t pixel_format;
    struct ScMemOpsS *mem_ops;
    uint32_t reserved[3];
} VencBaseConfig;

typedef struct {
    uint32_t buffer_num;
    uint32_t size_y;
    uint32_t size_c;
} VencAllocateBufferParam;

typedef struct {
    uint8_t *data;
    uint32_t length;
} VencHeaderData;

typedef struct {
    unsigned long id;
    long long pts;
    uint32_t flags;
    uint8_t *luma;    // filled by GetOneAllocInputBuffer
    uint8_t *chroma;  // U plane, then V plane
    int crop_enabled;
    int crop[4];
} VencInputBuffer;

typedef struct {
    unsigned long id;
    long long pts;
    uint32_t flags;
    uint32_t size0;
    uint32_t size1;
    uint8_t *data0;
    uint8_t *data1;
} VencOutputBuffer;

VideoEncoder *VideoEncCreate(int codec);
void VideoEncDestroy(VideoEncoder *enc);
int VideoEncSetParameter(VideoEncoder *enc, int index, void *param);
int VideoEncGetParameter(VideoEncoder *enc, int index, void *param);
// 0 on success.
int VideoEncInit(VideoEncoder *enc, VencBaseConfig *config);

int AllocInputBuffer(VideoEncoder *enc, VencAllocateBufferParam *param);
int GetOneAllocInputBuffer(VideoEncoder *enc, VencInputBuffer *buf);
int FlushCacheAllocInputBuffer(VideoEncoder *enc, VencInputBuffer *buf);
int AddOneInputBuffer(VideoEncoder *enc, VencInputBuffer *buf);
int VideoEncodeOneFrame(VideoEncoder *enc);
int AlreadyUsedInputBuffer(VideoEncoder *enc, VencInputBuffer *buf);
int ReturnOneAllocInputBuffer(VideoEncoder *enc, VencInputBuffer *buf);
int ReleaseAllocInputBuffer(VideoEncoder *enc);
// -1 when no encoded frame is waiting.
int GetOneBitstreamFrame(VideoEncoder *enc, VencOutputBuffer *out);
int FreeOneBitStreamFrame(VideoEncoder *enc, VencOutputBuffer *out);

#ifdef __cplusplus
}
#endif
