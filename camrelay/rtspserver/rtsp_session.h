// RTSP sessions: one per accepted connection, with its receive buffer, request state, RTP transport and one
// send queue through which everything sent to the client passes.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "rtsp_types.h"

void init_rtsp_sess_list();
void deinit_rtsp_sess_list();
int create_rtsp_session(int sd);
// Whether a connection from the address (network order; 0 for none) may become one more session.
bool rtsp_session_allowed(in_addr_t peer);
// Also a delay-task function: 10000 while a request is in hand, 0 when destroyed, -1 when not listed.
int destroy_rtsp_sess(void *sess);
void destroy_rtsp_sess_contain_sd(int sd);
bool find_sess_by_id(uint64_t sess_id);
bool sess_in_list(const rtsp_sess *sess);

send_buf *create_send_buf(uint32_t type, uint32_t size);
void destroy_send_buf(send_buf *buf);
void add_send_buf(rtsp_sess *sess, send_buf *buf);
// Takes the head buffer off the queue (null when empty); the caller destroys it.
send_buf *pop_send_buf(rtsp_sess *sess);
// The queue holds what the session may hold (rtsp_limits): nothing more is fetched or answered for it.
bool send_queue_full(const rtsp_sess *sess);
int consume_send_buf(rtsp_sess *sess, uint32_t mask);
int check_send_queue();

// Reads what the connection holds; 0, or -1 when the session was destroyed.
int receive_msg_from_client(rtsp_sess *sess);
// The request task for what the buffer holds, unless one is due already.
void schedule_request_task(rtsp_sess *sess);
// Delay task of every session: ends it when a limit of rtsp_limits is passed.
int watch_rtsp_sess(void *sess);
// Checks the first request line: 0 accepted, 1 not complete yet, -1 refused.
int parse_firstUrl(rtsp_sess *sess);
// Length of the complete request at the head of the receive buffer, 0 when it is not complete yet.
int next_request_len(rtsp_sess *sess);
void drop_recv_bytes(rtsp_sess *sess, uint32_t count);
// Drops what precedes the next request: client interleaved data, line ends between requests, and the rest
// of a request that did not fit the buffer.
void tidy_recv_buf(rtsp_sess *sess);

void run_rtsp_state_machine(rtsp_sess *sess);
int produce_rtsp_resp(rtsp_sess *sess);
