/*
 * Keeps tasks in a list where each delay counts from the task before it, so passing time is
 * charged at the head and the head is the next one due. Creating, resetting and running tasks
 * share that list, the time it was last brought up to date and the running-task marks in
 * g_srv_mgr. The list must be initialised before any task is created. A loop asks get_next_delay
 * how long to wait, then run_delay_task runs at most one task.
 */
#include "rtsp_task.h"

#include <stdlib.h>
#include <sys/time.h>

#include "uvs_log.h"

namespace {

uint64_t time_of_day_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

rtsp_clock_fn g_clock = time_of_day_us;
uint64_t g_time_base;

delay_task *as_task(rtsp_list *node) { return reinterpret_cast<delay_task *>(node); }

bool task_listed(const delay_task *task) {
    for (rtsp_list *n = g_srv_mgr.task_list.next; n != &g_srv_mgr.task_list; n = n->next) {
        if (as_task(n) == task) {
            return true;
        }
    }
    return false;
}

// Charges the time since g_time_base to the list from the head. With delays 100, 50, 200 and 120
// elapsed they become 0, 30, 200; tasks behind the first one still waiting need no change.
void update_delay_tasks() {
    const uint64_t now = g_clock();
    int64_t step = (int64_t)(now - g_time_base);
    if (step < 0 || step > 2147483646) {
        step = 0;  // a clock step backwards delays the tasks instead of running them early
    }
    int32_t left = (int32_t)step;
    for (rtsp_list *n = g_srv_mgr.task_list.next; n != &g_srv_mgr.task_list && left > 0; n = n->next) {
        delay_task *t = as_task(n);
        if (t->delay <= left) {
            left -= t->delay;
            t->delay = 0;
        } else {
            t->delay -= left;
            break;
        }
    }
    g_time_base = now;
}

// Brings the list up to date first, so the new delay counts from now. Adding 300 to delays 100,
// 400 gives 100, 200, 200, due at 100, 300 and 500. The strict comparison puts a task behind
// others due at the same moment.
void insert_delay_task(delay_task *task) {
    update_delay_tasks();
    rtsp_list *n = g_srv_mgr.task_list.next;
    for (; n != &g_srv_mgr.task_list; n = n->next) {
        delay_task *t = as_task(n);
        if (task->delay < t->delay) {
            t->delay -= task->delay;
            break;
        }
        task->delay -= t->delay;
    }
    list_insert_before(n, &task->link);
}

void remove_delay_task(delay_task *task) {
    rtsp_list *next = task->link.next;
    // The follower takes over the removed delay, or everything behind would run early.
    if (next != &g_srv_mgr.task_list) {
        as_task(next)->delay += task->delay;
    }
    list_del(&task->link);
}

}  // namespace

void rtsp_task_set_clock(rtsp_clock_fn clock) { g_clock = clock ? clock : time_of_day_us; }

uint64_t rtsp_now_us() { return g_clock(); }

void init_delay_task_list() {
    list_init(&g_srv_mgr.task_list);
    g_srv_mgr.running_task = nullptr;
    g_time_base = g_clock();
}

void deinit_delay_task_list() {}

void free_all_delay_tasks() {
    while (!list_empty(&g_srv_mgr.task_list)) {
        delay_task *t = as_task(g_srv_mgr.task_list.next);
        list_del(&t->link);
        free(t);
    }
}

delay_task *create_delay_task(delay_task_fn fn, void *arg, int32_t delay) {
    if (fn == nullptr || arg == nullptr) {
        LOGD("NULL POINT\n");
        return nullptr;
    }
    delay_task *task = static_cast<delay_task *>(calloc(1, sizeof(delay_task)));
    if (task == nullptr) {
        LOGD("Allocate memory for struct delay_task failed!\n");
        return nullptr;
    }
    task->fn = fn;
    task->arg = arg;
    task->delay = delay < 0 ? 0 : delay;
    insert_delay_task(task);
    return task;
}

void destroy_delay_task(delay_task *task) {
    if (task == nullptr) {
        return;
    }
    // Looks the pointer up by address before reading through it, so a task that is no longer
    // listed is only logged.
    if (!task_listed(task)) {
        LOGW("##===not find:%p\r\n", (void *)task);
        return;
    }
    remove_delay_task(task);
    if (task == g_srv_mgr.running_task) {
        g_srv_mgr.running_task_gone = 1;
    }
    free(task);
}

void destroy_sess_delay_tasks(void *sess) {
    rtsp_list *n = g_srv_mgr.task_list.next;
    while (n != &g_srv_mgr.task_list) {
        // The successor is read first because destroying the task frees its links.
        rtsp_list *next = n->next;
        if (as_task(n)->arg == sess) {
            destroy_delay_task(as_task(n));
        }
        n = next;
    }
}

void reset_delay_task(delay_task *task, int32_t delay) {
    if (task == nullptr || !task_listed(task)) {
        return;
    }
    remove_delay_task(task);
    task->delay = delay < 0 ? 0 : delay;
    insert_delay_task(task);
}

int32_t get_next_delay() {
    if (list_empty(&g_srv_mgr.task_list)) {
        return -1;
    }
    update_delay_tasks();
    return as_task(g_srv_mgr.task_list.next)->delay;
}

void run_delay_task() {
    if (list_empty(&g_srv_mgr.task_list)) {
        return;
    }
    delay_task *task = as_task(g_srv_mgr.task_list.next);
    if (task->delay != 0) {
        update_delay_tasks();
    }
    if (task->delay != 0) {
        return;
    }
    // The task stays listed while its function runs, so the function may destroy it, alone or with
    // its session. The flag reports that afterwards, when the pointer can no longer be read.
    g_srv_mgr.running_task = task;
    g_srv_mgr.running_task_gone = 0;
    int next = task->fn(task->arg);
    g_srv_mgr.running_task = nullptr;
    if (g_srv_mgr.running_task_gone) {
        return;  // the task went with its session
    }
    if (next < 0) {
        destroy_delay_task(task);
    } else {
        reset_delay_task(task, next);
    }
}
