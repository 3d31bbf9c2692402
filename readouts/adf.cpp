/*
 * velmora.adfro: the bearing to the ADF station, heading plus needle, or "---" while the receiver
 * has no signal. The needle and heading are looked up only when there is a signal, and the last
 * bearing with a signal is kept across refreshes without one.
 */
#include "readout.h"
#include "../frame/win32.h"

extern "C" {

const char gauge_name[] = GAUGE_NAME;

static MODULE_VAR adf_signal_var = { .token = VAR_ADF_SIGNAL };
static MODULE_VAR adf_needle_var = { .token = VAR_ADF_NEEDLE };
static MODULE_VAR adf_heading_var = { .token = VAR_HEADING };

static uint32_t adf_heading = 0;
static uint32_t adf_bearing = 0;

double GAUGE_CALL adf_string_callback(double value)
{
    (void)value;
    if (!readout_refresh_due(readout_tick()))
        return readout_result();

    module_services()->lookup_var(&adf_signal_var);
    /* Written so that NaN, which compares false, counts as no signal. */
    if (!(adf_signal_var.value > 0.0)) {
        wsprintfA(readout_string_element.string, "---");
        return readout_result();
    }
    module_services()->lookup_var(&adf_needle_var);
    module_services()->lookup_var(&adf_heading_var);

    adf_heading = readout_wrap(gauge_truncate(adf_heading_var.value + 0.5));
    /* The correction comes after truncation: a needle between -1 and 0 truncates to 0 and stays. */
    uint32_t adf_needle = gauge_truncate(adf_needle_var.value);
    if (static_cast<int32_t>(adf_needle) < 0)
        adf_needle += 360u;
    adf_bearing = readout_wrap(adf_needle + adf_heading);
    readout_format(adf_bearing);
    return readout_result();
}

} /* extern "C" */
