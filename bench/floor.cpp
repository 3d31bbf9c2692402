/*
 * The empty callback: the string-callback form with nothing in it but what every read-out returns,
 * a module variable widened to double. Built as a shared object with the modules' flags and called
 * through a pointer as they are, it is the floor that the measured callbacks stand beside.
 */
#include <cstdint>

extern "C" {

uint32_t bench_floor_value = 0; /* hidden, as a module's own state is */

__attribute__((visibility("default"))) double bench_floor_callback(double value)
{
    (void)value;
    return static_cast<double>(bench_floor_value);
}

} /* extern "C" */
