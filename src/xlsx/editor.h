// Editing an .xlsx package in place: one worksheet's cell values, adding and
// removing sheets, and writing the package back so that everything the edit
// did not touch stays byte for byte as it was.
//
// Only the parts that must change are rewritten: an edited worksheet's XML
// (edited in its DOM, so styles, row heights, merged cells, validations,
// hyperlinks, drawings and extension lists stay); when a sheet is added or
// removed, xl/workbook.xml, its relationships, [Content_Types].xml and
// docProps/app.xml; when a formula is removed, the relationships and content
// types, to drop xl/calcChain.xml. Every other entry is copied with
// its compressed bytes, method and CRC as they are, in the original order.
// Written text cells are inline strings, so the shared strings never change.
//
// The editor knows nothing about what the cells mean. Everything in the file is
// untrusted; a part it cannot read fails with rz::Error, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/error.h"
#include "fileio/file_system.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {

namespace detail {
void exercise_sheet(std::string_view xml);  // fuzz target entry, editor_internal.h
void exercise_sheet_text(std::string_view xml);
class SheetText;  // a sheet's text form, sheet_rewrite.h
}  // namespace detail

// A cell as stored in a worksheet, enough to read it the way the fast reader
// does and to write it back unchanged in kind (a number stays a number, a date
// serial keeps its date style).
struct StoredCell {
    CellKind kind = CellKind::empty;  // as the fast reader would report it
    std::string text;                 // the text Workbook::for_each_row gives for the cell
    std::string raw;  // number, date, boolean, error: the lexical <v> ("3", "45678.5", "1", "#N/A")
    std::optional<std::uint32_t> style;  // the s attribute, when present
    bool has_formula = false;
};

class SheetEdit {
  public:
    ~SheetEdit();
    SheetEdit(const SheetEdit&) = delete;
    SheetEdit& operator=(const SheetEdit&) = delete;

    // Rows are 1-based, columns 0-based (0 = A), as in Row::cells.
    // Last row holding a cell element (a value or only a style); 0 when none.
    std::uint32_t last_row() const;
    // One past the last column holding a cell element (0 when none).
    std::uint32_t last_column() const;
    StoredCell cell(std::uint32_t row, std::uint32_t col) const;
    // Whether cell() would give kind text with exactly `text` and no formula;
    // cheaper than cell() for a plain inline string (nothing is copied).
    bool holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const;
    // cell().has_formula, without reading the value.
    bool has_formula(std::uint32_t row, std::uint32_t col) const;

    // One row's cells found once, so that reading several of them costs no
    // lookup each. Each read answers as the sheet's read of the same cell
    // does (and reads no more than it: a value is read only when asked for).
    // Valid until the sheet next changes.
    class RowCells {
      public:
        StoredCell cell(std::uint32_t col) const;
        bool holds_text(std::uint32_t col, std::string_view text) const;
        bool has_formula(std::uint32_t col) const;
        // Whether any cell of the row holds a formula.
        bool any_formula() const;
        // cell(col).text when the cell is stored as that text in place (an
        // inline string without escapes) and has no formula: cell(col) is
        // then a text value of it, or empty when it is empty. Nullopt when
        // that is not so or not known without reading the value.
        std::optional<std::string_view> plain_text(std::uint32_t col) const;
        // The value as stored (cell(col).raw) when the cell is a number
        // without a formula in a style that shows no date: cell(col) then
        // reads it as a number (empty when it is empty; text when it is not
        // a number). Nullopt otherwise or when not known without reading.
        std::optional<std::string_view> plain_number(std::uint32_t col) const;

      private:
        friend class SheetEdit;
        // Index of the text form's cell in `col`, or -1 when the row has none there.
        std::int64_t find(std::uint32_t col) const;
        const SheetEdit* sheet_ = nullptr;
        std::uint32_t row_ = 0;
        // An unedited row of the text form: its cells there by index (else null).
        const detail::SheetText* text_ = nullptr;
        std::uint32_t first_ = 0, count_ = 0;
    };
    RowCells row_cells(std::uint32_t row) const;

