// Frame ring buffer between the encoder side and the RTSP server: one writer appends frame records under the
// channel lock, readers keep private positions and are moved forward to a safe I-frame when overrun.
#pragma once

#include <pthread.h>
#include <stdint.h>

#define RB_MAX_CHANNELS 1
#define RB_HEAD_SIZE 32
#define RB_FRAME_SAFE_NUM 12

struct rb_frame_head {
    uint8_t reserved0[2];
    uint8_t frame_type;
    uint8_t reserved1;
    uint32_t frame_len;
    uint32_t sec;
    uint32_t usec;
    uint8_t reserved2[8];
    uint32_t frame_no;
    uint32_t reserved3;
};
static_assert(sizeof(rb_frame_head) == RB_HEAD_SIZE, "frame record header is 32 bytes");

struct rb_frame {
    uint32_t channel;
    uint32_t reserved;
    rb_frame_head head;
    const uint8_t *data;
};

struct rb_index {
    uint8_t frame_type;
    uint32_t sec;
    uint32_t usec;
    uint32_t frame_no;
    uint32_t data_start;
    uint32_t data_end;
    uint32_t data_circle;
    uint32_t index_circle;
};

struct rb_read_pos {
    int32_t read_index;
    int32_t last_index;
    uint32_t index_circle;
    uint32_t index_num;
    rb_index *p_index;
    uint32_t data_start;
    uint32_t data_end;
    uint32_t data_circle;
    uint8_t *p_data;
};

struct rb_channel_config {
    int32_t max_frame_size;
    int32_t stream_space;
    int32_t index_num;
};

struct rb_config {
    uint32_t ch_num;
    rb_channel_config ch[RB_MAX_CHANNELS];
};

struct rb_channel {
    int32_t index_valid_end;
    int32_t index_next;
    uint32_t index_circle;
    uint32_t data_offset;
    uint32_t data_circle;
    uint32_t max_frame_size;
    uint32_t data_size;
    uint8_t *p_buf_data;
    uint32_t frame_safe_num;
    uint32_t reader_room;
    uint32_t index_num;
    rb_index *p_rb_index;
    pthread_mutex_t mutex;
};

int Rbuffer_init(const rb_config *config);
int Rbuffer_destroy();
bool Rbuffer_isReady();
int Rbuffer_sendFrameToBuff(const rb_frame *frame);
int Rbuffer_getLatestPos(int ch, int reader_kind, rb_read_pos *pos);
// Size of the record to read (32 + frame length) with its header at pos->p_data + pos->data_start, or 0.
int Adjust_get_frame_pos(int ch, int reader_kind, int max_lag, rb_read_pos *pos);
