/*
 * Quoting, display and case folding. Every escape is \xHH in upper-case hex, the form the scenario
 * language reads back.
 */
#include "text.h"

namespace hosttext {

namespace {

const char hex_digits[] = "0123456789ABCDEF";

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
    if (text.size() <= max_shown)
        return quote(text);
    return quote(text.substr(0, max_shown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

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
        const unsigned low = first == 0xE0 ? 0xA0 : 0x80, high = first == 0xED ? 0x9F : 0xBF;
        return continued(at + 1, low, high) && continued(at + 2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        const unsigned low = first == 0xF0 ? 0x90 : 0x80, high = first == 0xF4 ? 0x8F : 0xBF;
        return continued(at + 1, low, high) && continued(at + 2) && continued(at + 3) ? 4 : 0;
    }
    return 0;
}

std::string shown_utf8(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = utf8_length(text, i);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            escape(out, byte);
            i += 1;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace hosttext
