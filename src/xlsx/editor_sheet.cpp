// The worksheet half of the editor: a sheet's DOM with an index of its rows and
// cells, typed cell reads, and value edits that leave everything else alone.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "xlsx/cell_text.h"
#include "xlsx/deflate_segments.h"
#include "xlsx/editor.h"
#include "xlsx/editor_internal.h"
#include "xlsx/editor_xml.h"
#include "xlsx/sheet_rewrite.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx {

using detail::child_of;
using detail::is_elem;

namespace {

// Text of an <is>: plain <t>, or the <t> of each rich-text run, joined (the
// escapes _xHHHH_ still in it).
std::string rich_runs(pugi::xml_node holder) {
    // Only <t> and <r> children count, so phonetic text, which sits in <rPh>, stays out of the
    // result.
    std::string out;
    for (pugi::xml_node n : holder.children()) {
        if (is_elem(n, "t")) {
            out.append(n.text().get());
        } else if (is_elem(n, "r")) {
            if (pugi::xml_node t = child_of(n, "t")) out.append(t.text().get());
        }
    }
    return out;
}

// A style or a bare type attribute is not a value; clear() tests for t separately.
bool has_value(pugi::xml_node c) {
    return child_of(c, "v") || child_of(c, "is") || child_of(c, "f");
}

}  // namespace

namespace detail {

// Both ends are 1-based columns, and the range only grows: "2:5" with first 1 and last 4 becomes
// "1:5". A row without spans is left so, because the attribute is optional.
void widen_spans(pugi::xml_node row, std::uint32_t first, std::uint32_t last) {
    pugi::xml_attribute spans = row.attribute("spans");
    if (!spans) return;
    unsigned a = 0;
    unsigned b = 0;
    if (std::sscanf(spans.value(), "%u:%u", &a, &b) == 2) {
        spans.set_value((std::to_string(std::min<std::uint32_t>(a, first)) + ":" +
                         std::to_string(std::max<std::uint32_t>(b, last)))
                            .c_str());
    } else {
        // An unreadable hint is removed rather than guessed at.
        row.remove_attribute(spans);
    }
}

// Tells whether the cell could go without losing anything: no style, no content and no attribute
// but its reference.
bool is_bare(pugi::xml_node c) {
    if (c.attribute("s") || c.first_child() || *c.value() != '\0') return false;
    for (pugi::xml_attribute a : c.attributes()) {
        if (std::string_view(a.name()) != "r") return false;
    }
    return true;
}

}  // namespace detail

