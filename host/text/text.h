/*
 * Texts as the host shows them: quoted in messages, cut when long, file names with their control
 * bytes escaped, and ASCII case folding. Plain functions of their arguments, safe from any thread;
 * every byte of any input has a defined result.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hosttext {

/* A text as gaugehost writes it: in double quotes, with \" \\ and \xHH escapes. */
std::string quote(std::string_view text);

/* The longest part of a text a message shows; a line of megabytes is not echoed whole. */
constexpr size_t max_shown = 64;

/*
 * A piece of input in a message: quoted, and when it is longer than max_shown, its first
 * max_shown bytes quoted, then "... (N bytes)" with its whole length.
 */
std::string quote_cut(std::string_view text);

/*
 * A file name as a message starts with it ("FILE:LINE: ..."): as it is, so that editors still jump
 * to the line, but for control bytes and bytes from 0x7F, which are shown \xHH and never sent.
 */
std::string shown_name(std::string_view name);

/*
 * Bytes shown as a person reads them, in UTF-8: well-formed UTF-8 as it is, any other byte as the
 * character it is in the Western ANSI code page (Windows-1252, which older panel files and the
 * gauges' texts are written in). Only control characters are escaped, as \xHH of their bytes: the
 * C0 bytes, 0x7F, and the C1 controls, whether a byte of the code page or written in UTF-8.
 */
std::string shown_utf8(std::string_view text);

/* The character a byte is in Windows-1252; the five bytes it leaves undefined stand for themselves. */
char32_t windows_1252(unsigned char byte);

/*
 * The length of the well-formed UTF-8 sequence at `at` (no overlong forms, surrogates or values
 * past U+10FFFF), or 0 when the byte there does not start one or `at` is past the end.
 */
size_t utf8_length(std::string_view text, size_t at);

/* ASCII letters folded to lower case; every other byte as it is. */
std::string lower(std::string_view text);

} // namespace hosttext
