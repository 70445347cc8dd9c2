/*
 * Encodes I420 pictures to H.264 with openh264 behind a C interface of numbered buffers.
 * Parameters are only stored until VideoEncInit builds the openh264 configuration from them;
 * AllocInputBuffer then checks its sizes against the dimensions set there. A picture passes from
 * GetOneAllocInputBuffer through AddOneInputBuffer to VideoEncodeOneFrame, and its buffer goes
 * back with ReturnOneAllocInputBuffer. The encoded frame stays in the Encoder record while
 * GetOneBitstreamFrame lends it out and until FreeOneBitStreamFrame ends the loan. The record has
 * no lock, so calls on one encoder must not overlap.
 */
#include "vencoder.h"

#include <stdlib.h>
#include <string.h>
#include <wels/codec_api.h>

#include <atomic>
#include <deque>
#include <vector>

namespace {

// Atomic because the whole process shares one operation table, and encoders on different threads
// may open and close it at the same time.
std::atomic<int> g_mem_users{0};

int mem_open() {
    g_mem_users.fetch_add(1);
    return 0;
}
int mem_total_size() {
    return 0;
}
void mem_close() {
    g_mem_users.fetch_sub(1);
}
// The block comes back zeroed; a size of zero or less gives null.
void *mem_palloc(int size) {
    return size > 0 ? calloc(1, (size_t)size) : nullptr;
}
void mem_pfree(void *mem) {
    free(mem);
}
void mem_flush_cache(void *, int) {}

// Filled by position, so the order must follow ScMemOpsS. The first two entries have the same
// type: swapping them would compile, but opening would no longer be counted.
ScMemOpsS g_mem_ops = {mem_open, mem_total_size, mem_close, mem_palloc, mem_pfree, mem_flush_cache};

// A buffer goes from Free to Held (lent to the caller), Queued (waiting for the encoder), Used
// (taken by the encoder) and back to Free. A Held buffer may also be returned without being
// encoded.
enum class BufState { Free, Held, Queued, Used };

struct InputBuf {
    std::vector<uint8_t> mem;
    // Offset of the U plane in mem. It is the luma size the caller asked for, which may exceed
    // width times height.
    uint32_t size_y = 0;
    BufState state = BufState::Free;
};

struct Encoder {
    ISVCEncoder *svc = nullptr;
    bool initialised = false;
    int bitrate = 2097152;
    VencH264Param h264 = {77, 31, 1, 40, 10, 30, 2097152, 30, 0};
    int options[3] = {0, 0, 0};
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> header;
    std::vector<InputBuf> inputs;
    // Indices into inputs, oldest first; they mean nothing without that vector, so both are
    // cleared together.
    std::deque<size_t> queued;
    std::vector<uint8_t> frame;
    // Set while frame holds output not yet freed; frame_out is set while the caller has a pointer
    // into it.
    bool frame_ready = false;
    bool frame_out = false;
    // Counts pictures handed to openh264, including failed and skipped ones.
    long long frames = 0;
};

Encoder *enc_of(VideoEncoder *h) {
    return static_cast<Encoder *>(h);
}

// Appends the NAL units of the layers, leaving out parameter sets when asked; every unit keeps its
// 4-byte start code.
void collect(const SFrameBSInfo &info, bool param_sets, std::vector<uint8_t> *out) {
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo &layer = info.sLayerInfo[l];
        const uint8_t *p = layer.pBsBuf;
        for (int n = 0; n < layer.iNalCount; ++n) {
            const int len = layer.pNalLengthInByte[n];
            // A shorter unit has no header byte behind its start code. The type is the low five
            // bits of that byte: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), and 0x65 gives 5, a key
            // frame slice.
            if (len > 4) {
                const int type = p[4] & 0x1f;
                const bool is_param = type == 7 || type == 8;
                if (is_param == param_sets) {
                    out->insert(out->end(), p, p + len);
                }
            }
            // Units lie back to back in the layer's buffer, so the pointer must move past those
            // left out as well.
            p += len;
        }
    }
}

}  // namespace

