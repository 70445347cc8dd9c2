// RTSP methods: the request task, the method handlers, the session description and the status table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rtsp_types.h"

// Delay-task function for the requests a session has received; always -1 (runs once).
int handle_rtsp_req(void *sess);
int init_method_handler(rtsp_sess *sess, const char *text, size_t len);
void free_method_handler(rtsp_sess *sess);

void handle_method_options(rtsp_sess *sess);
void handle_method_describe(rtsp_sess *sess);
void handle_method_setup(rtsp_sess *sess);
void handle_method_play(rtsp_sess *sess);
void handle_method_pause(rtsp_sess *sess);
void handle_method_teardown(rtsp_sess *sess);

// Builds the SDP text of the stream; the status an error answer should carry, or 0.
int make_sdp_info(rtsp_sess *sess);
const char *get_rtsp_reason(int status);
int base64_encode_buf(char *dst, int dst_size, const uint8_t *src, int src_len);
