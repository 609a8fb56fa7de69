/*
 * Reduces answers and question numbers to keys that can be compared as plain strings, and
 * questions to short log lines. Both keys trim and apply NFKC before looking at characters, so
 * full-width forms fall together with ASCII. The answer key then drops what is outside a fixed set
 * of characters, while the question key reads digits by value and otherwise keeps the text.
 */
#include "text/matching.h"

#include <unicode/uchar.h>

#include "diag/diag.h"
#include "text/text.h"

namespace rz::text {

namespace {

constexpr char32_t kCircle = U'\u25CB';  // ○
constexpr char32_t kCross = U'\u00D7';   // ×

// Expects lower-cased input: A to Z are not in the list and would be dropped.
bool kept_in_answer_key(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') ||
           (c >= 0x3040 && c <= 0x309F) ||  // hiragana
           (c >= 0x30A0 && c <= 0x30FF) ||  // katakana, ー and ・ included
           (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
           c == kCircle || c == kCross;
}

bool is_decimal_digit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Decimal digits (any script) read by value, written without leading zeros.
std::string digits_as_number(std::u32string_view digits) {
    std::string out;
    for (char32_t c : digits) {
        int v = u_charDigitValue(static_cast<UChar32>(c));
        // Zeros are skipped only while nothing is written: 0, 0, 2 gives "2", and 1, 0 stays "10".
        if (out.empty() && v == 0) continue;
        out.push_back(static_cast<char>('0' + v));
    }
    return out.empty() ? "0" : out;
}

}  // namespace

std::string normalize_answer(std::optional<std::string_view> s) {
    if (!s) return std::string();
    std::string t = trim(nfkc(*s));
    // The aliases count only as the whole answer. Without this step U+3007 would be filtered out
    // below and leave an empty key.
    if (t == "\u25CB" || t == "\u3007") return "\u25CB";
    if (t == "\u00D7" || t == "\u2715" || t == "\u2716" || t == "x" || t == "X") return "\u00D7";
    std::u32string lowered = to_u32(to_lower(t));
    std::u32string kept;
    kept.reserve(lowered.size());
    for (char32_t c : lowered)
        if (!is_white_space(c) && kept_in_answer_key(c)) kept.push_back(c);
    // An answer of punctuation alone ends as the empty key, the same as an absent one.
    return to_utf8(kept);
}

std::string normalize_question_no(std::optional<std::string_view> s) {
    if (!s || s->empty()) return std::string();
    std::string t = trim(*s);
    if (t.empty()) return std::string();
    t = trim(nfkc(t));
    std::u32string u = to_u32(t);

    std::size_t i = 0;
    // For "Q 002", i ends at 2 and the digits give "2". A lone "Q" has no digits and falls through
    // to "q".
    if (!u.empty() && (u[0] == U'q' || u[0] == U'Q')) {
        i = 1;
        while (i < u.size() && is_white_space(u[i])) ++i;
    }
    // Digits only from i on (the optional zeros are digits too).
    bool all_digits = i < u.size();
    for (std::size_t j = i; j < u.size() && all_digits; ++j) all_digits = is_decimal_digit(u[j]);
    if (all_digits) return digits_as_number(std::u32string_view(u).substr(i));
    // Returns the whole text, prefix included: "Q2a" gives "q2a".
    return to_lower(t);
}

bool question_no_matches(std::string_view a, std::string_view b) {
    std::string ka = normalize_question_no(a);
    if (ka.empty()) return false;
    return ka == normalize_question_no(b);
}

std::string get_question_short(std::optional<std::string_view> s, std::size_t max_len) {
    if (!s) return std::string();
    try {
        std::u32string u = to_u32(*s);
        for (char32_t& c : u)
            if (c == U'\r' || c == U'\n' || c == U'\t') c = U' ';
        std::u32string collapsed;
        bool in_space = false;
        // Trimming first means a blank pushed below always stands between two words.
        for (char32_t c : to_u32(trim(to_utf8(u)))) {
            if (is_white_space(c)) {
                if (!in_space) collapsed.push_back(U' ');
                in_space = true;
            } else {
                collapsed.push_back(c);
                in_space = false;
            }
        }
        if (collapsed.size() <= max_len) return to_utf8(collapsed);
        // The ellipsis comes on top of max_len, so a cut text has max_len + 1 code points.
        return to_utf8(std::u32string_view(collapsed).substr(0, max_len)) + "\u2026";
    } catch (...) {
        diag::swallowed(diag::Layer::text, "shortening a question for the progress log");
        return std::string();
    }
}

}  // namespace rz::text
