/*
 * The host's text unit: the readers of whole numbers and values every front end calls, quoting and
 * display of bytes, and case folding. Built natively and for Windows from this source, so that the
 * two builds read every word alike.
 */
#include "numbers.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using hosttext::Read;

/* The forms a word can take and the converters' quirks each reader must not inherit: a sign where
 * none is read, blanks strtod would skip, trailing bytes, digits past 64 bits. */
TEST(Numbers, WholeNumbersAreDigitsInTheirRange)
{
    struct Row {
        int line;
        std::string word;
        long long low, high;
        Read read;
        long long value;
    };
    const Row rows[] = {
        { __LINE__, "0", 0, 10, Read::ok, 0 },
        { __LINE__, "10", 0, 10, Read::ok, 10 },
        { __LINE__, "007", 0, 10, Read::ok, 7 },
        { __LINE__, "-3", -5, 5, Read::ok, -3 },
        { __LINE__, "-0", 0, 5, Read::ok, 0 },
        { __LINE__, "11", 0, 10, Read::out_of_range, 0 },
        { __LINE__, "-1", 0, 10, Read::out_of_range, 0 },
        { __LINE__, "-9223372036854775808", INT64_MIN, INT64_MAX, Read::ok, INT64_MIN },
        { __LINE__, "9223372036854775807", INT64_MIN, INT64_MAX, Read::ok, INT64_MAX },
        { __LINE__, "9223372036854775808", INT64_MIN, INT64_MAX, Read::out_of_range, 0 },
        { __LINE__, "-9223372036854775809", INT64_MIN, INT64_MAX, Read::out_of_range, 0 },
        { __LINE__, "99999999999999999999999999", 0, INT64_MAX, Read::out_of_range, 0 },
        { __LINE__, std::string(5000, '9'), 0, 100, Read::out_of_range, 0 },
        { __LINE__, "", 0, 10, Read::not_number, 0 },
        { __LINE__, "-", -10, 10, Read::not_number, 0 },
        { __LINE__, "+3", 0, 10, Read::not_number, 0 },
        { __LINE__, " 3", 0, 10, Read::not_number, 0 },
        { __LINE__, "3 ", 0, 10, Read::not_number, 0 },
        { __LINE__, "3x", 0, 10, Read::not_number, 0 },
        { __LINE__, std::string("3\0", 2), 0, 10, Read::not_number, 0 },
        { __LINE__, "3.0", 0, 10, Read::not_number, 0 },
        { __LINE__, "1e2", 0, 1000, Read::not_number, 0 },
        { __LINE__, "0x10", 0, 100, Read::not_number, 0 },
        { __LINE__, "--3", -10, 10, Read::not_number, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.word.substr(0, 40));
        long long out = -12345;
        EXPECT_EQ(hosttext::read_whole(row.word, row.low, row.high, out), row.read);
        EXPECT_EQ(out, row.read == Read::ok ? row.value : -12345) << "written only when read";
    }
}

TEST(Numbers, UnsignedNumbersAreDecimalOrHex)
{
    struct Row {
        int line;
        std::string word;
        uint64_t high;
        Read read;
        uint64_t value;
    };
    const Row rows[] = {
        { __LINE__, "4294967295", UINT32_MAX, Read::ok, 4294967295u },
        { __LINE__, "0xFFFFFFFF", UINT32_MAX, Read::ok, 0xFFFFFFFFu },
        { __LINE__, "0X1a", UINT32_MAX, Read::ok, 26 },
        { __LINE__, "4294967296", UINT32_MAX, Read::out_of_range, 0 },
        { __LINE__, "0x100000000", UINT32_MAX, Read::out_of_range, 0 },
        { __LINE__, "0x" + std::string(17, '0') + "1", UINT64_MAX, Read::not_number, 0 },
        { __LINE__, "18446744073709551615", UINT64_MAX, Read::ok, UINT64_MAX },
        { __LINE__, "18446744073709551616", UINT64_MAX, Read::out_of_range, 0 },
        { __LINE__, "0x", UINT32_MAX, Read::not_number, 0 },
        { __LINE__, "0xG", UINT32_MAX, Read::not_number, 0 },
        { __LINE__, "-1", UINT32_MAX, Read::not_number, 0 },
        { __LINE__, "12ab", UINT32_MAX, Read::not_number, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.word);
        uint64_t out = 12345;
        EXPECT_EQ(hosttext::read_unsigned(row.word, row.high, out), row.read);
        EXPECT_EQ(out, row.read == Read::ok ? row.value : 12345);
    }
}

