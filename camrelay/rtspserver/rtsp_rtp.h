// RTP transport of a session (UDP pair or interleaved on the RTSP connection), the fetch task that pulls
// frames through the stream callback, and H.264 packetisation (single NAL unit packets and FU-A).
#pragma once

#include <stdint.h>

#include "rtsp_types.h"

#define RTSP_MAX_READERS 32
#define RTP_MAX_PAYLOAD 1424
#define RTP_FU_PIECE 1422
#define RTP_SEND_BUF_SIZE 1440

struct nal_pkt {
    uint8_t hdr[2];  // NAL header byte, or FU indicator and FU header
    const uint8_t *piece;
    uint32_t piece_len;
};

int create_rtp_sess(rtsp_sess *sess);
void destroy_rtp_sess(rtsp_sess *sess);
int prefetch_frm(void *sess);
int produce_rtp_pkt(rtsp_sess *sess, uint8_t *hdr_template, const nal_pkt *pkt);
// Cuts one video frame into RTP packets on track 0 and queues them.
void send_video_frm(rtsp_sess *sess, const stream_frame *frame);
bool check_send_rate();
void add_send_bytes(uint32_t count);
const uint8_t *find_nalu_start(const uint8_t *from, const uint8_t *to);
uint32_t get_nalu_len(const uint8_t *from, const uint8_t *to);
uint64_t random_sess_id();

// Gives the session a reader index: the one it holds, else the first free one from start on.
// -1 when all belong to other live sessions, or its address holds its share (rtsp_limits).
int rtp_take_reader(rtsp_sess *sess, uint32_t start);
// Session holding a reader index, or null.
rtsp_sess *rtp_reader_owner(uint32_t idx);
void rtp_reset_readers();
void rtp_reset_send_rate();