SheetEdit::SheetEdit(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the class, because unique_ptr needs the complete Impl to delete
// it.
SheetEdit::~SheetEdit() = default;

SheetEdit::Impl::Impl() = default;
SheetEdit::Impl::~Impl() = default;

// A sheet is held in one of two forms: as text with an index over it, or as a DOM with rows. A
// non-null text says which one is in force. The text form is tried first, and what its scan does
// not accept goes to load(), which either builds the DOM or reports the error.
void SheetEdit::Impl::load_any(std::string xml) {
    source = std::move(xml);
    auto t = std::make_unique<detail::SheetText>();
    if (t->scan(source)) {
        text = std::move(t);
        prefix = text->prefix();
        // Names with the sheet's own namespace prefix, made once for the elements that edits add.
        name_row = prefix + "row";
        name_c = prefix + "c";
        name_t = prefix + "t";
        return;
    }
    // load() takes its string by value and stores it in source again, so moving source out is
    // fine.
    load(std::move(source));
}

// One way only: nothing here goes back to the text form. Edits made so far are in the serialized
// text, so it must be produced before the index is dropped.
void SheetEdit::Impl::to_dom() {
    if (!text) return;
    std::string xml = text->serialize(*this);
    text.reset();
    load(std::move(xml));
}

// Finds the node of a cell, or makes it if create is set; without create an absent cell gives an
// empty node. The form of the sheet may change in here, so callers must look at text again
// afterwards.
pugi::xml_node SheetEdit::Impl::edit_node(std::uint32_t row, std::uint32_t col, bool create) {
    // Once kMaxTextEditRows rows have nodes, one more row turns the sheet into a DOM. A row that
    // already has nodes does not, nor does a mere lookup of a cell that is not there.
    if (text && text->node_rows() >= detail::kMaxTextEditRows && !text->has_nodes(row) &&
        (create || text->exists(row, col)))
        to_dom();
    if (!text) return create ? cell_for_write(row, col) : find_cell(row, col);
    // cell_for_write() makes this same check for the DOM form. Rows count from 1 and columns from
    // 0, hence the different comparisons.
    if (create && (row == 0 || row > detail::kMaxRows || col >= detail::kMaxColumns)) {
        throw std::out_of_range("cell outside the sheet");
    }
    return text->edit_node(*this, row, col, create);
}

// The master is the cell that holds the shared formula's text and range; the others name only its
// si. Editing it affects those others, so the setters ask this first. An absent cell gives empty
// nodes and so false.
bool SheetEdit::Impl::shared_master(std::uint32_t row, std::uint32_t col) const {
    if (text) return text->shared_master(row, col);
    const pugi::xml_node f = child_of(find_cell(row, col), "f");
    return f && std::string_view(f.attribute("t").value()) == "shared" && f.attribute("ref") &&
           f.attribute("si");
}

StoredCell SheetEdit::Impl::read_at(std::uint32_t row, std::uint32_t col) const {
    return text ? text->read(*this, row, col) : read(find_cell(row, col));
}

// Always throws, so callers go on as if the fault were excluded.
void SheetEdit::Impl::fail(const std::string& what) const {
    throw Error("Excelファイルを読み込めません: " + book->display + "（シート「" + name +
                "」: " + what + "）");
}

// Parses the sheet and builds rows, the index over its nodes. Rows and the cells in each must be
// strictly ascending, since all lookups are binary searches; a sheet that breaks this is refused.
void SheetEdit::Impl::load(std::string xml) {
    source = std::move(xml);
    detail::parse_xml_in_place(doc, source, [&](const std::string& why) { fail(why); });
    root = doc.document_element();
    if (!is_elem(root, "worksheet")) fail("ワークシートではありません");
    prefix = detail::prefix_of(root);
    name_row = prefix + "row";
    name_c = prefix + "c";
    name_t = prefix + "t";
    sheet_data = child_of(root, "sheetData");
    if (!sheet_data) fail("セルのデータ（sheetData）がありません");
    std::uint32_t last_row = 0;
    for (pugi::xml_node r : sheet_data.children()) {
        if (!is_elem(r, "row")) continue;
        // A row without a number follows the one before it: after row 7 it is row 8, and at the
        // start row 1.
        std::uint32_t number = last_row + 1;
        if (pugi::xml_attribute a = r.attribute("r"); a && *a.value() != '\0') {
            std::uint32_t n = 0;
            const std::string_view v = detail::trim_xml_space(a.value());
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // The whole value must be a number in range, so "12a" and "0" both fail. The message
            // quotes at most 16 bytes of it.
            if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > detail::kMaxRows) {
                fail("行番号「" + std::string(v.substr(0, 16)) + "」が正しくありません");
            }
            number = n;
        } else {
            if (number > detail::kMaxRows) fail("行数がシートの上限を超えています");
            // An empty r is set, not joined by a second one.
            if (a) {
                // The number is written out because an implied one would shift once a row is
                // inserted before it.
                a.set_value(number);
            } else {
                r.append_attribute("r") = number;
            }
        }
        // Catches duplicates as well as a step back: after row 5, both 5 and 3 fail.
        if (number <= last_row) fail("行 " + std::to_string(number) + " の順序が正しくありません");
        last_row = number;
        RowRec rec{number, r, {}};
        std::uint32_t last_col = 0;
        // Columns count from 0, so last_col alone could not tell "no cell yet" from "column A was
        // the last".
        bool first = true;
        for (pugi::xml_node c : r.children()) {
            if (!is_elem(c, "c")) continue;
            std::uint32_t col = first ? 0 : last_col + 1;
            // A reference sets the column outright; without one the cell stands right after its
            // predecessor.
            if (pugi::xml_attribute a = c.attribute("r"); a && *a.value() != '\0') {
                std::uint32_t ref_row = 0;
                if (detail::parse_cell_ref(a.value(), col, ref_row) != detail::RefResult::ok) {
                    fail("セル参照「" + std::string(std::string_view(a.value()).substr(0, 16)) +
                         "」が正しくありません");
                }
            } else {
                if (col >= detail::kMaxColumns) fail("列数がシートの上限を超えています");
                // Written into the node for the same reason as the row number: later insertions
                // must not move the cell.
                detail::give_reference(c, detail::cell_ref(col, number));
            }
            if (!first && col <= last_col) {
                fail("セル " + detail::cell_ref(col, number) + " の順序が正しくありません");
            }
            first = false;
            last_col = col;
            rec.cells.push_back({col, c});
        }
        rows.push_back(std::move(rec));
    }
}

// Null when the row has no element. The pointer is good until a row is inserted, as rows may then
// move.
const SheetEdit::Impl::RowRec* SheetEdit::Impl::find_row(std::uint32_t row) const {
    const auto it = std::lower_bound(rows.begin(), rows.end(), row,
                                     [](const RowRec& r, std::uint32_t n) { return r.row < n; });
    return it != rows.end() && it->row == row ? &*it : nullptr;
}

// An absent cell gives an empty node, which pugixml answers with empty children and attributes, so
// callers can query it unchecked.
pugi::xml_node SheetEdit::Impl::find_cell(std::uint32_t row, std::uint32_t col) const {
    const RowRec* r = find_row(row);
    if (r == nullptr) return {};
    const auto it = std::lower_bound(r->cells.begin(), r->cells.end(), col,
                                     [](const CellRec& c, std::uint32_t n) { return c.col < n; });
    return it != r->cells.end() && it->col == col ? it->node : pugi::xml_node();
}

