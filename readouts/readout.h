/*
 * The read-out frame shared by the three three-digit read-outs: the black face, its string element,
 * the refresh throttle, the wrap rule and the three-digit format. A read-out adds its callback and
 * the step from its host value to a whole number.
 */
#pragma once

#include "../frame/module.h"

/*
 * The frame's records and state belong to the module. Declared hidden in the native build, the
 * callbacks reach them PC-relative instead of through an address loaded first, which keeps the held
 * call at the throttle's own instructions. The Windows build needs nothing of the kind.
 */
#if defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif
extern "C" {

extern STATIC_IMAGE_ELEMENT readout_face_element;
extern STRING_ELEMENT readout_string_element;
extern uint32_t readout_next_tick;

/* The read-out's own callback; each read-out module is built with its name. */
double GAUGE_CALL READOUT_STRING_CALLBACK(double value);

void readout_format(uint32_t number);

} /* extern "C" */
#if defined(__ELF__)
#pragma GCC visibility pop
#endif

/* The host keeps the element's third source variable, the tick counter, current for the callback. */
inline uint32_t readout_tick(void)
{
    return gauge_truncate(readout_string_element.source_var[2].value);
}

/*
 * Due when the tick has reached the stored one, or has fallen back below the hold window of nine
 * ticks under it; the new due tick is stored before any host value is looked up. Both tests are
 * unsigned, so a tick that wraps past 2^32 refreshes until the stored tick is 9 or more again.
 */
inline bool readout_refresh_due(uint32_t tick)
{
    uint32_t next = readout_next_tick;
    if (tick >= next || tick < next - 9u) {
        readout_next_tick = tick + 2u;
        return true;
    }
    return false;
}

/* 361 to 720 come back as 1 to 360; 360 stays, so north shows "360". Compared unsigned. */
inline uint32_t readout_wrap(uint32_t number)
{
    return number > 360u ? number - 360u : number;
}

/* What every read-out callback returns: the due tick, on every path. */
inline double readout_result(void)
{
    return static_cast<double>(readout_next_tick);
}