    // Each setter replaces the value and any formula; the cell's style stays.
    // A cell created in a row or column that has a style of its own takes that
    // style, as a spreadsheet program does when one types into it.
    // Inline string, never a formula, also when it begins with '='.
    void set_text(std::uint32_t row, std::uint32_t col, std::string_view text);
    // Whole numbers written as digits; throws std::invalid_argument for NaN/inf.
    void set_number(std::uint32_t row, std::uint32_t col, double value);
    // Writes back a value as read: kind with raw (number, date, boolean, error)
    // or text. The target keeps its style; it takes v.style when it has none,
    // and for a date also when its own style does not show a date. An empty
    // kind clears. A formula is not written back (its value is).
    void set_stored(std::uint32_t row, std::uint32_t col, const StoredCell& v);
    // Value and formula gone, style kept (a cell without style disappears).
    // Cells that shared the formula keep working (see editor.cpp).
    void clear(std::uint32_t row, std::uint32_t col);

    // No cell other than A1 exists, A1 holds no value, and the sheet has no
    // drawing, comments, table, merged cells, hyperlinks, validations or
    // conditional formats (so removing it loses nothing).
    bool is_blank_sheet() const;

  private:
    friend class WorkbookEditor;
    friend void detail::exercise_sheet(std::string_view xml);
    friend void detail::exercise_sheet_text(std::string_view xml);
    friend class detail::SheetText;
    struct Impl;
    explicit SheetEdit(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class WorkbookEditor {
  public:
    // Opens the package read-only and remembers the file's identity (size,
    // mtime, inode) for save(). Throws rz::Error with a Japanese message that
    // names the file. Every file operation of save() goes through `files`,
    // which must outlive the editor.
    static WorkbookEditor open(const std::filesystem::path& path,
                               fileio::FileSystem& files = fileio::system_file_system());
    // A new workbook holding one blank sheet "Sheet", saved to `path` (which
    // must still not exist when save() runs).
    static WorkbookEditor create_new(const std::filesystem::path& path,
                                     fileio::FileSystem& files = fileio::system_file_system());

    WorkbookEditor(WorkbookEditor&&) noexcept;
    WorkbookEditor& operator=(WorkbookEditor&&) noexcept;
    ~WorkbookEditor();

    const std::filesystem::path& path() const;
    // Worksheet names in workbook order, exactly as written.
    const std::vector<std::string>& sheet_names() const;
    // Null when there is no worksheet of that exact name; parsed on first use;
    // throws rz::Error when its part cannot be read.
    SheetEdit* sheet(std::string_view exact_name);
    // Appends an empty worksheet after the last sheet. Throws rz::Error for an
    // empty name, one over 31 characters, one holding []:*?/\ or beginning or
    // ending with ', or one equal to an existing sheet's name ignoring case.
    SheetEdit& add_sheet(std::string_view name);
    // Removes the sheet of that exact name (its part, relationships, content
    // type, local defined names); active tab and first visible sheet keep
    // pointing at the same sheets. Throws rz::Error when absent or when it is
    // the only sheet.
    void remove_sheet(std::string_view exact_name);
    // Whether removing the worksheet of that exact name could break something
    // that refers to it by name: a formula of any sheet (shared, array,
    // conditional format, validation), a defined name or one local to it, a
    // chart series, a drawing's link, a pivot table's source. A reference
    // into another workbook ([1]Sheet!A1) is none. When unsure (a part that
    // cannot be read, a name in a text), it says yes. False when absent.
    bool is_sheet_referenced(std::string_view exact_name);

    // Writes the new package beside the original (fileio::replace_file),
    // flushes it, reads it back, and replaces the original atomically, then
    // flushes the folder. Refuses first when a spreadsheet
    // program's lock file is beside the workbook, when the file or its folder
    // is read-only, or when the file changed on disk since open(). On any
    // failure the original is byte-identical and no temporary remains; throws
    // rz::Error with a message for the "保存エラー" box. After a success the
    // editor continues on the new file (another edit and save may follow).
    void save();

  private:
    struct Impl;
    explicit WorkbookEditor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The size of the blocks in which save() writes the temporary file.
inline constexpr std::size_t kSaveBlock = std::size_t{64} << 10;

}  // namespace rz::xlsx
