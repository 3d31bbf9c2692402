/*
 * The words of a scenario line: tokens (blank-separated words and double-quoted texts, `#` ending
 * the line). The numbers and values a word stands for are read by the host's number reader
 * (numbers.h), which takes a whole word and nothing else.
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

/* A word that starts as a number does, and so names a variable by its number, not its name. */
bool is_variable_number(const std::string& text);

} // namespace gaugehost
