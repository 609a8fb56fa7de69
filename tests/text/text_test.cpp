/*
 * Checks the text helpers on UTF-8 input: trimming, case and width folding, whole numbers, sheet
 * keys, timestamps and UTF-8 validity. Most tests run a table of inputs and expected results,
 * while white space and validity are compared with ICU as an independent judge. The timestamp
 * tests change the TZ variable of the whole process, call tzset() for it to take effect, and put
 * UTC back at the end, since later tests would otherwise run in the wrong zone.
 */
#include "text/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "windows/wine.h"

namespace rz::text {
namespace {

// The broken sequence E3 80 is the beginning of U+3000, whose full form is E3 80 80. It has to be
// kept, so a blank is recognised from a complete sequence and not from its first bytes.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  abc  ", "abc"},
        {"\t\r\nabc\n", "abc"},
        {"\u3000全角\u3000", "全角"},
        {"\u00A0nbsp\u00A0", "nbsp"},
        {"\u2003em\u2028", "em"},
        {"a b", "a b"},
        {"\u3000 \t", ""},
        {"", ""},
        {"\u200Bzw", "\u200Bzw"},  // zero-width space is not White_Space
        {"\u0085x\u1680\u202F\u205F", "x"},
        {" \xE3\x80", "\xE3\x80"},     // a broken sequence is not blank
        {"!x ", "!x"},                 // one end plain ASCII, the other blank
        {"\x1F~a\x7F", "\x1F~a\x7F"},  // control characters are no white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
        // The view form cuts the same ends out of the input itself.
        const std::string_view in = c.in;
        const std::string_view view = trim_view(in);
        EXPECT_EQ(view, c.out) << c.in;
        // An empty result may point anywhere, so only a non-empty view is held to lie inside the
        // input. A view into a temporary copy would pass the text comparison and fail here.
        EXPECT_TRUE(view.empty() || (view.data() >= in.data() &&
                                     view.data() + view.size() <= in.data() + in.size()));
    }
}

// Runs through all code points, surrogates included, and stops at the first disagreement rather
// than reporting thousands.
TEST(Trim, WhiteSpaceIsUnicodesPropertyForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
            << static_cast<std::uint32_t>(c);
}

TEST(Blank, BlankAndEmpty) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\u3000 \t\r\n"));
    EXPECT_FALSE(is_blank(" x "));
}

// A mapping can change the number of characters: ß becomes SS, and İ becomes i plus a combining
// dot, three bytes from two. The result can't be written over the input in place.
TEST(CaseMapping, UsesFullUnicodeMappings) {
    EXPECT_EQ(to_lower("ABC Ä"), "abc ä");
    EXPECT_EQ(to_lower("ＡＢＣ"), "ａｂｃ");
    EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping, not the simple one
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("ok"), "OK");
}

TEST(Nfkc, FoldsWidthAndCompatibilityForms) {
    EXPECT_EQ(nfkc("ＡＢＣ１２３"), "ABC123");
    EXPECT_EQ(nfkc("ｶﾀｶﾅ"), "カタカナ");
    EXPECT_EQ(nfkc("\u3000"), " ");
    EXPECT_EQ(nfkc("①"), "1");
}

// The sign and leading zeros are taken off the digits, and -0 is not negative, so equal values
// have one form. An underscore needs a digit on both sides. ① is refused although nfkc() turns it
// into 1, so the input must not be normalised that way before parsing.
TEST(WholeNumber, AcceptsTheDocumentedForms) {
    struct Case {
        const char* in;
        bool ok;
        const char* digits;
        bool negative;
    } cases[] = {
        {"12", true, "12", false},
        {"１２", true, "12", false},
        {"+7", true, "7", false},
        {"-007", true, "7", true},
        {"-0", true, "0", false},
        {"1_1", true, "11", false},
        {"1_000_000", true, "1000000", false},
        {"١٢", true, "12", false},  // Arabic-Indic digits read by value
        {"1__1", false, "", false},
        {"_1", false, "", false},
        {"1_", false, "", false},
        {"+_1", false, "", false},
        {"", false, "", false},
        {"+", false, "", false},
        {" 1", false, "", false},
        {"1.0", false, "", false},
        {"A-1", false, "", false},
        {"①", false, "", false},  // a digit-like symbol, not a decimal digit
    };
    for (const auto& c : cases) {
        auto w = parse_whole_number(c.in);
        ASSERT_EQ(w.has_value(), c.ok) << c.in;
        // A refused form has no value to look into; the digits and sign given for it in the table
        // are fillers.
        if (!w) continue;
        EXPECT_EQ(w->digits, c.digits) << c.in;
        EXPECT_EQ(w->negative, c.negative) << c.in;
    }
}

