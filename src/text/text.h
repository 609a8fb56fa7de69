// Unicode text rules used everywhere: trimming by the White_Space property,
// full case mapping, NFKC, whole-number text, sheet keys and timestamp text.
// All text is UTF-8 in std::string; invalid UTF-8 sequences are treated as
// U+FFFD by the functions that decode.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rz::text {

bool is_valid_utf8(std::string_view s);
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);

// Unicode White_Space (blank, tab, line ends, U+3000, U+00A0, ...).
bool is_white_space(char32_t c);
std::string trim(std::string_view s);
// trim_view without its shortcut for ends that cannot be white space.
std::string_view trim_view_any(std::string_view s);
// The same as trim, as a view into `s`: trimming only ever cuts the ends.
inline std::string_view trim_view(std::string_view s) {
    // Ends that are ASCII but not blank or control characters, as most texts
    // have, leave nothing to cut.
    const auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
    return trim_view_any(s);
}
bool is_blank(std::string_view s);         // nothing left after trimming
std::string to_lower(std::string_view s);  // full Unicode lower-casing
std::string to_upper(std::string_view s);  // full Unicode upper-casing
std::string nfkc(std::string_view s);
std::string remove_white_space(std::string_view s);

// Whole-number text: optional sign, one or more Unicode decimal digits (any
// script, full-width included), a single underscore allowed between two
// digits. No surrounding blanks accepted: trim first.
struct WholeNumber {
    bool negative = false;
    std::string digits;  // ASCII, no leading zeros, "0" for zero
    std::strong_ordering operator<=>(const WholeNumber& o) const;
    bool operator==(const WholeNumber& o) const = default;
    // The value when it fits in long long.
    std::optional<long long> to_int64() const;
};
std::optional<WholeNumber> parse_whole_number(std::string_view s);
// Convenience: whole-number text that fits in an int.
std::optional<int> parse_int(std::string_view s);

// Sheet names compare by this key: U+3000 -> blank, all white space removed,
// trimmed, full lower-casing. Absent (nullopt) -> empty.
std::string sheet_key(std::optional<std::string_view> name);

// Name of the answer-log sheet when none is configured.
inline constexpr std::string_view DEFAULT_ANSWER_LOG_SHEET = "回答シート";

// Local time as "%Y-%m-%d %H:%M:%S".
std::string timestamp_text(std::chrono::system_clock::time_point t);
// Local time as "%Y/%m/%d %H:%M:%S" (the window clock).
std::string clock_text(std::chrono::system_clock::time_point t);
// The local time's offset from UTC at `t`, in minutes (east positive).
int utc_offset_minutes(std::chrono::system_clock::time_point t);
// A timestamp text (local time as timestamp_text writes it; blanks around it
// allowed) as UTC milliseconds; nullopt when it is not one. A local time that
// a clock change repeats reads as one of its two instants, one it skips as
// an instant near it.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// Number of code points.
std::size_t length_u32(std::string_view s);

}  // namespace rz::text