// Finds the style a new cell takes on: the row's if it is marked as custom, else the column's.
// Empty means that no s attribute is needed.
std::optional<std::uint32_t> SheetEdit::Impl::default_style(const RowRec& row, std::uint32_t col) {
    const pugi::xml_node r = row.node;
    const std::string_view custom = r.attribute("customFormat").value();
    // The row's style wins even if it is 0, because the value is returned without a test.
    if ((custom == "1" || custom == "true") && r.attribute("s")) {
        return r.attribute("s").as_uint();
    }
    // The column styles are read at the first call and kept. The flag is set before the search, so
    // a sheet without <cols> is not searched again.
    if (!cols_loaded) {
        cols_loaded = true;
        for (pugi::xml_node cols : root.children()) {
            if (!is_elem(cols, "cols")) continue;
            for (pugi::xml_node c : cols.children()) {
                if (!is_elem(c, "col") || !c.attribute("style")) continue;
                const std::uint32_t min = c.attribute("min").as_uint();
                const std::uint32_t max = c.attribute("max").as_uint();
                // Stored from 0 while the file counts from 1: min 2 and max 4 become 1 to 3,
                // columns B to D. Ranges that are reversed or start at 0 are ignored.
                if (min >= 1 && max >= min) {
                    col_styles.push_back({min - 1, max - 1, c.attribute("style").as_uint()});
                }
            }
        }
    }
    for (const auto& cs : col_styles) {
        // Style 0 is the default, so writing it out would say nothing.
        if (col >= cs.first && col <= cs.last && cs.style != 0) return cs.style;
    }
    return std::nullopt;
}

// Returns the existing cell or creates it, with its row if need be. The DOM and the index are
// changed together and at the same position, which keeps both in ascending order.
pugi::xml_node SheetEdit::Impl::cell_for_write(std::uint32_t row, std::uint32_t col) {
    if (row == 0 || row > detail::kMaxRows || col >= detail::kMaxColumns) {
        throw std::out_of_range("cell outside the sheet");
    }
    auto rit = std::lower_bound(rows.begin(), rows.end(), row,
                                [](const RowRec& r, std::uint32_t n) { return r.row < n; });
    if (rit == rows.end() || rit->row != row) {
        // The first row beyond the wanted one; the new row goes before it, or at the end if there
        // is none.
        const pugi::xml_node next = rit == rows.end() ? pugi::xml_node() : rit->node;
        pugi::xml_node node = next ? sheet_data.insert_child_before(name_row.c_str(), next)
                                   : sheet_data.append_child(name_row.c_str());
        node.append_attribute("r") = row;
        // insert() may move the vector's storage, so the iterator is taken anew from its result.
        rit = rows.insert(rit, RowRec{row, node, {}});
    }
    RowRec& r = *rit;
    auto cit = std::lower_bound(r.cells.begin(), r.cells.end(), col,
                                [](const CellRec& c, std::uint32_t n) { return c.col < n; });
    if (cit != r.cells.end() && cit->col == col) return cit->node;
    const pugi::xml_node next = cit == r.cells.end() ? pugi::xml_node() : cit->node;
    pugi::xml_node node = next ? r.node.insert_child_before(name_c.c_str(), next)
                               : r.node.append_child(name_c.c_str());
    // The reference is complete, such as C5 for column 2 in row 5.
    node.append_attribute("r") = detail::cell_ref(col, row).c_str();
    if (const auto s = default_style(r, col)) node.append_attribute("s") = *s;
    r.cells.insert(cit, CellRec{col, node});
    // Done after the insertion, so the first and last cells already count the new one. The +1
    // turns columns into the 1-based form of spans.
    detail::widen_spans(r.node, r.cells.front().col + 1, r.cells.back().col + 1);
    return node;
}

// Removes the value, formula and their attributes of `c`; a shared formula's
// master hands its formula to the cells that share it first.
void SheetEdit::Impl::drop_value(pugi::xml_node c, std::uint32_t row, std::uint32_t col) {
    if (pugi::xml_node f = child_of(c, "f")) {
        // Makes the next save drop the calculation chain, which lists cells with formulas.
        book->formula_removed = true;
        if (std::string_view(f.attribute("t").value()) == "shared" && f.attribute("ref") &&
            f.attribute("si")) {
            // Must come before the removal below, since the formula's text and si are read from
            // this node.
            release_shared(f, row, col);
        }
    }
    // Loops per name, so that a repeated element goes as well. An extLst is left in place.
    for (const char* local : {"f", "v", "is"}) {
        while (pugi::xml_node n = child_of(c, local)) c.remove_child(n);
    }
    // These describe the value just removed: its type and its metadata. s is not among them, so
    // the cell keeps its look.
    for (const char* a : {"t", "cm", "vm"}) c.remove_attribute(a);
    dirty = true;
}

// Every cell that shares the master's formula gets it as a formula of its
// own, shifted to its position (what a spreadsheet program derives for it).
// A cell whose shifted formula would leave the sheet keeps its last value.
void SheetEdit::Impl::release_shared(pugi::xml_node master, std::uint32_t mrow,
                                     std::uint32_t mcol) {
    const std::string si = master.attribute("si").value();
    const std::string text = master.text().get();
    // All cells are walked, because a sharing cell points to its master only by the same si.
    for (RowRec& r : rows) {
        for (CellRec& c : r.cells) {
            pugi::xml_node f = child_of(c.node, "f");
            if (!f || (r.row == mrow && c.col == mcol)) continue;
            if (std::string_view(f.attribute("t").value()) != "shared" ||
                si != f.attribute("si").value()) {
                continue;
            }
            // The shift is the distance from the master. With the master in row 2 holding A2*2, a
            // cell three rows down in the same column is shifted by 3 and 0 and gets A5*2.
            const auto shifted =
                detail::shift_formula(text, static_cast<long>(r.row) - static_cast<long>(mrow),
                                      static_cast<long>(c.col) - static_cast<long>(mcol));
            if (!shifted) {
                // Only the formula goes; the <v> beside it stays.
                c.node.remove_child(f);
                continue;
            }
            // Without these the cell is an ordinary formula that no longer depends on the master.
            f.remove_attribute("t");
            f.remove_attribute("si");
            f.remove_attribute("ref");
            f.text().set(shifted->c_str());
        }
    }
}

