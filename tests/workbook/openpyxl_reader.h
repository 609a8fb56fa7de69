// Reads a workbook back with openpyxl, an independent reader, so that what
// the program writes is checked by code it did not write.
//
// Each cell comes back as typed text: "" (no value), "s:text", "n:12" (a whole
// number) or "n:3.5", "d:2025-01-31 08:05:09" (a date), "b:True", "f:=A1" (a
// formula); line breaks
// in texts as \n. Mode "defined" gives the defined names as name=formula.
#pragma once

#include <gtest/gtest.h>

#include "fileio/fileio.h"
#include "windows/host_python.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rz::testing {

// Writes the Python script to a temporary file, runs it on the book and returns what it prints,
// one line per row or entry. The modes values, styles and widths read the third argument, so they
// need a sheet; names and defined do not. A failed run is recorded as a non-fatal test failure, so
// callers still get a string, possibly empty, and go on.
inline std::string run_openpyxl(const std::filesystem::path& book, const std::string& mode,
                                const std::string& sheet = {}) {
    // enc asks for bool before int because Python's bool is a kind of int, and True would
    // otherwise come back as n:1. It doubles backslashes before it replaces line breaks, so a real
    // break gives \n and a typed backslash followed by n gives \\n. That keeps a text cell on one
    // output line.
    static const char* kScript = R"PY(
import datetime, sys, openpyxl
path, mode = sys.argv[1], sys.argv[2]
wb = openpyxl.load_workbook(path)
def enc(v):
    if v is None: return ''
    if isinstance(v, bool): return 'b:' + str(v)
    if isinstance(v, (int, float)):
        return 'n:' + (str(int(v)) if float(v).is_integer() else repr(v))
    if isinstance(v, datetime.datetime): return 'd:' + v.isoformat(sep=' ')
    return 's:' + str(v).replace('\\', '\\\\').replace('\n', '\\n')
out = []
if mode == 'names':
    out = wb.sheetnames
elif mode == 'values':
    for row in wb[sys.argv[3]].iter_rows():
        out.append('\x1f'.join(('f:' + c.value) if c.data_type == 'f' else enc(c.value)
                               for c in row))
elif mode == 'styles':
    for row in wb[sys.argv[3]].iter_rows():
        out.append('\x1f'.join('%s|%s|%s' % (c.number_format, bool(c.font.b),
                                           c.fill.fgColor.rgb if c.fill.fill_type else '')
                               for c in row))
elif mode == 'defined':
    out = ['%s=%s' % (n.name, n.attr_text) for n in wb.defined_names.definedName]
elif mode == 'widths':
    ws = wb[sys.argv[3]]
    out = ['%s=%s' % (k, v.width) for k, v in sorted(ws.column_dimensions.items()) if v.width]
sys.stdout.write('\n'.join(out) + '\n')
)PY";
    // The process id keeps test programs that run at the same time from overwriting each other's
    // script. Calls within one process share the path.
    const auto script = std::filesystem::temp_directory_path() /
                        ("rz_openpyxl_reader." + std::to_string(::getpid()) + ".py");
    {
        // The inner block ends the stream's life, which flushes and closes the script before
        // Python opens it.
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << kScript;
    }
#ifdef _WIN32
    std::vector<std::string> args{fileio::path_text(book), mode};
    if (!sheet.empty()) args.push_back(sheet);
    try {
        return run_host_python(script, args);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "openpyxl failed on " << fileio::path_text(book) << ": " << e.what();
        return {};
    }
#endif
    // The system's python3, where Debian's openpyxl is installed.
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string cmd = python + " '" + script.string() + "' '" + book.string() + "' " + mode;
    // Without a sheet the argument is left out altogether, not passed as an empty string.
    if (!sheet.empty()) cmd += " '" + sheet + "'";
    std::string output;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        // The output is read to its end before pclose waits for the child. A Python exception that
        // is not caught ends the interpreter with a non-zero status, which the check below
        // reports.
        const int status = ::pclose(p);
        EXPECT_EQ(status, 0) << "openpyxl failed on " << book;
    } else {
        ADD_FAILURE() << "cannot run python3";
    }
    return output;
}

// Empty parts are kept: the loop runs one step past the last character to push the final part, so
// "a,,b" gives "a", "", "b" and an empty string gives one empty part.
inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

using PyRow = std::vector<std::string>;

// The rows of a sheet from row 1, each without its trailing empty cells.
inline std::vector<PyRow> openpyxl_rows(const std::filesystem::path& book, const std::string& sheet,
                                        const std::string& mode = "values") {
    std::vector<PyRow> rows;
    std::string out = run_openpyxl(book, mode, sheet);
    // The script ends its output with one newline, which split would turn into an extra empty row.
    // If nothing is left after it is removed, there are no rows.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return rows;
    for (const auto& line : split(out, '\n')) {
        // Only empty cells at the end go, so an index still matches its column: "s:a", "", "n:1",
        // "" becomes three cells. A blank row between others stays as an empty PyRow to keep row
        // numbers in step. In mode styles each cell contains "|", so none is dropped.
        PyRow row = split(line, '\x1f');
        while (!row.empty() && row.back().empty()) row.pop_back();
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::vector<std::string> openpyxl_sheet_names(const std::filesystem::path& book) {
    std::string out = run_openpyxl(book, "names");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return split(out, '\n');
}

}  // namespace rz::testing
