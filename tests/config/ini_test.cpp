/*
 * Checks IniDocument from text to values and back. parse turns text into ordered sections of key
 * and value entries and notes problems by line, the typed readers turn values into bool, int or
 * double, and set, add_section and write change the document and give it back as text. Most tests
 * are tables of inputs with the expected result, where nullopt means the text is not accepted. The
 * last test ties the halves together by parsing what write produced.
 */
#include "config/ini.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lines.h"

namespace rz::config {

// Readable failure output.
void PrintTo(const IniSection& s, std::ostream* os) {
    *os << "[" << s.name << "]{";
    // PrintToString quotes and escapes the strings, so line feeds and blanks inside a value can be
    // seen in a failure.
    for (const auto& e : s.entries)
        *os << " " << testing::PrintToString(e.key) << "=" << testing::PrintToString(e.value);
    *os << " }";
}

namespace {

using Sections = std::vector<IniSection>;

using test_support::lines;

// A line indented deeper than its key continues the value, joined by a line feed. With "  k = 1",
// "  j = 2", "    more", j has the same indent as k and starts a new key, while more is deeper and
// makes j "2\nmore". Blank and comment lines in between add nothing to the value. If the key's own
// line has no value, the result begins with a line feed, as in "\n[x]\na = b".
TEST(IniParse, Syntax) {
    struct Case {
        const char* name;
        std::string text;
        Sections want;
    } cases[] = {
        {"equals and colon; key ends at the first of them",
         "[s]\na = b:c=d\nb: x=y\nc=\nd :\n",
         {{"s", {{"a", "b:c=d"}, {"b", "x=y"}, {"c", ""}, {"d", ""}}}}},
        {"keys lower-cased, section names kept exactly",
         "[App]\nEXCEL_PATH = x.xlsx\n[ spaced ]\nK=1\n",
         {{"App", {{"excel_path", "x.xlsx"}}}, {" spaced ", {{"k", "1"}}}}},
        {"whole-line comments only; # later in a line is value",
         "# top\n[s]\n  ; indented comment\nk = v # not a comment\nj = a;b\n",
         {{"s", {{"k", "v # not a comment"}, {"j", "a;b"}}}}},
        {"Unicode blanks trimmed around key and value",
         "[s]\n\u3000Key\u3000=\u3000値\u3000\n\tt\t:\u00A0v\n",
         {{"s", {{"key", "値"}, {"t", "v"}}}}},
        {"continuation lines, across blank and comment lines",
         "[s]\nk = a\n  b\n\n# c\n\tc\nj = 1\n",
         {{"s", {{"k", "a\nb\nc"}, {"j", "1"}}}}},
        {"continuation relative to the key's own indent",
         "[s]\n  k = 1\n  j = 2\n    more\n",
         {{"s", {{"k", "1"}, {"j", "2\nmore"}}}}},
        {"continuation of an empty value; looks like a header or key",
         "[s]\nk =\n  [x]\n  a = b\n",
         {{"s", {{"k", "\n[x]\na = b"}}}}},
        {"indented line after a header is a key line", "[s]\n  k = 1\n", {{"s", {{"k", "1"}}}}},
        {"CRLF and lone CR line ends",
         "[s]\r\nk = 1\r\n  more\rj = 2\r",
         {{"s", {{"k", "1\nmore"}, {"j", "2"}}}}},
        {"no line end after the last line", "[s]\nk = 1", {{"s", {{"k", "1"}}}}},
        {"byte-order mark skipped", "\xEF\xBB\xBF[app]\nk=1\n", {{"app", {{"k", "1"}}}}},
        {"header with a trailing comment; last bracket closes",
         "[ui] ; saved\n[a]b]\n",
         {{"ui", {}}, {"a]b", {}}}},
        {"repeated section merged, repeated key: first place, last value",
         "[s]\na = 1\nb = 2\n[t]\n[s]\na = 3\nc = 4\n",
         {{"s", {{"a", "3"}, {"b", "2"}, {"c", "4"}}}, {"t", {}}}},
        {"unplaceable lines skipped",
         "stray = 1\n[s]\njunk line\n= no key\n[]\nk = 1\n",
         {{"s", {{"k", "1"}}}}},
        {"DEFAULT is an ordinary section",
         "[DEFAULT]\nk = 1\n[s]\n",
         {{"DEFAULT", {{"k", "1"}}}, {"s", {}}}},
        {"percent signs taken literally",
         "[s]\nk = 100%%s %(x)s\n",
         {{"s", {{"k", "100%%s %(x)s"}}}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // Sections are compared whole, so the order of sections and keys counts too. For the
        // repeated section that means a stays first although its value 3 was read last.
        EXPECT_EQ(IniDocument::parse(c.text).sections(), c.want) << c.name;
    }
}

TEST(IniParse, ProblemsAreRecordedWithLineNumbers) {
    auto doc = IniDocument::parse("x = 1\n[s]\njunk\n= v\na = 1\na = 2\n[s]\n");
    using K = IniProblem::Kind;
    std::vector<std::pair<int, K>> got;
    for (const auto& p : doc.problems()) got.emplace_back(p.line, p.kind);
    std::vector<std::pair<int, K>> want = {{1, K::outside_section},
                                           {3, K::malformed_line},
                                           {4, K::empty_key},
                                           {6, K::duplicate_key},
                                           {7, K::duplicate_section}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(doc.rewrite_loses_content());

    // A repeated section alone loses nothing when merged.
    EXPECT_FALSE(IniDocument::parse("[s]\na=1\n[t]\n[s]\nb=2\n").rewrite_loses_content());
    // Comments do not count as lost content, although write drops them, and neither does a key
    // that will be written in lower case.
    EXPECT_FALSE(IniDocument::parse("# only comments\n[s]\n; x\nA = 1\n").rewrite_loses_content());
}

// [app] and [APP] are two sections with values of their own, while EXCEL_PATH and Excel_Path find
// the same key. An unknown section and an unknown key both give nullopt, not an error.
TEST(IniParse, LookupIsCaseInsensitiveForKeysOnly) {
    auto doc = IniDocument::parse("[app]\nEXCEL_PATH=a.xlsx\n[APP]\nexcel_path = b.xlsx\n");
    EXPECT_EQ(doc.get("app", "excel_path"), "a.xlsx");
    EXPECT_EQ(doc.get("app", "Excel_Path"), "a.xlsx");
    EXPECT_EQ(doc.get("APP", "EXCEL_PATH"), "b.xlsx");
    EXPECT_EQ(doc.get("App", "excel_path"), std::nullopt);
    EXPECT_EQ(doc.get("app", "missing"), std::nullopt);
    EXPECT_TRUE(doc.has_section("APP"));
    EXPECT_FALSE(doc.has_section("App"));
}

// Only the listed words count, in upper or lower case. nullopt keeps unreadable text apart from a
// real false, so a reader can use its fallback. Full-width letters are refused, unlike the
// full-width digits that the number parsers take.
TEST(IniTyped, BoolValues) {
    struct Case {
        const char* value;
        std::optional<bool> want;
    } cases[] = {
        {"1", true},
        {"yes", true},
        {"Yes", true},
        {"TRUE", true},
        {"on", true},
        {"0", false},
        {"no", false},
        {"False", false},
        {"OFF", false},
        {"", std::nullopt},
        {"y", std::nullopt},
        {"2", std::nullopt},
        {"true!", std::nullopt},
        {"ｔｒｕｅ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bool_text(c.value), c.want) << c.value;
}

// An underscore may stand only singly between two digits: 1_1 is 11, but 1__1, _1 and 1_ are
// refused. Leading zeros do not mean octal, so 007 is 7. One past the largest int, 2147483648,
// gives nullopt instead of wrapping round.
TEST(IniTyped, IntValues) {
    struct Case {
        const char* value;
        std::optional<int> want;
    } cases[] = {
        {"820", 820},
        {" 820 ", 820},
        {"+7", 7},
        {"-5", -5},
        {"１２", 12},
        {"1_1", 11},
        {"007", 7},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12.0", std::nullopt},
        {"1__1", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1 2", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_int_text(c.value), c.want) << c.value;
}

// Digits may be full-width but the point must be ASCII: "１.５" is 1.5 and "１．５" is refused. Digits
// may be missing on one side of the point, not on both. Underscores follow the rule for integers
// within each run of digits, so 1_0.2_5 is 10.25 and 1_.5 fails. The result must be finite: inf,
// nan and the overflowing 1e999 are refused.
TEST(IniTyped, RealValues) {
    struct Case {
        const char* value;
        std::optional<double> want;
    } cases[] = {
        {"0.90", 0.9},
        {"0.9", 0.9},
        {".5", 0.5},
        {"5.", 5.0},
        {"1", 1.0},
        {"-1e3", -1000.0},
        {"+2.5E+1", 25.0},
        {"1e-2", 0.01},
        {" 0.75 ", 0.75},
        {"１．５", std::nullopt},
        {"１.５", 1.5},
        {"1_0.2_5", 10.25},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"1_.5", std::nullopt},
        {"1._5", std::nullopt},
        {"1e_5", std::nullopt},
        {"--1", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_real_text(c.value);
        // Must stop the test on a mismatch: the comparison below dereferences c.want knowing only
        // that got has a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.value;
        }
    }
}

// The numeric readers treat an absent section, an absent key and an unreadable value alike and
// return the caller's fallback. The empty auto_ratio therefore reads as 0.9, not as 0.
TEST(IniTyped, ReadersFallBackWhenAbsentOrUnreadable) {
    auto doc = IniDocument::parse(
        "[ui]\nmin_width = abc\nauto_ratio =\nstart_maximized = Yes\nzoom_max = 1_500\n"
        "label =   \ntitle =  暗記  \n");
    EXPECT_EQ(doc.get_int("ui", "min_width", 820), 820);
    // The fallback differs from the stored value, so 1500 can only come from reading "1_500".
    EXPECT_EQ(doc.get_int("ui", "zoom_max", 1200), 1500);
    EXPECT_EQ(doc.get_int("ui", "missing", 5), 5);
    EXPECT_EQ(doc.get_int("nosection", "zoom_max", 5), 5);
    EXPECT_DOUBLE_EQ(doc.get_float("ui", "auto_ratio", 0.9), 0.9);
    EXPECT_DOUBLE_EQ(doc.get_float("nosection", "auto_ratio", 0.25), 0.25);
    // The two fallbacks are opposites: here true must come from the file, on the next line from
    // the fallback.
    EXPECT_TRUE(doc.get_bool("ui", "start_maximized", false));
    EXPECT_TRUE(doc.get_bool("nosection", "start_maximized", true));
    // Text: present-but-empty is empty, only absence falls back.
    EXPECT_EQ(doc.get_text("ui", "label", "fb"), "");
    EXPECT_EQ(doc.get_text("ui", "title", "fb"), "暗記");
    EXPECT_EQ(doc.get_text("ui", "absent", "fb"), "fb");
}

// The written form is uniform whatever the source looked like: keys in lower case, " = " between
// key and value, one blank line between sections. The continuation lines, indented by four and by
// two blanks, both come out behind a single tab.
TEST(IniWrite, RewrittenForm) {
    auto doc = IniDocument::parse(
        "; comment dropped\n"
        "[app]\n"
        "EXCEL_PATH=RodevEzore.xlsx\n"
        "App_Title : 暗記カード\n"
        "empty=\n"
        "[ui]\n"
        "notes = first\n"
        "    second\n"
        "  third\n");
    EXPECT_EQ(doc.write(),
              lines({"[app]", "excel_path = RodevEzore.xlsx", "app_title = 暗記カード",
                     "empty = ", "", "[ui]", "notes = first", "\tsecond", "\tthird", ""}));
}

// set finds a key whatever its case and writes it in lower case. An existing key keeps its place,
// so window_width still comes before min_width.
TEST(IniWrite, SetReplacesInPlaceAndAppendsAtTheEnd) {
    auto doc = IniDocument::parse("[ui]\nWindow_Width=1\nmin_width=820\n[app]\nk=v\n");
    doc.set("ui", "window_width", "1000");      // replaced where it stands
    doc.set("ui", "START_MAXIMIZED", "false");  // new key: end of [ui]
    doc.set("extra", "a", "x\ny");              // new section: end of file
    EXPECT_EQ(doc.write(),
              lines({"[ui]", "window_width = 1000", "min_width = 820", "start_maximized = false",
                     "", "[app]", "k = v", "", "[extra]", "a = x", "\ty", ""}));
    doc.add_section("ui");
    doc.add_section("new");
    // ui, app and extra were there already, so adding ui again changes nothing and new makes four.
    // New sections go to the end, hence back() is the empty one.
    EXPECT_EQ(doc.sections().size(), 4u);
    EXPECT_TRUE(doc.sections().back().entries.empty());
}

// The texts hold values that could be misread once written: "[v]" looks like a header, "#v" like a
// comment, and a value may begin with an empty first line. The comparison is between parsed
// documents, not with the source text, whose comments and spacing are not kept.
TEST(IniWrite, RewriteReadsBackToTheSameDocument) {
    const char* texts[] = {
        "[app]\nEXCEL_PATH=a.xlsx\n[ui]\nk = \n  cont\n\tmore\n[ x ]\nk=[v]\n",
        "[s]\nk = #v\n  ;x\nj = a=b:c\n[a]b]\nq: 1\n",
        "[s]\r\nk = v\r  w\r\n",
    };
    for (const char* t : texts) {
        auto doc = IniDocument::parse(t);
        auto again = IniDocument::parse(doc.write());
        EXPECT_EQ(again.sections(), doc.sections()) << t;
        // write must yield text that parses without a single recorded problem, even where the
        // source was oddly laid out.
        EXPECT_TRUE(again.problems().empty()) << t;
        // A second rewrite changes nothing more, so saving the same document repeatedly gives the
        // same text.
        EXPECT_EQ(again.write(), doc.write()) << t;
    }
}

}  // namespace
}  // namespace rz::config
