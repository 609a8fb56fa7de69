// Internals shared by the editor's sources: the parts of the book a sheet
// needs (shared strings, styles), XML helpers, and the sheet's own state.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/cell_text.h"
#include "xlsx/editor.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx::detail {

// Bounds on what the editor accepts from a file: the reader's.
inline constexpr std::size_t kEditMaxPartBytes = Limits{}.max_part_bytes;
inline constexpr std::size_t kEditMaxDepth = Limits{}.max_xml_depth;

// Local name of an element, without its namespace prefix.
std::string_view local_name(pugi::xml_node n);
bool is_elem(pugi::xml_node n, std::string_view local);
pugi::xml_node child_of(pugi::xml_node parent, std::string_view local);
// "x:" for <x:worksheet>, "" without a prefix.
std::string prefix_of(pugi::xml_node n);

// Parses `xml` keeping everything a rewrite must keep; calls `fail` with a
// reason (and does not return) when it is not well-formed or nests too deep.
void parse_xml(pugi::xml_document& doc, std::string_view xml,
               const std::function<void(const std::string&)>& fail);
// The same, parsing `xml` in place: `xml` must outlive `doc` and stay unchanged.
void parse_xml_in_place(pugi::xml_document& doc, std::string& xml,
                        const std::function<void(const std::string&)>& fail);
// `size_hint`: the expected size of the result, reserved up front.
std::string serialize_xml(const pugi::xml_document& doc, std::size_t size_hint = 0);
// One element's XML, parsed as parse_xml_in_place parses (the depth is the
// caller's to bound) and appended to `parent`; calls `fail` when it is not
// well-formed. The element, or null.
pugi::xml_node parse_fragment(pugi::xml_node parent, std::string_view xml,
                              const std::function<void(const std::string&)>& fail);
std::string serialize_node(pugi::xml_node node);
// Gives an element the reference `ref` where it has none, or an empty one
// (which says nothing of its place either).
void give_reference(pugi::xml_node node, const std::string& ref);

// What the sheets of one book share: texts of shared strings and the date
// kinds of cell styles, read from the original package on first use.
struct BookShared {
    std::string display;
    bool date1904 = false;
    std::string styles_part;
    std::string strings_part;
    // Reads a part of the package as it is now; nullopt when absent.
    std::function<std::optional<std::string>(const std::string&)> read_part;
    // Set when a formula is removed, so that the calculation chain goes.
    bool formula_removed = false;

    DateKind style_kind(std::uint32_t xf) {
        load_styles();
        return xf < xf_kinds_.size() ? xf_kinds_[xf] : DateKind::none;
    }
    bool style_exists(std::uint32_t xf);
    const std::string* shared_string(std::uint64_t index);

  private:
    // Reads the styles part on first use (every read of a number asks).
    void load_styles() {
        if (!styles_loaded_) read_styles();
    }
    void read_styles();
    bool styles_loaded_ = false;
    std::vector<DateKind> xf_kinds_;
    bool strings_loaded_ = false;
    std::vector<std::string> strings_;
};

// Whether formulas or XML parts refer to one sheet of this workbook by name:
// 'Sheet'!A1, sheet!A1 (names compare regardless of case), a 3D span that
// begins or ends at it (Sheet:Other!A1), [0]Sheet!A1. A reference into
// another workbook ([1]Sheet!A1, an external link part) does not count.
// Errs towards finding one: texts in quotes are searched too.
class SheetRefFinder {
  public:
    explicit SheetRefFinder(std::string_view sheet);
    bool in_formula(std::string_view formula) const;
    // Every attribute value and every text but cell values (<v>) and text runs
    // (<t>); a sheet attribute naming it (a pivot table's source) counts.
    bool in_dom(pugi::xml_node root) const;
    // A part as stored; one that is not well-formed XML is searched as text.
    bool in_part(std::string_view xml) const;

  private:
    bool names_sheet(std::string_view prefix) const;
    bool same_name(std::string_view name) const;
    std::string lower_;
};

// A cell's parts as stored, from the DOM or from the text form, for reading
// it as the fast reader does.
struct CellParts {
    std::string_view ref;  // the r attribute, for messages; else row and col
    std::uint32_t row = 0, col = 0;
    std::string_view type;  // the t attribute
    std::optional<std::uint32_t> style;
    bool has_formula = false;
    bool has_v = false;
    bool has_is = false;
    std::string_view v;        // text of the first <v>, entities decoded
    std::string_view is_runs;  // text of the first <is>, runs joined, escapes kept
};

