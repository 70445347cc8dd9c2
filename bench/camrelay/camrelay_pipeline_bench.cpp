// The per-frame work of the capture thread for an MJPEG camera, without the camera: decode the JPEG to
// planar YUV 4:2:0, encode it to H.264 with the header in front, publish it in the shared frame area (which
// also hands it to the RTSP feed). Measured at 640x480 and 1920x1080 on a moving test pattern; the counter
// "x_camera" is the rate reached divided by the camera's 25 frames per second (below 1: frames are lost).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "encode.h"
#include "jpeg_to_yuv.h"
#include "videoShare.h"

namespace {

using Bytes = std::vector<uint8_t>;

const double kCameraRate = 25.0;
// The timed loops cycle through this many prepared pictures.
const int kClipFrames = 25;

// A camera-like picture: a gradient with texture that moves by a few pixels each frame, YCbCr 4:2:2 at
// quality 85 (what USB cameras send as MJPEG).
Bytes camera_jpeg(int w, int h, int frame) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long len = 0;
    // With a null buffer and length 0 the library allocates the output itself. Pointer and length
    // are valid only after jpeg_finish_compress, and the caller frees the buffer.
    jpeg_mem_dest(&c, &mem, &len);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    // Set after the defaults and the colour space, since both write the sampling factors. Luma at
    // 2x1 against chroma at 1x1 gives 4:2:2.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row((size_t)w * 3);
    // The seed restarts with each picture, so the noise stays in place while the pattern moves
    // under it.
    uint32_t seed = 7;
    while (c.next_scanline < c.image_height) {
        const int y = (int)c.next_scanline;
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int xs = x + frame * 4;
            const int tex = ((xs / 16 + y / 16) & 1) ? 40 : 0;
            // Gradient, 16-pixel checks and noise of 0 to 7 are added. At 640x480, frame 0, x =
            // 320 and y = 240 give 63 + 50 + 40, so 153 to 160. The mask wraps larger sums: 273
            // becomes 17.
            row[(size_t)x * 3] =
                (uint8_t)(((xs * 255) / (w * 2) + y * 100 / h + tex + (int)(seed >> 29)) & 0xff);
            row[(size_t)x * 3 + 1] = (uint8_t)(96 + (xs / 32) % 64);
            row[(size_t)x * 3 + 2] = (uint8_t)(160 - (y / 32) % 64);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Copied before the free below; jpeg_destroy_compress does not release a memory destination's
    // buffer.
    Bytes out(mem, mem + len);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// Compresses the whole clip up front, so that making the JPEGs stays out of the timings.
std::vector<Bytes> clip(int w, int h) {
    std::vector<Bytes> frames;
    for (int i = 0; i < kClipFrames; ++i) {
        frames.push_back(camera_jpeg(w, h, i));
    }
    return frames;
}

// A temporary device root for the area's socket.
struct Root {
    // Must be constructed before creatShareFile runs, so that the environment already names the
    // temporary root. The destructor empties the folders from the inside out.
    Root() {
        char tmpl[] = "/tmp/camrelay-pipeline-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TESSARON_ROOT", dir.c_str(), 1);
        mkdir((dir + "/tmp").c_str(), 0755);
    }
    ~Root() {
        unlink((dir + "/tmp/h264_sock").c_str());
        rmdir((dir + "/tmp").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Call it straight after the timed loop, before any release, because it takes the end time itself.
// 500 iterations in 10 s give 50 fps and an x_camera of 2.
void set_rates(benchmark::State &state, double started) {
    const double elapsed = now_s() - started;
    const double fps = elapsed > 0 ? (double)state.iterations() / elapsed : 0;
    state.counters["fps"] = fps;
    state.counters["x_camera"] = fps / kCameraRate;
}

void BM_Decode(benchmark::State &state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::vector<Bytes> frames = clip(w, h);
    // Initialise, decode and release all work on the shared decode_jpeg, so each benchmark here
    // releases it before the next one initialises it again.
    if (decode_jpeg_init(w, h, YUV_TYPE_420P) != 0) {
        state.SkipWithError("decoder");
        return;
    }
    size_t i = 0;
    const double started = now_s();
    for (auto _ : state) {
        const Bytes &f = frames[i++ % frames.size()];
        if (decode_jpeg_to_yuv(f.data(), f.size(), decode_jpeg) != 0) {
            state.SkipWithError("decode");
            break;
        }
    }
    set_rates(state, started);
    decode_jpeg_release();
}

void BM_Encode(benchmark::State &state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::vector<Bytes> frames = clip(w, h);
    std::vector<Bytes> yuv;
    decode_jpeg_init(w, h, YUV_TYPE_420P);
    for (const Bytes &f : frames) {
        decode_jpeg_to_yuv(f.data(), f.size(), decode_jpeg);
        // Each picture is copied out, because the next decode works on the same decode_jpeg. The
        // encoder loop then runs without any decoding in its time.
        yuv.emplace_back(decode_jpeg->out_buf, decode_jpeg->out_buf + decode_jpeg->out_len);
    }
    decode_jpeg_release();
    if (encode_int(w, h, w, h, VENC_CODEC_H264, YUV_TYPE_420P) != 0) {
        state.SkipWithError("encoder");
        return;
    }
    size_t i = 0;
    double bytes = 0;
    const double started = now_s();
    for (auto _ : state) {
        if (start_encode(yuv[i++ % yuv.size()].data()) != 0) {
            state.SkipWithError("encode");
            break;
        }
        bytes += encode_param->out_len;
    }
    set_rates(state, started);
    encode_release();
    // The average size of an encoded frame; the fallback to 1 avoids a division by zero when no
    // iteration is counted.
    state.counters["frame_bytes"] = bytes / (double)(state.iterations() ? state.iterations() : 1);
}

// Chains the three steps for each frame. A frame that fails to decode or encode ends the run
// before it is published.
void BM_DecodeEncodePublish(benchmark::State &state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::vector<Bytes> frames = clip(w, h);
    Root root;
    ShareHandle share{nullptr, nullptr};
    ShareFileParam p;
    // Clears the struct so that fields not assigned below are zero.
    memset(&p, 0, sizeof p);
    p.width = (uint32_t)w;
    p.height = (uint32_t)h;
    p.fps = 25;
    memcpy(p.codec, "h264", 4);
    p.size = SHARE_AREA_SIZE;
    // The chain stops at the first step that fails, so a later one is not tried.
    if (decode_jpeg_init(w, h, YUV_TYPE_420P) != 0 ||
        encode_int(w, h, w, h, VENC_CODEC_H264, YUV_TYPE_420P) != 0 || creatShareFile(&p, &share) != 0) {
        state.SkipWithError("set-up");
        return;
    }
    size_t i = 0;
    const double started = now_s();
    for (auto _ : state) {
        const Bytes &f = frames[i++ % frames.size()];
        if (decode_jpeg_to_yuv(f.data(), f.size(), decode_jpeg) != 0 ||
            start_encode(decode_jpeg->out_buf) != 0) {
            state.SkipWithError("frame");
            break;
        }
        share_frame_write(&share, encode_param->out_buf[0], (uint32_t)encode_param->out_len);
    }
    set_rates(state, started);
    // memfd_uninit still needs the context, so it is freed only afterwards.
    memfd_uninit(share.ctx);
    free(share.ctx);
    encode_release();
    decode_jpeg_release();
}

// Begins without an arrow because it is used after one. Real time makes the library judge a run by
// wall clock, as set_rates does, so work done on other threads counts as well.
#define SIZES Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Decode)->SIZES;
BENCHMARK(BM_Encode)->SIZES;
BENCHMARK(BM_DecodeEncodePublish)->SIZES;

}  // namespace

BENCHMARK_MAIN();
