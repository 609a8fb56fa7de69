/*
 * Reads CSV text into rows and appends rows to CSV text. The writer quotes what the parser would
 * otherwise take for structure, so appended rows parse back to the same fields. The parser rejects
 * nothing: it accepts CR, LF or CRLF as a row's end and makes the best of stray quotes.
 */
#include "records/csv.h"

namespace rz::records {

std::vector<CsvRow> parse_csv(std::string_view s) {
    std::vector<CsvRow> rows;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        CsvRow row;
        // An empty line is a row without fields.
        if (s[i] == '\n' || s[i] == '\r') {
            i += (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            rows.push_back(std::move(row));
            continue;
        }
        bool row_done = false;
        while (!row_done) {
            std::string field;
            if (i < n && s[i] == '"') {
                ++i;
                // Commas and line breaks are plain text in here; without a closing quote the field
                // runs to the end of the input.
                while (i < n) {
                    if (s[i] == '"') {
                        // A doubled quote stands for one: "a""b" gives a"b.
                        if (i + 1 < n && s[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += s[i++];
                }
            }
            // Bare field, or the rest of a quoted one after its closing quote.
            while (i < n && s[i] != ',' && s[i] != '\n' && s[i] != '\r') field += s[i++];
            row.push_back(std::move(field));
            if (i < n && s[i] == ',') {
                ++i;
                // Another field follows even at the end of the input: "a," gives "a" and an empty
                // field.
                continue;
            }
            if (i < n) i += (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            row_done = true;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

void append_field(std::string& out, std::string_view f) {
    if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += f;
        return;
    }
    out += '"';
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

template <class Fields>
void append_row(std::string& out, const Fields& fields) {
    // Written bare, a single empty field would be an empty line, which parse_csv reads as a row
    // without fields.
    if (fields.size() == 1 && std::string_view(*fields.begin()).empty()) {
        out += "\"\"\r\n";
        return;
    }
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        append_field(out, f);
    }
    out += "\r\n";
}

}  // namespace

void append_csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
    append_row(out, fields);
}

void append_csv_row(std::string& out, std::span<const std::string> fields) {
    append_row(out, fields);
}

}  // namespace rz::records
