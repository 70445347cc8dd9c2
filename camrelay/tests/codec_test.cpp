// MJPEG decoding into planar YUV 4:2:0 and H.264 encoding with the SPS/PPS header in front of every frame.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "camsupport.h"
#include "encode.h"
#include "jpeg_to_yuv.h"

namespace {

// Releasing in TearDown also covers a test that an ASSERT ends early, so the global decoder does
// not leak into the next test.
struct DecoderFixture : ::testing::Test {
    void TearDown() override { decode_jpeg_release(); }
};

// A greyscale JPEG has no chroma, and the test then expects both chroma planes to repeat the ramp
// instead of holding a neutral constant.
struct PlaneCase {
    const char *name;
    int components;
    int expect_u;  // -1: the ramp itself
    int expect_v;
};

TEST_F(DecoderFixture, PlanesFollowTheComponents) {
    const PlaneCase cases[] = {
        {"colour", 3, 90, 170},
        {"greyscale", 1, -1, -1},
    };
    // At this size the ramp peaks at 63 + 47 = 110 and does not wrap, so the picture has no sharp
    // edge that JPEG compression would smear.
    const int w = 64, h = 48;
    for (const PlaneCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(decode_jpeg_init(w, h, YUV_TYPE_420P), 0);
        const Bytes jpeg = make_jpeg(w, h, c.components);
        ASSERT_EQ(decode_jpeg_to_yuv(jpeg.data(), jpeg.size(), decode_jpeg), 0);
        EXPECT_EQ(decode_jpeg->width, w);
        EXPECT_EQ(decode_jpeg->height, h);
        // 64 x 48 gives 4608 bytes: 3072 of Y, then 768 of U from offset 3072 and 768 of V from
        // offset 3840.
        ASSERT_EQ(decode_jpeg->out_len, w * h / 2 * 3);
        const uint8_t *y = decode_jpeg->out_buf;
        const uint8_t *u = y + w * h;
        const uint8_t *v = u + (w / 2) * (h / 2);
        // Keeps the largest error over all three planes, so a bad decode gives one failure per
        // case instead of thousands.
        int worst = 0;
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                worst = std::max(worst, abs(y[r * w + x] - ramp_at(x, r)));
            }
        }
        // Chroma is taken from the top-left pixel of each 2 x 2 block, not averaged.
        for (int r = 0; r < h / 2; ++r) {
            for (int x = 0; x < w / 2; ++x) {
                // Chroma sample x = 5, r = 3 stands for the block at pixel (10, 6), where the ramp
                // is 16.
                const int eu = c.expect_u < 0 ? ramp_at(2 * x, 2 * r) : c.expect_u;
                const int ev = c.expect_v < 0 ? ramp_at(2 * x, 2 * r) : c.expect_v;
                worst = std::max(worst, abs(u[r * (w / 2) + x] - eu));
                worst = std::max(worst, abs(v[r * (w / 2) + x] - ev));
            }
        }
        EXPECT_LE(worst, 3) << "quality-100 JPEG should come back within rounding";
        decode_jpeg_release();
        EXPECT_EQ(decode_jpeg, nullptr);
    }
}

TEST_F(DecoderFixture, BadOrForeignPicturesFailWithoutTouchingPastTheBuffer) {
    const int w = 32, h = 16;
    ASSERT_EQ(decode_jpeg_init(w, h, YUV_TYPE_420P), 0);
    const Bytes good = make_jpeg(w, h, 3);
    Bytes garbage(400, 0x5a);
    // Twenty bytes cover the start marker and the JFIF segment, so the data ends before any frame
    // header.
    Bytes truncated_header(good.begin(), good.begin() + 20);
    Bytes bad_marker = good;
    bad_marker[3] ^= 0xff;  // the first segment's marker
    // Both of these are valid JPEGs, 128 x 64 and 16 x 8, so only the mismatch with the configured
    // 32 x 16 can make them fail.
    const Bytes larger = make_jpeg(w * 4, h * 4, 3);
    const Bytes smaller = make_jpeg(w / 2, h / 2, 3);
    const struct {
        const char *name;
        const Bytes *data;
    } cases[] = {{"garbage", &garbage},
                 {"truncated header", &truncated_header},
                 {"bad marker", &bad_marker},
                 {"larger than configured", &larger},
                 {"smaller than configured", &smaller}};
    // All cases run on one decoder without a new init, so state left by one failure would show in
    // the next case or in the good picture at the end.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_jpeg_to_yuv(c.data->data(), c.data->size(), decode_jpeg), -1);
    }
    // The decoder is still usable after the failures.
    EXPECT_EQ(decode_jpeg_to_yuv(good.data(), good.size(), decode_jpeg), 0);
}

