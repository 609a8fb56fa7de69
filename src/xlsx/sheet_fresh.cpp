// Values replaced whole in the text form without a node: the new element is
// written from the original start tag exactly as SheetEdit's node edit and
// pugixml's raw serialization would write it. Only cells whose bytes this
// reproduces are taken (attributes of plain characters, children that the
// edit removes); the rest keep going through a node.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "xlsx/cell_ref.h"
#include "xlsx/editor.h"
#include "xlsx/editor_internal.h"
#include "xlsx/sheet_rewrite.h"

namespace rz::xlsx::detail {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An attribute value that parses and serializes as itself: no reference, no
// quote, no markup, no control character (which a parse would turn into a
// blank).
bool plain_value(std::string_view v) {
    for (const char ch : v) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'')
            return false;
    }
    return true;
}

// Name characters as the DOM's parser takes them (a name starts with
// neither a digit, '-' nor '.').
bool name_start(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x80 || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == ':' ||
           ch == '_';
}

bool name_char(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x80 || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           (ch >= '0' && ch <= '9') || ch == ':' || ch == '_' || ch == '-' || ch == '.';
}

std::string_view local_part(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Attr {
    std::string_view name, value;
};

// A cell element whose children are only <f>, <v> and <is> (which every
// edit here removes) and blanks between them (which a parse drops), without
// comments, CDATA or instructions, and with at most kMaxAttrs attributes.
constexpr std::size_t kMaxAttrs = 8;
struct PlainCell {
    std::string_view name;
    std::array<Attr, kMaxAttrs> attrs{};
    std::size_t n_attrs = 0;
    bool refs = false;  // a reference or carriage return in its content
};

// A start tag from s[i] ('<'): its name and, with `out`, its attributes; i
// left past its end. False when an attribute value is not plain (with
// `out`) or holds a '>' (without: a skipped tag's end is found simply).
bool start_tag(std::string_view s, std::size_t& i, std::string_view& name, PlainCell* out,
               bool& self_closing) {
    std::size_t n = i + 1;
    while (n < s.size() && name_char(s[n])) ++n;
    name = s.substr(i + 1, n - i - 1);
    if (name.empty() || !name_start(name[0])) return false;
    for (;;) {
        while (n < s.size() && blank(s[n])) ++n;
        if (n >= s.size()) return false;
        if (s[n] == '>') {
            self_closing = false;
            i = n + 1;
            return true;
        }
        if (s[n] == '/') {
            if (n + 1 >= s.size() || s[n + 1] != '>') return false;
            self_closing = true;
            i = n + 2;
            return true;
        }
        const std::size_t a = n;
        while (n < s.size() && name_char(s[n])) ++n;
        const std::string_view an = s.substr(a, n - a);
        while (n < s.size() && blank(s[n])) ++n;
        if (an.empty() || !name_start(an[0]) || n >= s.size() || s[n] != '=') return false;
        ++n;
        while (n < s.size() && blank(s[n])) ++n;
        if (n >= s.size() || (s[n] != '"' && s[n] != '\'')) return false;
        const std::size_t close = s.find(s[n], n + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view v = s.substr(n + 1, close - n - 1);
        n = close + 1;
        if (n < s.size() && !blank(s[n]) && s[n] != '/' && s[n] != '>') return false;
        if (out != nullptr) {
            if (!plain_value(v) || out->n_attrs == kMaxAttrs) return false;
            for (std::size_t k = 0; k < out->n_attrs; ++k) {
                if (out->attrs[k].name == an) return false;
            }
            out->attrs[out->n_attrs++] = {an, v};
        } else if (v.find('>') != std::string_view::npos) {
            return false;
        }
    }
}

bool plain_cell(std::string_view s, PlainCell& out) {
    std::size_t i = 0;
    bool self_closing = false;
    if (s.empty() || s[0] != '<' || !start_tag(s, i, out.name, &out, self_closing)) return false;
    if (self_closing) return i == s.size();
    const std::size_t end = s.rfind("</");
    if (end == std::string_view::npos || end < i) return false;
    int depth = 0;
    bool blanks = false, children = false;
    while (i < end) {
        const char ch = s[i];
        if (ch != '<') {
            if (ch == '&' || ch == '\r') out.refs = true;
            if (depth == 0) {
                if (!blank(ch)) return false;
                blanks = true;
            }
            ++i;
            continue;
        }
        const char next = s[i + 1];
        if (next == '!' || next == '?') return false;
        if (next == '/') {
            const std::size_t gt = s.find('>', i);
            if (gt == std::string_view::npos || gt > end) return false;
            i = gt + 1;
            if (--depth < 0) return false;
            continue;
        }
        std::string_view name;
        bool closed = false;
        if (!start_tag(s, i, name, nullptr, closed) || i > end) return false;
        if (depth == 0) {
            const std::string_view local = local_part(name);
            if (local != "f" && local != "v" && local != "is") return false;
            children = true;
        }
        if (!closed) ++depth;
    }
    // A blank that is the only content stays (as the element's text).
    return depth == 0 && (children || !blanks);
}

// pugixml's escaping of text (format_raw): & < > as entities, the control
// characters other than tab, line feed and carriage return as &#NN;.
void escape_text(std::string_view v, std::string& out) {
    std::size_t run = 0;  // start of the characters copied as they are
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char ch = v[i];
        const auto b = static_cast<unsigned char>(ch);
        const bool control = b < 0x20 && ch != '\t' && ch != '\n' && ch != '\r';
        if (!control && ch != '&' && ch != '<' && ch != '>') continue;
        out.append(v.data() + run, i - run);
        run = i + 1;
        if (ch == '&') {
            out += "&amp;";
        } else if (ch == '<') {
            out += "&lt;";
        } else if (ch == '>') {
            out += "&gt;";
        } else {
            const char ref[] = {'&', '#', static_cast<char>('0' + b / 10),
                                static_cast<char>('0' + b % 10), ';'};
            out.append(ref, sizeof ref);
        }
    }
    out.append(v.data() + run, v.size() - run);
}

template <class Cells>
auto find_in(Cells& cells, std::uint32_t col) {
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const auto& c, std::uint32_t n) { return c.col < n; });
}

}  // namespace

