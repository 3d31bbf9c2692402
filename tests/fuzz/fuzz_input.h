/*
 * Decoding a fuzz input: bytes, little-endian integers and host values. Every input is a valid
 * one: a read past the end gives zeros, so the fuzzer never wastes an input on a format error.
 *
 * A host value is one selector byte and its operand:
 *   selector % 4 == 0  raw 64-bit pattern (8 bytes): any double, NaN payloads and denormals included
 *   selector % 4 == 1  special_values[byte]: the edges of every rule the gauges apply
 *   selector % 4 == 2  int16 plus byte / 256: ordinary angles and clock readings with a fraction
 *   selector % 4 == 3  int32: whole numbers across the 32-bit range
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzz {

inline constexpr double special_values[] = {
    0.0,
    -0.0,
    0.49,
    0.5,
    -0.5,
    0.7,
    -0.7,
    0.99,
    1.0,
    -1.0,
    1.5,
    -1.5,
    2.0,
    7.0,
    9.0,
    /* angles: rounding, truncation, the wrap at 360 and 720, four digits after one wrap */
    44.9,
    89.5,
    99.5,
    180.0,
    270.0,
    359.0,
    359.49,
    359.5,
    359.6,
    359.9,
    359.99,
    360.0,
    360.5,
    360.6,
    361.0,
    719.0,
    719.5,
    720.0,
    720.5,
    721.0,
    999.0,
    999.5,
    1000.0,
    1080.0,
    1359.0,
    1359.5,
    1360.0,
    1360.5,
    -30.5,
    -359.0,
    -359.9,
    -360.0,
    -360.5,
    -361.0,
    -720.0,
    -1000.0,
    /* clock: hours, minutes and seconds at their edges, a day */
    22.5,
    23.0,
    23.999,
    24.0,
    59.0,
    59.99,
    60.0,
    3600.0,
    86399.0,
    86400.0,
    1193046.0,
    /* ticks: the 32-bit wrap and the 2^63 edge of the conversion */
    4294967286.0,
    4294967293.0,
    4294967294.0,
    4294967295.0,
    4294967295.5,
    4294967296.0,
    4294967297.0,
    8589934592.0,
    2147483647.0,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    -4294967296.0,
    9223372036854774784.0,
    9223372036854775808.0,
    -9223372036854775808.0,
    -9223372036854777856.0,
    18446744073709551616.0,
    1e300,
    -1e300,
    /* the limits of double */
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::epsilon(),
    1.0 - std::numeric_limits<double>::epsilon() / 2,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::signaling_NaN(),
};
inline constexpr size_t special_value_count = sizeof special_values / sizeof special_values[0];

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    uint64_t bytes(unsigned count)
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i)
            value |= uint64_t(byte()) << (8 * i);
        return value;
    }

    uint16_t u16() { return uint16_t(bytes(2)); }
    uint32_t u32() { return uint32_t(bytes(4)); }
    int8_t i8() { return static_cast<int8_t>(byte()); }
    int16_t i16() { return static_cast<int16_t>(u16()); }

    double value()
    {
        switch (byte() % 4) {
        case 0: {
            uint64_t bits = bytes(8);
            double out;
            std::memcpy(&out, &bits, sizeof out);
            return out;
        }
        case 1: return special_values[byte() % special_value_count];
        case 2: {
            double whole = i16();
            return whole + byte() / 256.0;
        }
        default: return static_cast<int32_t>(u32());
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace fuzz