void SheetEdit::Impl::place(pugi::xml_node c, const char* local, pugi::xml_node& out) {
    // <c> holds f, v, is, extLst in this order; values go before an extLst.
    const pugi::xml_node ext = child_of(c, "extLst");
    // With the sheet's prefix, so that the new element lies in the same namespace as its
    // neighbours.
    const std::string name = prefix + local;
    out = ext ? c.insert_child_before(name.c_str(), ext) : c.append_child(name.c_str());
}

// Whether `c` holds exactly this value already (then nothing is rewritten, so
// a save that changes nothing leaves the part as it was).
bool SheetEdit::Impl::holds(pugi::xml_node c, const char* type, std::string_view value,
                            bool inline_text, bool preserve) const {
    // A null type stands for a missing t attribute, which reads as "". Metadata on the cell counts
    // as a difference, so the cell is rewritten without it.
    if (std::string_view(c.attribute("t").value()) != (type == nullptr ? "" : type) ||
        c.attribute("cm") || c.attribute("vm")) {
        return false;
    }
    const pugi::xml_node only = c.first_child();
    // Exactly one child is allowed, so a cell with a formula does not match even if its result is
    // the same; writing a value is meant to replace the formula.
    if (!only || only.next_sibling() || !is_elem(only, inline_text ? "is" : "v")) return false;
    pugi::xml_node t = only;
    if (inline_text) {
        t = only.first_child();
        // Rich text fails here too, and is replaced by one plain <t>.
        if (!t || t.next_sibling() || !is_elem(t, "t")) return false;
        // The mark decides whether outer spaces survive, so a difference in it is a difference in
        // the value.
        if (preserve != (std::string_view(t.attribute("xml:space").value()) == "preserve")) {
            return false;
        }
    }
    return value == t.text().get();
}

void SheetEdit::Impl::write_text(pugi::xml_node c, std::uint32_t row, std::uint32_t col,
                                 std::string_view text) {
    // text must not be empty, because front() and back() are called on the result below;
    // set_text() sends an empty one to clear().
    const std::string encoded = detail::encode_escapes(text);
    const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; };
    // Without xml:space, programs may drop blanks at either end. Inner ones need no mark.
    const bool preserve = space(encoded.front()) || space(encoded.back());
    // Before drop_value(), which marks the sheet as changed.
    if (holds(c, "inlineStr", encoded, true, preserve)) return;
    drop_value(c, row, col);
    c.append_attribute("t") = "inlineStr";
    pugi::xml_node is;
    place(c, "is", is);
    pugi::xml_node t = is.append_child(name_t.c_str());
    if (preserve) t.append_attribute("xml:space") = "preserve";
    t.text().set(encoded.c_str());
}

// Writes a value kept in <v>. type is the t attribute, and null leaves it out, which makes the
// cell a number.
void SheetEdit::Impl::write_raw(pugi::xml_node c, std::uint32_t row, std::uint32_t col,
                                const char* type, std::string_view raw) {
    if (holds(c, type, raw, false, false)) return;
    drop_value(c, row, col);
    if (type != nullptr) c.append_attribute("t") = type;
    pugi::xml_node v;
    place(c, "v", v);
    // Copied because pugixml wants a terminated string and raw may be a view into something
    // longer.
    v.text().set(std::string(raw).c_str());
}

// Takes the cell out of the DOM and the index together. The row stays, even with no cells left.
void SheetEdit::Impl::remove_if_bare(std::uint32_t row, std::uint32_t col) {
    auto rit = std::lower_bound(rows.begin(), rows.end(), row,
                                [](const RowRec& r, std::uint32_t n) { return r.row < n; });
    if (rit == rows.end() || rit->row != row) return;
    auto cit = std::lower_bound(rit->cells.begin(), rit->cells.end(), col,
                                [](const CellRec& c, std::uint32_t n) { return c.col < n; });
    if (cit == rit->cells.end() || cit->col != col) return;
    const pugi::xml_node c = cit->node;
    if (!detail::is_bare(c)) return;
    rit->node.remove_child(c);
    rit->cells.erase(cit);
    dirty = true;
}

// Gathers what the DOM holds into CellParts, so that cells of both forms go through the same
// decoding below.
StoredCell SheetEdit::Impl::read(pugi::xml_node c) const {
    if (!c) return {};
    detail::CellParts parts;
    parts.ref = c.attribute("r").value();
    parts.type = c.attribute("t").value();
    if (pugi::xml_attribute s = c.attribute("s")) parts.style = s.as_uint();
    // The first <f>, <v> and <is>, found in one pass over the cell.
    pugi::xml_node fnode, vnode, isnode;
    for (pugi::xml_node n : c.children()) {
        if (n.type() != pugi::node_element) continue;
        const std::string_view local = detail::local_name(n);
        if (!fnode && local == "f") {
            fnode = n;
        } else if (!vnode && local == "v") {
            vnode = n;
        } else if (!isnode && local == "is") {
            isnode = n;
        }
    }
    // An element without content still counts: has_v tells an empty <v> from none, although v is
    // "" in both cases.
    parts.has_formula = static_cast<bool>(fnode);
    parts.has_v = static_cast<bool>(vnode);
    parts.v = vnode.text().get();
    // Declared out here because parts.is_runs is only a view of it and is read at the return.
    std::string runs;
    if (isnode) {
        parts.has_is = true;
        runs = rich_runs(isnode);
        parts.is_runs = runs;
    }
    return read(parts);
}

