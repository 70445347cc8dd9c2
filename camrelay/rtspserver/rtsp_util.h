// Socket and thread helpers of the RTSP server.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

int set_resource_limit(int *limit);
int set_block_mode(int sd, int blocking);
int create_and_bind(uint16_t port);
int epoll_add_event(int sd, uint32_t events);
int epoll_mod_event(int sd, uint32_t events);
int init_thread_attr(pthread_attr_t *attr, size_t stack_size);
// printf onto the end of out (capacity cap, *used bytes so far); what does not fit is cut, never overrun.
void appendf(char *out, size_t cap, size_t *used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
