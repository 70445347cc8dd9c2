// Delayed tasks of the RTSP server: a delta list in due order; a task returns the microseconds to its next
// run, or a negative value to be dropped.
#pragma once

#include <stdint.h>

#include "rtsp_types.h"

void init_delay_task_list();
void deinit_delay_task_list();
delay_task *create_delay_task(delay_task_fn fn, void *arg, int32_t delay);
void destroy_delay_task(delay_task *task);
void destroy_sess_delay_tasks(void *sess);
void reset_delay_task(delay_task *task, int32_t delay);
int32_t get_next_delay();
void run_delay_task();
// Frees every task left (after the server thread has ended).
void free_all_delay_tasks();

// Clock of the scheduler in microseconds (time of day unless a test sets another).
typedef uint64_t (*rtsp_clock_fn)();
void rtsp_task_set_clock(rtsp_clock_fn clock);
uint64_t rtsp_now_us();
