// Host-interface (HI) message format shared by every layer of the RF test tool: u16 length (header
// included), u16 id, payload; all fields little-endian at fixed offsets.
#pragma once

#include <stdint.h>
#include <string.h>

#define HI_MSG_MAX_LEN 8188
#define HI_MSG_HDR_LEN 4

#define HI_MSG_NUM_MASK 0x03FF
#define HI_MSG_TYPE_CNF 0x0400
#define HI_MSG_TYPE_IND 0x0800
#define HI_MSG_SEQ_SHIFT 13
#define HI_MSG_SEQ_MASK 0xE000
#define HI_MSG_ID_MASK 0x1FFF

#define HI_EXCEPTION_IND_ID 0x0800
#define HI_STARTUP_IND_ID 0x0801
#define HI_TRACE_IND_ID 0x0802
#define HI_BOOT_STATE_IND_ID 0x0BFF

static inline uint16_t hi_get_u16(const void *msg, unsigned off) {
    const uint8_t *p = (const uint8_t *)msg + off;
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t hi_get_u32(const void *msg, unsigned off) {
    const uint8_t *p = (const uint8_t *)msg + off;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void hi_put_u16(void *msg, unsigned off, uint16_t v) {
    uint8_t *p = (uint8_t *)msg + off;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void hi_put_u32(void *msg, unsigned off, uint32_t v) {
    uint8_t *p = (uint8_t *)msg + off;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline uint16_t hi_msg_len(const void *msg) { return hi_get_u16(msg, 0); }
static inline uint16_t hi_msg_id(const void *msg) { return hi_get_u16(msg, 2); }

// Starts a request in a zeroed buffer of at least len bytes.
static inline void hi_msg_init(void *msg, uint16_t len, uint16_t id) {
    memset(msg, 0, len);
    hi_put_u16(msg, 0, len);
    hi_put_u16(msg, 2, id);
}
