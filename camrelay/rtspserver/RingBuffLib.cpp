/*
 * Keeps a byte ring of frame records and a parallel ring of index slots, one per record, so
 * readers can step or jump without parsing the bytes. Each ring has a lap counter, and comparing
 * the newest slot's laps and offsets with a reader's position shows how far behind it is. The
 * writer does not wait for readers to catch up: it overwrites, and adjust_locked moves a lagging
 * reader to an I-frame. Rbuffer_init comes first, and Rbuffer_destroy only when no caller is using
 * a channel.
 */
#include "RingBuffLib.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "uvs_log.h"

namespace {

struct rb_manager {
    // Set before ptr_rb_ch is published and read only after a non-null pointer was loaded from it.
    uint32_t ch_num;
    std::atomic<rb_channel *> ptr_rb_ch{nullptr};
};

rb_manager g_rb_manager;

// Also handles a half-built array: it was zeroed by calloc, free accepts null, and a non-zero
// data_size marks a channel whose mutex was initialised.
void free_channels(rb_channel *chs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        free(chs[i].p_buf_data);
        free(chs[i].p_rb_index);
        if (chs[i].data_size != 0) {
            pthread_mutex_destroy(&chs[i].mutex);
        }
    }
    free(chs);
}

// Null when there is no ring or ch is out of range. The result is not pinned, so callers must keep
// Rbuffer_destroy away while they use it.
rb_channel *channel(int ch) {
    rb_channel *chs = g_rb_manager.ptr_rb_ch.load(std::memory_order_acquire);
    if (chs == nullptr || ch < 0 || (uint32_t)ch >= g_rb_manager.ch_num) {
        return nullptr;
    }
    return &chs[ch];
}

// Puts the reader in front of a record. data_end equal to data_start means not read yet, which
// makes adjust_locked deliver this slot and not the one after it.
void place(rb_read_pos *pos, const rb_channel *c, int32_t slot) {
    const rb_index &s = c->p_rb_index[slot];
    pos->read_index = slot;
    pos->last_index = slot;
    pos->data_start = s.data_start;
    pos->data_end = s.data_start;
    pos->data_circle = s.data_circle;
    pos->index_circle = s.index_circle;
    pos->index_num = c->index_num;
    pos->p_index = c->p_rb_index;
    pos->p_data = c->p_buf_data;
}

// Body of Adjust_get_frame_pos, under the channel lock.
int adjust_locked(int ch, int reader_kind, int max_lag, rb_read_pos *pos, rb_channel *c) {
    const int32_t L = c->index_valid_end;
    if (L < 0) {
        return 0;
    }
    const rb_index &E = c->p_rb_index[L];
    // The newest record was already read. A position just placed on the newest slot does not
    // match, because its data_end is still the record's start.
    if (E.data_circle == pos->data_circle && E.data_end == pos->data_end) {
        return 0;
    }
    const int32_t size = (int32_t)c->data_size;
    const int32_t count = (int32_t)c->index_num;
    // Laps are subtracted as unsigned and then read as signed, so the difference stays right when
    // a counter wraps.
    const int32_t dI = (int32_t)(E.index_circle - pos->index_circle);
    const int32_t dD = (int32_t)(E.data_circle - pos->data_circle);
    // Bytes left before the writer comes round to the reader's position. With size 2097152, one
    // lap between them, the writer at 500000 and the reader at 1400000, room is 900000.
    const int32_t room = size - (size * dD + (int32_t)E.data_end - (int32_t)pos->data_end);
    // Records between the last one read and the newest. With 85 slots, one lap between them, L = 3
    // and last_index = 80, behind is 85 + 3 - 80 = 8 and 77 slots are free.
    const int32_t behind = count * dI + L - pos->last_index;
    const int32_t free_slots = count - behind;

    // The reader has been overrun or soon may be: more than a lap behind, or with less than the
    // reserved bytes or slots ahead of the writer.
    if (dD > 1 || dI > 1 || room < (int32_t)c->reader_room || free_slots < (int32_t)c->frame_safe_num) {
        LOGD("ch[%d]frame_circle[%d] data_circle[%d] diff_data[%d] diff_frame[%d]\r\n", ch, dI, dD, room,
             free_slots);
        // Starts frame_safe_num slots past the newest, because the slots between are the next to
        // be overwritten, and runs from old to new. With L = 80 and 85 slots it starts at 92 % 85
        // = 7.
        int32_t t = (L + (int32_t)c->frame_safe_num) % count;
        LOGD("t_index(%d) frame_safe_num(%d) index_vail_end(%d/%d)  data_circle_no(%d/%d) index_circle_no(%d/%d) \n",
             t, (int)c->frame_safe_num, L, pos->last_index, (int)E.data_circle, (int)pos->data_circle,
             (int)E.index_circle, (int)pos->index_circle);
        bool found = false;
        for (int32_t dcnt = 1; dcnt <= count; ++dcnt, t = (t + 1) % count) {
            const rb_index &S = c->p_rb_index[t];
            int32_t k = (int32_t)(E.data_circle - S.data_circle);
            int32_t s_room = size - (size * k + (int32_t)E.data_end - (int32_t)S.data_start);
            // Room is measured from the record's start, since none of it has been read. Slots not
            // yet written have type 0 and fail the type test.
            if (k <= 1 && s_room >= (int32_t)c->reader_room && S.frame_type == 1) {
                place(pos, c, t);
                LOGD("GetFrame ch[%d] ch_type [%d] : Data covering, again Adjust dcnt:%d\n", ch, reader_kind, dcnt);
                found = true;
                break;
            }
            if (t == L) {
                break;
            }
        }
        if (!found) {
            LOGD("search safe i frame err \n");
            // The position is left unchanged, so the next call searches again.
            return 0;
        }
    } else if (max_lag != 0 && behind > max_lag) {
        LOGD("ch[%d] diff_frame %d\n", ch, behind);
        // More than max_lag records behind, though not near being overrun. The reader skips to the
        // first I-frame after its last record, as the frames that follow can be decoded from
        // there.
        int32_t t = (pos->last_index + 1) % count;
        bool found = false;
        for (int32_t dcnt = 1; dcnt <= count; ++dcnt, t = (t + 1) % count) {
            if (c->p_rb_index[t].frame_type == 1) {
                place(pos, c, t);
                LOGD("GetFrame ch[%d] ch_type [%d] :Read Too slow, forward Adjust dcnt:%d\n", ch, reader_kind, dcnt);
                found = true;
                break;
            }
            if (t == L) {
                break;
            }
        }
        if (!found) {
            LOGD("##dd---\r\n");
            return 0;
        }
    }

    // Steps on only when the current record was delivered. A stored record is at least 32 bytes
    // long, so equal ends mark a position set by place or cleared to zero.
    if (pos->data_end != pos->data_start) {
        pos->read_index = (pos->read_index + 1) % count;
    }
    const rb_index &cur = c->p_rb_index[pos->read_index];
    pos->last_index = pos->read_index;
    pos->p_index = &c->p_rb_index[pos->read_index];
    pos->data_start = cur.data_start;
    pos->data_end = cur.data_end;
    pos->data_circle = cur.data_circle;
    pos->index_circle = cur.index_circle;
    pos->index_num = c->index_num;
    pos->p_data = c->p_buf_data;
    // Includes the 32-byte header, so even an empty payload gives a result above 0.
    return (int)(cur.data_end - cur.data_start);
}

}  // namespace

