/*
 * Sets up one hardware encoder, feeds it pictures one at a time and leaves each coded frame in a
 * single reused buffer. The state is held in two global records, so there is one encoder per
 * process: encode_int fills them, start_encode works on them and encode_release frees them. The
 * stream header is fetched on the first picture and stays at the front of the buffer, with each
 * later frame written behind it. A caller has to use or copy a frame before the next start_encode
 * overwrites it.
 */
#include "encode.h"

#include <stdlib.h>
#include <string.h>

#include "uvs_log.h"

EncodeParam *encode_param = nullptr;
AwEncContext *aw_enc = nullptr;

namespace {

// Frees memory only: the encoder handle and the memory operations must be released before, as
// their pointers are lost here. Works on half-built records too, since calloc left the unset
// pointers null. Nulling the globals makes later start_encode calls return -1.
void free_records() {
    if (encode_param != nullptr) {
        free(encode_param->out_buf[0]);
        free(encode_param);
        encode_param = nullptr;
    }
    free(aw_enc);
    aw_enc = nullptr;
}

int fail_init() {
    free_records();
    return -1;
}

}  // namespace

// Builds the records, then creates, configures and starts the encoder; 0 on success, -1 with
// everything undone. Call encode_release before calling it again, because the globals are
// overwritten.
int encode_int(int in_width, int in_height, int out_width, int out_height, int codec, int pixel_format) {
    encode_param = static_cast<EncodeParam *>(calloc(1, sizeof(EncodeParam)));
    if (encode_param == nullptr) {
        LOGE("encode init encode parame malloc is err\n");
        return fail_init();
    }
    encode_param->pixel_format = pixel_format;
    encode_param->codec = codec;
    encode_param->out_count = 1;
    encode_param->in_width = in_width;
    encode_param->in_height = in_height;
    encode_param->out_width = out_width;
    encode_param->out_height = out_height;
    // Checked before the casts below, where a negative size would turn into a huge unsigned one.
    if (out_width <= 0 || out_height <= 0) {
        LOGE("encode param set request space malloc is fial\n");
        return fail_init();
    }
    // One byte per output pixel is the limit for header and frame together: 921600 bytes at
    // 1280x720.
    encode_param->out_cap = (uint32_t)out_width * (uint32_t)out_height;
    encode_param->out_buf[0] = static_cast<uint8_t *>(calloc(encode_param->out_cap, 1));
    if (encode_param->out_buf[0] == nullptr) {
        LOGE("encode param set request space malloc is fial\n");
        return fail_init();
    }
    aw_enc = static_cast<AwEncContext *>(calloc(1, sizeof(AwEncContext)));
    if (aw_enc == nullptr) {
        LOGE("encode init aw_enc  malloc is err\n");
        return fail_init();
    }
    if (codec == VENC_CODEC_H264) {
        // Main profile, level 3.1, CABAC; rate, bit rate and key-frame interval fixed whatever the camera
        // runs at.
        aw_enc->h264 = VencH264Param{77, 31, 1, 40, 10, 30, 2097152, 30, 0};
    }
    aw_enc->handle = VideoEncCreate(codec);
    if (aw_enc->handle == nullptr) {
        LOGE(" create encoder failed\n");
        return fail_init();
    }
    int bitrate = 2097152;
    int zero = 0;
    VideoEncSetParameter(aw_enc->handle, VENC_IndexParamBitrate, &bitrate);
    VideoEncSetParameter(aw_enc->handle, VENC_IndexParamH264Param, &aw_enc->h264);
    VideoEncSetParameter(aw_enc->handle, VENC_IndexParamOption3, &zero);
    VideoEncSetParameter(aw_enc->handle, VENC_IndexParamOption4, &zero);
    VideoEncSetParameter(aw_enc->handle, VENC_IndexParamOption18, &zero);

    memset(&aw_enc->base, 0, sizeof aw_enc->base);
    aw_enc->mem_ops = MemAdapterGetOpsS();
    if (aw_enc->mem_ops == nullptr) {
        LOGE(" MemAdapterGetOpsS failed\n");
        VideoEncDestroy(aw_enc->handle);
        return fail_init();
    }
    aw_enc->mem_ops->open();
    aw_enc->base.in_width = (uint32_t)in_width;
    aw_enc->base.in_height = (uint32_t)in_height;
    aw_enc->base.out_width = (uint32_t)out_width;
    aw_enc->base.out_height = (uint32_t)out_height;
    // Rounds the width up to a multiple of 16: 1080 becomes 1088, and 1280 stays.
    aw_enc->base.stride = ((uint32_t)in_width + 15u) & ~15u;
    aw_enc->base.pixel_format = (uint32_t)pixel_format;
    aw_enc->base.mem_ops = aw_enc->mem_ops;
    aw_enc->alloc.buffer_num = 4;
    aw_enc->alloc.size_y = (uint32_t)in_width * (uint32_t)in_height;
    // The two colour planes together take half the luma size: 460800 bytes for 1280x720. The
    // buffers themselves are allocated on the first start_encode.
    aw_enc->alloc.size_c = (uint32_t)in_width * (uint32_t)in_height / 2;
    if (VideoEncInit(aw_enc->handle, &aw_enc->base) != 0) {
        LOGE("VideoEncInit failed\n");
        // The encoder goes before the memory operations it was given are closed, the same order as
        // in encode_release.
        VideoEncDestroy(aw_enc->handle);
        aw_enc->mem_ops->close();
        return fail_init();
    }
    return 0;
}