void SheetText::to_node(SheetEdit::Impl& sheet, std::uint32_t row, EditCell& c) {
    const auto fail = [&](const std::string& why) { sheet.fail(why); };
    auto doc = std::make_unique<Doc>();
    if (c.orig >= 0) {
        const Cell& o = cells_[static_cast<std::size_t>(c.orig)];
        pugi::xml_node was = parse_fragment(nodes_, bytes(o.begin, o.end), fail);
        give_reference(was, cell_ref(c.col, row));
        doc->before = serialize_node(was);
        nodes_.remove_child(was);
    }
    doc->node = parse_fragment(nodes_, fresh_xml(fresh_[static_cast<std::size_t>(c.fresh)]), fail);
    c.fresh = -1;
    c.doc = std::move(doc);
}

bool SheetText::put(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col, const Put& p) {
    if (!fresh_edits) return false;
    if (p.value.find('\0') != std::string_view::npos) return false;  // a node keeps what precedes
    const bool clearing = p.kind == Put::clear;
    EditRow* e = edited(row);
    const Cell* orig = nullptr;
    if (e != nullptr) {
        const auto it = find_in(e->cells, col);
        if (it != e->cells.end() && it->col == col) {
            if (it->doc || it->fresh >= 0) return false;  // edited before: its node edits it again
            orig = &cells_[static_cast<std::size_t>(it->orig)];
        }
    } else if (const Row* r = find_row(row)) {
        orig = find_cell(*r, col);
    }
    if (orig == nullptr && clearing) return true;  // nothing there to clear

    Fresh f;
    PlainCell c;
    bool drops = true;
    if (orig != nullptr) {
        if (!plain_cell(bytes(orig->begin, orig->end), c)) return false;
        // A value the cell may hold already is left to the node edit, which
        // then changes nothing.
        if (p.kind == Put::text && orig->type == t_inline && orig->has_is &&
            (c.refs || std::string_view(values_).substr(orig->is_at, orig->is_len) == p.value))
            return false;
        if (p.kind == Put::raw && orig->has_v &&
            (c.refs || std::string_view(values_).substr(orig->v_at, orig->v_len) == p.value))
            return false;
        drops = !clearing || orig->has_f || orig->has_v || orig->has_is || orig->has_t;
        f.has_style = orig->has_style;
        f.style = orig->style;
    } else if (row == 0 || row > kMaxRows || col >= kMaxColumns) {
        throw std::out_of_range("cell outside the sheet");
    }

    // The element: the attributes kept (a dropped value takes t, cm and vm
    // along; r is added where missing), t, then a style set_stored adds.
    std::string& xml = fresh_bytes_;
    // Past a thousand cells a table is likely rewritten whole, which writes
    // about the part's size: reserved then, once, not copied as it grows.
    if (fresh_.size() == 1024) {
        xml.reserve(source_->size() + source_->size() / 2 + 4096);
        fresh_.reserve(cells_.size() + cells_.size() / 8 + 2048);
    }
    f.at = xml.size();
    // The style attribute's value within `xml`, to be set in place.
    std::size_t s_at = std::string::npos, s_len = 0;
    bool bare = true;
    xml += '<';
    if (orig != nullptr) {
        xml += c.name;
        bool has_r = false;
        for (std::size_t k = 0; k < c.n_attrs; ++k) {
            const Attr& a = c.attrs[k];
            if (drops && (a.name == "t" || a.name == "cm" || a.name == "vm")) continue;
            has_r = has_r || a.name == "r";
            bare = bare && a.name == "r";
            xml += ' ';
            xml += a.name;
            xml += "=\"";
            if (a.name == "s") s_at = xml.size(), s_len = a.value.size();
            if (a.name == "r" && a.value.empty()) {
                xml += cell_ref(col, row);  // an empty reference says nothing of the place
            } else {
                xml += a.value;
            }
            xml += '"';
        }
        if (!has_r) xml.append(" r=\"").append(cell_ref(col, row)).append("\"");
    } else {
        const Row* r = e != nullptr
                           ? (e->orig >= 0 ? &rows_[static_cast<std::size_t>(e->orig)] : nullptr)
                           : find_row(row);
        xml += prefix_;
        xml += 'c';
        xml.append(" r=\"").append(cell_ref(col, row)).append("\"");
        if (const auto s = default_style(r, col)) {
            xml += " s=\"";
            s_at = xml.size();
            xml += std::to_string(*s);
            s_len = xml.size() - s_at;
            xml += '"';
            f.has_style = true;
            f.style = *s;
        }
    }
    // The value read back: inside the element where escaping left it as it
    // was, else after it.
    std::size_t value_at = std::string::npos;
    const auto put_value = [&] {
        const std::size_t at = xml.size();
        escape_text(p.value, xml);
        if (xml.size() - at == p.value.size()) value_at = at;
    };
    const auto finish = [&] {
        f.xml_len = static_cast<std::uint32_t>(xml.size() - f.at);
        if (value_at == std::string::npos) {
            value_at = xml.size();
            if (!clearing) xml += p.value;
        }
        f.value_at = value_at;
        f.value_len = static_cast<std::uint32_t>(clearing ? 0 : p.value.size());
    };
    if (clearing) {
        if (!drops && !bare) {  // nothing to drop, and it stays
            xml.resize(f.at);
            return true;
        }
        EditRow& er = edit_row(sheet, row);
        const auto it = find_in(er.cells, col);
        if (orig->has_f) sheet.book->formula_removed = true;
        sheet.dirty = true;
        if (bare) {
            xml.resize(f.at);
            er.cells.erase(it);
            return true;
        }
        xml += "/>";
        finish();
        it->fresh = static_cast<std::int32_t>(fresh_.size());
        fresh_.push_back(f);
        return true;
    }
    const char* type = p.kind == Put::text ? "inlineStr" : p.type;
    if (type != nullptr) xml.append(" t=\"").append(type).append("\"");
    if (p.style &&
        (!f.has_style || (p.date && sheet.book->style_kind(f.style) == DateKind::none))) {
        const std::string v = std::to_string(*p.style);
        if (f.has_style) {
            xml.replace(s_at, s_len, v);
        } else {
            xml.append(" s=\"").append(v).append("\"");
        }
        f.has_style = true;
        f.style = *p.style;
    }
    xml += '>';
    const std::string_view inner = p.kind == Put::text ? "is" : "v";
    if (p.kind == Put::text) {
        xml.append("<").append(prefix_).append("is><").append(prefix_);
        xml += p.preserve ? "t xml:space=\"preserve\">" : "t>";
        put_value();
        xml.append("</").append(prefix_).append("t>");
        f.has_is = true;
        f.type = t_inline;
    } else {
        xml.append("<").append(prefix_).append("v>");
        put_value();
        f.has_v = true;
        const std::string_view t = type == nullptr ? std::string_view() : type;
        f.type = t.empty() ? t_none : t == "b" ? t_b : t == "e" ? t_e : t == "d" ? t_d : t_other;
    }
    xml.append("</").append(prefix_).append(inner).append(">");
    xml.append("</");
    if (orig != nullptr) {
        xml += c.name;
    } else {
        xml.append(prefix_).append("c");
    }
    xml += '>';
    finish();

    if (orig != nullptr && orig->has_f) sheet.book->formula_removed = true;
    sheet.dirty = true;
    const auto at = static_cast<std::int32_t>(fresh_.size());
    fresh_.push_back(f);
    EditRow& er = edit_row(sheet, row);
    auto it = find_in(er.cells, col);
    if (orig != nullptr) {
        it->fresh = at;
        return true;
    }
    er.cells.insert(it, EditCell{col, at, -1, nullptr});
    if (er.orig >= 0) {
        const Row& r = rows_[static_cast<std::size_t>(er.orig)];
        // Spans only change where the row's tag has them (a tag the DOM
        // would not parse still goes to it, which refuses it).
        const std::string_view tag = bytes(r.begin, r.open_end);
        std::size_t end = 0;
        std::string_view tag_name;
        PlainCell attrs;
        bool closed = false;
        if (tag.find("spans") != std::string_view::npos ||
            !start_tag(tag, end, tag_name, &attrs, closed)) {
            widen_spans(row_start(sheet, row, er), er.cells.front().col + 1,
                        er.cells.back().col + 1);
        }
    }
    return true;
}

