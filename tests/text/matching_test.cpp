/*
 * Checks, mostly by tables, how typed answers and question numbers are reduced to comparison keys
 * and how a question is cut to one short line. Two question numbers match when their keys are
 * equal and not empty. An absent value gives an empty result.
 */
#include "text/matching.h"

#include <gtest/gtest.h>

namespace rz::text {
namespace {

// Marks are unified only when they are the whole answer: "x" becomes ×, but "xy" stays. In longer
// text, punctuation, blanks and foreign letters drop out, so "A-1 (b)" gives "a1b".
TEST(NormalizeAnswer, Table) {
    struct Case {
        const char* in;
        const char* key;
    } cases[] = {
        {"ＡＢＣ\u3000１２３", "abc123"},
        {"〇", "○"},
        {" ○ ", "○"},
        {"✕", "×"},
        {"✖", "×"},
        {"x", "×"},
        {"X", "×"},
        {"xy", "xy"},
        {"東京、大阪", "東京大阪"},
        {"人々", "人"},
        {"Café", "caf"},
        {"カタカナ・ひらがな", "カタカナ・ひらがな"},
        {"ｶﾀｶﾅ", "カタカナ"},
        {"東京 都", "東京都"},
        {"東京\u3000都", "東京都"},
        {"〇〇", ""},  // 〇 inside a longer text is deleted
        {"αβγ!?", ""},
        {"Привет", ""},
        {"ー", "ー"},
        {"A-1 (b)", "a1b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_answer(c.in), c.key) << c.in;
    EXPECT_EQ(normalize_answer(std::nullopt), "");
}

// The leading Q and zeros go only if nothing but digits follows: "Q002" gives "2", "Q2a" stays
// "q2a", and "Q000" keeps one zero.
TEST(NormalizeQuestionNo, Table) {
    struct Case {
        const char* in;
        const char* key;
    } cases[] = {
        {"Q002", "2"},  {"q2", "2"},    {"Ｑ００２", "2"},  {"q 2", "2"},
        {"002", "2"},   {"2", "2"},     {"Q000", "0"},      {"A-1", "a-1"},
        {"a-1", "a-1"}, {"Q2a", "q2a"}, {"Q 0 2", "q 0 2"}, {"  Q010 ", "10"},
        {"q١٢", "12"},  {"", ""},       {"\u3000", ""},     {"Q", "q"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_question_no(c.in), c.key) << c.in;
    EXPECT_EQ(normalize_question_no(std::nullopt), "");
}

TEST(QuestionNoMatches, Table) {
    EXPECT_TRUE(question_no_matches("Q010", "10"));
    EXPECT_TRUE(question_no_matches("Q015", "15"));
    EXPECT_TRUE(question_no_matches("a-1", "A-1"));
    EXPECT_FALSE(question_no_matches("1-2", "1\u20102"));  // hyphen vs U+2010 stay apart
    // Blank numbers share the empty key, yet must not match each other.
    EXPECT_FALSE(question_no_matches("", ""));
    EXPECT_FALSE(question_no_matches(" ", "\u3000"));
    EXPECT_FALSE(question_no_matches("Q2", "Q3"));
}

TEST(QuestionShort, Table) {
    EXPECT_EQ(get_question_short("一行目\n二行目"), "一行目 二行目");
    EXPECT_EQ(get_question_short("  a\t\tb \r\n c  "), "a b c");
    EXPECT_EQ(get_question_short("a\u3000\u3000b"), "a b");
    std::string twenty = "あいうえおかきくけこさしすせそたちつてと";
    EXPECT_EQ(get_question_short(twenty), twenty);
    // The limit counts characters, not bytes, and the ellipsis comes on top of it.
    EXPECT_EQ(get_question_short(twenty + "な"), twenty + "…");
    EXPECT_EQ(get_question_short("abcdef", 3), "abc…");
    EXPECT_EQ(get_question_short(std::nullopt), "");
}

}  // namespace
}  // namespace rz::text