int Rbuffer_init(const rb_config *config) {
    LOGI("RingBufferLib Version: v%d.%d.%d\n", 0, 0, 1);
    LOGI("Build date and time: %s, %s\n", __DATE__, __TIME__);
    // An existing ring is refused, not replaced, because readers may hold pointers into it.
    if (config == nullptr || g_rb_manager.ptr_rb_ch.load() != nullptr) {
        return -1;
    }
    if (config->ch_num != 1) {
        LOGE(" Total ch num %d err\n", (int)config->ch_num);
        return -1;
    }
    LOGD("total ch num = %d\n", (int)config->ch_num);
    rb_channel *chs = static_cast<rb_channel *>(calloc(config->ch_num, sizeof(rb_channel)));
    if (chs == nullptr) {
        LOGE("g_rb_manager.ptr_rb_ch malloc err!\n");
        return -1;
    }
    for (uint32_t i = 0; i < config->ch_num; ++i) {
        rb_channel &c = chs[i];
        const rb_channel_config &cc = config->ch[i];
        LOGD(">init ch_no = %d<\n", (int)i);
        c.data_size = cc.stream_space <= 0 ? 2097152u : (uint32_t)cc.stream_space;
        c.index_num = cc.index_num <= 0 ? 85u : (uint32_t)cc.index_num;
        // Limits up to 20480 count as unset and get the default. The cap below then applies to
        // either: 819200 with a data area of 500000 becomes 500000.
        c.max_frame_size = cc.max_frame_size <= 20480 ? 819200u : (uint32_t)cc.max_frame_size;
        if (c.max_frame_size > c.data_size) {
            // A frame record must fit the data area, or the reader room could never be kept.
            c.max_frame_size = c.data_size;
        }
        c.index_valid_end = -1;
        c.frame_safe_num = RB_FRAME_SAFE_NUM;
        c.reader_room = c.max_frame_size;
        pthread_mutex_init(&c.mutex, nullptr);
        c.p_buf_data = static_cast<uint8_t *>(malloc(c.data_size));
        if (c.p_buf_data == nullptr) {
            LOGE("p_buf_data malloc err!\n");
            free_channels(chs, config->ch_num);
            return -1;
        }
        LOGD("ch [%d] data_space addr [0x%p]\n", (int)i, (void *)c.p_buf_data);
        LOGD("ch [%d] stream space [%d] index num [%d]  max frame size [%d]\n", (int)i, (int)c.data_size,
             (int)c.index_num, (int)c.max_frame_size);
        c.p_rb_index = static_cast<rb_index *>(calloc(c.index_num, sizeof(rb_index)));
        if (c.p_rb_index == nullptr) {
            LOGE("p_rb_index malloc err!\n");
            free_channels(chs, config->ch_num);
            return -1;
        }
    }
    g_rb_manager.ch_num = config->ch_num;
    // Published last with release order, so a thread that loads the pointer with acquire sees the
    // channels fully set up.
    g_rb_manager.ptr_rb_ch.store(chs, std::memory_order_release);
    return 0;
}

