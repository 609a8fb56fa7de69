// Fixtures for the editor tests: a workbook written by libxlsxwriter that holds
// everything a user's workbook may hold, raw views of zip entries, and the
// independent readers (openpyxl, LibreOffice) run as child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rz::xlsx::testing {

// One zip entry as stored: its compressed bytes and header fields.
struct RawEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint64_t size = 0;
    std::string compressed;
    bool operator==(const RawEntry&) const = default;
};
std::vector<RawEntry> raw_entries(const std::filesystem::path& file);

// Entry names whose raw form differs between the two files (or that exist in
// only one), and whether the common entries keep their relative order.
struct RawDiff {
    std::vector<std::string> changed;
    bool same_order = true;
};
RawDiff diff_raw(const std::filesystem::path& before, const std::filesystem::path& after);

// Sheets "Data" (styles, merged cells, a hyperlink, a comment, a validation,
// conditional formats, a chart, an image, formulas, dates, a tall row, wide
// columns), "Other" (a sheet-local name) and "回答シート" (an answer log in an
// older layout with titles in row 2 and formatted cells), plus a global name.
// "Other" is the active sheet.
void write_rich_book(const std::filesystem::path& path);

// Runs a python3 script with the given arguments; its standard output.
// Throws when python3 exits with an error.
std::string run_python(const std::string& script, const std::vector<std::string>& args);

// Whether LibreOffice can be run here.
bool have_soffice();
// Every sheet of `book` converted to CSV by LibreOffice (headless, an own
// profile under `work`): sheet name -> CSV text.
std::map<std::string, std::string> libreoffice_csv(const std::filesystem::path& book,
                                                   const std::filesystem::path& work,
                                                   const std::vector<std::string>& sheets);

std::string read_bytes(const std::filesystem::path& p);
// Names of the files in a folder, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

}  // namespace rz::xlsx::testing