// Each encoder test ends by checking that the release brought the memory adapter's open count back
// to zero, even when an ASSERT cut the test short.
struct EncoderFixture : ::testing::Test {
    void TearDown() override {
        encode_release();
        EXPECT_EQ(MemAdapterOpenCount(), 0);
    }
    // A 4:2:0 picture with neutral chroma (128): only the first w * h bytes, the luma plane, get
    // the ramp. A different shift slides the ramp sideways, so successive pictures differ and the
    // encoder has motion to code.
    static Bytes picture(int w, int h, int shift) {
        Bytes p((size_t)w * h / 2 * 3, 128);
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                p[(size_t)r * w + x] = ramp_at(x + shift, r);
            }
        }
        return p;
    }
};

TEST_F(EncoderFixture, EveryFrameStartsWithTheSameParameterSets) {
    const int w = 160, h = 120;
    ASSERT_EQ(encode_int(w, h, w, h, VENC_CODEC_H264, YUV_TYPE_420P), 0);
    ASSERT_NE(encode_param, nullptr);
    Bytes header;
    // 35 frames run past the second key frame at index 30, so the header is checked on key frames
    // and on the predicted frames either side of it.
    for (int i = 0; i < 35; ++i) {
        SCOPED_TRACE(i);
        const Bytes pic = picture(w, h, i * 3);
        ASSERT_EQ(start_encode(pic.data()), 0);
        const uint8_t *f = encode_param->out_buf[0];
        const size_t len = (size_t)encode_param->out_len;
        ASSERT_LE(len, (size_t)w * h);
        const std::vector<int> types = nal_types(f, len);
        // At least three units: the sequence parameter set (7), the picture parameter set (8) and
        // a slice, which is 5 in a key frame and 1 otherwise.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[0], 7);
        EXPECT_EQ(types[1], 8);
        // One picture after the header, never another parameter set; a key frame every 30 frames.
        const int expect = (i % 30 == 0) ? 5 : 1;
        EXPECT_EQ(types.back(), expect);
        for (size_t k = 2; k < types.size(); ++k) {
            EXPECT_NE(types[k], 7);
            EXPECT_NE(types[k], 8);
            EXPECT_NE(types[k], -1);
        }
        const size_t hlen = aw_enc->sps_pps.length;
        // More than 8 bytes guarantees that f[5] and f[7], read below, lie inside the header.
        // After the 4-byte start code and the unit's type byte at f[4], f[5] is the profile and
        // f[7] the level times ten.
        ASSERT_GT(hlen, 8u);
        if (i == 0) {
            header.assign(f, f + hlen);
            EXPECT_EQ(f[5], 77) << "Main profile";
            EXPECT_EQ(f[7], 31) << "level 3.1";
        } else {
            EXPECT_EQ(Bytes(f, f + hlen), header);
        }
    }
}

TEST_F(EncoderFixture, SizesTheEncoderCannotTakeReleaseEverything) {
    // The first call has an odd width; the second has a good size, so only the codec number can be
    // refused. The globals and the open count are checked without calling encode_release, so a
    // failed encode_int has to clean up after itself.
    EXPECT_EQ(encode_int(161, 120, 161, 120, VENC_CODEC_H264, YUV_TYPE_420P), -1);
    EXPECT_EQ(encode_param, nullptr);
    EXPECT_EQ(aw_enc, nullptr);
    EXPECT_EQ(encode_int(160, 120, 160, 120, 7, YUV_TYPE_420P), -1) << "unknown codec";
    EXPECT_EQ(encode_param, nullptr);
    EXPECT_EQ(MemAdapterOpenCount(), 0);
}

TEST_F(EncoderFixture, AFrameLargerThanTheOutputBufferIsDroppedNotCut) {
    // At 16x16 the output buffer holds 256 bytes; a noise picture encodes to more.
    const int w = 16, h = 16;
    ASSERT_EQ(encode_int(w, h, w, h, VENC_CODEC_H264, YUV_TYPE_420P), 0);
    Bytes noise((size_t)w * h / 2 * 3);
    // A fixed seed gives the same noise on every run. The bytes come from bits 16 to 23 because
    // the low bits of such a generator repeat after short cycles.
    uint32_t s = 12345;
    for (uint8_t &b : noise) {
        s = s * 1103515245u + 12345u;
        b = (uint8_t)(s >> 16);
    }
    // No real frame has a negative length, so finding -7 again shows that the failed call left
    // out_len alone.
    encode_param->out_len = -7;
    EXPECT_EQ(start_encode(noise.data()), -1);
    EXPECT_EQ(encode_param->out_len, -7) << "nothing published as a frame";
    // A flat picture still fits afterwards.
    const Bytes flat((size_t)w * h / 2 * 3, 128);
    EXPECT_EQ(start_encode(flat.data()), 0);
    EXPECT_LE(encode_param->out_len, w * h);
}

}  // namespace