int start_encode(const uint8_t *yuv) {
    if (aw_enc == nullptr || encode_param == nullptr || yuv == nullptr) {
        return -1;
    }
    VideoEncoder *h = aw_enc->handle;
    if (!aw_enc->first_frame_done) {
        VideoEncGetParameter(h, VENC_IndexParamH264SPSPPS, &aw_enc->sps_pps);
        LOGD("line:%d\n", __LINE__);
        if (aw_enc->sps_pps.length > encode_param->out_cap) {
            LOGE("sps/pps header of %u bytes does not fit\n", aw_enc->sps_pps.length);
            return -1;
        }
        memcpy(encode_param->out_buf[0], aw_enc->sps_pps.data, aw_enc->sps_pps.length);
        LOGD(" sps_pps_data.nLength: %d\n", (int)aw_enc->sps_pps.length);
        AllocInputBuffer(h, &aw_enc->alloc);
        // Set last, so that a header that did not fit is fetched again on the next call.
        aw_enc->first_frame_done = true;
    }
    const size_t luma = (size_t)encode_param->in_width * (size_t)encode_param->in_height;
    VencInputBuffer *in = &aw_enc->in_buf;
    memset(in, 0, sizeof *in);
    if (GetOneAllocInputBuffer(h, in) != 0 || in->luma == nullptr || in->chroma == nullptr) {
        LOGE("no free encoder input buffer\n");
        return -1;
    }
    memcpy(in->luma, yuv, luma);
    // Copies the U and V planes in one go, as they follow the luma directly in yuv.
    memcpy(in->chroma, yuv + luma, luma / 2);
    in->crop_enabled = 0;
    for (int &c : in->crop) {
        c = 240;
    }
    // Writes the copied pixels back from the CPU cache, so that the encoder does not read stale
    // memory.
    FlushCacheAllocInputBuffer(h, in);
    AddOneInputBuffer(h, in);
    VideoEncodeOneFrame(h);
    AlreadyUsedInputBuffer(h, in);
    ReturnOneAllocInputBuffer(h, in);

    VencOutputBuffer *out = &aw_enc->out_frame;
    memset(out, 0, sizeof *out);
    if (GetOneBitstreamFrame(h, out) == -1) {
        LOGE("get get encode data is err\n");
        return -1;
    }
    // Summed in 64 bits so that the sizes cannot wrap round and pass the check.
    const uint64_t total = (uint64_t)aw_enc->sps_pps.length + out->size0 + out->size1;
    if (total > encode_param->out_cap) {
        // Never cut: a partial frame would be published as if complete.
        LOGE("encoded frame of %llu bytes exceeds the output buffer of %u, dropped\n",
             (unsigned long long)total, encode_param->out_cap);
        FreeOneBitStreamFrame(h, out);
        return -1;
    }
    uint8_t *dst = encode_param->out_buf[0] + aw_enc->sps_pps.length;
    memcpy(dst, out->data0, out->size0);
    // The encoder can hand over a frame in two pieces, which are joined here.
    if (out->size1 != 0) {
        memcpy(dst + out->size0, out->data1, out->size1);
    }
    // Only after both copies, since the pieces lie in the encoder's own buffer.
    FreeOneBitStreamFrame(h, out);
    // Set only on success; after a -1 it still holds the previous frame's length.
    encode_param->out_len = (int)total;
    return 0;
}

void encode_release() {
    if (aw_enc == nullptr) {
        return;
    }
    ReleaseAllocInputBuffer(aw_enc->handle);
    VideoEncDestroy(aw_enc->handle);
    if (aw_enc->mem_ops != nullptr) {
        aw_enc->mem_ops->close();
    }
    free_records();
}