// Turns the stored parts into what is shown. text is the display form, and raw keeps the stored
// one for numbers, dates, booleans and errors, from which set_stored() can write the value again.
StoredCell SheetEdit::Impl::read(const detail::CellParts& p) const {
    StoredCell out;
    out.style = p.style;
    out.has_formula = p.has_formula;
    const std::string_view type = p.type;
    const std::string_view v = p.v;
    const std::uint32_t style = out.style.value_or(0);
    const auto rich = [&] {
        std::string s(p.is_runs);
        detail::decode_xstring(s);
        return s;
    };
    CellKind kind = CellKind::text;
    if (type == "s") {
        // The index must be a whole number through to its end. An empty one is no error and leaves
        // the cell empty, while one that leads to no string is reported.
        const std::string_view idx = detail::trim_xml_space(v);
        if (!idx.empty()) {
            std::uint64_t i = 0;
            const auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), i);
            const std::string* s = ec == std::errc() && end == idx.data() + idx.size()
                                       ? book->shared_string(i)
                                       : nullptr;
            if (s == nullptr) {
                // Cells taken from the text index may come without a reference; RowCells::cell()
                // then supplies row and column for the message.
                const std::string ref = p.ref.empty() && p.row != 0 ? detail::cell_ref(p.col, p.row)
                                                                    : std::string(p.ref);
                fail("セル " + ref + " が指す共有文字列がありません");
            }
            out.text = *s;
        }
    } else if (type == "inlineStr") {
        if (p.has_is) {
            out.text = rich();
        } else {
            // Some text may stand in <v> despite the type; it is used when there is no <is>.
            out.text = v;
            detail::decode_xstring(out.text);
        }
    } else if (type == "str") {
        out.text = v;
        detail::decode_xstring(out.text);
    } else if (type == "e") {
        kind = CellKind::error;
        out.text = v;
        out.raw = v;
    } else if (type == "b") {
        kind = CellKind::boolean;
        // Both spellings are accepted: " 1 " gives raw "1" and text TRUE. Anything else is shown
        // as it stands, still as a boolean.
        const std::string_view t = detail::trim_xml_space(v);
        out.raw = std::string(t);
        out.text = t == "1" || t == "true"    ? std::string_view("TRUE")
                   : t == "0" || t == "false" ? std::string_view("FALSE")
                                              : v;
    } else if (type == "d") {
        kind = CellKind::date;
        out.raw = std::string(detail::trim_xml_space(v));
        // A value that cannot be shown as a date is shown as text, with raw left as it was.
        if (!detail::format_iso_date(out.raw, book->style_kind(style), out.text)) {
            out.text = v;
            kind = CellKind::text;
        }
    } else if (!p.has_v && p.has_is) {
        out.text = rich();
    } else {
        const std::string_view t = detail::trim_xml_space(v);
        kind = CellKind::number;
        out.raw = std::string(t);
        const detail::DateKind date = book->style_kind(style);
        double number = 0;
        // The order matters. Blank comes first; then plain integers outside date styles, which
        // need no floating-point step; then anything that is not a number, shown as text. Only a
        // real number gets as far as the date formats, and one that they cannot show is displayed
        // as a number.
        if (t.empty()) {
            out.text.clear();
        } else if (date == detail::DateKind::none && detail::plain_integer(t, out.text)) {
        } else if (!detail::parse_number(t, number)) {
            out.text = std::string(t);
            kind = CellKind::text;
        } else if (date != detail::DateKind::none &&
                   detail::format_serial(number, date, book->date1904, out.text)) {
            kind = CellKind::date;
        } else {
            detail::format_number(number, out.text);
        }
    }
    // Decided by the text, so a formula without a stored result counts as empty while has_formula
    // stays true.
    out.kind = out.text.empty() ? CellKind::empty : kind;
    return out;
}

// Gives the sheet as XML. runs is filled only in the text form; a DOM is written out anew and
// leaves it alone, so the caller then has no copied stretches to reuse.
std::string SheetEdit::Impl::serialize(std::vector<detail::CopiedRun>* runs) {
    if (text) return text->serialize(*this, runs);
    if (pugi::xml_node dim = child_of(root, "dimension")) {
        // min_row 0 means that no cell has been seen, as real rows start at 1.
        std::uint32_t min_row = 0, max_row = 0, min_col = UINT32_MAX, max_col = 0;
        for (const RowRec& r : rows) {
            // Rows that hold only formatting do not count towards the range.
            if (r.cells.empty()) continue;
            if (min_row == 0) min_row = r.row;
            max_row = r.row;
            // Cells are sorted, so the first and last give the row's extent.
            min_col = std::min(min_col, r.cells.front().col);
            max_col = std::max(max_col, r.cells.back().col);
        }
        // An empty sheet gets A1, a single cell just its name such as B2, and a larger range both
        // corners such as B2:D5.
        std::string ref = "A1";
        if (min_row != 0) {
            ref = detail::cell_ref(min_col, min_row);
            if (min_row != max_row || min_col != max_col) {
                ref.push_back(':');
                ref.append(detail::cell_ref(max_col, max_row));
            }
        }
        if (pugi::xml_attribute a = dim.attribute("ref")) {
            a.set_value(ref.c_str());
        } else {
            dim.append_attribute("ref") = ref.c_str();
        }
    }
    // Edits change a few cells, so the result is about the size read.
    return detail::serialize_xml(doc, source.size() + source.size() / 8 + 4096);
}

