/*
 * velmora.hdgro: the aircraft heading, rounded half up to whole degrees.
 */
#include "readout.h"

extern "C" {

const char gauge_name[] = GAUGE_NAME;

static MODULE_VAR heading_var = { .token = VAR_HEADING, .value = 0.0 };

double GAUGE_CALL heading_string_callback(double value)
{
    (void)value;
    if (readout_refresh_due(readout_tick())) {
        module_services()->lookup_var(&heading_var);
        readout_format(readout_wrap(gauge_truncate(heading_var.value + 0.5)));
    }
    return readout_result();
}

} /* extern "C" */
