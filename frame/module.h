/*
 * The module frame every gauge module is built with: its two exported records, the entry point,
 * the module routines, the gauge header and the seven gauge routines. A module supplies its gauge
 * name, its element list and the install and kill steps of its own.
 */
#pragma once

#include "panel_abi.h"

#include <cmath>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

extern "C" {

/*
 * The module's own values, defined once per module. The gauge's name is defined as GAUGE_NAME,
 * which the module's add_gauge_module call gives its sources, so the build and the file agree.
 */
extern const char gauge_name[];
extern ELEMENT_HEADER* gauge_elements[];

/* Steps of the module's own after element_list_install and before element_list_kill. */
void gauge_install_steps(void);
void gauge_kill_steps(void);

extern GAUGEHDR gauge_header;
extern MODULE_IMPORT ImportTable;
extern MODULE_LINKAGE Linkage;

/* Read at every call: the host may fill ImportTable after the module has been loaded. */
inline const PANEL_SERVICES* module_services(void)
{
    return ImportTable.panels.services;
}

} /* extern "C" */

/*
 * The low 32 bits of a double truncated toward zero. NaN, infinities and magnitudes of 2^63 or more
 * give 0, which is what the x86 conversion leaves in its low word; on x86-64 that conversion is the
 * whole helper, so the defined result costs nothing on the throttle's path.
 */
inline uint32_t gauge_truncate(double value)
{
#if defined(__x86_64__) || defined(_M_X64)
    return static_cast<uint32_t>(_mm_cvttsd_si64(_mm_set_sd(value)));
#else
    if (!(std::fabs(value) < 9223372036854775808.0))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
#endif
}