/* Values as strtod reads them, the whole word; a range refuses nan and the infinities, and a
 * value below it is refused however it is written (1e-3 as 0.0001). */
TEST(Numbers, ValuesAreTheWholeWordInTheirRange)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        int line;
        std::string word;
        double low, high; /* nan: no range */
        Read read;
        double value;
    };
    const Row rows[] = {
        { __LINE__, "45.7", none, none, Read::ok, 45.7 },
        { __LINE__, "-2", none, none, Read::ok, -2 },
        { __LINE__, "+2", none, none, Read::ok, 2 },
        { __LINE__, "1e3", none, none, Read::ok, 1000 },
        { __LINE__, ".5", none, none, Read::ok, 0.5 },
        { __LINE__, "-inf", none, none, Read::ok, -INFINITY },
        { __LINE__, "Infinity", none, none, Read::ok, INFINITY },
        { __LINE__, "0x10", none, none, Read::ok, 16 },
        { __LINE__, "0x1p3", none, none, Read::ok, 8 },
        { __LINE__, "1E2", none, none, Read::ok, 100 },
        { __LINE__, "1e", none, none, Read::not_number, 0 },
        { __LINE__, "0x", none, none, Read::not_number, 0 },
        { __LINE__, "1e-400", none, none, Read::ok, 0 },
        { __LINE__, "1e400", none, none, Read::too_large, 0 },
        { __LINE__, "-1e400", none, none, Read::too_large, 0 },
        { __LINE__, "", none, none, Read::not_number, 0 },
        { __LINE__, " 5", none, none, Read::not_number, 0 },
        { __LINE__, "\t5", none, none, Read::not_number, 0 },
        { __LINE__, "5 ", none, none, Read::not_number, 0 },
        { __LINE__, "5,0", none, none, Read::not_number, 0 },
        { __LINE__, std::string("5\0", 2), none, none, Read::not_number, 0 },
        { __LINE__, "4O", none, none, Read::not_number, 0 },
        { __LINE__, "ninety", none, none, Read::not_number, 0 },
        { __LINE__, "2", 0.01, 16, Read::ok, 2 },
        { __LINE__, "16", 0.01, 16, Read::ok, 16 },
        { __LINE__, "0.01", 0.01, 16, Read::ok, 0.01 },
        { __LINE__, "1e-3", 0.01, 16, Read::out_of_range, 0 },
        { __LINE__, "0.0001", 0.01, 16, Read::out_of_range, 0 },
        { __LINE__, "16.000001", 0.01, 16, Read::out_of_range, 0 },
        { __LINE__, "1e999", 0.01, 16, Read::out_of_range, 0 },
        { __LINE__, "nan", 0.01, 16, Read::out_of_range, 0 },
        { __LINE__, "inf", 1, 1000, Read::out_of_range, 0 },
        { __LINE__, "-inf", -1e9, 1e9, Read::out_of_range, 0 },
        { __LINE__, "2x", 0.01, 16, Read::not_number, 0 },
        { __LINE__, "0." + std::string(400, '0') + "2", 0, 1, Read::ok, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.word.substr(0, 40));
        double out = 12345;
        const Read read = std::isnan(row.low) ? hosttext::read_value(row.word, out)
                                              : hosttext::read_value(row.word, row.low, row.high, out);
        EXPECT_EQ(read, row.read);
        EXPECT_EQ(out, row.read == Read::ok ? row.value : 12345);
    }
    double out = 0;
    ASSERT_EQ(hosttext::read_value("nan", out), Read::ok);
    EXPECT_TRUE(std::isnan(out));
    ASSERT_EQ(hosttext::read_value("-NaN", out), Read::ok);
    EXPECT_TRUE(std::isnan(out));
}

TEST(Numbers, RangesAreSaidAsMessagesSayThem)
{
    EXPECT_EQ(hosttext::range_text(1LL, 8LL), "1 to 8");
    EXPECT_EQ(hosttext::range_text(-16384LL, 16384LL), "-16384 to 16384");
    EXPECT_EQ(hosttext::range_text(0.01, 16.0), "0.01 to 16");
    EXPECT_EQ(hosttext::range_text(1.0, 1000.0), "1 to 1000");
}

/* Every byte value through each display form: what is escaped, what is kept, and the form the
 * scenario language reads back. */
