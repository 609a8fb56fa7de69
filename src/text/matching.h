// When two answers or two question numbers count as the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rz::text {

// Lenient answer key: NFKC, trim, ○/× aliases, lower case, only ASCII letters
// and digits, kana, CJK unified ideographs, ○ and × kept.
std::string normalize_answer(std::optional<std::string_view> s);
// Question-number key: Q002, q2, Ｑ００２, 002 and 2 all give "2".
std::string normalize_question_no(std::optional<std::string_view> s);
// True when both keys are non-empty and equal.
bool question_no_matches(std::string_view a, std::string_view b);
// One-line digest of at most max_len code points, "…" appended when cut.
std::string get_question_short(std::optional<std::string_view> s, std::size_t max_len = 20);

}  // namespace rz::text