// Counts from 1, and 0 means no cells. Rows without cells at the end are passed over.
std::uint32_t SheetEdit::last_row() const {
    if (impl_->text) return impl_->text->last_row();
    for (auto it = impl_->rows.rbegin(); it != impl_->rows.rend(); ++it) {
        if (!it->cells.empty()) return it->row;
    }
    return 0;
}

// Also counts from 1: if the cell furthest right is in column D, index 3, the result is 4.
std::uint32_t SheetEdit::last_column() const {
    if (impl_->text) return impl_->text->last_column();
    std::uint32_t n = 0;
    for (const auto& r : impl_->rows) {
        if (!r.cells.empty()) n = std::max(n, r.cells.back().col + 1);
    }
    return n;
}

StoredCell SheetEdit::cell(std::uint32_t row, std::uint32_t col) const {
    return impl_->read_at(row, col);
}

// The text form can answer without decoding the value; the DOM form reads the cell in full.
bool SheetEdit::has_formula(std::uint32_t row, std::uint32_t col) const {
    if (impl_->text) return impl_->text->has_formula(*impl_, row, col);
    return impl_->read_at(row, col).has_formula;
}

// Tells whether set_text() with this text would find it there already as plain text. Empty text is
// never held, and a formula whose result is the same text does not count.
bool SheetEdit::holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const {
    if (impl_->text) return impl_->text->holds_text(*impl_, row, col, text);
    const pugi::xml_node c = impl_->find_cell(row, col);
    if (!c || text.empty()) return false;
    // The common case, <is><t>…</t></is> without escapes, compared in place.
    if (std::string_view(c.attribute("t").value()) == "inlineStr" && !child_of(c, "f")) {
        const pugi::xml_node is = child_of(c, "is");
        const pugi::xml_node t = is.first_child();
        if (t && !t.next_sibling() && is_elem(t, "t")) {
            const std::string_view stored = t.text().get();
            // Without an underscore there can be no _xHHHH_ escape, so the stored bytes are the
            // text itself.
            if (stored.find('_') == std::string_view::npos) return stored == text;
        }
    }
    const StoredCell now = impl_->read(c);
    // The kind must match too: a number shown as 12 does not hold the text "12".
    return !now.has_formula && now.kind == CellKind::text && now.text == text;
}

// Looks up the row once, so that reads along it need only search its cells. The result points into
// the sheet's text index, which to_dom() destroys, so it must be fetched again after an edit. In
// the DOM form, or if the row is not found, text_ stays null and the methods ask the sheet.
SheetEdit::RowCells SheetEdit::row_cells(std::uint32_t row) const {
    RowCells r;
    r.sheet_ = this;
    r.row_ = row;
    if (impl_->text && impl_->text->row_span(row, r.first_, r.count_)) r.text_ = impl_->text.get();
    return r;
}

// Needs a non-null text_, which the callers check first. A negative result means that the row has
// no such cell.
std::int64_t SheetEdit::RowCells::find(std::uint32_t col) const {
    return text_->cell_in(first_, count_, col);
}

StoredCell SheetEdit::RowCells::cell(std::uint32_t col) const {
    if (text_ == nullptr) return sheet_->cell(row_, col);
    const std::int64_t i = find(col);
    if (i < 0) return {};
    detail::CellParts p = text_->parts_at(static_cast<std::uint32_t>(i));
    // Filled in for read(), which names the cell by them if it has no reference of its own.
    p.row = row_;
    p.col = col;
    return sheet_->impl_->read(p);
}

bool SheetEdit::RowCells::holds_text(std::uint32_t col, std::string_view text) const {
    if (text_ == nullptr) return sheet_->holds_text(row_, col, text);
    if (text.empty()) return false;
    // Empty does not mean that the text differs, only that it is not stored plainly; the full read
    // then decides.
    if (const auto plain = plain_text(col)) return *plain == text;
    const StoredCell now = cell(col);
    return !now.has_formula && now.kind == CellKind::text && now.text == text;
}

bool SheetEdit::RowCells::has_formula(std::uint32_t col) const {
    if (text_ == nullptr) return sheet_->has_formula(row_, col);
    const std::int64_t i = find(col);
    return i >= 0 && text_->formula_at(static_cast<std::uint32_t>(i));
}

bool SheetEdit::RowCells::any_formula() const {
    if (text_ != nullptr) return text_->formula_in(first_, count_);
    std::vector<std::uint32_t> cols;
    // text_ may be null although the sheet is in text form, when the row was not found as a span;
    // its columns are then listed one by one.
    if (sheet_->impl_->text) {
        cols = sheet_->impl_->text->columns(row_);
    } else if (const Impl::RowRec* r = sheet_->impl_->find_row(row_)) {
        for (const Impl::CellRec& c : r->cells) cols.push_back(c.col);
    }
    return std::any_of(cols.begin(), cols.end(),
                       [&](std::uint32_t c) { return sheet_->has_formula(row_, c); });
}

