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
// and where it would be slower: cells of more than kMaxTextEditRows rows
// edited through nodes of their own, where one DOM beats a small one per cell.
// A value replaced whole (put) needs no node: the cell's new element is
// written from its original start tag (sheet_fresh.cpp).
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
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
    // two reads). The fast scan of a large sheet is shared among threads,
    // each reading the rows of one stretch of the bytes; `parts`, when not
    // 0, is how many stretches to take whatever the size (for tests).
    bool scan(const std::string& xml, bool fast_rows = true, unsigned parts = 0);

    std::uint32_t last_row() const;
    std::uint32_t last_column() const;
    bool exists(std::uint32_t row, std::uint32_t col) const;
    bool shared_master(std::uint32_t row, std::uint32_t col) const;
    StoredCell read(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col) const;
    bool holds_text(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col,
                    std::string_view text) const;
    bool has_formula(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col) const;
    // An unedited row's cells, for reads by index without a lookup each: the
    // index of its first cell and their count (0 when it holds none); false
    // when the row was edited.
    bool row_span(std::uint32_t row, std::uint32_t& first, std::uint32_t& count) const {
        if (!edits_.empty() && edited(row) != nullptr) return false;
        const Row* r = find_row(row);
        first = r == nullptr ? 0 : r->first_cell;
        count = r == nullptr ? 0 : r->cells;
        return true;
    }
    // Index of the cell in `col` among the `count` from `first`; -1 when none.
    std::int64_t cell_in(std::uint32_t first, std::uint32_t count, std::uint32_t col) const {
        if (count == 0) return -1;
        // Columns ascend, so the cell in `col` is at most `col` cells in:
        // a row of adjacent cells has it there, one with a few gaps just
        // before.
        std::uint32_t k = std::min(col, count - 1);
        for (int step = 0; step < 4; ++step) {
            const std::uint32_t at = cells_[first + k].col;
            if (at == col) return first + k;
            if (at < col || k == 0) return -1;
            --k;
        }
        const auto begin = cells_.begin() + first;
        const auto end = begin + k + 1;
        const auto it = std::lower_bound(begin, end, col,
                                         [](const Cell& c, std::uint32_t n) { return c.col < n; });
        return it != end && it->col == col ? it - cells_.begin() : -1;
    }
    // Cell `index`'s parts for a read (row and column not set), and what
    // holds_text compares in place: its text when it is an inline string
    // without escapes and without a formula.
    CellParts parts_at(std::uint32_t index) const { return parts(cells_[index]); }
    bool formula_at(std::uint32_t index) const { return cells_[index].has_f; }
    // Whether any of the `count` cells from `first` has a formula.
    bool formula_in(std::uint32_t first, std::uint32_t count) const {
        const Cell* c = cells_.data() + first;
        for (const Cell* end = c + count; c != end; ++c) {
            if (c->has_f) return true;
        }
        return false;
    }
    std::optional<std::string_view> plain_text_at(std::uint32_t index) const {
        const Cell& c = cells_[index];
        if (c.type != t_inline || c.has_f || !c.has_is) return std::nullopt;
        const std::string_view runs(values_.data() + c.is_at, c.is_len);  // within values_
        // An escape (_xHHHH_) reads as another text. (A loop: these texts
        // are short, and a call to search them costs more.)
        for (const char ch : runs) {
            if (ch == '_') return std::nullopt;
        }
        return runs;
    }
    // Cell `index`'s <v> and style (0 when none) when a read takes it for a
    // number (no formula, no type of another kind, no rich text in place of
    // a value); nullopt otherwise.
    struct StoredNumber {
        std::string_view v;
        std::uint32_t style = 0;
    };
    std::optional<StoredNumber> number_at(std::uint32_t index) const {
        const Cell& c = cells_[index];
        // t_none and t_other (read as "" and "n") are the types SheetEdit's
        // read takes for a number.
        if (c.has_f || (c.type != t_none && c.type != t_other) || (!c.has_v && c.has_is))
            return std::nullopt;
        return StoredNumber{std::string_view(values_.data() + c.v_at, c.v_len),
                            c.has_style ? c.style : 0};
    }
    // The columns of `row` holding a cell, ascending, also for an edited row.
    std::vector<std::uint32_t> columns(std::uint32_t row) const;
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

    // A cell's value replaced whole, as SheetEdit's node edit does it: the
    // text of set_text (escaped, and whether it keeps its blanks), the raw
    // value and type of set_number / set_stored, or the removal of clear;
    // `style`, when given, is set_stored's style (taken where the cell has
    // none, or for a date where its style shows no date).
    struct Put {
        enum Kind : std::uint8_t { text, raw, clear };
        Kind kind = clear;
        const char* type = nullptr;
        std::string_view value;
        bool preserve = false;
        std::optional<std::uint32_t> style;
        bool date = false;
    };
    // Does `p` as the node edit would, giving exactly its bytes, without a
    // node; false when the cell needs its node (an element this writer does
    // not reproduce, a value it may already hold, a cell edited before), and
    // then nothing has changed. The cell must not be a shared formula's master.
    bool put(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col, const Put& p);
    // Off: every edit through nodes (to compare both ways in tests).
    bool fresh_edits = true;

    // `edit` run on the sheet `xml` (in a book whose styles part is
    // `styles`) with fresh cells and again through nodes only: the bytes
    // each gives (in the DOM where a shared formula's master, or many rows
    // edited through nodes, took it there),
    // or "" where the edit threw rz::Error or the part is not in the text
    // form; how many fresh cells were put; whether the two agree on every
    // read of the cells there are and on what the edit marks.
    struct BothWays {
        std::string fresh, nodes;
        std::size_t fresh_cells = 0;
        bool same_reads = true, same_marks = true;
        bool nodes_in_dom = false;  // the edit through nodes ended in the DOM
    };
    static BothWays edit_both_ways(std::string_view xml, const std::string& styles,
                                   const std::function<void(SheetEdit&)>& edit);
    // Rows with a cell edited through a node of its own; whether `row` is one.
    std::size_t node_rows() const { return node_rows_; }
    bool has_nodes(std::uint32_t row) const {
        const EditRow* e = edited(row);
        return e != nullptr && e->nodes;
    }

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
        bool implicit_ref = false;  // no r, or an empty one: placed by the cell before it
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
    // A cell put without a node: its element as written and its value
    // unescaped (for a read; within the element where the two agree), both
    // in fresh_bytes_.
    struct Fresh {
        std::uint64_t at = 0, value_at = 0;
        std::uint32_t xml_len = 0, value_len = 0;
        std::uint32_t style = 0;
        Type type = t_none;
        bool has_style = false, has_v = false, has_is = false;
    };
    struct EditCell {
        std::uint32_t col = 0;
        std::int32_t fresh = -1;  // in fresh_; never with doc
        std::int64_t orig = -1;   // in cells_; -1 for a new cell
        std::unique_ptr<Doc> doc;
    };
    struct EditRow {
        std::int64_t orig = -1;      // in rows_; -1 for a new row
        std::unique_ptr<Doc> start;  // the row element without its cells, once changed
        std::vector<EditCell> cells;
        bool nodes = false;  // a cell of it has a node
    };
    struct ColStyle {
        std::uint32_t first, last, style;
        bool operator==(const ColStyle&) const = default;
    };

    // What a row's start tag says (its number, after `last`; its custom
    // style) and a cell's (its column, after `last_col` unless `first`; its
    // type and style), read through `attr(name)` (the attribute's value or
    // null): the same for both scans. False when the sheet cannot be held
    // in this form.
    template <class Attr>
    static bool read_row_start(const Attr& attr, std::uint32_t last, Row& r);
    template <class Attr>
    static bool read_cell_start(const Attr& attr, bool first, std::uint32_t last_col, Cell& c);
    struct RowIndex {
        std::vector<Row> rows;
        std::vector<Cell> cells;
        std::string values;
        std::uint32_t columns = 0;  // one past the last column of its cells
    };
    // The rows of sheetData from byte `from` (just after its start tag, or
    // where a row starts) through its end tag "</{qname}>", read straight
    // from the bytes into `out`; false when they hold anything but the
    // common forms of rows and cells (the scanner reads them then). On true,
    // `close` and `end` are where that end tag begins and ends. With `stop`
    // given, the rows end where a row starts at `stop` instead. Row numbers
    // left implicit count on from 0 at `from`.
    static bool scan_rows_fast(std::string_view xml, std::size_t from, std::size_t stop,
                               std::string_view qname, std::uint64_t& close, std::uint64_t& end,
                               RowIndex& out);
    // scan_rows_fast of the rows from `from`, in `parts` stretches (each on
    // a thread of its own but the first), into rows_, cells_ and values_;
    // the same index a single scan gives, or false where that would be
    // false or the stretches do not join up.
    bool read_rows_fast(std::string_view xml, std::size_t from, std::string_view qname,
                        unsigned parts, std::uint64_t& close, std::uint64_t& end);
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
    // The fresh cell's node, parsed from its bytes, its original's as `before`.
    void to_node(SheetEdit::Impl& sheet, std::uint32_t row, EditCell& c);
    std::string_view fresh_xml(const Fresh& f) const {
        return std::string_view(fresh_bytes_).substr(f.at, f.xml_len);
    }
    std::string_view fresh_value(const Fresh& f) const {
        return std::string_view(fresh_bytes_).substr(f.value_at, f.value_len);
    }
    void write_row(const SheetEdit::Impl& sheet, std::uint32_t number, const EditRow& e,
                   std::string& out) const;
    std::string dimension(const SheetEdit::Impl& sheet) const;

    const std::string* source_ = nullptr;
    std::string prefix_;
    std::vector<Row> rows_;
    std::vector<Cell> cells_;
    // One past the last column of the cells as read (last_column() before any edit).
    std::uint32_t columns_read_ = 0;
    std::string values_;
    std::vector<ColStyle> col_styles_;
    std::map<std::uint32_t, EditRow> edits_;
    bool read_fast_ = false;
    mutable std::size_t row_hint_ = 0;  // find_row's last find (the editor is one thread's)
    pugi::xml_document nodes_;
    std::size_t node_rows_ = 0;
    // The row edited() found last (rows edited are never dropped).
    mutable std::uint32_t last_edit_row_ = 0;
    mutable const EditRow* last_edit_ = nullptr;
    std::vector<Fresh> fresh_;
    std::string fresh_bytes_;
    bool has_dimension_ = false;
    std::uint64_t dim_begin_ = 0, dim_end_ = 0;
    std::string dim_ref_;
    std::uint64_t data_begin_ = 0, data_open_end_ = 0, data_close_ = 0, data_end_ = 0;
    bool keeps_content_ = false;  // drawing, table, merged cells...: never a blank sheet
};

// Fuzz target: edits of every kind done with fresh cells and through nodes
// must give the same bytes and reads (traps otherwise).
void exercise_fresh_cells(std::string_view xml);

}  // namespace rz::xlsx::detail
