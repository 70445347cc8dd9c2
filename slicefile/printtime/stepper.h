/* Move-time model of the build-plate stepper: a short list of moves is planned as trapezoid speed profiles in
 * motor steps and each planned move is timed by simulating the motor's step generator (50 MHz timer, rate
 * raised in fixed periods). Plain C interface; the constants live in axis_param_box, of which every thread
 * has its own, so estimates on different threads never see each other's constants. */
#ifndef KLDLP_PRINTTIME_STEPPER_H
#define KLDLP_PRINTTIME_STEPPER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct axis_param {
    double step_length; /* mm per motor step */
    float accel_rate;   /* steps/s^2 */
    float start_rate;   /* steps/s */
    float rate_step;    /* steps/s gained per acceleration period */
    float start_speed;  /* mm/s */
    float accel;        /* mm/s^2 */
    double period;      /* s */
} axis_param;

/* One record per thread: axis_param_default_setting and the estimates after it on the same thread share
 * it; other threads estimating at the same time have their own. */
#ifndef KLDLP_THREAD_LOCAL
#ifdef __cplusplus
#define KLDLP_THREAD_LOCAL thread_local
#else
#define KLDLP_THREAD_LOCAL _Thread_local
#endif
#endif
extern KLDLP_THREAD_LOCAL axis_param axis_param_box;

/* One move: a distance (negative downwards) and its speed. */
typedef struct axis_move {
    float distance; /* mm */
    float speed;    /* mm/s */
} axis_move;

/* One move as planned: rates in steps/s. */
typedef struct axis_block {
    int32_t direction;
    float steps;
    float entry_rate;
    float nominal_rate;
    float exit_rate;
} axis_block;

#define AXIS_MAX_MOVES 16u
/* Result of the two estimates when they refuse their input (see axis_estimate_time). */
#define AXIS_TIME_ERROR UINT64_MAX

void axis_param_default_setting(float start_speed);

/* 0 when axis_param_box allows timing: the start rate must lie above one rate step, else the step table
 * would overrun (and a start rate of 0 never ends). -1 with an "error:" line otherwise. */
int axis_param_check(void);

/* Plans count moves into blocks (at least count entries): a forward and a reverse pass over the list with
 * every rate a whole multiple of rate_step. Returns count, or -1 (with an "error:" line) for more than
 * AXIS_MAX_MOVES moves, a speed that is not above 0 or beyond the step table, or a distance of more steps than
 * 32 bits hold. */
int axis_plan_blocks(const axis_move *moves, unsigned count, axis_block *blocks);

/* Milliseconds for the moves: 3 + the time of every planned block. AXIS_TIME_ERROR when axis_plan_blocks
 * or axis_param_check refuses. */
uint64_t axis_estimate_time(const axis_move *moves, unsigned count);

/* Milliseconds for one planned move (rates in steps/s). AXIS_TIME_ERROR when axis_param_check refuses or a
 * rate lies past the step table. */
uint64_t stepper_estimate_time(uint32_t entry_rate, uint32_t nominal_rate, uint32_t exit_rate, uint32_t steps);

#ifdef __cplusplus
}
#endif

#endif /* KLDLP_PRINTTIME_STEPPER_H */
