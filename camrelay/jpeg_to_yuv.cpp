#include "jpeg_to_yuv.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "uvs_log.h"

DecodeJpeg *decode_jpeg = nullptr;

namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

}  // namespace

// libjpeg's error exit: report through the error manager, then leave the decode that failed.
extern "C" void my_decompress_error_exit(j_common_ptr cinfo) {
    ErrorMgr *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    char msg[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, msg);
    LOGE("jpeg: %s\n", msg);
    longjmp(err->jump, 1);
}

namespace {

// No error output on standard error; messages go to the log through the error exit.
extern "C" void quiet_output(j_common_ptr) {}

}  // namespace

int decode_jpeg_init(int width, int height, int yuv_type) {
    DecodeJpeg *rec = static_cast<DecodeJpeg *>(calloc(1, sizeof(DecodeJpeg)));
    if (rec == nullptr) {
        LOGE("decode jpeg malloc is fail\n");
        return -1;
    }
    rec->yuv_type = yuv_type;
    if (yuv_type == YUV_TYPE_420P && width > 0 && height > 0) {
        rec->out_buf = static_cast<uint8_t *>(calloc((size_t)width * (size_t)height / 2 * 3, 1));
        if (rec->out_buf == nullptr) {
            LOGE("tmpbuf requst is fail\n");
            free(rec);
            return -1;
        }
    }
    rec->cfg_width = width;
    rec->cfg_height = height;
    decode_jpeg = rec;
    return 0;
}

void decode_jpeg_release() {
    if (decode_jpeg != nullptr) {
        free(decode_jpeg->out_buf);
        free(decode_jpeg);
        decode_jpeg = nullptr;
    }
}

int decode_jpeg_to_yuv(const uint8_t *jpeg, unsigned long len, DecodeJpeg *rec) {
    if (jpeg == nullptr || len == 0 || rec == nullptr || rec->out_buf == nullptr) {
        return -1;
    }
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = my_decompress_error_exit;
    err.pub.output_message = quiet_output;
    // Everything the longjmp may skip past lives outside this frame or in libjpeg's pools.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, len);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    // The output buffer was made for the configured size; any other picture would run past it.
    if ((int)cinfo.image_width != rec->cfg_width || (int)cinfo.image_height != rec->cfg_height) {
        LOGE("jpeg %ux%u is not the configured %dx%d, dropped\n", cinfo.image_width, cinfo.image_height,
             rec->cfg_width, rec->cfg_height);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_start_decompress(&cinfo);
    const int w = (int)cinfo.output_width;
    const int h = (int)cinfo.output_height;
    const int comps = cinfo.output_components;
    rec->width = w;
    rec->height = h;
    JSAMPARRAY row =
        (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, (JDIMENSION)(w * comps), 1);
    uint8_t *y_plane = rec->out_buf;
    uint8_t *u_plane = y_plane + (size_t)w * (size_t)h;
    uint8_t *v_plane = u_plane + (size_t)(w / 2) * (size_t)(h / 2);
    // Rows go straight into the planes: Y from every pixel, Cb and Cr from the top-left pixel of each 2 x 2
    // block. A greyscale sample stands for all three components; other component counts give zero.
    while (cinfo.output_scanline < cinfo.output_height) {
        const int r = (int)cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
            break;
        }
        const uint8_t *s = row[0];
        uint8_t *yr = y_plane + (size_t)r * (size_t)w;
        const bool chroma_row = (r % 2) == 0 && r / 2 < h / 2;
        uint8_t *ur = u_plane + (size_t)(r / 2) * (size_t)(w / 2);
        uint8_t *vr = v_plane + (size_t)(r / 2) * (size_t)(w / 2);
        if (comps == 3) {
            for (int x = 0; x < w; ++x) {
                yr[x] = s[3 * x];
            }
            if (chroma_row) {
                for (int x = 0; x < w / 2; ++x) {
                    ur[x] = s[6 * x + 1];
                    vr[x] = s[6 * x + 2];
                }
            }
        } else if (comps == 1) {
            memcpy(yr, s, (size_t)w);
            if (chroma_row) {
                for (int x = 0; x < w / 2; ++x) {
                    ur[x] = s[2 * x];
                    vr[x] = s[2 * x];
                }
            }
        } else {
            memset(yr, 0, (size_t)w);
            if (chroma_row) {
                memset(ur, 0, (size_t)(w / 2));
                memset(vr, 0, (size_t)(w / 2));
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    rec->out_len = w * h / 2 * 3;
    return 0;
}
