// Writes small test workbooks with libxlsxwriter, an independent writer, so
// that the reader is checked against files it did not produce itself.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rz::testing {

// A cell that exists in the file but holds no value (only a format).
struct Blank {};

// A cell as written: absent, text (shared string), number or formatted blank.
using Cell = std::variant<std::monostate, std::string, double, Blank>;

struct SheetRow {
    int number = 0;  // 1-based row number
    std::vector<Cell> cells;
};

struct SheetRows {
    std::string name;
    std::vector<SheetRow> rows;
    bool hidden = false;
};

// A sheet of text cells: `header` in row 1, then one row per entry of `rows`
// from row 2, an empty text left as no cell.
inline SheetRows text_sheet(const std::string& name, const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows) {
    SheetRows s{name, {}};
    s.rows.push_back({1, std::vector<Cell>(header.begin(), header.end())});
    int r = 2;
    for (const auto& row : rows) {
        SheetRow out{r++, {}};
        for (const std::string& v : row) out.cells.push_back(v.empty() ? Cell{} : Cell{v});
        s.rows.push_back(std::move(out));
    }
    return s;
}

#ifdef _WIN32
// libxlsxwriter takes the name in the ANSI code page (tests/windows/posix_shims.h),
// which need not hold a Japanese one: such a workbook is written under a plain
// name in the temporary folder and moved into place.
inline bool fits_ansi_code_page(const std::filesystem::path& path) {
    BOOL lost = FALSE;
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr,
                               &lost) != 0 &&
           !lost;
}
#endif

inline void write_book(const std::filesystem::path& path, const std::vector<SheetRows>& sheets) {
#ifdef _WIN32
    const std::filesystem::path written =
        fits_ansi_code_page(path)
            ? path
            : std::filesystem::temp_directory_path() /
                  ("rz-book-writer-" + std::to_string(GetCurrentProcessId()) + ".xlsx");
#else
    const std::filesystem::path& written = path;
#endif
    lxw_workbook* book = workbook_new(written.c_str());
    if (book == nullptr) throw std::runtime_error("workbook_new failed: " + path.string());
    lxw_format* shaded = workbook_add_format(book);
    format_set_bg_color(shaded, 0xFFFF00);
    for (const auto& sheet_def : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(book, sheet_def.name.c_str());
        if (sheet == nullptr) throw std::runtime_error("bad sheet name: " + sheet_def.name);
        for (const auto& row : sheet_def.rows) {
            for (std::size_t col = 0; col < row.cells.size(); ++col) {
                const auto r = static_cast<lxw_row_t>(row.number - 1);
                const auto c = static_cast<lxw_col_t>(col);
                const Cell& cell = row.cells[col];
                if (const auto* s = std::get_if<std::string>(&cell)) {
                    worksheet_write_string(sheet, r, c, s->c_str(), nullptr);
                } else if (const auto* d = std::get_if<double>(&cell)) {
                    worksheet_write_number(sheet, r, c, *d, nullptr);
                } else if (std::holds_alternative<Blank>(cell)) {
                    worksheet_write_blank(sheet, r, c, shaded);
                }
            }
        }
        if (sheet_def.hidden) worksheet_hide(sheet);
    }
    if (workbook_close(book) != LXW_NO_ERROR) {
        throw std::runtime_error("workbook_close failed: " + path.string());
    }
#ifdef _WIN32
    if (written != path) {
        std::filesystem::remove(path);
        std::filesystem::rename(written, path);
    }
#endif
}

}  // namespace rz::testing