extern "C" {

ScMemOpsS *MemAdapterGetOpsS(void) {
    return &g_mem_ops;
}
int MemAdapterOpenCount(void) {
    return g_mem_users.load();
}

VideoEncoder *VideoEncCreate(int codec) {
    if (codec != VENC_CODEC_H264) {
        return nullptr;
    }
    Encoder *e = new Encoder;
    if (WelsCreateSVCEncoder(&e->svc) != 0 || e->svc == nullptr) {
        delete e;
        return nullptr;
    }
    return e;
}

void VideoEncDestroy(VideoEncoder *h) {
    Encoder *e = enc_of(h);
    if (e == nullptr) {
        return;
    }
    // Uninitialize undoes a successful InitializeExt and has to run before the openh264 object is
    // destroyed.
    if (e->initialised) {
        e->svc->Uninitialize();
    }
    WelsDestroySVCEncoder(e->svc);
    delete e;
}

// Changes after VideoEncInit do not reach the running encoder, except that h264.frame_rate also
// scales the time stamps of later pictures. The caller must pass the type that belongs to the
// index, as the cast cannot check it.
int VideoEncSetParameter(VideoEncoder *h, int index, void *param) {
    Encoder *e = enc_of(h);
    if (e == nullptr || param == nullptr) {
        return -1;
    }
    switch (index) {
        case VENC_IndexParamBitrate:
            e->bitrate = *static_cast<int *>(param);
            return 0;
        case VENC_IndexParamH264Param:
            e->h264 = *static_cast<VencH264Param *>(param);
            return 0;
        case VENC_IndexParamOption3:
            e->options[0] = *static_cast<int *>(param);
            return 0;
        case VENC_IndexParamOption4:
            e->options[1] = *static_cast<int *>(param);
            return 0;
        case VENC_IndexParamOption18:
            e->options[2] = *static_cast<int *>(param);
            return 0;
        default:
            return -1;
    }
}

int VideoEncGetParameter(VideoEncoder *h, int index, void *param) {
    Encoder *e = enc_of(h);
    if (e == nullptr || param == nullptr || index != VENC_IndexParamH264SPSPPS || !e->initialised) {
        return -1;
    }
    SFrameBSInfo info;
    memset(&info, 0, sizeof info);
    if (e->svc->EncodeParameterSets(&info) != cmResultSuccess) {
        return -1;
    }
    e->header.clear();
    collect(info, true, &e->header);
    VencHeaderData *hd = static_cast<VencHeaderData *>(param);
    // The bytes stay owned by the encoder: the pointer holds until the next header request or
    // VideoEncDestroy.
    hd->data = e->header.data();
    hd->length = (uint32_t)e->header.size();
    return 0;
}

int VideoEncInit(VideoEncoder *h, VencBaseConfig *cfg) {
    Encoder *e = enc_of(h);
    if (e == nullptr || cfg == nullptr || e->initialised) {
        return -1;
    }
    // No scaler here: input and output sizes must agree, and both must be even.
    if (cfg->pixel_format != VENC_PIXEL_YUV420P || cfg->in_width != cfg->out_width ||
        cfg->in_height != cfg->out_height || cfg->in_width == 0 || cfg->in_height == 0 ||
        (cfg->in_width & 1) != 0 || (cfg->in_height & 1) != 0 || cfg->in_width > 4096 ||
        cfg->in_height > 4096) {
        return -1;
    }
    SEncParamExt p;
    memset(&p, 0, sizeof p);
    e->svc->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = (int)cfg->out_width;
    p.iPicHeight = (int)cfg->out_height;
    // The separate bitrate wins, and h264.bit_rate counts only when that one was set to zero or
    // less. With the default of 2097152 in place, an H264Param asking for 1000000 still gives
    // 2097152.
    p.iTargetBitrate = e->bitrate > 0 ? e->bitrate : e->h264.bit_rate;
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = (float)(e->h264.frame_rate > 0 ? e->h264.frame_rate : 30);
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.uiIntraPeriod = (unsigned)(e->h264.max_key_interval > 0 ? e->h264.max_key_interval : 30);
    p.eSpsPpsIdStrategy = CONSTANT_ID;  // the header fetched once stays valid for every key frame
    p.bPrefixNalAddingCtrl = false;
    p.iEntropyCodingModeFlag = e->h264.cabac ? 1 : 0;
    p.bEnableFrameSkip = false;  // every picture in gives a frame out
    p.iMaxQp = e->h264.max_qp;
    p.iMinQp = e->h264.min_qp;
    p.iMultipleThreadIdc = 1;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = true;
    p.bEnableAdaptiveQuant = true;
    p.bEnableSceneChangeDetect = true;
    p.iComplexityMode = LOW_COMPLEXITY;
    // The only spatial layer is the full picture, so its size, rate and bitrate repeat the values
    // above.
    SSpatialLayerConfig &l = p.sSpatialLayers[0];
    l.iVideoWidth = p.iPicWidth;
    l.iVideoHeight = p.iPicHeight;
    l.fFrameRate = p.fMaxFrameRate;
    l.iSpatialBitrate = p.iTargetBitrate;
    l.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    l.uiProfileIdc = (EProfileIdc)e->h264.profile;
    l.uiLevelIdc = (ELevelIdc)e->h264.level;
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    int trace = WELS_LOG_QUIET;  // the library's own chatter stays off standard error
    e->svc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    if (e->svc->InitializeExt(&p) != cmResultSuccess) {
        return -1;
    }
    int fmt = videoFormatI420;
    e->svc->SetOption(ENCODER_OPTION_DATAFORMAT, &fmt);
    // Kept only after openh264 accepted the configuration; a failed call leaves the encoder
    // uninitialised and may be repeated.
    e->width = cfg->out_width;
    e->height = cfg->out_height;
    e->initialised = true;
    return 0;
}

int AllocInputBuffer(VideoEncoder *h, VencAllocateBufferParam *param) {
    Encoder *e = enc_of(h);
    if (e == nullptr || param == nullptr || param->buffer_num == 0 || param->buffer_num > 16) {
        return -1;
    }
    // A 1280 x 720 picture needs at least 921600 luma bytes and 460800 chroma bytes. Larger sizes
    // are accepted.
    const uint64_t need_y = (uint64_t)e->width * e->height;
    if (param->size_y < need_y || param->size_c < need_y / 2) {
        return -1;
    }
    // A new allocation replaces the old set, so luma and chroma pointers handed out before it
    // become invalid.
    e->inputs.clear();
    e->queued.clear();
    e->inputs.resize(param->buffer_num);
    for (InputBuf &b : e->inputs) {
        b.mem.assign((size_t)param->size_y + param->size_c, 0);
        b.size_y = param->size_y;
    }
    return 0;
}

// Lends the lowest-numbered Free buffer; its index is the id the later calls expect. When none is
// Free the result is -1 until one is returned.
int GetOneAllocInputBuffer(VideoEncoder *h, VencInputBuffer *buf) {
    Encoder *e = enc_of(h);
    if (e == nullptr || buf == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < e->inputs.size(); ++i) {
        InputBuf &b = e->inputs[i];
        if (b.state == BufState::Free) {
            b.state = BufState::Held;
            buf->id = i;
            buf->luma = b.mem.data();
            buf->chroma = b.mem.data() + b.size_y;
            return 0;
        }
    }
    return -1;
}

int FlushCacheAllocInputBuffer(VideoEncoder *h, VencInputBuffer *buf) {
    return h != nullptr && buf != nullptr ? 0 : -1;
}

// Only a Held buffer is accepted, which keeps one picture from being queued twice.
int AddOneInputBuffer(VideoEncoder *h, VencInputBuffer *buf) {
    Encoder *e = enc_of(h);
    if (e == nullptr || buf == nullptr || buf->id >= e->inputs.size() ||
        e->inputs[buf->id].state != BufState::Held) {
        return -1;
    }
    e->inputs[buf->id].state = BufState::Queued;
    e->queued.push_back(buf->id);
    return 0;
}

int VideoEncodeOneFrame(VideoEncoder *h) {
    Encoder *e = enc_of(h);
    if (e == nullptr || !e->initialised || e->queued.empty()) {
        return -1;
    }
    InputBuf &b = e->inputs[e->queued.front()];
    e->queued.pop_front();
    // Marked before anything below can fail, so the caller can return the buffer whatever the
    // result.
    b.state = BufState::Used;
    if (e->frame_out) {
        return -1;  // the previous frame has not been freed yet
    }
    const int w = (int)e->width;
    const int hgt = (int)e->height;
    SSourcePicture pic;
    memset(&pic, 0, sizeof pic);
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = w;
    pic.iPicHeight = hgt;
    // Rows are packed without padding, even if the buffer was allocated larger than the picture.
    pic.iStride[0] = w;
    pic.iStride[1] = w / 2;
    pic.iStride[2] = w / 2;
    pic.pData[0] = b.mem.data();
    pic.pData[1] = b.mem.data() + b.size_y;
    pic.pData[2] = pic.pData[1] + (size_t)(w / 2) * (size_t)(hgt / 2);
    // Milliseconds from the picture count: picture 45 at 30 frames per second gets 1500.
    pic.uiTimeStamp = e->frames * 1000 / (e->h264.frame_rate > 0 ? e->h264.frame_rate : 30);
    e->frames += 1;
    SFrameBSInfo info;
    memset(&info, 0, sizeof info);
    e->frame.clear();
    e->frame_ready = false;
    if (e->svc->EncodeFrame(&pic, &info) != cmResultSuccess) {
        return -1;
    }
    // Success without output: frame_ready stays false and GetOneBitstreamFrame answers -1.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
        return 0;
    }
    collect(info, false, &e->frame);
    e->frame_ready = !e->frame.empty();
    return 0;
}