TEST(WholeNumber, OrdersByValueAtAnySize) {
    // Dereferences without a test, so it must be given valid numbers.
    auto n = [](const char* s) { return *parse_whole_number(s); };
    EXPECT_LT(n("2"), n("10"));
    EXPECT_LT(n("-10"), n("-2"));
    EXPECT_LT(n("-1"), n("0"));
    EXPECT_EQ(n("02"), n("+2"));
    // Both are beyond 64 bits, so the order has to come from the digits themselves: without
    // leading zeros, the longer one is the larger.
    EXPECT_LT(n("99999999999999999999999"), n("100000000000000000000000"));
    EXPECT_EQ(parse_int("2147483647"), 2147483647);
    EXPECT_EQ(parse_int("2147483648"), std::nullopt);
    EXPECT_EQ(parse_int("-12"), -12);
    // The magnitude 9223372036854775808 fits with a minus sign and not without, so the range check
    // must take the sign into account.
    EXPECT_EQ(n("-9223372036854775808").to_int64(), std::numeric_limits<long long>::min());
    EXPECT_EQ(n("9223372036854775808").to_int64(), std::nullopt);
}

// Blanks are removed inside the name as well as at its ends, which trim() would not do. A missing
// name gives the empty key.
TEST(SheetKey, IgnoresBlanksAndCase) {
    EXPECT_EQ(sheet_key("回答 シート"), sheet_key("回答シート"));
    EXPECT_EQ(sheet_key("回答\u3000シート"), sheet_key("回答シート"));
    EXPECT_EQ(sheet_key("Sheet1"), "sheet1");
    EXPECT_EQ(sheet_key(" S h\te e t 1 "), "sheet1");
    EXPECT_EQ(sheet_key(std::nullopt), "");
}

TEST(Timestamp, FormatsLocalTimeZeroPadded) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 8;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // Leaves it to mktime to decide whether summer time applies. The time is built and formatted
    // in the same local zone, so the expected text holds in whatever zone the test runs.
    tm.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(timestamp_text(t), "2025-01-31 08:05:09");
    EXPECT_EQ(clock_text(t), "2025/01/31 08:05:09");
}

TEST(Timestamp, TheUtcOffsetAndTheTextReadBackFollowTheLocalZone) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1738310709));
    struct Zone {
        const char* tz;
        int offset;
    } zones[] = {{"UTC", 0}, {"JST-9", 540}, {"EST5", -300}, {"IST-5:30", 330}};
    // TZ counts hours west of UTC, so the signs are reversed: JST-9 lies nine hours east and gives
    // 540. The instant is 08:05:09 UTC. The same text read as local time in JST is 540 * 60 =
    // 32400 seconds earlier.
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        ::setenv("TZ", z.tz, 1);
        ::tzset();
        EXPECT_EQ(utc_offset_minutes(t), z.offset);
        EXPECT_EQ(parse_timestamp_ms(timestamp_text(t)), 1738310709000);
        // 2025-01-31 08:05:09 local time.
        EXPECT_EQ(parse_timestamp_ms(" 2025-01-31 08:05:09\u3000"),
                  (1738310709 - z.offset * 60) * std::int64_t{1000});
        // A leap day is accepted in 2024; the list below refuses the same day in 2025.
        EXPECT_EQ(parse_timestamp_ms("2024-02-29 00:00:00"),
                  (1709164800 - z.offset * 60) * std::int64_t{1000});
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The form with slashes is what clock_text() writes, so that text can't be read back.
    // Full-width digits are refused too, unlike in parse_whole_number().
    for (const char* bad : {"", "2025-1-31 08:05:09", "2025-02-29 00:00:00", "2025-04-31 10:00:00",
                            "2025-13-01 00:00:00", "2025-00-10 00:00:00", "2025-01-31 24:00:00",
                            "2025-01-31 23:60:00", "2025-01-31T08:05:09", "2025/01/31 08:05:09",
                            "２０２５-01-31 08:05:09", "2025-01-31 08:05:09.5", "2025-01-31"})
        EXPECT_EQ(parse_timestamp_ms(bad), std::nullopt) << bad;
}

