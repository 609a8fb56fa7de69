#include "text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace rz::text {
namespace {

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
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Blank, BlankAndEmpty) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\u3000 \t\r\n"));
    EXPECT_FALSE(is_blank(" x "));
}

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
        if (!w) continue;
        EXPECT_EQ(w->digits, c.digits) << c.in;
        EXPECT_EQ(w->negative, c.negative) << c.in;
    }
}

TEST(WholeNumber, OrdersByValueAtAnySize) {
    auto n = [](const char* s) { return *parse_whole_number(s); };
    EXPECT_LT(n("2"), n("10"));
    EXPECT_LT(n("-10"), n("-2"));
    EXPECT_LT(n("-1"), n("0"));
    EXPECT_EQ(n("02"), n("+2"));
    EXPECT_LT(n("99999999999999999999999"), n("100000000000000000000000"));
    EXPECT_EQ(parse_int("2147483647"), 2147483647);
    EXPECT_EQ(parse_int("2147483648"), std::nullopt);
    EXPECT_EQ(parse_int("-12"), -12);
    EXPECT_EQ(n("-9223372036854775808").to_int64(), std::numeric_limits<long long>::min());
    EXPECT_EQ(n("9223372036854775808").to_int64(), std::nullopt);
}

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
    tm.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(timestamp_text(t), "2025-01-31 08:05:09");
    EXPECT_EQ(clock_text(t), "2025/01/31 08:05:09");
}

TEST(Utf8, ValidityAndLength) {
    EXPECT_TRUE(is_valid_utf8("日本語 abc"));
    EXPECT_FALSE(is_valid_utf8("\xff\xfe"));
    EXPECT_FALSE(is_valid_utf8("\xe6\x97"));  // truncated sequence
    for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xf5\x80\x80\x80", "\x80", "a\xe3\x81"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;  // overlong, surrogate, too large, stray
    for (const char* good : {"\xc2\x80", "\xed\x9f\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    EXPECT_EQ(length_u32("日本語"), 3u);
    EXPECT_EQ(to_utf8(to_u32("ａ😀")), "ａ😀");
}

}  // namespace
}  // namespace rz::text
