/*
 * The words of a scenario line: tokens (blank-separated words and double-quoted texts, `#` ending
 * the line) and the numbers and values a word may stand for. Each reader of a word says exactly
 * which forms it takes, so that a form C's converters would also take (a sign, a base prefix,
 * trailing junk) is refused rather than read as something else.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

struct Token {
    std::string text; /* a text's escapes already resolved */
    bool quoted = false;
};

/* Splits a line into tokens; false with the reason for a text that cannot be read. */
bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error);

/* A whole number from `low` to `high`, decimal with an optional minus sign. */
bool parse_whole(const std::string& text, long long low, long long high, long long& out);

/* A variable number: decimal or 0x hex, fitting 32 bits. */
bool parse_token(const std::string& text, uint32_t& out);

/* A value as C's strtod reads it, the whole word; false with the reason, an overflow included. */
bool parse_value(const std::string& text, double& out, std::string& why);

/* A word that starts as a number does, and so names a variable by its number, not its name. */
bool is_variable_number(const std::string& text);

} // namespace gaugehost
