/*
 * velmora.vor1ro (gauge "velmora.vor1obsro"): the course selected on VOR 1, truncated to whole
 * degrees: any fraction is dropped, where the heading read-out rounds.
 */
#include "readout.h"

extern "C" {

const char gauge_name[] = GAUGE_NAME;

static MODULE_VAR course_var = { .token = VAR_VOR1_COURSE, .value = 0.0 };

double GAUGE_CALL course_string_callback(double value)
{
    (void)value;
    if (readout_refresh_due(readout_tick())) {
        module_services()->lookup_var(&course_var);
        readout_format(readout_wrap(gauge_truncate(course_var.value)));
    }
    return readout_result();
}

} /* extern "C" */