class SheetText;
struct DeflatedPart;
struct CopiedRun;

// A row's spans (a hint of its first and last column, 1-based) widened to
// cover `first`..`last`; dropped when unreadable. Nothing when it has none.
void widen_spans(pugi::xml_node row, std::uint32_t first, std::uint32_t last);
// A cell left with nothing but its reference, which can go.
bool is_bare(pugi::xml_node c);

// Parses `xml` as a worksheet the way the editor does, reads every cell, edits
// a few and reparses the result; rz::Error is the only failure it lets out.
// For the fuzz target of the sheet parser.
void exercise_sheet(std::string_view xml);
// The same over the text form (sheet_rewrite.cpp), which must read as the
// DOM does, before and after edits; a disagreement traps.
void exercise_sheet_text(std::string_view xml);

}  // namespace rz::xlsx::detail

namespace rz::xlsx {

struct SheetEdit::Impl {
    struct CellRec {
        std::uint32_t col;
        pugi::xml_node node;
    };
    struct RowRec {
        std::uint32_t row;
        pugi::xml_node node;
        std::vector<CellRec> cells;  // ascending columns
    };
    struct ColStyle {
        std::uint32_t first, last, style;
    };

    detail::BookShared* book = nullptr;
    std::string name;
    std::string source;  // the part as read; `doc` is parsed in it (declared first: outlives doc)
    pugi::xml_document doc;
    pugi::xml_node root;
    pugi::xml_node sheet_data;
    std::string prefix;
    std::string name_row, name_c, name_t;  // with the prefix
    std::vector<RowRec> rows;              // ascending rows
    bool dirty = false;
    bool cols_loaded = false;
    std::vector<ColStyle> col_styles;
    // The text form (sheet_rewrite.cpp): the part's bytes with an index of its
    // rows and cells; a save rewrites only the rows edited. Null when the
    // sheet is held in the DOM above instead.
    std::unique_ptr<detail::SheetText> text;
    // The part's stream as stored, when read from the package: a save keeps
    // the compressed segments of what it copies unchanged.
    std::shared_ptr<const detail::DeflatedPart> deflated;

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    [[noreturn]] void fail(const std::string& what) const;
    // The text form when the part allows it, else the DOM.
    void load_any(std::string xml);
    void load(std::string xml);
    // Moves a sheet held in the text form into the DOM, edits kept.
    void to_dom();
    // The cell to change (text form: its own small DOM), created when
    // `create`; null when absent and not created.
    pugi::xml_node edit_node(std::uint32_t row, std::uint32_t col, bool create);
    // Whether the cell is the master of a shared formula, whose removal
    // rewrites the cells sharing it (done in the DOM).
    bool shared_master(std::uint32_t row, std::uint32_t col) const;
    StoredCell read_at(std::uint32_t row, std::uint32_t col) const;
    StoredCell read(const detail::CellParts& parts) const;
    const RowRec* find_row(std::uint32_t row) const;
    pugi::xml_node find_cell(std::uint32_t row, std::uint32_t col) const;
    std::optional<std::uint32_t> default_style(const RowRec& row, std::uint32_t col);
    pugi::xml_node cell_for_write(std::uint32_t row, std::uint32_t col);
    void drop_value(pugi::xml_node c, std::uint32_t row, std::uint32_t col);
    void release_shared(pugi::xml_node master, std::uint32_t row, std::uint32_t col);
    void place(pugi::xml_node c, const char* local, pugi::xml_node& out);
    bool holds(pugi::xml_node c, const char* type, std::string_view value, bool inline_text,
               bool preserve) const;
    void write_text(pugi::xml_node c, std::uint32_t row, std::uint32_t col, std::string_view text);
    void write_raw(pugi::xml_node c, std::uint32_t row, std::uint32_t col, const char* type,
                   std::string_view raw);
    void remove_if_bare(std::uint32_t row, std::uint32_t col);
    StoredCell read(pugi::xml_node c) const;
    // `runs`, when given, receives the runs of the result copied from `source`.
    std::string serialize(std::vector<detail::CopiedRun>* runs = nullptr);
};

}  // namespace rz::xlsx