TEST(Timestamp, SummerTimeTakesTheOffsetOfTheInstantItself) {
    // Wine's C runtime reads no summer time from TZ (Windows' applies the US rules).
    if (rz::testing::under_wine()) GTEST_SKIP() << "Wine applies no summer time from TZ";
    ::setenv("TZ", "PST8PDT", 1);
    ::tzset();
    const auto winter = std::chrono::system_clock::time_point(std::chrono::seconds(1738310709));
    const auto summer = std::chrono::system_clock::time_point(std::chrono::seconds(1751396400));
    EXPECT_EQ(utc_offset_minutes(winter), -480);
    EXPECT_EQ(utc_offset_minutes(summer), -420);  // 2025-07-01 12:00:00 PDT
    // The offset must be that of the date being read, -420. With the winter offset of -480 the
    // result would be 1751400000000, an hour late.
    EXPECT_EQ(parse_timestamp_ms("2025-07-01 12:00:00"), 1751396400000);
    EXPECT_EQ(parse_timestamp_ms(timestamp_text(winter)), 1738310709000);
    EXPECT_EQ(parse_timestamp_ms(timestamp_text(summer)), 1751396400000);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(Utf8, ValidityAndLength) {
    EXPECT_TRUE(is_valid_utf8("日本語 abc"));
    EXPECT_FALSE(is_valid_utf8("\xff\xfe"));
    EXPECT_FALSE(is_valid_utf8("\xe6\x97"));  // truncated sequence
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xf5\x80\x80\x80", "\x80", "a\xe3\x81"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;  // overlong, surrogate, too large, stray
    // The edges of what is allowed: the first two-byte character, the last one before the
    // surrogates, the first four-byte one and U+10FFFF.
    for (const char* good : {"\xc2\x80", "\xed\x9f\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    // Counts code points: the text is nine bytes long.
    EXPECT_EQ(length_u32("日本語"), 3u);
    EXPECT_EQ(to_utf8(to_u32("ａ😀")), "ａ😀");
}

}  // namespace
}  // namespace rz::text

namespace rz::text {
namespace {

// ICU's decoder as the independent reference for the block-wise check.
bool icu_says_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    // The loop has no step of its own because U8_NEXT moves i past what it read. It sets c below
    // zero for an ill-formed sequence.
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Each string is ASCII of random length, whole characters, up to three bytes from the pool, then
// whole characters again. The varying lengths shift the doubtful bytes across block ends, wherever
// those lie.
TEST(Utf8, BlockWiseCheckAgreesWithIcuAcrossBlockEnds) {
    // Bytes at the edges of the ranges UTF-8 distinguishes, where a comparison off by one would
    // show.
    const unsigned char pool[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                  0xDF, 0xE0, 0xE3, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    const char* const good[] = {"漢", "é", "a", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    // The fixed seed repeats the same strings on each run with the same library, so the round
    // printed on a failure can be found again.
    std::mt19937 rng(7);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string s(static_cast<std::size_t>(below(70)), 'x');
        for (int i = below(40); i > 0; --i) s += good[below(5)];
        // About a quarter of the rounds add no such byte and are therefore valid.
        for (int i = below(4); i > 0; --i)
            s += static_cast<char>(pool[static_cast<std::size_t>(below(sizeof pool))]);
        for (int i = below(20); i > 0; --i) s += good[below(5)];
        const bool expected = icu_says_valid(s);
        valid += expected;
        ASSERT_EQ(is_valid_utf8(s), expected) << round;
    }
    // A generator giving nearly all valid or all invalid strings would let a one-sided check pass.
    EXPECT_GT(valid, 1000);  // both verdicts well represented
    EXPECT_LT(valid, 19000);
}

}  // namespace
}  // namespace rz::text
