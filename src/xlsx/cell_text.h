// Text of numeric, date and boolean cell values, and the number-format rules
// that decide which numbers are dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rz::xlsx::detail {

// What a number format shows of a serial date-time. `elapsed` is a duration
// such as [h]:mm:ss, whose hours may exceed 24.
enum class DateKind : std::uint8_t { none, date, time, date_time, elapsed };

// Built-in format ids 14-22 and 45-47, and the East Asian built-ins 27-36 and
// 50-58 (dates and times in Japanese spreadsheets).
DateKind builtin_format_kind(unsigned id);
// A custom format code: a date when its first section has date or time
// tokens outside quotes, escapes and brackets ([h], [mm], [ss] are durations).
DateKind format_code_kind(std::string_view code);

// A value with the XML white space (blank, tab, CR, LF) at its ends removed,
// as spreadsheet programs accept around numbers, indexes and ids.
inline std::string_view trim_xml_space(std::string_view s) {
    // A plain loop: find_first_not_of looks each character up in the set
    // with a call, and this runs for every cell of a sheet.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && space(s[first])) ++first;
    if (first == last) return {};
    while (space(s[last - 1])) --last;
    return s.substr(first, last - first);
}

// The digits of a whole number written plainly ("0012" -> "12", "-7") without
// going through floating point: an integer literal reads as exactly its digits
// however long it is (question numbers beyond 15 digits must not round
// together). False for anything else.
bool plain_integer(std::string_view v, std::string& out);

// Parses a numeric cell value ("12", "-0.5", "1E+2"). False for anything else.
bool parse_number(std::string_view s, double& v);

// Shortest decimal that reads back as the value rounded to 15 significant
// digits: 12 -> "12", 1E+2 -> "100", 0.1 -> "0.1", 0.1+0.2 -> "0.3". Plain
// notation for 1E-9 <= |v| < 1E+21, otherwise "1.5E-10", "1E+21".
void format_number(double v, std::string& out);

// A serial date-time as "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "HH:MM:SS" (time of
// day) or "H...H:MM:SS" (duration), seconds rounded. The 1900 system keeps the
// spreadsheet's fictitious 1900-02-29 (serial 60) and 1900-01-00 (serial 0).
// False when the serial is outside 0..9999-12-31.
bool format_serial(double serial, DateKind kind, bool date1904, std::string& out);

// An ISO 8601 date-time value of a t="d" cell in the same forms. False when
// it does not parse.
bool format_iso_date(std::string_view iso, DateKind kind, std::string& out);

}  // namespace rz::xlsx::detail
