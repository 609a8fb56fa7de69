// Text forms of numbers, dates and escapes, checked as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/cell_text.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx::detail {
namespace {

// Values are rounded to 15 significant digits, which hides binary noise: 0.1 + 0.2 is stored as
// 0.30000000000000004 and shows as 0.3. Whole numbers are rounded too and then filled with zeros,
// so 123456789012345678 ends in 346000. Very large and very small values switch to an exponent,
// and negative zero loses its sign.
TEST(FormatNumber, WholeNumbersAsDigitsFractionsAsShortestDecimal) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {12, "12"},
        {1e2, "100"},
        {-7.25, "-7.25"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000"},
        {123456789012345678.0, "123456789012346000"},
        {1e20, "100000000000000000000"},
        {1e21, "1E+21"},
        {-2.5e100, "-2.5E+100"},
        {1e-9, "0.000000001"},
        {1.5e-10, "1.5E-10"},
        {5e-324, "5E-324"},
        {4503599627370497.5, "4503599627370500"},
    };
    for (const auto& c : cases) {
        // The old content shows that the function replaces the string rather than appending to it.
        std::string out = "stale";
        format_number(c.v, out);
        EXPECT_EQ(out, c.text) << c.v;
    }
}

// The table marks where the rule differs from common library parsers: std::from_chars refuses the
// leading plus and the blanks accepted here, while it and strtod accept "inf" and "nan", which are
// refused here. A number too large for a double, such as 1e999, is refused and not turned into
// infinity.
TEST(ParseNumber, AcceptsCellNumbersOnly) {
    const struct {
        const char* in;
        bool ok;
        double v;
    } cases[] = {
        {"1E+2", true, 100}, {"+5", true, 5},    {" 3 ", true, 3},  {"-0.5", true, -0.5},
        {".5", true, 0.5},   {"inf", false, 0},  {"nan", false, 0}, {"1e999", false, 0},
        {"abc", false, 0},   {"", false, 0},     {"-", false, 0},   {"1,5", false, 0},
        {"12abc", false, 0}, {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(parse_number(c.in, v), c.ok) << c.in;
        // The value is compared only on success; what v holds after a refusal is left open.
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.in;
        }
    }
}

// The letter m is ambiguous: beside hours or seconds it means minutes, otherwise months, and
// "m/d/yy h:mm" has both. Letters in quotes, after a backslash or an underscore, or in a colour
// name such as [Red] are not tokens. Hours or minutes in brackets, as in [h], make it an elapsed
// time.
TEST(NumberFormats, DateAndTimeTokensOutsideLiterals) {
    const struct {
        const char* code;
        DateKind kind;
    } cases[] = {
        {"yyyy-mm-dd", DateKind::date},
        {"d-mmm-yy", DateKind::date},
        {"mmm", DateKind::date},
        {R"(yyyy"年"m"月"d"日")", DateKind::date},
        {"[$-411]ge.m.d", DateKind::date},
        {"[$-F800]dddd, mmmm dd, yyyy", DateKind::date},
        {"hh:mm", DateKind::time},
        {"mm:ss", DateKind::time},
        {"h:mm AM/PM", DateKind::time},
        {R"(h"時"mm"分")", DateKind::time},
        {"m/d/yy h:mm", DateKind::date_time},
        {"yyyy/mm/dd hh:mm:ss;@", DateKind::date_time},
        {"[h]:mm:ss", DateKind::elapsed},
        {"[mm]:ss", DateKind::elapsed},
        {"General", DateKind::none},
        {"0.00", DateKind::none},
        {"0.00E+00", DateKind::none},
        {R"(#,##0 "days")", DateKind::none},
        {R"(0\d)", DateKind::none},
        {"[Red]0.00;[Blue]-0.00", DateKind::none},
        {"0;-0;\"yyyy\"", DateKind::none},
        {"0.0_m", DateKind::none},
        {"@", DateKind::none},
        {"", DateKind::none},
    };
    for (const auto& c : cases) EXPECT_EQ(format_code_kind(c.code), c.kind) << c.code;

    // Built-in formats are known by their id alone, so their kind comes from the number and not
    // from a code string.
    EXPECT_EQ(builtin_format_kind(0), DateKind::none);
    EXPECT_EQ(builtin_format_kind(14), DateKind::date);
    EXPECT_EQ(builtin_format_kind(20), DateKind::time);
    EXPECT_EQ(builtin_format_kind(22), DateKind::date_time);
    EXPECT_EQ(builtin_format_kind(46), DateKind::elapsed);
    EXPECT_EQ(builtin_format_kind(31), DateKind::date);
    EXPECT_EQ(builtin_format_kind(49), DateKind::none);
}

