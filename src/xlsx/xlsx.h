// Reading an .xlsx package: the sheet names in workbook order and a sheet's
// cell texts by row and column. Everything in the file is untrusted: sizes,
// counts, indexes and references are checked, inflation and XML depth capped.
//
// Cell text, by the cell's type:
// - text (shared, inline or a formula's string result): exactly as written,
//   white space included; rich-text runs joined; phonetic readings (<rPh>)
//   left out; _xHHHH_ escapes decoded.
// - number: whole numbers as plain digits ("12", "-3", "100" for 1E+2);
//   others as the shortest decimal of the value rounded to 15 significant
//   digits ("0.1", "3.14"), in exponent form only outside 1E-9..1E+21
//   ("1.5E-10"). A formula's cached number reads the same way.
// - number with a date or time format (built-in ids 14-22, 27-36, 45-47,
//   50-58, or a custom format with date or time tokens): "YYYY-MM-DD",
//   "YYYY-MM-DD HH:MM:SS" when the format shows a time as well, "HH:MM:SS"
//   for a time-only format (hours beyond 24 for a duration like [h]:mm:ss);
//   seconds rounded. Serials outside 0..9999-12-31 read as numbers.
// - boolean: "TRUE" or "FALSE".
// - error: its code as written, e.g. "#N/A", "#DIV/0!".
// A formula without a cached value reads as empty.
//
// A large sheet is inflated, and large shared strings are read, on helper
// threads while the calling thread parses the sheet; the calls still return
// only when that work is done. One Workbook is not for use by two threads at
// once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/text_arena.h"

namespace rz::xlsx {

// What a cell held; `empty` for a missing cell or one whose text is empty.
enum class CellKind : std::uint8_t { empty, text, number, date, boolean, error };

// One row as read: cells[i] is the text of column i (0 = A); columns after the
// last non-empty cell are not present. `number` is the 1-based row number.
// The views are valid until the visit returns, except those marked in
// `stored`: they point into the workbook's shared-string store
// (Workbook::string_store) and stay valid as long as that store does.
struct Row {
    std::uint32_t number = 0;
    std::vector<std::string_view> cells;
    // True when at least one cell of the row, in any column, holds a value
    // (white space counts as a value).
    bool has_value = false;
    // kinds[i] is the kind of cells[i] (same size as cells).
    std::vector<CellKind> kinds;
    // stored[i] != 0: cells[i] is a view into the shared-string store.
    std::vector<std::uint8_t> stored;
};

// Bounds on what one reader accepts from a file.
struct Limits {
    // Inflated size of any single part (sheet, shared strings, ...).
    std::size_t max_part_bytes = std::size_t{512} << 20;
    // Element nesting in any part.
    std::size_t max_xml_depth = 256;
    // Memory of the shared-strings table (text plus 8 bytes a string). A
    // small part of tiny entries must not take gigabytes: a table refused at
    // this size leaves the whole process well under 300 MB, while a real
    // 100,000-card sheet needs about 40 MB.
    std::size_t max_table_bytes = std::size_t{192} << 20;
    // Cell formats and number formats each (spreadsheet programs allow tens
    // of thousands).
    std::size_t max_styles = 1000000;
};

class Workbook {
  public:
    // Opens the package and reads the sheet list. Throws rz::Error with a
    // Japanese message naming the file when it is not a readable workbook:
    // "Excelファイルを読み込めません: {path}（{reason}）".
    static Workbook open(const std::filesystem::path& path);
    static Workbook open(const std::filesystem::path& path, const Limits& limits);
    // The same over a package held in memory; `display_name` stands for the
    // file in messages.
    static Workbook open_memory(std::string bytes, std::string display_name,
                                const Limits& limits = {});

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    // All worksheet names in workbook order, exactly as written (untrimmed).
    // Chart sheets and macro sheets are not worksheets and are not listed.
    const std::vector<std::string>& sheet_names() const;

    // Visits the rows of the sheet named exactly `name` in the order of the
    // file (ascending in every file a spreadsheet program writes), rows without
    // any cell skipped. Only columns [0, max_columns) are kept in Row::cells;
    // Row::has_value still reflects cells beyond them. The Row passed is reused
    // between calls. Returns false when there is no such sheet; throws
    // rz::Error when the sheet is unreadable (possibly after some rows were
    // visited).
    bool for_each_row(std::string_view name, std::size_t max_columns,
                      const std::function<void(const Row&)>& visit) const;

    // The inflated size of the named sheet's XML as the package's directory
    // gives it (0 when there is no such sheet or it is not known): a hint for
    // sizing what is built from the rows, never trusted.
    std::uint64_t sheet_size_hint(std::string_view name) const;

    // The text of the shared strings read by the last successful
    // for_each_row (null before one). Keeping it keeps the `stored` cell views
    // of that read valid after the workbook is gone.
    std::shared_ptr<const store::TextArena> string_store() const;

  private:
    struct Impl;
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rz::xlsx
