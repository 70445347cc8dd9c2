// RTSP feed and service switch: frames published by the capture side are split into H.264 NAL units and
// appended to the frame ring buffer while the camera switch ("CameraState=ON" in /etc/PLAINCODE) is on; the
// switch thread sets up and tears down the ring buffer and the RTSP server as the switch changes.
#pragma once

#include <stdint.h>

#include <atomic>

#include "rtspserver/rtspLib.h"

#define RTSP_PARAM_SET_MAX 256
#define RTSP_DEFAULT_PORT 554

extern std::atomic<uint8_t> g_rtspStarted;
extern rtspsrv_config m_rtspsrv_config;

// Called for every frame that has just been published; the frame is split before the call returns.
void rtsp_feed_frame(const uint8_t *frame, uint32_t len);
void rtsp_writer_buff_process(const uint8_t *frame, uint32_t len);
int rtsp_GetStream_CallBack(int reader_idx, int first, stream_frame *frame);
int rtspsrv_init();
enum camera_switch { SWITCH_OFF, SWITCH_ON, SWITCH_UNKNOWN };
// SWITCH_ON when /etc/PLAINCODE has the line "CameraState=ON" in its first 1024 bytes; SWITCH_OFF without it
// or without the file; SWITCH_UNKNOWN (logged) when the file is there but cannot be read.
camera_switch camera_switch_read();
// Copies of the cached SPS and PPS (without start code); lengths 0 while none is known.
void rtsp_get_param_sets(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len);

// The switch thread's body; runs until rtsp_service_stop.
void *rtsp_service_process(void *arg);

struct rtsp_service_options {
    uint32_t port;       // RTSP port, 554 by default
    uint32_t period_ms;  // how often the switch is read, 2000 by default
    uint32_t settle_ms;  // from server start to the first accepted frame, 500 by default
};
void rtsp_service_set_options(const rtsp_service_options *options);
// Starts the switch thread; 0 or -1.
int rtsp_service_start();
// Ends the switch thread and tears down a running service (the program itself never needs it).
void rtsp_service_stop();
// How many times the switch thread has read the switch since the process began (tests wait on it).
uint32_t rtsp_service_switch_reads();
// Clears the parameter-set cache, the SPS-seen flag and the reader positions (a fresh process).
void rtsp_feed_reset();