TEST(FormatSerial, SpreadsheetCalendarAndClock) {
    const struct {
        double serial;
        DateKind kind;
        bool date1904;
        const char* text;  // null: not a date
    } cases[] = {
        {1, DateKind::date, false, "1900-01-01"},
        {59, DateKind::date, false, "1900-02-28"},
        {60, DateKind::date, false, "1900-02-29"},
        {61, DateKind::date, false, "1900-03-01"},
        {0, DateKind::date, false, "1900-01-00"},
        {45356, DateKind::date, false, "2024-03-05"},
        {45356.75, DateKind::date, false, "2024-03-05"},
        {45356.5, DateKind::date_time, false, "2024-03-05 12:00:00"},
        {45356.99999999, DateKind::date_time, false, "2024-03-06 00:00:00"},
        {2958465, DateKind::date, false, "9999-12-31"},
        {2958466, DateKind::date, false, nullptr},
        {-1, DateKind::date, false, nullptr},
        {0.5, DateKind::time, false, "12:00:00"},
        {1.75, DateKind::time, false, "18:00:00"},
        {2.5, DateKind::elapsed, false, "60:00:00"},
        {0, DateKind::date, true, "1904-01-01"},
        {43890, DateKind::date, true, "2024-03-01"},
    };
    for (const auto& c : cases) {
        std::string out;
        const bool ok = format_serial(c.serial, c.kind, c.date1904, out);
        EXPECT_EQ(ok, c.text != nullptr) << c.serial;
        if (c.text != nullptr) {
            EXPECT_EQ(out, c.text) << c.serial;
        }
    }
}

// With kind none the result has the parts that the text has, and kind date drops the time.
// Fractions of a second and the Z are cut off without shifting the hour, and a time without
// seconds gets ":00".
TEST(FormatIsoDate, DateCellsOfTypeD) {
    std::string out;
    EXPECT_TRUE(format_iso_date("2024-03-05", DateKind::none, out));
    EXPECT_EQ(out, "2024-03-05");
    EXPECT_TRUE(format_iso_date("2024-03-05T13:45:30.123Z", DateKind::none, out));
    EXPECT_EQ(out, "2024-03-05 13:45:30");
    EXPECT_TRUE(format_iso_date("2024-03-05T13:45:30", DateKind::date, out));
    EXPECT_EQ(out, "2024-03-05");
    EXPECT_TRUE(format_iso_date("13:45", DateKind::none, out));
    EXPECT_EQ(out, "13:45:00");
    EXPECT_FALSE(format_iso_date("2024/03/05", DateKind::none, out));
    EXPECT_FALSE(format_iso_date("", DateKind::none, out));
}

// An escape is _x, exactly four hex digits and an underscore, with a small x. Decoded text is not
// scanned again, so _x005F_ can protect a literal: "_x005F_x0041_" gives "_x0041_" and not "A".
// Two surrogate halves in a row join into one character, and a lone half becomes U+FFFD.
TEST(DecodeXstring, EscapesOfUtf16Units) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"_x0041_", "A"},
        {"_x005F_x0041_", "_x0041_"},
        {"_x005f_", "_"},
        {"a_x0062_c_x0064_", "abcd"},
        {"__x0041_", "_A"},
        {"_xD83D__xDE00_", "😀"},
        {"_xD83D_", "\xEF\xBF\xBD"},
        {"_x41_", "_x41_"},
        {"_X0041_", "_X0041_"},
        {"_x00411_", "_x00411_"},
        {"_x000D__x000A_", "\r\n"},
        {"日本_x8A9E_", "日本語"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        // Decoding works in place, so the literal is first copied into a string that can be
        // changed.
        std::string s = c.in;
        decode_xstring(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(TrimXmlSpace, OnlyTheFourXmlSpaceCharactersAtEitherEnd) {
    // The literals are split before the 7 because a \x escape takes in every hex digit that
    // follows: \x807 would be read as one value too large for a char.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"12", "12"},
        {" 12\n", "12"},
        {"\t 1 2 \r", "1 2"},
        {"\xE3\x80\x80"
         "7\xE3\x80\x80",
         "\xE3\x80\x80"
         "7\xE3\x80\x80"},  // U+3000 stays
        {"\v7\f", "\v7\f"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(trim_xml_space(in), want) << "[" << in << "]";
}

}  // namespace
}  // namespace rz::xlsx::detail
