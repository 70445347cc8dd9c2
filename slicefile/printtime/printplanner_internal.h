/* The planner's inner steps, for the library's own tests. */
#ifndef KLDLP_PRINTTIME_PRINTPLANNER_INTERNAL_H
#define KLDLP_PRINTTIME_PRINTPLANNER_INTERNAL_H

#include "printtime/printplanner.h"
#include "printtime/stepper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The machine parameters of the estimate in progress on this thread (one record per thread, as
 * axis_param_box). */
extern KLDLP_THREAD_LOCAL param_need param_need_box;

#define PLANNER_TIME_ERROR UINT64_MAX

void build_layer_plan(const print_file_tag *tag, uint32_t layer, layer_plan *plan);
/* ms, or PLANNER_TIME_ERROR when the move model refuses a move. */
uint64_t estimate_layer_time(const layer_plan *plan);
uint64_t estimate_layers_time(const print_file_tag *tag, uint32_t first_layer);
int layer_plan_equal(const layer_plan *a, const layer_plan *b);

#ifdef __cplusplus
}
#endif

#endif /* KLDLP_PRINTTIME_PRINTPLANNER_INTERNAL_H */
