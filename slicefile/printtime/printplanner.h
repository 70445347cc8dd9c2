/* Print-time planner: every layer is a drop move and a lift move of the build plate (up to two stages each),
 * the exposure, a light-off pause and three rests; the moves are timed by the stepper model (stepper.h).
 * Distances in mm, speeds in mm/s, times in ms. Plain C interface over flat records; the machine parameters
 * of an estimate live in a block of which every thread has its own (as the stepper's constants), so estimates
 * on different threads run at the same time without meeting. Diagnostics go to standard output. */
#ifndef KLDLP_PRINTTIME_PRINTPLANNER_H
#define KLDLP_PRINTTIME_PRINTPLANNER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct param_need {
    float z_offset;
    float max_position;
    float max_speed;
    float bottom_exposure; /* s */
    float motion_speed;
    float light_off; /* s; ms after app_print_set_args */
    float lift_distance;
    float bottom_layers;
    float normal_exposure; /* s */
    float base_zone_height;
    float base_zone_speed;
    float base_zone_light_off; /* s; ms after app_print_set_args */
    uint8_t base_zone_mode;    /* 1 or 2: base zone on */
} param_need;

typedef struct executive_args {
    float lift_total;
    float lift_distance2;
    float drop_distance2;
    float lift_speed1;
    float lift_speed2;
    float drop_speed1;
    float drop_speed2;
    float exposure_time;
    float exposure_pwm;
    float light_off_time;
    float rest_time_after_drop;
    float rest_time_after_lift;
    float rest_time_before_lift;
    float reserved[3];
} executive_args;

typedef struct print_file_tag {
    uint32_t reserved0[2];
    float layer_height;
    uint32_t layer_count;
    uint32_t reserved1[8];
    uint32_t bottom_layer_count;
    uint16_t transition_layer_count; /* layers stepping from the bottom exposure to the normal one */
    uint16_t aux_layer_count;
    uint32_t tag_flags; /* bit 0: no exposure transition */
    uint32_t reserved2[4];
    executive_args bottom_args;
    executive_args normal_args;
    uint32_t reserved3[16];
} print_file_tag;

typedef struct layer_plan {
    float lift_position1;
    float lift_position2;
    float drop_position1;
    float drop_position2;
    float lift_distance1;
    float lift_distance2;
    float drop_distance1;
    float drop_distance2;
    float lift_speed1;
    float lift_speed2;
    float drop_speed1;
    float drop_speed2;
    float exposure_pwm;
    float exposure_time;
    float light_off_time;
    float rest_time_before_lift;
    float rest_time_after_lift;
    float rest_time_after_drop;
} layer_plan;

/* Whole seconds for layers layers under the six machine parameters p: bottom exposure (s), motion speed
 * (mm/s), light-off (s), lift distance (mm), bottom layers, normal exposure (s). -1 when the motion speed is
 * too low for the move model (not above 0.5 mm/s) or the estimate cannot be formed. */
int calPrintTime(const float *p, unsigned layers);

void machine_param_default_setting(const float *p);
/* Zero-filled record; null when memory is exhausted. The caller frees it with free(). */
print_file_tag *print_file_init(void);
/* Sets one parameter by index; 0 accepted, -1 refused. Indices 31 to 35 change this thread's block. */
int printer_set_args(print_file_tag *tag, int index, double value);
/* Fills the record from a parameter block (and rewrites five fields of this thread's block). */
void app_print_set_args(print_file_tag *tag, param_need *pn);
/* The argument set that applies to a layer; -1 for a null record or a layer past the end. */
int print_file_read_executive_args(print_file_tag *tag, uint32_t layer, executive_args *out);
void utils_second2time(uint64_t seconds, uint32_t *hours, uint32_t *minutes, uint32_t *secs);

#ifdef __cplusplus
}
#endif

#endif /* KLDLP_PRINTTIME_PRINTPLANNER_H */
