/*
 * The scenario lexer: a line into its words, a text's escapes resolved.
 */
#include "scenario_lexer.h"
#include "text.h"

namespace gaugehost {

namespace {

// Cuts a scenario line into tokens in one pass from left to right. tokenize skips blanks, stops at
// a `#` outside quotes, and hands a word that opens with a double quote to quoted_text, which
// moves the same index on past the closing quote. A text that cannot be read ends the pass with a
// reason in `error`; tokens found before it stay in the vector.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool blank(char c)
{
    // `\r` counts as blank, so a line ending in CR LF leaves no stray byte on its last word.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

/* A text from just past its opening quote; `i` ends past its closing quote. */
bool quoted_text(const std::string& line, size_t& i, std::string& text, std::string& error)
{
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i++];
        if (c == '"')
            return true;
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash that ends the line escapes nothing, so the text is reported as not closed.
        if (i >= n)
            break;
        const char escaped = line[i++];
        if (escaped == '"' || escaped == '\\') {
            text += escaped;
        } else if (escaped == 'x' && i + 1 < n && hex_digit(line[i]) >= 0 && hex_digit(line[i + 1]) >= 0) {
            // Both digits were checked above, so no -1 gets in here: `\x41` gives 4 * 16 + 1 = 65,
            // an `A`.
            text += char(hex_digit(line[i]) * 16 + hex_digit(line[i + 1]));
            i += 2;
        } else if (escaped == 'x') {
            error = "\\x in a text takes two hex digits (\\x00 to \\xFF)";
            return false;
        } else {
            /* A control byte after the backslash is shown as the escape that would write it. */
            error = "unknown escape \"\\" + hosttext::shown_name(std::string(1, escaped)) +
                    "\" in a text (\\\" \\\\ \\xHH are known)";
            return false;
        }
    }
    error = "a text in double quotes is not closed";
    return false;
}

} // namespace

bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error)
{
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            if (!quoted_text(line, i, token.text, error))
                return false;
            // Without this check `"a"b` would pass as two tokens.
            if (i < n && !blank(line[i]) && line[i] != '#') {
                error = "no blank after the closing double quote";
                return false;
            }
        } else {
            // A quote inside a bare word is an ordinary character, while `#` ends the word: `ab#c`
            // gives `ab`.
            while (i < n && !blank(line[i]) && line[i] != '#')
                token.text += line[i++];
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

bool is_variable_number(const std::string& text)
{
    // Only the first character decides, so `12ab` counts as a number and `-1` as a name.
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

} // namespace gaugehost