int AlreadyUsedInputBuffer(VideoEncoder *h, VencInputBuffer *buf) {
    Encoder *e = enc_of(h);
    if (e == nullptr || buf == nullptr || buf->id >= e->inputs.size()) {
        return -1;
    }
    return e->inputs[buf->id].state == BufState::Used ? 0 : -1;
}

int ReturnOneAllocInputBuffer(VideoEncoder *h, VencInputBuffer *buf) {
    Encoder *e = enc_of(h);
    if (e == nullptr || buf == nullptr || buf->id >= e->inputs.size()) {
        return -1;
    }
    InputBuf &b = e->inputs[buf->id];
    // The queue still holds this index; freeing the buffer now would let a new picture overwrite
    // it before encoding.
    if (b.state == BufState::Queued) {
        return -1;
    }
    b.state = BufState::Free;
    return 0;
}

int ReleaseAllocInputBuffer(VideoEncoder *h) {
    Encoder *e = enc_of(h);
    if (e == nullptr) {
        return -1;
    }
    e->inputs.clear();
    e->queued.clear();
    return 0;
}

int GetOneBitstreamFrame(VideoEncoder *h, VencOutputBuffer *out) {
    Encoder *e = enc_of(h);
    if (e == nullptr || out == nullptr || !e->frame_ready || e->frame_out) {
        return -1;
    }
    e->frame_out = true;
    out->id = 0;
    // The zero-based number of the picture, not a time, and not the pts of the input buffer.
    out->pts = e->frames - 1;
    out->flags = 0;
    out->data0 = e->frame.data();
    out->size0 = (uint32_t)e->frame.size();
    out->data1 = nullptr;
    out->size1 = 0;
    return 0;
}

// Ends the loan of data0; only then may the next encode reuse the frame's memory.
int FreeOneBitStreamFrame(VideoEncoder *h, VencOutputBuffer *out) {
    Encoder *e = enc_of(h);
    if (e == nullptr || out == nullptr || !e->frame_out) {
        return -1;
    }
    e->frame_out = false;
    e->frame_ready = false;
    return 0;
}

}  // extern "C"