TEST(Text, QuotingAndDisplayEscapeWhatATerminalMustNotGet)
{
    struct Row {
        int line;
        std::string bytes;
        std::string quoted, name, utf8;
    };
    const Row rows[] = {
        { __LINE__, "plain", "\"plain\"", "plain", "plain" },
        { __LINE__, "", "\"\"", "", "" },
        { __LINE__, "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c", "a\"b\\c" },
        { __LINE__, std::string("\0\x1B[2J\x7F", 6), "\"\\x00\\x1B[2J\\x7F\"", "\\x00\\x1B[2J\\x7F",
          "\\x00\\x1B[2J\\x7F" },
        { __LINE__, "\t\n\r", "\"\\x09\\x0A\\x0D\"", "\\x09\\x0A\\x0D", "\\x09\\x0A\\x0D" },
        /* é, €, 𝄞 are well-formed UTF-8, shown as they are. */
        { __LINE__, "\xC3\xA9", "\"\\xC3\\xA9\"", "\\xC3\\xA9", "\xC3\xA9" },
        { __LINE__, "\xE2\x82\xAC!", "\"\\xE2\\x82\\xAC!\"", "\\xE2\\x82\\xAC!", "\xE2\x82\xAC!" },
        { __LINE__, "\xF0\x9D\x84\x9E", "\"\\xF0\\x9D\\x84\\x9E\"", "\\xF0\\x9D\\x84\\x9E",
          "\xF0\x9D\x84\x9E" },
        /* Bytes that are not UTF-8 (a lone continuation byte, a cut sequence, an overlong form, a
         * surrogate, past U+10FFFF, Windows-1252 text as an older panel file holds it) are shown as
         * the Windows-1252 characters they are: 0x80 is the euro sign, 0xE9 é. */
        { __LINE__, "\x80z", "\"\\x80z\"", "\\x80z", "\xE2\x82\xACz" },
        { __LINE__, "\xE2\x82", "\"\\xE2\\x82\"", "\\xE2\\x82", "\xC3\xA2\xE2\x80\x9A" },
        { __LINE__, "\xC0\xAF", "\"\\xC0\\xAF\"", "\\xC0\\xAF", "\xC3\x80\xC2\xAF" },
        { __LINE__, "\xED\xA0\x80", "\"\\xED\\xA0\\x80\"", "\\xED\\xA0\\x80",
          "\xC3\xAD\xC2\xA0\xE2\x82\xAC" },
        /* 0x90 is one of the five bytes the code page leaves undefined: a C1 control, escaped. */
        { __LINE__, "\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\"", "\\xF4\\x90\\x80\\x80",
          "\xC3\xB4\\x90\xE2\x82\xAC\xE2\x82\xAC" },
        { __LINE__, "Caf\xE9", "\"Caf\\xE9\"", "Caf\\xE9", "Caf\xC3\xA9" },
        /* A terminal's control sequence introducer, written in UTF-8 or as the code page's byte. */
        { __LINE__, "\xC2\x9B[31m", "\"\\xC2\\x9B[31m\"", "\\xC2\\x9B[31m", "\\xC2\\x9B[31m" },
        { __LINE__, "\x9B\x81", "\"\\x9B\\x81\"", "\\x9B\\x81", "\xE2\x80\xBA\\x81" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line));
        EXPECT_EQ(hosttext::quote(row.bytes), row.quoted);
        EXPECT_EQ(hosttext::quote_cut(row.bytes), row.quoted);
        EXPECT_EQ(hosttext::shown_name(row.bytes), row.name);
        EXPECT_EQ(hosttext::shown_utf8(row.bytes), row.utf8);
    }
}

TEST(Text, LongTextsAreCutAtOneLengthWithTheirSize)
{
    const std::string fits(hosttext::max_shown, 'a');
    EXPECT_EQ(hosttext::quote_cut(fits), "\"" + fits + "\"");
    EXPECT_EQ(hosttext::quote_cut(fits + "b"),
              "\"" + fits + "\"... (" + std::to_string(fits.size() + 1) + " bytes)");
    /* The cut counts bytes before escaping: a control byte past the cut is never shown. */
    const std::string escaped(hosttext::max_shown, '\x01');
    const std::string cut = hosttext::quote_cut(escaped + "\x1B");
    EXPECT_EQ(cut.find("\\x1B"), std::string::npos);
    EXPECT_NE(cut.find("... (65 bytes)"), std::string::npos);
}

TEST(Text, CaseFoldingIsAsciiAlone)
{
    EXPECT_EQ(hosttext::lower("Window00 GAUGE07.Gau"), "window00 gauge07.gau");
    /* Bytes from 0x80 are not letters to fold: a UTF-8 or Windows-1252 name keeps them. */
    EXPECT_EQ(hosttext::lower("\xC3\x89T\xC9"), "\xC3\x89t\xC9");
    EXPECT_EQ(hosttext::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(hosttext::lower("@[`{"), "@[`{");
}

} // namespace