int Rbuffer_destroy() {
    // The pointer is taken out before the memory is freed, so later lookups find no ring and a
    // second call frees nothing.
    rb_channel *chs = g_rb_manager.ptr_rb_ch.exchange(nullptr);
    if (chs != nullptr) {
        free_channels(chs, g_rb_manager.ch_num);
    }
    LOGD("---------->stream destroy ok<------------\n");
    return 0;
}

bool Rbuffer_isReady() { return g_rb_manager.ptr_rb_ch.load(std::memory_order_acquire) != nullptr; }

int Rbuffer_sendFrameToBuff(const rb_frame *frame) {
    if (frame == nullptr) {
        return -1;
    }
    rb_channel *c = channel((int)frame->channel);
    if (c == nullptr) {
        LOGI("Rbuffer_sendFrameToBuff NOT CONNECT \n");
        return -1;
    }
    pthread_mutex_lock(&c->mutex);
    // Summed in 64 bits, so a frame_len near the 32-bit limit cannot wrap and pass the check.
    const uint64_t need = (uint64_t)frame->head.frame_len + RB_HEAD_SIZE;
    // A record must stay below the limit, header included: with 819200 the largest payload is
    // 819167 bytes.
    if (need >= c->max_frame_size) {
        LOGD("ch %d video frame len%d exceed (ringbuffer MAX frame size %d) and discard it\n", (int)frame->channel,
             (int)need, (int)c->max_frame_size);
        pthread_mutex_unlock(&c->mutex);
        return -1;
    }
    // A record is kept in one piece, so one that does not fit at the end starts a new lap at 0 and
    // the tail stays unused. At offset 2000000 of 2097152, 97152 bytes are left and a need of
    // 100032 wraps.
    if (need > c->data_size - c->data_offset) {
        c->data_circle += 1;
        c->data_offset = 0;
    }
    const uint32_t start = c->data_offset;
    c->data_offset += (uint32_t)need;
    memcpy(c->p_buf_data + start, &frame->head, RB_HEAD_SIZE);
    if (frame->head.frame_len > 0) {
        memcpy(c->p_buf_data + start + RB_HEAD_SIZE, frame->data, frame->head.frame_len);
    }
    const int32_t slot = c->index_next;
    rb_index &s = c->p_rb_index[slot];
    s.frame_type = frame->head.frame_type;
    s.sec = frame->head.sec;
    s.usec = frame->head.usec;
    s.frame_no = frame->head.frame_no;
    s.data_start = start;
    s.data_end = start + (uint32_t)need;
    s.data_circle = c->data_circle;
    s.index_circle = c->index_circle;
    c->index_valid_end = slot;
    // The lap goes up only after the last slot was stamped with the old one, so the slots of one
    // pass share a number.
    if ((uint32_t)(slot + 1) >= c->index_num) {
        c->index_next = 0;
        c->index_circle += 1;
    } else {
        c->index_next = slot + 1;
    }
    pthread_mutex_unlock(&c->mutex);
    return 0;
}

int Rbuffer_getLatestPos(int ch, int reader_kind, rb_read_pos *pos) {
    (void)reader_kind;
    rb_channel *c = channel(ch);
    if (c == nullptr || pos == nullptr) {
        return -1;
    }
    pthread_mutex_lock(&c->mutex);
    // In an empty ring this is slot 0, still all zero; the first record then goes there and is the
    // first one delivered.
    const int32_t L = c->index_valid_end < 0 ? 0 : c->index_valid_end;
    place(pos, c, L);
    LOGD("data start %d index start %d data_circle %d index circle %d index_valid_end%d \n", (int)pos->data_start,
         L, (int)pos->data_circle, (int)pos->index_circle, c->index_valid_end);
    pthread_mutex_unlock(&c->mutex);
    return 0;
}

// Returns 0 alike for a missing ring, no new record, or no I-frame to move to; the caller simply
// asks again.
int Adjust_get_frame_pos(int ch, int reader_kind, int max_lag, rb_read_pos *pos) {
    rb_channel *c = channel(ch);
    if (c == nullptr || pos == nullptr) {
        return 0;
    }
    // The lock only covers the index bookkeeping; the record bytes are read in place afterwards, kept safe by
    // the reader room and the safe-slot margin.
    pthread_mutex_lock(&c->mutex);
    int size = adjust_locked(ch, reader_kind, max_lag, pos, c);
    pthread_mutex_unlock(&c->mutex);
    return size;
}
