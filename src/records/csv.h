// The comma-separated dialect of the bookmark and last-position files: comma
// separator, double-quote quoting only where needed, rows written with CRLF.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rz::records {

using CsvRow = std::vector<std::string>;

// Splits `content` into rows. Outside quotes a row ends at CRLF, LF or a lone
// CR; an empty line gives a row with no fields. A field that starts with a
// double quote is quoted: "" inside it is one quote, line ends inside it are
// kept as they are, and text after its closing quote is appended literally. A
// quote inside a bare field is an ordinary character. An unterminated quoted
// field runs to the end of the input. Bytes are not decoded: a byte-order
// mark stays part of the first field.
std::vector<CsvRow> parse_csv(std::string_view content);

// Appends one row ending with CRLF. A field holding a comma, a double quote,
// CR or LF is quoted with inner quotes doubled; every other field is bare,
// except that a row of one empty field is written "" so that it does not read
// back as an empty row.
void append_csv_row(std::string& out, std::initializer_list<std::string_view> fields);
void append_csv_row(std::string& out, std::span<const std::string> fields);

}  // namespace rz::records
