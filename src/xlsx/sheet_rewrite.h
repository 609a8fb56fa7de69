// The text form of an edited worksheet: the part's bytes as read, with the
// byte ranges of its rows and cells and what a read of each cell needs. An
// edit gives the cell it changes a small DOM of its own; a save writes the
// original bytes with only the edited rows replaced, so rows, attributes,
// elements and extensions the editor does not understand pass through byte
// for byte, and a sheet of many rows costs one scan rather than a DOM.
//
// The DOM (SheetEdit::Impl's document) still serves where this form cannot:
// a part that is not plain UTF-8 or that the scanner does not take, and the
// removal of a shared formula's master, which rewrites every cell sharing it;
// and where it would be slower: an edit of more than kMaxTextEditRows rows
// (a table rewritten whole), where one DOM beats a small one per cell.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/deflate_segments.h"
#include "xlsx/editor_internal.h"

namespace rz::xlsx::detail {

inline constexpr std::size_t kMaxTextEditRows = 1024;

class SheetText {
  public:
    // Indexes `xml` (SheetEdit::Impl::source, which must stay unchanged);
    // false when this form cannot hold it, and the DOM is to take it.
    // `fast_rows` false reads every row through the scanner (to compare the
    // two reads).
    bool scan(const std::string& xml, bool fast_rows = true);

    std::uint32_t last_row() const;
    std::uint32_t last_column() const;
    bool exists(std::uint32_t row, std::uint32_t col) const;
    bool shared_master(std::uint32_t row, std::uint32_t col) const;
    StoredCell read(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col) const;
    bool holds_text(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col,
                    std::string_view text) const;
    bool has_formula(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col) const;
    pugi::xml_node edit_node(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col,
                             bool create);
    // Drops the cell when it is left with nothing but its reference.
    void remove_if_bare(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col);
    bool is_blank_sheet(const SheetEdit::Impl& sheet) const;
    // `runs`, when given, receives the runs of the result copied from the
    // part as read (row by row, the bytes between the edited rows).
    std::string serialize(const SheetEdit::Impl& sheet,
                          std::vector<CopiedRun>* runs = nullptr) const;

    const std::string& prefix() const { return prefix_; }
    // Rows edited so far; whether `row` is one of them.
    std::size_t edited_rows() const { return edits_.size(); }
    bool is_edited(std::uint32_t row) const { return edits_.count(row) != 0; }
    // Whether the last scan read the rows straight from the bytes.
    bool read_fast() const { return read_fast_; }
    // Whether two scans of the same bytes index them alike (for the fuzz target).
    bool same_index(const SheetText& other) const;
    // Every cell there is now, rows and columns ascending (for the fuzz target).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions() const;

  private:
    enum Type : std::uint8_t { t_none, t_s, t_inline, t_str, t_e, t_b, t_d, t_other };
    struct Cell {
        std::uint64_t begin = 0, end = 0;
        std::uint32_t col = 0;
        std::uint32_t style = 0;
        std::uint32_t v_at = 0, v_len = 0;    // in values_
        std::uint32_t is_at = 0, is_len = 0;  // in values_
        Type type = t_none;
        bool has_t = false, has_style = false, has_f = false, has_v = false, has_is = false;
        bool shared_master = false;
        bool operator==(const Cell&) const = default;
    };
    struct Row {
        std::uint64_t begin = 0, open_end = 0, end = 0;
        std::uint32_t row = 0;
        std::uint32_t first_cell = 0, cells = 0;  // in cells_
        std::optional<std::uint32_t> custom_style;
        bool operator==(const Row&) const = default;
    };
    // An element edited in the DOM of the edits (`nodes_`, one for all, so
    // that a table rewritten whole costs one document, not one per cell).
    struct Doc {
        pugi::xml_node node;
        std::string before;  // its serialization when parsed: unchanged if still equal
    };
    struct EditCell {
        std::uint32_t col = 0;
        std::int64_t orig = -1;  // in cells_; -1 for a new cell
        std::unique_ptr<Doc> doc;
    };
    struct EditRow {
        std::int64_t orig = -1;      // in rows_; -1 for a new row
        std::unique_ptr<Doc> start;  // the row element without its cells, once changed
        std::vector<EditCell> cells;
    };
    struct ColStyle {
        std::uint32_t first, last, style;
        bool operator==(const ColStyle&) const = default;
    };

    // The rows of sheetData from byte `from` (just after its start tag)
    // through its end tag "</{qname}>", read straight from the bytes; false
    // when they hold anything but the common forms of rows and cells (the
    // scanner reads them then). On true, `close` and `end` are where that end
    // tag begins and ends.
    bool scan_rows_fast(std::string_view xml, std::size_t from, std::string_view qname,
                        std::uint64_t& close, std::uint64_t& end);
    const Row* find_row(std::uint32_t row) const;
    const Cell* find_cell(const Row& r, std::uint32_t col) const;
    EditRow* edited(std::uint32_t row);
    const EditRow* edited(std::uint32_t row) const;
    EditRow& edit_row(SheetEdit::Impl& sheet, std::uint32_t row);
    std::optional<std::uint32_t> default_style(const Row* r, std::uint32_t col) const;
    pugi::xml_node row_start(SheetEdit::Impl& sheet, std::uint32_t row, EditRow& e);
    detail::CellParts parts(const Cell& c) const;
    std::string_view bytes(std::uint64_t begin, std::uint64_t end) const {
        return std::string_view(*source_).substr(begin, end - begin);
    }
    void write_row(const SheetEdit::Impl& sheet, std::uint32_t number, const EditRow& e,
                   std::string& out) const;
    std::string dimension(const SheetEdit::Impl& sheet) const;

    const std::string* source_ = nullptr;
    std::string prefix_;
    std::vector<Row> rows_;
    std::vector<Cell> cells_;
    std::string values_;
    std::vector<ColStyle> col_styles_;
    std::map<std::uint32_t, EditRow> edits_;
    bool read_fast_ = false;
    mutable std::size_t row_hint_ = 0;  // find_row's last find (the editor is one thread's)
    pugi::xml_document nodes_;
    bool has_dimension_ = false;
    std::uint64_t dim_begin_ = 0, dim_end_ = 0;
    std::string dim_ref_;
    std::uint64_t data_begin_ = 0, data_open_end_ = 0, data_close_ = 0, data_end_ = 0;
    bool keeps_content_ = false;  // drawing, table, merged cells...: never a blank sheet
};

}  // namespace rz::xlsx::detail
