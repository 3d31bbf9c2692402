/*
 * Quoting, display and case folding. Every escape is \xHH in upper-case hex, the form the scenario
 * language reads back.
 */
#include "text.h"

namespace hosttext {

namespace {

// Turns raw bytes into printable text, in two ways. The ASCII forms escape each byte outside 0x20
// to 0x7E; the UTF-8 form keeps well-formed sequences and reads a stray byte as Windows-1252, so
// it escapes only control characters. Each walks its input once and builds a new string, with the
// escapes going through one helper.
const char hex_digits[] = "0123456789ABCDEF";

// The byte is unsigned so that the shift gives an index from 0 to 15; a negative char would index
// before the table.
void escape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

} // namespace

std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            escape(out, byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string quote_cut(std::string_view text)
{
    // The cut is made on the raw bytes, before quoting, so it cannot split an escape; the quoted
    // part may therefore be longer than max_shown.
    if (text.size() <= max_shown)
        return quote(text);
    return quote(text.substr(0, max_shown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A backslash passes unchanged, so unlike quote's result this one cannot be read back without
// ambiguity.
std::string shown_name(std::string_view name)
{
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            escape(out, byte);
        else
            out += c;
    }
    return out;
}

size_t utf8_length(std::string_view text, size_t at)
{
    if (at >= text.size())
        return 0;
    // Past the end this gives 0, which is no continuation byte, so a sequence cut short by the end
    // counts as malformed.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned first = byte(at);
    const auto continued = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF)
        return continued(at + 1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        // The narrowed second byte refuses overlong forms after E0 and the surrogates (U+D800 to
        // U+DFFF) after ED.
        const unsigned low = first == 0xE0 ? 0xA0 : 0x80, high = first == 0xED ? 0x9F : 0xBF;
        return continued(at + 1, low, high) && continued(at + 2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        // Likewise F0 refuses overlong forms, and F4 stops at U+10FFFF.
        const unsigned low = first == 0xF0 ? 0x90 : 0x80, high = first == 0xF4 ? 0x8F : 0xBF;
        return continued(at + 1, low, high) && continued(at + 2) && continued(at + 3) ? 4 : 0;
    }
    return 0;
}

char32_t windows_1252(unsigned char byte)
{
    // The five bytes without a character (81, 8D, 8F, 90, 9D) map to themselves, which shown_utf8
    // then escapes as controls.
    static constexpr char16_t high[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

std::string shown_utf8(std::string_view text)
{
    const auto control = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = utf8_length(text, i);
        /* U+0080 to U+009F are the two bytes C2 80 to C2 9F. */
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length > 1 && !c1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (c1) {
            escape(out, byte);
            escape(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
            continue;
        }
        // ASCII and malformed bytes arrive here, one at a time: a lone 0x80 becomes U+20AC and
        // goes out as E2 82 AC.
        const char32_t c = windows_1252(byte);
        if (control(c))
            escape(out, byte);
        else if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out.append({ char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)) });
        else
            out.append({ char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)) });
        i += 1;
    }
    return out;
}

// Folds A to Z only, whatever the locale, so the bytes of UTF-8 sequences stay intact.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace hosttext
