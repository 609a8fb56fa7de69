// Builds the demo question workbook from its text source.
//
//   make_deck <manifest> <output.xlsx>
//
// The manifest names one question sheet per line: "sheet name<TAB>file.tsv",
// the file relative to the manifest; blank lines and lines starting with '#'
// are skipped. Each TSV file is UTF-8, one sheet row per line, the first line
// being the header row. In a cell, \n stands for a line break, \t for a tab
// and \\ for a backslash. A cell of plain digits (no leading zero) is written
// as a number, everything else as text.
#include <xlsxwriter.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Row = std::vector<std::string>;

// The whole deck is read into memory before any output is created, so a mistake in the manifest or
// a TSV file surfaces before writing starts. read_deck splits lines into cells and resolves their
// escapes; write_deck then chooses between number and text for each cell. Errors at any depth
// travel as exceptions to main. It writes under a temporary name and renames last, so a failed run
// leaves an earlier deck as it was.
struct Sheet {
    std::string name;
    std::vector<Row> rows;
};

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary mode, so the carriage return of a CRLF line end is still
        // there and would otherwise stick to the last cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Drops a UTF-8 byte order mark; left in, it would become part of the first name or header
    // cell and hide a leading '#'.
    if (!lines.empty() && lines.front().starts_with("\xEF\xBB\xBF")) lines.front().erase(0, 3);
    return lines;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Empty fields are kept so that later cells stay in their columns: "a", tab, tab, "b"
        // gives three fields. An empty line gives one empty field, which read_deck relies on to
        // spot trailing blank rows.
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string unescape(const std::string& s, const fs::path& file, std::size_t line_no) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // At the end of the text '\0' stands in for the missing character, so a lone final
        // backslash is reported as an unknown escape.
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == '\\') {
            out += '\\';
        } else {
            throw std::runtime_error(file.string() + ":" + std::to_string(line_no) +
                                     ": unknown escape after a backslash");
        }
        // Steps over the escaped character too. Two backslashes followed by n thus give a
        // backslash and an n, not a line break.
        ++i;
    }
    return out;
}

std::vector<Sheet> read_deck(const fs::path& manifest) {
    std::vector<Sheet> sheets;
    const auto lines = read_lines(manifest);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty() || line.front() == '#') continue;
        const auto fields = split_tabs(line);
        if (fields.size() != 2 || fields[0].empty() || fields[1].empty()) {
            throw std::runtime_error(manifest.string() + ":" + std::to_string(n + 1) +
                                     ": expected \"sheet name<TAB>file\"");
        }
        // The path operator lets an absolute path in the manifest replace the folder instead of
        // being appended to it.
        const fs::path file = manifest.parent_path() / fields[1];
        Sheet sheet{fields[0], {}};
        const auto rows = read_lines(file);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            Row row;
            // Splitting comes before unescaping, so an escaped tab ends up inside its cell and
            // does not start a new column.
            for (const auto& field : split_tabs(rows[r]))
                row.push_back(unescape(field, file, r + 1));
            // A blank line in the middle stays as a row with one empty cell, which keeps sheet
            // rows and file lines numbered alike.
            sheet.rows.push_back(std::move(row));
        }
        // A trailing empty line is no row.
        while (!sheet.rows.empty() && sheet.rows.back().size() == 1 &&
               sheet.rows.back()[0].empty()) {
            sheet.rows.pop_back();
        }
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty()) throw std::runtime_error(manifest.string() + ": no sheets");
    return sheets;
}

bool is_plain_number(const std::string& s) {
    // A double holds any 15-digit integer exactly; longer digit strings stay text so that no digit
    // is lost.
    if (s.empty() || s.size() > 15) return false;
    // "0" is a number, but "007" stays text and keeps its zeros. Signs and decimal points fail the
    // loop below, so "-5" and "1.5" are text as well.
    if (s.size() > 1 && s.front() == '0') return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void check(lxw_error err, const std::string& what) {
    if (err != LXW_NO_ERROR) throw std::runtime_error(what + ": " + lxw_strerror(err));
}

void write_deck(const std::vector<Sheet>& sheets, const fs::path& out) {
    lxw_workbook* book = workbook_new(out.c_str());
    if (book == nullptr) throw std::runtime_error("cannot create " + out.string());
    try {
        // Formats belong to the workbook and are freed when it is closed.
        lxw_format* header = workbook_add_format(book);
        format_set_bold(header);
        format_set_bg_color(header, 0xDDEBF7);
        format_set_border(header, LXW_BORDER_THIN);
        lxw_format* wrap = workbook_add_format(book);
        format_set_text_wrap(wrap);
        format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
        lxw_format* top = workbook_add_format(book);
        format_set_align(top, LXW_ALIGN_VERTICAL_TOP);

        // Widths in characters for columns A to J; long texts wrap.
        const double widths[] = {8, 48, 20, 20, 20, 48, 30, 10, 22, 28};
        // Runs parallel to widths; both need ten entries for the column loop below.
        const bool wraps[] = {false, true, true, false, false, true, true, false, true, true};
        for (const auto& sheet : sheets) {
            lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
            // libxlsxwriter refuses names that are too long, contain forbidden characters or are
            // already used in the book.
            if (ws == nullptr) throw std::runtime_error("invalid sheet name: " + sheet.name);
            for (lxw_col_t c = 0; c < 10; ++c) {
                check(worksheet_set_column(ws, c, c, widths[c], wraps[c] ? wrap : top),
                      "column width");
            }
            worksheet_freeze_panes(ws, 1, 0);
            for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
                const Row& row = sheet.rows[r];
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // An empty cell is not written and shows its column's format, so a gap in the
                    // header row has no header styling.
                    if (row[c].empty()) continue;
                    const auto rr = static_cast<lxw_row_t>(r);
                    const auto cc = static_cast<lxw_col_t>(c);
                    // The test c < 10 must come before wraps[c]: a row may have more than ten
                    // cells, and the extra ones are written with top.
                    lxw_format* fmt = r == 0 ? header : (c < 10 && wraps[c] ? wrap : top);
                    // Header cells are always text, even when they are all digits.
                    if (r > 0 && is_plain_number(row[c])) {
                        check(worksheet_write_number(ws, rr, cc, std::stod(row[c]), fmt),
                              sheet.name + " row " + std::to_string(r + 1));
                    } else {
                        check(worksheet_write_string(ws, rr, cc, row[c].c_str(), fmt),
                              sheet.name + " row " + std::to_string(r + 1));
                    }
                }
            }
        }
    } catch (...) {
        // Closing is the way to free the book, though it may also write a file. Its result is
        // ignored so that the first error is the one reported; main deletes the file.
        workbook_close(book);
        throw;
    }
    // Stays outside the try block: the call frees the book even when it fails, and the handler
    // would close it a second time.
    check(workbook_close(book), "cannot write " + out.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_deck <manifest> <output.xlsx>\n");
        return 2;
    }
    const fs::path out = argv[2];
    fs::path tmp = out;
    // Appended to the full name, so deck.xlsx becomes deck.xlsx.tmp in the same folder and the
    // rename stays within one directory.
    tmp += ".tmp";
    try {
        write_deck(read_deck(argv[1]), tmp);
        // Never leave a half-written deck under the final name.
        fs::rename(tmp, out);
    } catch (const std::exception& e) {
        // The error_code overload keeps a cleanup failure from replacing the message about the
        // real error.
        std::error_code ec;
        fs::remove(tmp, ec);
        std::fprintf(stderr, "make_deck: %s\n", e.what());
        return 1;
    }
    return 0;
}
