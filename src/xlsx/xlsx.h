// Reading an .xlsx package: the sheet names in workbook order and a sheet's
// cell texts by row and column. Everything in the file is untrusted: sizes,
// counts, indexes and references are checked, inflation and XML depth capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::xlsx {

// One row as read: cells[i] is the text of column i (0 = A); columns after the
// last non-empty cell are not present. `number` is the 1-based row number.
struct Row {
    std::uint32_t number = 0;
    std::vector<std::string> cells;
    // True when at least one cell of the row, in any column, holds a value
    // (white space counts as a value).
    bool has_value = false;
};

class Workbook {
public:
    // Opens the package and reads the sheet list. Throws rz::Error with a
    // Japanese message naming the file when it is not a readable workbook.
    static Workbook open(const std::filesystem::path& path);

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // All worksheet names in workbook order, exactly as written (untrimmed).
    const std::vector<std::string>& sheet_names() const;

    // Visits the rows of the sheet named exactly `name` in ascending row order,
    // rows without any cell skipped. Only columns [0, max_columns) are kept in
    // Row::cells; Row::has_value still reflects cells beyond them. Returns false
    // when there is no such sheet; throws rz::Error when the sheet is unreadable.
    bool for_each_row(std::string_view name, std::size_t max_columns,
                      const std::function<void(const Row&)>& visit) const;

private:
    struct Impl;
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rz::xlsx