// Empty covers both a missing cell and one whose text needs decoding. Callers that must tell them
// apart use cell().
std::optional<std::string_view> SheetEdit::RowCells::plain_text(std::uint32_t col) const {
    if (text_ == nullptr) return std::nullopt;
    const std::int64_t i = find(col);
    if (i < 0) return std::nullopt;
    return text_->plain_text_at(static_cast<std::uint32_t>(i));
}

std::optional<std::string_view> SheetEdit::RowCells::plain_number(std::uint32_t col) const {
    if (text_ == nullptr) return std::nullopt;
    const std::int64_t i = find(col);
    if (i < 0) return std::nullopt;
    const auto stored = text_->number_at(static_cast<std::uint32_t>(i));
    // read() shows a number in a date style as a date.
    if (!stored || sheet_->impl_->book->style_kind(stored->style) != detail::DateKind::none)
        return std::nullopt;
    // The stored digits, not the display form, as a view that is good only while the text index
    // lives.
    return detail::trim_xml_space(stored->v);
}

namespace {

using Put = detail::SheetText::Put;

// encoded must not be empty, and must live until the put is done, as value is only a view of it.
Put text_put(std::string_view encoded) {
    const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; };
    Put p;
    p.kind = Put::text;
    p.value = encoded;
    p.preserve = space(encoded.front()) || space(encoded.back());
    return p;
}

}  // namespace

void SheetEdit::set_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    if (text.empty()) {
        clear(row, col);
        return;
    }
    // Releasing a shared formula means changing cells all over the sheet, which release_shared()
    // does through the DOM's index.
    if (impl_->shared_master(row, col)) impl_->to_dom();
    if (impl_->text) {
        const std::string encoded = detail::encode_escapes(text);
        // put() declines what it cannot do in the text; the node path below takes over then.
        if (impl_->text && impl_->text->put(*impl_, row, col, text_put(encoded))) return;
    }
    // The last resort works in both forms, since edit_node() gives a node for either.
    impl_->write_text(impl_->edit_node(row, col, true), row, col, text);
}

void SheetEdit::set_number(std::uint32_t row, std::uint32_t col, double value) {
    // Infinity and NaN have no form in a cell's number.
    if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
    if (value == 0) value = 0;  // no "-0"
    char buf[32];
    // Gives the shortest digits that read back as the same double, so 0.1 is stored as 0.1. The
    // longest such form has 24 characters, so the buffer suffices and ec needs no check.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view raw(buf, static_cast<std::size_t>(end - buf));
    if (impl_->shared_master(row, col)) impl_->to_dom();
    Put p;
    p.kind = Put::raw;
    p.value = raw;
    if (impl_->text && impl_->text->put(*impl_, row, col, p)) return;
    impl_->write_raw(impl_->edit_node(row, col, true), row, col, nullptr, raw);
}

// Writes a cell read elsewhere, perhaps from another sheet. raw is used where it fits the kind, so
// a number keeps its stored digits; otherwise the displayed text is written as text.
void SheetEdit::set_stored(std::uint32_t row, std::uint32_t col, const StoredCell& v) {
    double number = 0;
    const bool numeric = detail::parse_number(v.raw, number);
    if (impl_->text) {
        // The same choice as below, done without a node where the cell allows.
        Put p;
        // Outside the lambda, because p.value views it until put() has run.
        std::string encoded;
        const bool on = v.raw == "1" || v.raw == "true";
        const bool off = v.raw == "0" || v.raw == "false";
        const auto raw = [&](const char* type, std::string_view value) {
            p.kind = Put::raw;
            p.type = type;
            p.value = value;
        };
        const auto text = [&] {
            encoded = detail::encode_escapes(v.text);
            // Empty text leaves p as a clear, and the path below handles it through set_text().
            if (!encoded.empty()) p = text_put(encoded);
        };
        switch (v.kind) {
            case CellKind::empty:
                break;
            case CellKind::number:
                numeric ? raw(nullptr, v.raw) : text();
                break;
            case CellKind::date:
                // A date is stored either as a serial number, like 45000, which needs no type and
                // gets its look from the style, or as ISO text, which needs type d.
                !v.raw.empty() ? raw(numeric ? nullptr : "d", v.raw) : text();
                break;
            case CellKind::boolean:
                on || off ? raw("b", on ? "1" : "0") : text();
                break;
            case CellKind::error:
                !v.raw.empty() ? raw("e", v.raw) : text();
                break;
            case CellKind::text:
                text();
                break;
        }
        // Clearing is left to the path below, which ends in clear().
        if (p.kind != Put::clear) {
            // A style is an index into this workbook's list, so one that does not exist here is
            // left out.
            if (v.style && impl_->book->style_exists(*v.style)) p.style = v.style;
            p.date = v.kind == CellKind::date;
            // Tested only now that a value is certain to be written, as the change to a DOM costs
            // a full parse.
            if (impl_->shared_master(row, col)) impl_->to_dom();
            if (impl_->text && impl_->text->put(*impl_, row, col, p)) return;
        }
    }
    // Used when there is no text form or it declined. The master is released first here too, by
    // way of drop_value() in the DOM.
    const auto raw = [&](const char* type, std::string_view value) {
        if (impl_->shared_master(row, col)) impl_->to_dom();
        impl_->write_raw(impl_->edit_node(row, col, true), row, col, type, value);
    };
    const bool on = v.raw == "1" || v.raw == "true";
    const bool off = v.raw == "0" || v.raw == "false";
    switch (v.kind) {
        case CellKind::empty:
            clear(row, col);
            return;
        case CellKind::number:
            numeric ? raw(nullptr, v.raw) : set_text(row, col, v.text);
            break;
        case CellKind::date:
            !v.raw.empty() ? raw(numeric ? nullptr : "d", v.raw) : set_text(row, col, v.text);
            break;
        case CellKind::boolean:
            on || off ? raw("b", on ? "1" : "0") : set_text(row, col, v.text);
            break;
        case CellKind::error:
            !v.raw.empty() ? raw("e", v.raw) : set_text(row, col, v.text);
            break;
        case CellKind::text:
            set_text(row, col, v.text);
            break;
    }
    // The value's style comes along where the target has none, and for a date
    // also where the target's does not show a date, so a date stays a date.
    if (!v.style || !impl_->book->style_exists(*v.style)) return;
    // Not created: the cell exists unless set_text() was given empty text and cleared it, and then
    // there is nothing to style.
    pugi::xml_node c = impl_->edit_node(row, col, false);
    if (!c) return;
    pugi::xml_attribute s = c.attribute("s");
    const bool take = !s || (v.kind == CellKind::date &&
                             impl_->book->style_kind(s.as_uint()) == detail::DateKind::none);
    if (!take) return;
    if (!s) s = c.append_attribute("s");
    s = *v.style;
    // Set here as well, since the write may have found the same value and left the mark alone.
    impl_->dirty = true;
}

