#include "videoShare.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rtspServer.h"
#include "uvs_log.h"

namespace {

// The area is little-endian by definition; so is every machine this runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared area's words are little-endian");

uint32_t *word_at(uint8_t *base, uint32_t off) {
    return reinterpret_cast<uint32_t *>(base + off);
}

}  // namespace

int creatShareFile(const ShareFileParam *param, ShareHandle *handle) {
    if (param == nullptr || handle == nullptr) {
        return -1;
    }
    handle->header = nullptr;
    handle->ctx = static_cast<MemfdContext *>(calloc(1, sizeof(MemfdContext)));
    if (handle->ctx == nullptr) {
        LOGE("malloc memfd_data fail!\n");
        return -1;
    }
    // The names live as long as the area: with the context.
    static char memfd_name[32];
    static char sock_name[32];
    char codec[sizeof param->codec + 1];
    memcpy(codec, param->codec, sizeof param->codec);
    codec[sizeof param->codec] = '\0';
    snprintf(memfd_name, sizeof memfd_name, "/tmp/%s_memfd", codec);
    snprintf(sock_name, sizeof sock_name, "/tmp/%s_sock", codec);
    MemfdContext *ctx = handle->ctx;
    ctx->memfd_name = memfd_name;
    ctx->sock_path = sock_name;
    ctx->size = param->size;
    if (param->size != SHARE_AREA_SIZE || memfd_server_init(ctx) < 0 || ctx->addr == nullptr) {
        LOGE("memfd_server_init failed!\n");
        LOGE("memfd init is fail \n");
        memfd_uninit(ctx);
        return -1;
    }
    uint8_t *h = static_cast<uint8_t *>(ctx->addr);
    const uint32_t words[8] = {SHARE_FIRST_SLOT, param->width,     param->height,    param->fps,
                               SHARE_FIRST_SLOT, SHARE_FIRST_SLOT, SHARE_FIRST_SLOT, SHARE_FIRST_SLOT};
    memcpy(h, words, sizeof words);
    handle->header = h;
    LOGI("w=%d, h=%d, fps=%d\n", (int)param->width, (int)param->height, (int)param->fps);
    return 0;
}

void share_frame_write(ShareHandle *handle, const uint8_t *frame, uint32_t len) {
    if (handle == nullptr || handle->header == nullptr) {
        printf("mh is null\n");
        return;
    }
    if (frame == nullptr || len > SHARE_MAX_FRAME) {
        // A cut frame would look complete to readers and to the stream.
        LOGE("frame of %u bytes does not fit a slot of %u, dropped\n", (unsigned)len,
             (unsigned)SHARE_MAX_FRAME);
        return;
    }
    uint8_t *base = handle->header;
    const uint32_t write_off = __atomic_load_n(word_at(base, SHARE_OFF_WRITE), __ATOMIC_RELAXED);
    const uint32_t target = write_off == SHARE_FIRST_SLOT ? SHARE_SLOT_B : SHARE_FIRST_SLOT;
    // An exchange with acquire keeps the frame bytes below from becoming visible before the new write offset.
    __atomic_exchange_n(word_at(base, SHARE_OFF_WRITE), target, __ATOMIC_ACQ_REL);
    memcpy(base + target, &len, sizeof len);
    memcpy(base + target + 4, frame, len);
    rtsp_feed_frame(base + target + 4, len);
    // The ready offset becomes visible only after the frame bytes and its length.
    __atomic_store_n(word_at(base, SHARE_OFF_READY), target, __ATOMIC_RELEASE);
}
