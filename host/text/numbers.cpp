/*
 * The readers of numbers. Digits are read here, and a value past the limit is marked, not wrapped,
 * so that no length of word overflows;
 * strtod converts values once the word is known to hold nothing else, from a copy that ends in a
 * NUL, since a view need not.
 */
#include "numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hosttext {

namespace {

int digit_value(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Digits alone, at least one; `over` when their value passes `limit`, however many there are. */
bool digits(std::string_view word, bool hex, uint64_t limit, uint64_t& out, bool& over)
{
    if (word.empty())
        return false;
    const uint64_t base = hex ? 16 : 10;
    uint64_t value = 0;
    over = false;
    for (char c : word) {
        const int digit = digit_value(c, hex);
        if (digit < 0)
            return false;
        if (value > (limit - uint64_t(digit)) / base)
            over = true;
        else
            value = value * base + uint64_t(digit);
    }
    out = value;
    return true;
}

} // namespace

Read read_whole(std::string_view word, long long low, long long high, long long& out)
{
    const bool negative = !word.empty() && word[0] == '-';
    constexpr uint64_t most = uint64_t(INT64_MAX) + 1;
    uint64_t magnitude = 0;
    bool over = false;
    if (!digits(negative ? word.substr(1) : word, false, most, magnitude, over))
        return Read::not_number;
    if (over || (!negative && magnitude == most))
        return Read::out_of_range;
    const long long value = !negative           ? (long long)magnitude
                            : magnitude == most ? INT64_MIN
                                                : -(long long)magnitude;
    if (value < low || value > high)
        return Read::out_of_range;
    out = value;
    return Read::ok;
}

Read read_whole(std::string_view word, int low, int high, int& out)
{
    long long value = 0;
    const Read read = read_whole(word, (long long)low, (long long)high, value);
    if (read == Read::ok)
        out = int(value);
    return read;
}

Read read_unsigned(std::string_view word, uint64_t high, uint64_t& out)
{
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string_view body = hex ? word.substr(2) : word;
    uint64_t value = 0;
    bool over = false;
    if ((hex && body.size() > 16) || !digits(body, hex, UINT64_MAX, value, over))
        return Read::not_number;
    if (over || value > high)
        return Read::out_of_range;
    out = value;
    return Read::ok;
}

Read read_value(std::string_view word, double& out)
{
    /* strtod would skip leading blanks; a word has none. */
    if (word.empty() || word[0] == ' ' || word[0] == '\t' || word[0] == '\n' || word[0] == '\r' ||
        word[0] == '\f' || word[0] == '\v')
        return Read::not_number;
    const std::string copy(word);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
        return Read::not_number;
    if (errno == ERANGE && std::isinf(value))
        return Read::too_large;
    out = value;
    return Read::ok;
}

Read read_value(std::string_view word, double low, double high, double& out)
{
    double value = 0;
    const Read read = read_value(word, value);
    if (read == Read::not_number)
        return read;
    if (read == Read::too_large || !(value >= low && value <= high))
        return Read::out_of_range;
    out = value;
    return Read::ok;
}

std::string range_text(long long low, long long high)
{
    return std::to_string(low) + " to " + std::to_string(high);
}

std::string range_text(double low, double high)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g to %g", low, high);
    return text;
}

} // namespace hosttext