// Removes value and formula but keeps the style. The cell itself goes only if nothing except its
// reference is left.
void SheetEdit::clear(std::uint32_t row, std::uint32_t col) {
    if (impl_->shared_master(row, col)) impl_->to_dom();
    // A Put as constructed stands for clearing.
    if (impl_->text && impl_->text->put(*impl_, row, col, Put{})) return;
    pugi::xml_node c = impl_->edit_node(row, col, false);
    if (!c) return;
    // Skipped for a cell that holds only a style, so that clearing it again does not mark the
    // sheet as changed.
    if (has_value(c) || c.attribute("t")) impl_->drop_value(c, row, col);
    // Tested again because edit_node() may have turned the sheet into a DOM.
    if (impl_->text) {
        impl_->text->remove_if_bare(*impl_, row, col);
    } else {
        impl_->remove_if_bare(row, col);
    }
}

// Blank allows one cell, an A1 that shows nothing and has no formula, whatever its style. Elements
// that attach something to the sheet rule it out even without cells.
bool SheetEdit::is_blank_sheet() const {
    if (impl_->text) return impl_->text->is_blank_sheet(*impl_);
    for (const auto& r : impl_->rows) {
        for (const auto& c : r.cells) {
            if (r.row != 1 || c.col != 0) return false;
            const StoredCell a1 = impl_->read(c.node);
            if (a1.kind != CellKind::empty || a1.has_formula) return false;
        }
    }
    for (pugi::xml_node n : impl_->root.children()) {
        for (const char* local :
             {"drawing", "legacyDrawing", "legacyDrawingHF", "picture", "tableParts", "mergeCells",
              "hyperlinks", "dataValidations", "conditionalFormatting", "oleObjects", "controls"}) {
            if (is_elem(n, local)) return false;
        }
    }
    return true;
}

namespace detail {

// Runs arbitrary XML through both forms of a sheet. Errors of the text form are swallowed so that
// the DOM form gets its turn, while an Error from load() reaches the caller.
void exercise_sheet(std::string_view xml) {
    try {
        exercise_sheet_text(xml);
    } catch (const Error&) {
    }
    BookShared book;
    const std::string name = "fuzz";
    book.display = name;
    // Answers that no part exists, so lookups in other parts find nothing.
    book.read_part = [](const std::string&) { return std::optional<std::string>(); };
    SheetEdit::Impl sheet;
    sheet.book = &book;
    sheet.name = name;
    sheet.load(std::string(xml));
    std::uint32_t cells = 0;
    for (const auto& r : sheet.rows) {
        for (const auto& c : r.cells) {
            try {
                (void)sheet.read(c.node);
            } catch (const Error&) {  // a shared string that is not there
            }
            // Drops the value of cells 3, 6, 9 and so on. This may rewrite formulas in other
            // cells, but it leaves rows and cells in place, so the loops stay valid.
            if (++cells % 3 == 0) {
                sheet.drop_value(c.node, r.row, c.col);
            }
        }
    }
    // Without rows, row 1 is used, which cell_for_write() then creates.
    const std::uint32_t last = sheet.rows.empty() ? 1 : sheet.rows.back().row;
    // Covers a leading =, text that looks like an escape, and a control character that XML cannot
    // hold directly.
    sheet.write_text(sheet.cell_for_write(last, 2), last, 2, "=x _x0041_ \x01");
    // One row below the last, or the last again if the sheet is full, so the write stays in range.
    sheet.write_raw(sheet.cell_for_write(std::min(last + 1, kMaxRows), 0),
                    std::min(last + 1, kMaxRows), 0, nullptr, "1.5");
    // What was written must load again; an error here goes to the caller.
    SheetEdit::Impl again;
    again.book = &book;
    again.name = name;
    again.load(sheet.serialize());
}

}  // namespace detail
}  // namespace rz::xlsx