SheetText::BothWays SheetText::edit_both_ways(std::string_view xml, const std::string& styles,
                                              const std::function<void(SheetEdit&)>& edit) {
    BothWays out;
    struct Way {
        BookShared book;
        std::unique_ptr<SheetEdit> sheet;
        std::string bytes;
        bool threw = false, dirty = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
    };
    Way ways[2];
    for (int k = 0; k < 2; ++k) {
        Way& w = ways[k];
        w.book.display = "test";
        w.book.styles_part = styles.empty() ? "" : "xl/styles.xml";
        w.book.read_part = [&styles](const std::string& part) {
            return part == "xl/styles.xml" ? std::optional<std::string>(styles) : std::nullopt;
        };
        auto impl = std::make_unique<SheetEdit::Impl>();
        impl->book = &w.book;
        impl->name = "test";
        try {
            impl->load_any(std::string(xml));
        } catch (const Error&) {
            return out;
        }
        if (!impl->text) return out;
        impl->text->fresh_edits = k == 0;
        SheetEdit::Impl& s = *impl;
        w.sheet.reset(new SheetEdit(std::move(impl)));
        try {
            edit(*w.sheet);
            w.dirty = s.dirty;
            if (k == 0 && s.text) out.fresh_cells = s.text->fresh_.size();
            if (k == 1) out.nodes_in_dom = !s.text;
            if (s.text) {
                w.at = s.text->positions();
            } else {
                for (const auto& r : s.rows) {
                    for (const auto& c : r.cells) w.at.emplace_back(r.row, c.col);
                }
            }
            w.bytes = s.serialize();
        } catch (const Error&) {
            w.threw = true;
            w.bytes.clear();
        }
    }
    out.fresh = ways[0].bytes;
    out.nodes = ways[1].bytes;
    // What an edit marks before it throws does not matter: nothing is saved.
    out.same_marks =
        ways[0].threw == ways[1].threw &&
        (ways[0].threw || (ways[0].dirty == ways[1].dirty &&
                           ways[0].book.formula_removed == ways[1].book.formula_removed));
    if (ways[0].at != ways[1].at) out.same_reads = false;
    if (!ways[0].threw && !ways[1].threw && ways[0].at == ways[1].at) {
        for (const auto& [row, col] : ways[0].at) {
            std::optional<StoredCell> a, b;
            try {
                a = ways[0].sheet->cell(row, col);
            } catch (const Error&) {
            }
            try {
                b = ways[1].sheet->cell(row, col);
            } catch (const Error&) {
            }
            const bool same =
                a.has_value() == b.has_value() &&
                (!a || (a->kind == b->kind && a->text == b->text && a->raw == b->raw &&
                        a->style == b->style && a->has_formula == b->has_formula));
            if (!same) out.same_reads = false;
        }
    }
    return out;
}

