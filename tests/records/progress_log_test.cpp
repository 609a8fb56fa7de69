/*
 * Exercises the per-sheet progress log, a tab-separated text file of timestamp, question number,
 * result and question text. Tests build a log through upsert_progress_log or write its bytes
 * directly, then compare the file, its parsed lines or the figures drawn from them. An upsert
 * replaces the lines of a number or adds one and keeps the file sorted; the map, the statistics
 * and the viewer text are read back from that file.
 */
#include "records/progress_log.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace rz::records {
namespace {

using testing::at;
using testing::read_bytes;
using testing::write_bytes;

class ProgressLog : public testing::RecordsTest {
  protected:
    fs::path log(std::string_view sheet = "基礎") {
        return dir() / "logs" / fileio::path_from_text(safe_sheet_filename(sheet) + ".log");
    }
    // Question numbers of the log's lines, in file order.
    std::vector<std::string> numbers(std::string_view sheet = "基礎") {
        std::vector<std::string> out;
        for (const LogLine& l : parse_progress_log(read_bytes(log(sheet))))
            out.push_back(l.question_no);
        return out;
    }
    // The callback extracts a card's number; cards here are the numbers themselves, so it returns
    // its argument.
    ProgressStats stats(const std::vector<std::string>& card_nos, std::string_view sheet = "基礎") {
        return progress_stats(dir(), sheet, card_nos, [](const std::string& s) { return s; });
    }
};

TEST(SafeSheetFilename, Table) {
    // Each forbidden character becomes its own underscore and runs are not merged, so ">|" in the
    // first row yields two.
    const std::pair<std::string, std::string> cases[] = {
        {"第1章<基礎>|応用", "第1章_基礎__応用"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"基礎<1>", "基礎_1_"},
        {"基礎|1|", "基礎_1_"},
        {"  a b　c  ", "a b　c"},      // inner blanks kept, ends trimmed
        {"　全角：？　", "全角：？"},  // full-width punctuation kept
        {" \t　", "unknown"},
        {"", "unknown"},
        {std::string("a\0b", 3), "a_b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_sheet_filename(in), out) << in;
}

TEST_F(ProgressLog, PathLivesInLogsDirectoryWhichIsCreated) {
    // Has to come before the first progress_log_path call, since that call creates the directory.
    EXPECT_FALSE(fs::exists(dir() / "logs"));
    EXPECT_EQ(progress_log_path(dir(), "第1章<基礎>|応用"),
              dir() / "logs" / fileio::path_from_text("第1章_基礎__応用.log"));
    EXPECT_TRUE(fs::is_directory(dir() / "logs"));
    EXPECT_EQ(progress_log_path(dir(), "   "), dir() / "logs" / "unknown.log");
}

TEST_F(ProgressLog, JudgementOrderDoesNotMatterForLineOrder) {
    struct Case {
        std::vector<std::string> judged;
        std::vector<std::string> expected;
    };
    // Full-width １２ counts as 12 and sorts after 3, and 1_0 counts as 10 and sorts after 7. The
    // twenty-digit number does not fit in 64 bits, so comparing by value must not overflow.
    const Case cases[] = {
        {{"10", "2", "A-1", "1"}, {"1", "2", "10", "A-1"}},
        {{"１２", "3", "A-1"}, {"3", "１２", "A-1"}},
        // Negative and huge numbers by value; non-numbers by code point after them.
        {{"あ", "b", "B", "99999999999999999999", "-5", "1_0", "7"},
         {"-5", "7", "1_0", "99999999999999999999", "B", "b", "あ"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A sheet of its own gives each case a separate log, so lines of earlier cases cannot mix
        // in.
        std::string sheet = "s" + std::to_string(n++);
        for (const std::string& no : c.judged)
            ASSERT_TRUE(
                upsert_progress_log(dir(), sheet, no, "問題", true, at(2025, 1, 31, 8, 5, 9)));
        EXPECT_EQ(numbers(sheet), c.expected) << sheet;
    }
}

// The log separates fields by tabs and lines by line ends, so a number that
// holds them is stored in its log form and counted through the same form.
TEST_F(ProgressLog, NumbersHoldingTabsOrLineBreaksKeepOneLineEach) {
    const std::vector<std::string> cards = {"A\tB", "C\nD", "E\r\nF", "G\rH", "C"};
    // Round 0 logs a wrong answer at second 9, round 1 a correct one at second 10. If round 1
    // failed to match the stored form, ten lines would remain instead of five.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& no : cards)
            ASSERT_TRUE(upsert_progress_log(dir(), "基礎", no, "問", round == 1,
                                            at(2025, 1, 31, 8, 5, 9 + round)));
    }
    EXPECT_EQ(numbers(), (std::vector<std::string>{"A␉B", "C", "C␊D", "E␍␊F", "G␍H"}));
    for (const LogLine& l : parse_progress_log(read_bytes(log()))) {
        EXPECT_EQ(l.result, "OK") << l.question_no;
        EXPECT_EQ(l.timestamp, "2025-01-31 08:05:10") << l.question_no;
    }
    EXPECT_EQ(stats(cards), (ProgressStats{5, 5, 100.0, 100.0}));
    // Blanks around the number are trimmed before the form is taken.
    EXPECT_EQ(log_question_no(" \tA\tB\n "), "A␉B");
    EXPECT_EQ(log_question_no("Q\\t1"), "Q\\t1");  // a backslash is no escape
}

TEST(ProgressLogSort, EqualKeysKeepTheirOrderAndEmptyComesFirstAmongText) {
    // t7 and t8 count as 0; t1, t3, t5 and t6 count as 2 despite sign, leading zero and blanks.
    // Ties keep their input order, and the text keys of t4 and t2 come last.
    std::vector<LogLine> lines = {{"t1", "+2", "", ""}, {"t2", "x", "", ""},  {"t3", "2", "", ""},
                                  {"t4", "", "", ""},   {"t5", "02", "", ""}, {"t6", " 2 ", "", ""},
                                  {"t7", "-0", "", ""}, {"t8", "0", "", ""}};
    sort_progress_log(lines);
    std::vector<std::string> stamps;
    for (const LogLine& l : lines) stamps.push_back(l.timestamp);
    EXPECT_EQ(stamps, (std::vector<std::string>{"t7", "t8", "t1", "t3", "t5", "t6", "t4", "t2"}));
}

TEST_F(ProgressLog, RejudgingReplacesTheLineInPlace) {
    // The line break in the question has to become a blank, as it would otherwise split the record
    // in two.
    ASSERT_TRUE(upsert_progress_log(dir(), "基礎", "2", "東京の\n首都は？", false,
                                    at(2025, 1, 1, 9, 0, 0)));
    ASSERT_TRUE(upsert_progress_log(dir(), "基礎", " 3 ", "次", true, at(2025, 1, 1, 9, 1, 0)));
    ASSERT_TRUE(
        upsert_progress_log(dir(), "基礎", "2", "東京の\n首都は？", true, at(2025, 1, 2, 8, 5, 9)));
    EXPECT_EQ(read_bytes(log()),
              "2025-01-02 08:05:09\t2\tOK\t東京の 首都は？\n"
              "2025-01-01 09:01:00\t3\tOK\t次\n");
}

TEST_F(ProgressLog, RewriteNormalisesExistingLines) {
    // Short and long lines, blank lines, every kind of line end; " 7 " differs
    // from 7 by blanks only and so is not the line of 7.
    write_bytes(log(), "t1\t5\r\n  \t \n\nt2\t6\tOK\tq\textra\tmore\rt3\t 7 \tNG\tx\r\n\tA\n");
    ASSERT_TRUE(upsert_progress_log(dir(), "基礎", "7", "新", true, at(2025, 1, 31, 8, 5, 9)));
    // Each line comes out with four fields: short lines are padded with tabs, extra fields are cut
    // and blank lines vanish. " 7 " and 7 are equal in value, so the older line stays ahead of the
    // new one, and A follows the numbers.
    EXPECT_EQ(read_bytes(log()),
              "t1\t5\t\t\n"
              "t2\t6\tOK\tq\n"
              "t3\t 7 \tNG\tx\n"
              "2025-01-31 08:05:09\t7\tOK\t新\n"
              "\tA\t\t\n");
}

TEST_F(ProgressLog, DuplicateLinesOfOneNumberAreAllReplaced) {
    write_bytes(log(), "t1\t4\tNG\ta\nt2\t4\tNG\tb\n");
    ASSERT_TRUE(upsert_progress_log(dir(), "基礎", "4", "c", true, at(2025, 1, 31, 8, 5, 9)));
    // Both lines of 4 take the new content but neither is removed, so the file keeps two identical
    // lines that the map folds into one entry.
    EXPECT_EQ(read_bytes(log()), "2025-01-31 08:05:09\t4\tOK\tc\n2025-01-31 08:05:09\t4\tOK\tc\n");
    EXPECT_EQ(read_sheet_log_map(dir(), "基礎").size(), 1u);
}

TEST_F(ProgressLog, BlankQuestionNumberIsNotLogged) {
    EXPECT_FALSE(upsert_progress_log(dir(), "基礎", " 　", "q", true, at(2025, 1, 31, 8, 5, 9)));
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ProgressLog, LogMapTakesTheLastLineOfANumber) {
    write_bytes(log(), "t1\t 5 \tng\nt2\t5\t ok \nt3\t\tOK\nt4\n");
    // Here " 5 " and 5 are one key, because the map trims numbers, whereas an upsert matches the
    // stored text exactly. The later t2 wins, its result trimmed and upper-cased. Lines without a
    // number give no entry.
    SheetLogMap map = read_sheet_log_map(dir(), "基礎");
    EXPECT_EQ(map, (SheetLogMap{{"5", {"t2", "OK"}}}));
    EXPECT_TRUE(read_sheet_log_map(dir(), "missing").empty());
}

TEST_F(ProgressLog, StatsTable) {
    std::vector<std::string> forty;
    for (int i = 1; i <= 40; ++i) forty.push_back(std::to_string(i));
    std::string ten_logged;
    for (int i = 1; i <= 10; ++i)
        ten_logged += "t\t" + std::to_string(i) + (i <= 7 ? "\tOK\n" : "\tNG\n");

    struct Case {
        std::string name;
        std::string log;  // empty: no file
        std::vector<std::string> cards;
        ProgressStats expected;
    };
    // Both rates are percentages of the card total, not of the answered cards: 10 logged and 7 OK
    // of 40 give 10/40 = 25.0 and 7/40 = 17.5. With no cards both rates are 0.
    const Case cases[] = {
        {"no log", "", forty, {0, 0, 0.0, 0.0}},
        {"ten logged seven ok", ten_logged, forty, {10, 7, 25.0, 17.5}},
        {"one of forty", "t\t1\tOK\tq\n", forty, {1, 1, 2.5, 2.5}},
        // Exact text: a line for 2 does not count for Q002, but blanks around count.
        {"exact text",
         "t\t2\tOK\nt\t Q003 \tOK\n",
         {"Q002", "Q003", "4"},
         {1, 1, 100.0 / 3, 100.0 / 3}},
        // A short line counts as answered, lower-case ok as correct.
        {"short and lower", "t\t5\nt\t6\tok\n", {"5", "6"}, {2, 1, 100.0, 50.0}},
        // Two cards share one number: one line, two cards in the total.
        {"duplicate numbers",
         "t\t1\tOK\nt\t2\tOK\n",
         {"1", "1", "2"},
         {2, 2, 200.0 / 3, 200.0 / 3}},
        {"no cards", "t\t1\tOK\n", {}, {0, 0, 0.0, 0.0}},
        {"lines for other sheets' cards", "t\t99\tOK\n", {"1", ""}, {0, 0, 0.0, 0.0}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string sheet = "s" + std::to_string(n++);
        if (!c.log.empty()) write_bytes(log(sheet), c.log);
        ProgressStats s = stats(c.cards, sheet);
        EXPECT_EQ(s.answered, c.expected.answered) << c.name;
        EXPECT_EQ(s.correct, c.expected.correct) << c.name;
        EXPECT_DOUBLE_EQ(s.answered_rate, c.expected.answered_rate) << c.name;
        EXPECT_DOUBLE_EQ(s.correct_rate, c.expected.correct_rate) << c.name;
    }
}

TEST_F(ProgressLog, FiguresFollowTheLogOnlyAfterItIsWritten) {
    std::vector<std::string> cards;
    for (int i = 1; i <= 40; ++i) cards.push_back(std::to_string(i));
    EXPECT_EQ(stats(cards), (ProgressStats{0, 0, 0.0, 0.0}));
    ASSERT_TRUE(upsert_progress_log(dir(), "基礎", "1", "q", true, at(2025, 1, 31, 8, 5, 9)));
    EXPECT_EQ(stats(cards), (ProgressStats{1, 1, 2.5, 2.5}));
}

TEST(ProgressLogFormat, Table) {
    // OK turns into ○ and NG into ×, ignoring blanks and case; another result such as maybe is
    // only upper-cased. Number, result and question lose their outer blanks, but the timestamp
    // keeps them. No line feed follows the last line.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"2025-01-31 08:05:09\t1\tOK\t問\n", "2025-01-31 08:05:09\t1\t○\t問"},
        {"t\t 2 \t ng \t 問 \r\n\n  \nt\t3\tmaybe\tx\rt\t4\n",
         "t\t2\t×\t問\nt\t3\tMAYBE\tx\nt\t4\t\t"},
        {" t \t5\tOK\tq\textra\n", " t \t5\t○\tq"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(format_progress_log_from_text(in), out) << in;
}

TEST_F(ProgressLog, FormatReadsTheGivenFile) {
    write_bytes(log(), "t\t1\tNG\tq\n");
    EXPECT_EQ(format_progress_log_text(log()), "t\t1\t×\tq");
    EXPECT_EQ(format_progress_log_text(dir() / "nothing.log"), "");
}

TEST_F(ProgressLog, HasProgressLog) {
    EXPECT_FALSE(has_progress_log(dir(), "基礎"));
    write_bytes(log(), "");
    EXPECT_FALSE(has_progress_log(dir(), "基礎"));
    // Blank lines only: not empty, so it exists, though the viewer shows nothing.
    write_bytes(log(), "\n \n");
    EXPECT_TRUE(has_progress_log(dir(), "基礎"));
    EXPECT_EQ(format_progress_log_text(log()), "");
}

TEST_F(ProgressLog, NotUtf8ReadsAsNoProgressAndIsNeverRewritten) {
    // The UTF-16 row holds NUL bytes, so its length of 8 is given explicitly. Splitting the
    // literal keeps \0 and the digit 1 apart, as \01 would be a single octal escape.
    const std::vector<std::string> bad = {
        "t\t1\tOK\t\xff\n",          // stray byte
        "t\t1\tOK\t\xe6\x9d\n",      // truncated sequence
        "t\t1\tOK\t\xc0\xaf\n",      // overlong form
        "t\t1\tOK\t\xed\xa0\x80\n",  // surrogate
        std::string("\xff\xfe"
                    "t\0\t\0"
                    "1\0",
                    8),  // UTF-16
    };
    for (const std::string& content : bad) {
        write_bytes(log(), content);
        EXPECT_TRUE(read_sheet_log_map(dir(), "基礎").empty());
        EXPECT_EQ(stats({"1"}), ProgressStats{});
        EXPECT_EQ(format_progress_log_text(log()), "");
        // Refusing is what protects the content: a rewrite from the empty parse would drop what
        // the file holds.
        EXPECT_FALSE(upsert_progress_log(dir(), "基礎", "2", "q", true, at(2025, 1, 31, 8, 5, 9)));
        EXPECT_EQ(read_bytes(log()), content);
        EXPECT_TRUE(has_progress_log(dir(), "基礎"));
        reset_progress_log(dir(), "基礎");
        EXPECT_FALSE(fs::exists(log()));
    }
}

TEST_F(ProgressLog, ResetRemovesTheLog) {
    reset_progress_log(dir(), "基礎");  // missing: no error
    write_bytes(log(), "t\t1\tOK\tq\n");
    reset_progress_log(dir(), "基礎");
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_FALSE(has_progress_log(dir(), "基礎"));
}

TEST_F(ProgressLog, ResetTruncatesWhenTheLogCannotBeRemoved) {
    write_bytes(log(), "t\t1\tOK\tq\n");
    // An immutable directory refuses to unlink its entries, yet a file in it can still be opened
    // and emptied, so only the truncating path is left.
    if (!testing::set_immutable(dir() / "logs", true))
        GTEST_SKIP() << "no immutable attribute here";
    EXPECT_NO_THROW(reset_progress_log(dir(), "基礎"));
    // Cleared before the checks, since TearDown could not delete the directory otherwise. The call
    // above is an EXPECT, not an ASSERT, so that a failure still gets here.
    testing::set_immutable(dir() / "logs", false);
    EXPECT_TRUE(fs::exists(log()));
    EXPECT_EQ(fs::file_size(log()), 0u);
    EXPECT_FALSE(has_progress_log(dir(), "基礎"));
}

TEST_F(ProgressLog, ResetReportsWhenNeitherRemoveNorTruncateWorks) {
    write_bytes(log(), "t\t1\tOK\tq\n");
    // With the attribute on the file itself, both unlinking and opening for writing fail.
    if (!testing::set_immutable(log(), true)) GTEST_SKIP() << "no immutable attribute here";
    EXPECT_THROW(reset_progress_log(dir(), "基礎"), rz::Error);
    testing::set_immutable(log(), false);
    EXPECT_EQ(read_bytes(log()), "t\t1\tOK\tq\n");
}

}  // namespace
}  // namespace rz::records
