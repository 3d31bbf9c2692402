/*
 * The host's one reader of whole numbers and of values, for the command line, the scenario
 * language, panel files, the panel commands and the live server. Each takes a whole word: no
 * blank and nothing after the number; a caller says the range, and the reader says which way a
 * word failed so that the caller words its message.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hosttext {

enum class Read {
    ok,
    not_number,   /* the word is not in the form asked for */
    out_of_range, /* a number, outside the range asked for (nan included) */
    too_large,    /* a value beyond what a double holds */
};

/* A whole number from `low` to `high`: decimal digits, after a minus sign or none. */
Read read_whole(std::string_view word, long long low, long long high, long long& out);

/* The same, for an int. */
Read read_whole(std::string_view word, int low, int high, int& out);

/* A whole number in decimal or 0x hex (the digits after 0x up to 16), from 0 to `high`. */
Read read_unsigned(std::string_view word, uint64_t high, uint64_t& out);

/*
 * A value as C's strtod reads it (decimal, exponent, 0x hex, nan, inf, -inf), the whole word and
 * nothing but it; one beyond a double is too_large.
 */
Read read_value(std::string_view word, double& out);

/* A value from `low` to `high`; nan and the infinities are outside every such range. */
Read read_value(std::string_view word, double low, double high, double& out);

/* "1 to 8", "0.01 to 16": a range as a message says it. */
std::string range_text(long long low, long long high);
std::string range_text(double low, double high);

} // namespace hosttext