void exercise_fresh_cells(std::string_view xml) {
    // Dates in style 1, none in style 2, so that set_stored's style rule
    // goes both ways.
    static const std::string styles =
        "<styleSheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf "
        "numFmtId=\"2\"/>"
        "</cellXfs></styleSheet>";
    const auto edit = [](SheetEdit& s) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
        for (std::uint32_t r = 1; r <= std::min<std::uint32_t>(s.last_row(), 64); ++r) {
            for (std::uint32_t c = 0; c < std::min<std::uint32_t>(s.last_column() + 1, 8); ++c)
                cells.emplace_back(r, c);
        }
        std::uint32_t n = 0;
        for (const auto& [row, col] : cells) {
            StoredCell v;
            switch (++n % 9) {
                case 0:
                    s.clear(row, col);
                    break;
                case 1:
                    s.set_text(row, col, "t");
                    break;
                case 2:
                    s.set_text(row, col, " _x0041_ <&>\r\x01");
                    break;
                case 3:
                    s.set_number(row, col, 1.5);
                    break;
                case 4:
                    v.kind = CellKind::date;
                    v.raw = "45000";
                    v.style = n % 2 + 1;
                    s.set_stored(row, col, v);
                    break;
                case 5:
                    v.kind = n % 2 ? CellKind::boolean : CellKind::error;
                    v.raw = n % 2 ? "true" : "#N/A<&>\x02";
                    v.text = v.raw;
                    v.style = 2;
                    s.set_stored(row, col, v);
                    break;
                case 6: {
                    // The value it holds already, or a read that fails.
                    const StoredCell now = s.cell(row, col);
                    if (now.kind == CellKind::number) {
                        s.set_stored(row, col, now);
                    } else {
                        s.set_text(row, col, now.text);
                    }
                    break;
                }
                case 7:
                    s.set_text(row, col, "t");
                    s.clear(row, col);  // a fresh cell edited again
                    break;
                default:
                    break;
            }
        }
        const std::uint32_t last = std::min(s.last_row() + 1, kMaxRows);
        s.set_number(last, 3, 2);
        StoredCell d;
        d.kind = CellKind::date;
        d.raw = "45000";
        d.style = 1;
        s.set_stored(last, 1, d);
    };
    const SheetText::BothWays both = SheetText::edit_both_ways(xml, styles, edit);
    if (both.fresh != both.nodes || !both.same_reads || !both.same_marks) __builtin_trap();
}

}  // namespace rz::xlsx::detail
