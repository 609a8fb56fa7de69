/*
 * Indexes a worksheet part's rows and cells as byte offsets into the source string, answers reads
 * from that index, and writes the part back by copying untouched bytes around the edited rows.
 * scan() comes first and fills the index, by the fast row scan or by the XmlScanner loop. The
 * first edit of a row copies its cell list into edits_, and that entry then stands in for the
 * row's own, so lookups ask edited() before find_row(). An edited row's cell is a node, a newly
 * written element or a pointer to its original bytes. serialize() merges rows_ and edits_, both
 * ascending by row number.
 */
#include "xlsx/sheet_rewrite.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "xlsx/cell_ref.h"
#include "xlsx/cell_text.h"
#include "xlsx/run_parts.h"
#include "xlsx/utf8_check.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx::detail {

namespace {

using Token = XmlScanner::Token;

// An element's name as the DOM's local_name takes it: after the last ':'
// (the scanner splits at the first, and keeps a leading one).
std::string_view local_of(const XmlScanner& sc) {
    // For a name a:b:c the scanner's local part is b:c, and the cut at the last colon leaves c. A
    // name without a colon passes whole.
    const std::string_view name = sc.local();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A number attribute read the way the DOM's as_uint reads it (blanks,
// a sign, decimal or 0x digits; a negative number 0, an overflow the
// largest), so both forms take the same style.
std::uint32_t as_uint(std::string_view s) {
    // Reading stops at the first character that is no digit, so " +12abc" gives 12, "0x1F" gives
    // 31, and an empty string or "0x" alone gives 0.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::uint64_t v = 0;
    bool overflow = false;
    // Or-ing with a blank (0x20) sets the lower-case bit, so "0X" is taken as "0x"; the hex digits
    // below are folded the same way.
    const bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] | ' ') == 'x';
    if (hex) i += 2;
    while (i < s.size() && s[i] == '0') ++i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned d = 0;
        // A character below '0' wraps to a large unsigned number, so this one comparison tests
        // both ends of the digit range.
        if (static_cast<unsigned>(c - '0') < 10) {
            d = static_cast<unsigned>(c - '0');
        } else if (hex && static_cast<unsigned>((c | ' ') - 'a') < 6) {
            d = static_cast<unsigned>((c | ' ') - 'a' + 10);
        } else {
            break;
        }
        // Up to the first overflow v fits 32 bits, so one more digit cannot wrap the 64-bit
        // product. After that v may wrap on a long run of digits, which does no harm because the
        // flag stays set and the value is no longer used.
        v = v * (hex ? 16 : 10) + d;
        if (v > UINT32_MAX) overflow = true;
    }
    if (negative) return 0;
    return overflow ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

// The element name of a tag's bytes ("<x:row r=\"1\">" gives "x:row").
std::string_view tag_name(std::string_view tag) {
    // Starts after the '<', which must be there. The argument may run on past the tag: scan()
    // passes the whole rest of the part, and the loop stops where the name ends. A prefix stays in
    // the result, so an end tag built from it matches its start tag.
    std::size_t n = 1;
    while (n < tag.size() && tag[n] != ' ' && tag[n] != '\t' && tag[n] != '\n' && tag[n] != '\r' &&
           tag[n] != '/' && tag[n] != '>')
        ++n;
    return tag.substr(1, n - 1);
}

// A cell's bytes with its reference `ref` written in: an empty r given it,
// or else r added after the element's name. The cell is one the scanner took
// (well-formed, its attribute values quoted).
std::string with_reference(std::string_view cell, std::string_view ref) {
    // With the reference B2, <c s="1"> becomes <c r="B2" s="1">, and <c r="" s="1"> becomes the
    // same by filling the empty value. The attributes are walked one by one rather than searched
    // for, so an r inside another attribute's value or in a child element is not mistaken for the
    // cell's.
    std::size_t n = 1 + tag_name(cell).size();
    const std::size_t name_end = n;
    const auto blank_at = [&](std::size_t i) {
        return i < cell.size() &&
               (cell[i] == ' ' || cell[i] == '\t' || cell[i] == '\n' || cell[i] == '\r');
    };
    while (n < cell.size()) {
        while (blank_at(n)) ++n;
        // Tested between attributes only: a '/' or '>' inside a quoted value has been stepped over
        // by then. Reaching one here means the cell has no empty r, and the reference goes in
        // after the name.
        if (n >= cell.size() || cell[n] == '>' || cell[n] == '/') break;
        const std::size_t a = n;
        while (n < cell.size() && cell[n] != '=' && !blank_at(n)) ++n;
        const std::string_view an = cell.substr(a, n - a);
        while (n < cell.size() && cell[n] != '"' && cell[n] != '\'') ++n;
        if (n >= cell.size()) break;
        const std::size_t close = cell.find(cell[n], n + 1);
        if (close == std::string_view::npos) break;
        // The closing quote right behind the opening one means an empty value. A cell whose r says
        // something does not come here, since read_cell_start() sets implicit_ref only where r is
        // absent or empty.
        if (an == "r" && close == n + 1) {
            return std::string(cell.substr(0, n + 1)) + std::string(ref) +
                   std::string(cell.substr(close));
        }
        n = close + 1;
    }
    return std::string(cell.substr(0, name_end)) + " r=\"" + std::string(ref) + "\"" +
           std::string(cell.substr(name_end));
}

// "<a x=\"1\"/>" or "<a x=\"1\" />" as the start tag "<a x=\"1\">".
std::string open_form(std::string_view self_closing) {
    // The argument must be self-closing. The '>' is appended in any case, so a tag that is open
    // already would end in two.
    std::string_view s = self_closing;
    if (s.ends_with("/>")) s.remove_suffix(2);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s) + ">";
}

// A start tag's bytes as a self-closing element, to parse it alone.
std::string closed_form(std::string_view start, bool self_closing) {
    if (self_closing) return std::string(start);
    // Drops the final '>' before adding the slash, so <row r="3"> becomes <row r="3"/>, which
    // parses as a whole element without the row's cells.
    std::string s(start.substr(0, start.size() - 1));
    return s + "/>";
}

// Whether the XML declaration names an encoding other than UTF-8; scan() then refuses the part.
// Without a declaration, or with one that names no encoding, the answer is false, as UTF-8 is
// XML's default. A declaration that breaks off before its end or has no quoted value counts as
// another encoding.
bool declares_other_encoding(std::string_view xml) {
    // A byte order mark may precede the declaration and would hide it from the test on the next
    // line.
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    if (!xml.starts_with("<?xml")) return false;
    const std::size_t end = xml.find("?>");
    if (end == std::string_view::npos) return true;
    const std::string_view decl = xml.substr(0, end);
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return false;
    std::size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return true;
    const std::size_t close = decl.find(decl[q], q + 1);
    if (close == std::string_view::npos) return true;
    std::string enc(decl.substr(q + 1, close - q - 1));
    // Encoding names are compared without regard to case, so "UTF-8" passes; only ASCII letters
    // are folded, independent of the locale.
    for (char& c : enc) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return enc != "utf-8" && enc != "utf8";
}

// The fast row scan reads the common forms of rows and cells straight from
// the bytes, and gives up (for the scanner to read) on anything else: a
// prefix, a comment, CDATA, a namespace declaration, an escaped or
// white-space-normalised attribute value, an element it does not know.
// Where it does not give up it reads exactly what the scanner would.

// Bytes an attribute name of the fast scan may hold.
constexpr auto kPlainName = [] {
    // Bytes from 0x80 up stay false, so a name with a non-ASCII letter goes to the scanner. The
    // NUL stays false too, which ends the name loop at the end of the bytes.
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
    for (unsigned char c : std::string_view("_-.:")) t[c] = true;
    return t;
}();
// Bytes that end a plain attribute value or need the scanner.
constexpr auto kValueSpecial = [] {
    // The length 8 must be given: the literal begins with a NUL, and without a length the view
    // would be empty. Both quotes are in the set, so a value such as "it's" stops at the
    // apostrophe, fails the comparison with its own quote and is left to the scanner.
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\0\"'&\t\n\r<", 8)) t[c] = true;
    return t;
}();

// Longer tokens are left to the scanner, which bounds each token (16 MiB
// is far below its bound and above anything a sheet's cell holds).
constexpr std::size_t kFastTokenMax = std::size_t{16} << 20;

// Rows are read in stretches of half a MiB at the least.
constexpr std::size_t kRowsPerStretch = std::size_t{512} << 10;

// A NUL is not a blank, so a loop that skips blanks halts at the string's terminator.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A start tag's attributes as the fast scan reads them. `x` is a
// std::string's bytes, so x[x.size()] is a NUL that stops every loop.
struct FastTag {
    // Both views point into the source bytes, undecoded. That is enough because a value with a
    // reference or a line break is refused by parse().
    struct Attr {
        std::string_view name, value;
    };
    // Room for 16 attributes; a seventeenth makes parse() give up. Entries from `count` on are
    // left over from an earlier tag and must not be read.
    std::array<Attr, 16> attrs;
    std::size_t count = 0;
    // Also steers the loops of scan_rows_fast(), which uses one FastTag for a row, its cells and
    // their children. After a child is read the flag must be set back to false, or a self-closing
    // child would end its parent's loop as well.
    bool self_closing = false;

    // The first attribute of that name, as the scanner's attr() finds it.
    const std::string_view* get(std::string_view name) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (attrs[i].name == name) return &attrs[i].value;
        }
        return nullptr;
    }

    // From just after the element's name through the tag's end.
    bool parse(const char* x, std::size_t& p) {
        // On success p stands just past the '>' and the attributes replace those of the tag
        // before. On failure p is left where reading stopped, so the caller has to give up the
        // whole scan and cannot try another reading from there.
        count = 0;
        const std::size_t from = p;
        for (;;) {
            while (blank(x[p])) ++p;
            const char c = x[p];
            if (c == '>') {
                ++p;
                self_closing = false;
                return p - from < kFastTokenMax;
            }
            if (c == '/') {
                if (x[p + 1] != '>') return false;
                p += 2;
                self_closing = true;
                return p - from < kFastTokenMax;
            }
            const std::size_t name = p;
            while (kPlainName[static_cast<unsigned char>(x[p])]) ++p;
            if (p == name || !kTagNameStop[static_cast<unsigned char>(x[p])]) return false;
            const std::string_view n(x + name, p - name);
            // A namespace declaration could change what the names around it mean, which the fast
            // scan does not track.
            if (n.starts_with("xmlns") || count == attrs.size()) return false;
            while (blank(x[p])) ++p;
            if (x[p] != '=') return false;
            ++p;
            while (blank(x[p])) ++p;
            const char q = x[p];
            if (q != '"' && q != '\'') return false;
            const std::size_t value = ++p;
            while (!kValueSpecial[static_cast<unsigned char>(x[p])]) ++p;
            // The loop above also stops at the other quote, '&', '<', a tab, a line break or the
            // NUL at the end. Only the quote that opened the value may close it here.
            if (x[p] != q) return false;
            attrs[count++] = {n, std::string_view(x + value, p - value)};
            ++p;
        }
    }
};

// Whether the bytes at x are `want`; stops at the NUL that ends x.
bool same_bytes(const char* x, std::string_view want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (x[i] != want[i]) return false;
    }
    return true;
}

// Whether an element named `name` (unprefixed) starts at x[p] ('<' there).
bool starts_element(const char* x, std::size_t p, std::string_view name) {
    // The byte after the name must end it, or "c" would match <cols> and "row" would match
    // <rowBreaks>. The tests are ordered: that byte is looked at only once the name has matched,
    // so it lies at most on the terminating NUL.
    return same_bytes(x + p + 1, name) &&
           kTagNameStop[static_cast<unsigned char>(x[p + 1 + name.size()])] &&
           x[p + 1 + name.size()] != '\0';
}

// After blanks, either the end tag `close` (consumed: kEnd) or a child's
// start at x[p] (kChild); anything else is for the scanner (kOther).
enum class Next { kChild, kEnd, kOther };
// kChild only says that a '<' without a slash follows. A comment or CDATA section comes back as
// kChild too, and the caller's starts_element() then turns it down.
Next next_in(const char* x, std::size_t& p, std::string_view close) {
    while (blank(x[p])) ++p;
    if (x[p] != '<') return Next::kOther;
    if (x[p + 1] != '/') return Next::kChild;
    // The end tag must match byte for byte, so "</c >" with a blank goes to the scanner although
    // it is well-formed.
    if (!same_bytes(x + p, close)) return Next::kOther;
    p += close.size();
    return Next::kEnd;
}

// Character data from x[p] to the next '<', which must open the end tag
// `close` (e.g. "</v>"); appended decoded to `out`, p after the end tag.
bool text_through(const char* x, std::size_t& p, std::string_view close, std::string& out) {
    const std::size_t from = p;
    bool decode = false;
    for (;;) {
        // A '&' begins a reference and a '\r' is subject to XML's line-end rules, so either one
        // sends the whole run through append_decoded_text(). Text without them is appended as it
        // stands.
        p += std::strcspn(x + p, "<&\r");  // stops at the NUL too
        const char c = x[p];
        if (c == '<') break;
        if (c == '\0') return false;
        decode = true;
        ++p;
    }
    // A '<' that opens anything but the expected end tag, such as a comment within the text, makes
    // the scan give up.
    if (!same_bytes(x + p, close) || p - from >= kFastTokenMax) return false;
    const std::string_view raw(x + from, p - from);
    if (decode) {
        append_decoded_text(out, raw);
    } else {
        out.append(raw);
    }
    p += close.size();
    return true;
}

}  // namespace

// Reads a row's number and style from its start tag. `attr` looks an attribute up and gives null
// where there is none, which lets the fast scan and the scanner loop number rows by the same
// rules. `last` is the number of the row before, 0 at the start. False means the text form does
// not take the sheet, or in the fast scan that it gives up.
template <class Attr>
bool SheetText::read_row_start(const Attr& attr, std::uint32_t last, Row& r) {
    // A row without r, or with an empty one, follows the row before it: after row 4 it is row 5.
    std::uint32_t number = last + 1;
    if (const std::string_view* a = attr("r"); a != nullptr && !a->empty()) {
        const std::string_view v = trim_xml_space(*a);
        std::uint32_t n = 0;
        const auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The trimmed value must be digits to its end and lie in 1 to kMaxRows: "12x", "+3" and
        // "0" are refused.
        if (ec != std::errc() || stop != v.data() + v.size() || n == 0 || n > kMaxRows)
            return false;
        number = n;
    } else if (number > kMaxRows) {
        return false;
    }
    // Row numbers must rise strictly. find_row() searches them by halves, and the walks that go
    // through rows_ and edits_ side by side rely on the order too.
    if (number <= last) return false;
    r.row = number;
    // A row's s counts only where customFormat is "1" or "true"; otherwise custom_style stays
    // unset and default_style() turns to the columns.
    if (const std::string_view* custom = attr("customFormat");
        custom != nullptr && (*custom == "1" || *custom == "true")) {
        if (const std::string_view* st = attr("s")) r.custom_style = as_uint(*st);
    }
    return true;
}

// Reads a cell's column, type and style for both scans. `last_col` is the zero-based column of the
// cell before and means nothing while `first` is true. A cell without a reference takes the next
// column: after column 2 it is in column 3, and the first of a row is in column 0.
template <class Attr>
bool SheetText::read_cell_start(const Attr& attr, bool first, std::uint32_t last_col, Cell& c) {
    std::uint32_t col = first ? 0 : last_col + 1;
    if (const std::string_view* a = attr("r"); a != nullptr && !a->empty()) {
        std::uint32_t ref_row = 0;
        if (parse_cell_ref(*a, col, ref_row) != RefResult::ok) return false;
    } else if (col >= kMaxColumns) {
        return false;
    } else {
        // Such a cell's place depends on its neighbour before it, so write_row() has to know of it
        // and write the reference in.
        c.implicit_ref = true;
    }
    // Columns rise strictly within a row, a repeated one being refused. find_cell() and the use of
    // a row's last cell as its widest both need this.
    if (!first && col <= last_col) return false;
    c.col = col;
    if (const std::string_view* ty = attr("t")) {
        // Set for an empty t as well, although its type is then t_none, so the attribute's
        // presence is not lost. "n" and any value not listed become t_other.
        c.has_t = true;
        const std::string_view v = *ty;
        c.type = v.empty()          ? t_none
                 : v == "s"         ? t_s
                 : v == "inlineStr" ? t_inline
                 : v == "str"       ? t_str
                 : v == "e"         ? t_e
                 : v == "b"         ? t_b
                 : v == "d"         ? t_d
                                    : t_other;
    }
    if (const std::string_view* st = attr("s")) {
        c.has_style = true;
        c.style = as_uint(*st);
    }
    return true;
}

// Reads rows from `from` either up to the row at `stop` or, where `stop` is npos, through the end
// tag of `qname`. Only the second case sets `close` and `end`. First-cell indices and value
// offsets count within `out`, so a stretch knows nothing of those before it, and read_rows_fast()
// shifts them afterwards. After false `out` holds a partial index.
bool SheetText::scan_rows_fast(std::string_view xml, std::size_t from, std::size_t stop,
                               std::string_view qname, std::uint64_t& close, std::uint64_t& end,
                               RowIndex& out) {
    const char* x = xml.data();  // NUL-terminated: a std::string's bytes
    std::size_t p = from;
    std::uint32_t last_row = 0;
    FastTag tag;
    for (;;) {
        while (blank(x[p])) ++p;
        // Every '<' of what is read here starts a tag, so a stretch read
        // whole comes to the row starting at `stop`, or fails before it.
        if (p >= stop) return p == stop;
        if (x[p] != '<') return false;
        if (x[p + 1] == '/') {
            // Only the last stretch may meet the end of the rows. An end tag before `stop` shows
            // that the stretches were cut at a place that starts no row.
            if (stop != std::string_view::npos) return false;
            if (!same_bytes(x + p + 2, qname) || x[p + 2 + qname.size()] != '>') return false;
            close = p;
            // The 3 counts the "</" before the name and the '>' behind it.
            end = p + qname.size() + 3;
            return true;
        }
        if (!starts_element(x, p, "row")) return false;
        // Built in place (a copy of a filled record stalls on the stores
        // just made); what a failed scan leaves is cleared by its caller.
        Row& r = out.rows.emplace_back();
        // The reference r stays valid while the row's cells are read, since no other row is
        // appended until this one is done. The same holds for c and the cells.
        r.begin = p;
        p += 4;
        if (!tag.parse(x, p)) return false;
        r.open_end = p;
        r.first_cell = static_cast<std::uint32_t>(out.cells.size());
        if (!read_row_start([&](const auto& name) { return tag.get(name); }, last_row, r))
            return false;
        last_row = r.row;
        std::uint32_t last_col = 0;
        bool first = true;
        while (!tag.self_closing) {
            const Next in_row = next_in(x, p, "</row>");
            if (in_row == Next::kOther) return false;
            if (in_row == Next::kEnd) break;
            if (!starts_element(x, p, "c")) return false;
            Cell& c = out.cells.emplace_back();
            c.begin = p;
            p += 2;
            if (!tag.parse(x, p)) return false;
            if (!read_cell_start([&](const auto& name) { return tag.get(name); }, first, last_col,
                                 c))
                return false;
            first = false;
            last_col = c.col;
            // Each of v, f and is may come once, in any order. A second one, or another element,
            // fails the scan instead of being skipped.
            while (!tag.self_closing) {
                const Next in_cell = next_in(x, p, "</c>");
                if (in_cell == Next::kOther) return false;
                if (in_cell == Next::kEnd) break;
                if (starts_element(x, p, "v") && !c.has_v) {
                    p += 2;
                    if (!tag.parse(x, p)) return false;
                    c.has_v = true;
                    // Decoded text goes into one shared string and the cell keeps only offset and
                    // length. A self-closing v adds nothing, so has_v is set with a length of 0,
                    // which keeps it apart from a cell without v.
                    c.v_at = static_cast<std::uint32_t>(out.values.size());
                    if (!tag.self_closing && !text_through(x, p, "</v>", out.values)) return false;
                    c.v_len = static_cast<std::uint32_t>(out.values.size() - c.v_at);
                } else if (starts_element(x, p, "f") && !c.has_f) {
                    p += 2;
                    if (!tag.parse(x, p)) return false;
                    c.has_f = true;
                    const std::string_view* ft = tag.get("t");
                    // A shared formula's master carries both the range and the index; a cell that
                    // merely uses the formula has t="shared" and si but no ref.
                    c.shared_master = ft != nullptr && *ft == "shared" &&
                                      tag.get("ref") != nullptr && tag.get("si") != nullptr;
                    // Read only to get past the element and to check its form. The text is not
                    // kept, as the index records just that a formula is there.
                    std::string formula;
                    if (!tag.self_closing && !text_through(x, p, "</f>", formula)) return false;
                } else if (starts_element(x, p, "is") && !c.has_is) {
                    p += 3;
                    if (!tag.parse(x, p)) return false;
                    c.has_is = true;
                    c.is_at = static_cast<std::uint32_t>(out.values.size());
                    // Only t children are read here, their texts joined. A rich text run <r> fails
                    // starts_element() and sends the sheet to the scanner.
                    while (!tag.self_closing) {
                        const Next in_is = next_in(x, p, "</is>");
                        if (in_is == Next::kOther) return false;
                        if (in_is == Next::kEnd) break;
                        if (!starts_element(x, p, "t")) return false;
                        p += 2;
                        if (!tag.parse(x, p)) return false;
                        if (!tag.self_closing && !text_through(x, p, "</t>", out.values))
                            return false;
                        tag.self_closing = false;  // the is element goes on
                    }
                    c.is_len = static_cast<std::uint32_t>(out.values.size() - c.is_at);
                } else {
                    return false;
                }
                tag.self_closing = false;  // the c element goes on
            }
            c.end = p;
            tag.self_closing = false;  // the row goes on
        }
        r.end = p;
        r.cells = static_cast<std::uint32_t>(out.cells.size()) - r.first_cell;
        // Columns ascend, so the row's last cell gives its width: a last cell in column 3 makes it
        // 4 wide.
        if (r.cells > 0) out.columns = std::max(out.columns, out.cells.back().col + 1);
    }
}

// Cuts the rows into at most `parts` stretches, scans each into an index of its own and joins them
// in order. `close` and `end` are set only on success. After false the members may hold part of a
// sheet, so scan() tries again with one stretch, which clears them here, or clears them itself
// before using the scanner.
bool SheetText::read_rows_fast(std::string_view xml, std::size_t from, std::string_view qname,
                               unsigned parts, std::uint64_t& close, std::uint64_t& end) {
    // Stretches start at rows found near equal shares of the bytes; a "<row"
    // that is no row start shows when the stretch before fails to meet it.
    rows_.clear();
    cells_.clear();
    values_.clear();
    columns_read_ = 0;
    std::vector<std::size_t> starts{from};
    const std::size_t len = xml.size() - from;
    for (unsigned k = 1; k < parts; ++k) {
        // With from = 1000, a part of 4000 bytes and three stretches, len is 3000 and the searches
        // begin at 2000 and 3000. Each then moves on to the next row start.
        std::size_t at = xml.find("<row", from + len / parts * k);
        while (at != std::string_view::npos && !starts_element(xml.data(), at, "row"))
            at = xml.find("<row", at + 1);
        if (at == std::string_view::npos) break;
        // A row longer than a share makes two searches find the same start. It is taken once, so
        // the starts rise strictly and there may be fewer stretches than asked for.
        if (at > starts.back()) starts.push_back(at);
    }
    const std::size_t n = starts.size();
    std::vector<RowIndex> index(n);
    // A char for each stretch and not a vector<bool>, whose packed bits would make neighbouring
    // stretches write to the same byte if they ran at once.
    std::vector<char> ok(n, 0);
    std::uint64_t close_at = 0, end_at = 0;
    // An exception, such as one for lack of memory, must not leave a noexcept function, so it is
    // recorded as a stretch that failed.
    const auto run = [&](std::size_t k) noexcept {
        try {
            const std::size_t stop = k + 1 < n ? starts[k + 1] : std::string_view::npos;
            std::uint64_t c = 0, e = 0;
            ok[k] = scan_rows_fast(xml, starts[k], stop, qname, c, e, index[k]) ? 1 : 0;
            if (k + 1 == n) {
                close_at = c;
                end_at = e;
            }
        } catch (const std::exception&) {
            ok[k] = 0;
        }
    };
    // The first stretch fills the index kept (reserved for the whole sheet).
    index[0].rows = std::move(rows_);
    index[0].cells = std::move(cells_);
    index[0].values = std::move(values_);
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t size = (k + 1 < n ? starts[k + 1] : xml.size()) - starts[k];
        try {
            index[k].cells.reserve(size / 48);
            index[k].rows.reserve(size / 512);
            index[k].values.reserve(size / 3);
        } catch (const std::exception&) {
            // Grown as it is read instead.
        }
    }
    run_parts(n, run);
    // Moved back before the results are looked at, so the room reserved by scan() is still there
    // for a second try with one stretch.
    rows_ = std::move(index[0].rows);
    cells_ = std::move(index[0].cells);
    values_ = std::move(index[0].values);
    columns_read_ = index[0].columns;
    for (std::size_t k = 0; k < n; ++k) {
        if (!ok[k]) return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
        RowIndex& part = index[k];
        // A first row numbered from 0 here (no r) or not after the rows
        // before it is read by a single scan, to number it or refuse it.
        if (!part.rows.empty() && !rows_.empty() && part.rows.front().row <= rows_.back().row)
            return false;
        // Taken before this stretch is appended. If 100 cells are there already, the stretch's
        // first row goes from first_cell 0 to 100, and its value offsets move by value_base in the
        // same way.
        const auto cell_base = static_cast<std::uint32_t>(cells_.size());
        const std::size_t value_base = values_.size();
        // Cells address values_ and rows address cells_ with 32 bits; a sum beyond that would wrap
        // in the shifts below.
        if (value_base + part.values.size() > UINT32_MAX ||
            cells_.size() + part.cells.size() > UINT32_MAX)
            return false;
        columns_read_ = std::max(columns_read_, part.columns);
        for (Row& r : part.rows) r.first_cell += cell_base;
        for (Cell& c : part.cells) {
            // Only offsets in use are shifted. The others keep what a single scan leaves there, so
            // same_index() finds both indexes equal.
            if (c.has_v) c.v_at += static_cast<std::uint32_t>(value_base);
            if (c.has_is) c.is_at += static_cast<std::uint32_t>(value_base);
        }
        rows_.insert(rows_.end(), part.rows.begin(), part.rows.end());
        cells_.insert(cells_.end(), part.cells.begin(), part.cells.end());
        values_ += part.values;
    }
    close = close_at;
    end = end_at;
    return true;
}

// Builds the index of `part`, or returns false where the text form cannot take it: bad UTF-8,
// another encoding, malformed XML, another root, no sheetData, or rows and cells out of order.
// `parts` fixes the number of stretches, and 0 derives it from the size. Called once on a new
// object; after false the index must not be used.
bool SheetText::scan(const std::string& part, bool fast_rows, unsigned parts) {
    // Only the address is kept, and later reads and serialize() go back to these bytes, so the
    // string must stay alive and unchanged as long as this object is used.
    source_ = &part;
    columns_read_ = 0;
    const std::string_view xml = part;
    const auto* p = reinterpret_cast<const unsigned char*>(xml.data());
    if (check_utf8(p, xml.size()).good != xml.size() || declares_other_encoding(xml)) return false;
    try {
        // Sized from the part, so that a large sheet's index is not copied
        // as it grows: a cell takes some 40 bytes of XML at the least.
        cells_.reserve(xml.size() / 48);
        rows_.reserve(xml.size() / 512);
        values_.reserve(xml.size() / 3);
        MemorySource src(xml);
        XmlScanner sc(src, {kEditMaxDepth, std::size_t{64} << 20});
        std::string scratch;
        bool root = false, data = false;
        std::uint32_t last_row = 0;
        const auto text_of = [&](std::size_t depth, std::string& out) {
            // The first text directly inside the element just started, as
            // the DOM's text() takes it; consumes through its end.
            if (sc.leaf_text(out)) return;
            // Beside other nodes, character data of white space alone is no
            // node of the DOM's (it keeps such text only as an only child).
            bool taken = false;
            for (Token t = sc.next(); t != Token::eof; t = sc.next()) {
                // The scanner gives an end tag the depth of its start tag, so an end at `depth` is
                // that of the element whose text is wanted.
                if (t == Token::end && sc.depth() == depth) return;
                if (t == Token::text && sc.depth() == depth && !taken && !sc.text_is_blank()) {
                    sc.append_text(out);
                    taken = true;
                }
            }
        };
        for (Token tok = sc.next(); tok != Token::eof; tok = sc.next()) {
            if (tok != Token::start) continue;
            const std::size_t depth = sc.depth();
            if (depth == 1) {
                if (local_of(sc) != "worksheet") return false;
                // The token's bytes are used because they still have the prefix. <x:worksheet>
                // gives "x:", colon included, which is put before the names of new rows and cells
                // so that they land in the sheet's namespace.
                const std::string_view name = tag_name(xml.substr(sc.token_begin()));
                const std::size_t colon = name.rfind(':');
                prefix_ = colon == std::string_view::npos ? std::string()
                                                          : std::string(name.substr(0, colon + 1));
                root = true;
                continue;
            }
            if (depth != 2) continue;
            const std::string_view local = local_of(sc);
            // Elements that give a sheet content beyond its cells. is_blank_sheet() answers false
            // once one of them has been seen.
            for (const char* kept : {"drawing", "legacyDrawing", "legacyDrawingHF", "picture",
                                     "tableParts", "mergeCells", "hyperlinks", "dataValidations",
                                     "conditionalFormatting", "oleObjects", "controls"}) {
                if (local == kept) keeps_content_ = true;
            }
            if (local == "dimension" && !has_dimension_) {
                has_dimension_ = true;
                dim_begin_ = sc.token_begin();
                if (const std::string_view* ref = sc.attr("ref")) dim_ref_ = *ref;
                // Runs to the dimension's own end, so dim_end_ lies behind it in either form,
                // self-closing or with an end tag, and the element can be replaced whole.
                for (Token t = sc.next(); !(t == Token::end && sc.depth() == 2); t = sc.next()) {
                }
                dim_end_ = sc.offset();
            } else if (local == "cols") {
                for (Token t = sc.next(); !(t == Token::end && sc.depth() == 2); t = sc.next()) {
                    if (t != Token::start || sc.depth() != 3 || local_of(sc) != "col") continue;
                    const std::string_view* style = sc.attr("style");
                    if (style == nullptr) continue;
                    const std::string_view* mn = sc.attr("min");
                    const std::string_view* mx = sc.attr("max");
                    const std::uint32_t lo = mn != nullptr ? as_uint(*mn) : 0;
                    const std::uint32_t hi = mx != nullptr ? as_uint(*mx) : 0;
                    // The file counts columns from 1 and the index from 0, so min="2" max="4"
                    // becomes 1 to 3. A missing min reads as 0 and the entry is dropped, which
                    // also keeps lo - 1 from wrapping.
                    if (lo >= 1 && hi >= lo)
                        col_styles_.push_back({lo - 1, hi - 1, as_uint(*style)});
                }
            } else if (local == "sheetData" && !data) {
                // Only the first sheetData is indexed; a later one is passed over and copied with
                // the bytes around it.
                data = true;
                data_begin_ = sc.token_begin();
                data_open_end_ = sc.offset();
                std::uint64_t close = 0, close_end = 0;
                const std::string_view qname = tag_name(xml.substr(data_begin_));
                // Two bytes before the end of the start tag's bytes stands the '/' of a
                // self-closing <sheetData/>. It has no rows to scan and goes to the loop below,
                // which meets its end at once.
                if (fast_rows && xml[data_open_end_ - 2] != '/' &&
                    (read_rows_fast(xml, data_open_end_, qname,
                                    parts != 0
                                        ? parts
                                        : parts_for(xml.size() - data_open_end_, kRowsPerStretch),
                                    close, close_end) ||
                     // Stretches that did not join up: read in one.
                     (parts != 1 &&
                      read_rows_fast(xml, data_open_end_, qname, 1, close, close_end)))) {
                    // The scanner has not seen the rows, so it is told where their end tag lies
                    // and goes on behind it with what follows the sheetData.
                    sc.resume_after(close, close_end);
                    data_close_ = close;
                    data_end_ = close_end;
                    read_fast_ = true;
                    continue;
                }
                // The scanner reads what the fast scan gave up on, from the start.
                rows_.clear();
                cells_.clear();
                values_.clear();
                columns_read_ = 0;
                for (Token t = sc.next();; t = sc.next()) {
                    if (t == Token::end && sc.depth() == 2) {
                        data_close_ = sc.token_begin();
                        data_end_ = sc.offset();
                        break;
                    }
                    // Elements other than rows are skipped here, and those other than cells below.
                    // Their bytes belong to no record and are carried over when the gaps are
                    // copied.
                    if (t != Token::start || sc.depth() != 3 || local_of(sc) != "row") continue;
                    Row r;
                    r.begin = sc.token_begin();
                    r.open_end = sc.offset();
                    r.first_cell = static_cast<std::uint32_t>(cells_.size());
                    if (!read_row_start([&](const auto& name) { return sc.attr(name); }, last_row,
                                        r))
                        return false;
                    last_row = r.row;
                    std::uint32_t last_col = 0;
                    bool first = true;
                    for (Token u = sc.next();; u = sc.next()) {
                        if (u == Token::end && sc.depth() == 3) break;
                        if (u != Token::start || sc.depth() != 4 || local_of(sc) != "c") continue;
                        Cell c;
                        c.begin = sc.token_begin();
                        if (!read_cell_start([&](const auto& name) { return sc.attr(name); }, first,
                                             last_col, c))
                            return false;
                        first = false;
                        last_col = c.col;
                        for (Token w = sc.next();; w = sc.next()) {
                            if (w == Token::end && sc.depth() == 4) break;
                            if (w != Token::start || sc.depth() != 5) continue;
                            const std::string_view child = local_of(sc);
                            // The first f, v and is of a cell count and repeats are ignored, where
                            // the fast scan gives up. The f is not read to its end: its text comes
                            // at a depth the loop passes over.
                            if (child == "f" && !c.has_f) {
                                c.has_f = true;
                                const std::string_view* ft = sc.attr("t");
                                c.shared_master = ft != nullptr && *ft == "shared" &&
                                                  sc.attr("ref") != nullptr &&
                                                  sc.attr("si") != nullptr;
                            } else if (child == "v" && !c.has_v) {
                                c.has_v = true;
                                scratch.clear();
                                text_of(5, scratch);
                                c.v_at = static_cast<std::uint32_t>(values_.size());
                                c.v_len = static_cast<std::uint32_t>(scratch.size());
                                values_ += scratch;
                            } else if (child == "is" && !c.has_is) {
                                c.has_is = true;
                                scratch.clear();
                                // The text of an inline string is its direct t children and one t
                                // from each run r, joined in order. A child of another name, such
                                // as the phonetic rPh, adds nothing.
                                for (Token x = sc.next(); !(x == Token::end && sc.depth() == 5);
                                     x = sc.next()) {
                                    if (x != Token::start || sc.depth() != 6) continue;
                                    if (local_of(sc) == "t") {
                                        text_of(6, scratch);
                                    } else if (local_of(sc) == "r") {
                                        // Only a run's first t is taken; further ones are stepped
                                        // over.
                                        bool found = false;
                                        for (Token y = sc.next();
                                             !(y == Token::end && sc.depth() == 6); y = sc.next()) {
                                            if (y == Token::start && sc.depth() == 7 &&
                                                local_of(sc) == "t" && !found) {
                                                found = true;
                                                text_of(7, scratch);
                                            }
                                        }
                                    }
                                }
                                c.is_at = static_cast<std::uint32_t>(values_.size());
                                c.is_len = static_cast<std::uint32_t>(scratch.size());
                                values_ += scratch;
                            }
                        }
                        c.end = sc.offset();
                        cells_.push_back(c);
                    }
                    r.end = sc.offset();
                    r.cells = static_cast<std::uint32_t>(cells_.size()) - r.first_cell;
                    if (r.cells > 0) columns_read_ = std::max(columns_read_, cells_.back().col + 1);
                    rows_.push_back(r);
                }
            }
        }
        // Offsets into values_ are kept in 32 bits. Both scans cast as they go, so this later
        // check is what refuses a sheet whose values outgrow them.
        if (!root || !data || values_.size() > UINT32_MAX) return false;
    } catch (const XmlError&) {
        return false;
    }
    return true;
}

// Returns the scanned row, or null where the part has none of that number; edits do not show here.
// The pointer goes into rows_, which does not change after scan(). Though const, it moves
// row_hint_, so a read in order needs a comparison or two instead of a search.
const SheetText::Row* SheetText::find_row(std::uint32_t row) const {
    // Reads mostly walk the rows in order: the row found last, or the one
    // after it, before a search.
    for (std::size_t k = row_hint_; k < rows_.size() && k <= row_hint_ + 1; ++k) {
        if (rows_[k].row == row) {
            row_hint_ = k;
            return &rows_[k];
        }
    }
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                                     [](const Row& r, std::uint32_t n) { return r.row < n; });
    if (it == rows_.end() || it->row != row) return nullptr;
    row_hint_ = static_cast<std::size_t>(it - rows_.begin());
    return &*it;
}

const SheetText::Cell* SheetText::find_cell(const Row& r, std::uint32_t col) const {
    // A row's cells lie next to each other in cells_, so the search is confined to that slice, and
    // an empty row gives an empty range.
    const auto begin = cells_.begin() + r.first_cell;
    const auto end = begin + r.cells;
    const auto it =
        std::lower_bound(begin, end, col, [](const Cell& c, std::uint32_t n) { return c.col < n; });
    return it != end && it->col == col ? &*it : nullptr;
}

SheetText::EditRow* SheetText::edited(std::uint32_t row) {
    return const_cast<EditRow*>(std::as_const(*this).edited(row));
}

// Gives the row's edited form, or null if it still stands as scanned. The pointer kept from the
// last call relies on edits_ not moving its entries when others are added. A miss is not
// remembered, so a row edited later is found.
const SheetText::EditRow* SheetText::edited(std::uint32_t row) const {
    // A table written cell by cell asks for the same row again and again.
    if (last_edit_ != nullptr && last_edit_row_ == row) return last_edit_;
    const auto it = edits_.find(row);
    if (it == edits_.end()) return nullptr;
    last_edit_row_ = row;
    last_edit_ = &it->second;
    return last_edit_;
}

std::uint32_t SheetText::last_row() const {
    std::uint32_t last = 0;
    // Goes backwards and stops at the first unedited row with cells. An edited row is passed over
    // because its scanned cells may be gone: if row 10 was emptied by an edit and row 9 has cells,
    // the answer is 9.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        if (edited(it->row) == nullptr && it->cells > 0) {
            last = it->row;
            break;
        }
    }
    for (const auto& [n, e] : edits_) {
        if (!e.cells.empty()) last = std::max(last, n);
    }
    return last;
}

// Gives the number of columns in use and not the last index: cells in columns 0 and 3 give 4, and
// a sheet without cells gives 0. Without edits the width found by the scan is returned at once;
// otherwise each row's last cell is looked at, since an edit may have removed the widest.
std::uint32_t SheetText::last_column() const {
    if (edits_.empty()) return columns_read_;
    std::uint32_t n = 0;
    for (const Row& r : rows_) {
        if (r.cells > 0 && edited(r.row) == nullptr) {
            n = std::max(n, cells_[r.first_cell + r.cells - 1].col + 1);
        }
    }
    for (const auto& [row, e] : edits_) {
        if (!e.cells.empty()) n = std::max(n, e.cells.back().col + 1);
    }
    return n;
}

namespace {

// The first cell not before `col`, or the end. The caller must compare its column; where it
// differs, this is the place to insert a new cell and keep the order.
template <class Cells>
auto find_edit_cell(Cells& cells, std::uint32_t col) {
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const auto& c, std::uint32_t n) { return c.col < n; });
}

}  // namespace

bool SheetText::exists(std::uint32_t row, std::uint32_t col) const {
    if (const EditRow* e = edited(row)) {
        const auto it = find_edit_cell(e->cells, col);
        return it != e->cells.end() && it->col == col;
    }
    const Row* r = find_row(row);
    return r != nullptr && find_cell(*r, col) != nullptr;
}

bool SheetText::shared_master(std::uint32_t row, std::uint32_t col) const {
    if (const EditRow* e = edited(row)) {
        const auto it = find_edit_cell(e->cells, col);
        // A newly written cell holds a value and no formula, so it cannot be a master even where
        // its original was one.
        if (it == e->cells.end() || it->col != col || it->fresh >= 0) return false;
        // The node is asked and not the index, because an edit may have removed the formula since
        // the scan.
        if (it->doc) {
            const pugi::xml_node f = child_of(it->doc->node, "f");
            return f && std::string_view(f.attribute("t").value()) == "shared" &&
                   f.attribute("ref") && f.attribute("si");
        }
        return cells_[static_cast<std::size_t>(it->orig)].shared_master;
    }
    const Row* r = find_row(row);
    const Cell* c = r == nullptr ? nullptr : find_cell(*r, col);
    return c != nullptr && c->shared_master;
}

CellParts SheetText::parts(const Cell& c) const {
    // Indexed by the cell's type, so the order here must follow the values of the t_ constants.
    // read() has a table of the same order for newly written cells.
    static constexpr std::string_view kTypes[] = {"", "s", "inlineStr", "str", "e", "b", "d", "n"};
    CellParts p;
    p.type = kTypes[c.type];
    if (c.has_style) p.style = c.style;
    p.has_formula = c.has_f;
    p.has_v = c.has_v;
    p.has_is = c.has_is;
    // These views point into values_ and hold only as long as it is unchanged. Where a cell has no
    // v or is, the flags above say so, which an empty view alone would not.
    p.v = std::string_view(values_).substr(c.v_at, c.v_len);
    p.is_runs = std::string_view(values_).substr(c.is_at, c.is_len);
    return p;
}

// Answers from the newest form of the cell: its node, else the element written for it, else the
// scanned index. In an edited row a column missing from the list is an empty cell, even if the
// source has one there. The three branches end in the sheet's own read, so types and styles are
// interpreted in one place.
StoredCell SheetText::read(const SheetEdit::Impl& sheet, std::uint32_t row,
                           std::uint32_t col) const {
    const Cell* c = nullptr;
    if (const EditRow* e = edited(row)) {
        const auto it = find_edit_cell(e->cells, col);
        if (it == e->cells.end() || it->col != col) return {};
        if (it->doc) return sheet.read(it->doc->node);
        if (it->fresh >= 0) {
            const Fresh* f = &fresh_[static_cast<std::size_t>(it->fresh)];
            static constexpr std::string_view kTypes[] = {"",  "s", "inlineStr", "str",
                                                          "e", "b", "d",         "n"};
            CellParts p;
            p.type = kTypes[f->type];
            if (f->has_style) p.style = f->style;
            p.has_v = f->has_v;
            p.has_is = f->has_is;
            (f->has_is ? p.is_runs : p.v) = fresh_value(*f);
            p.row = row;
            p.col = col;
            return sheet.read(p);
        }
        // An edited row also lists cells nobody has touched; these still answer from the index.
        c = &cells_[static_cast<std::size_t>(it->orig)];
    } else {
        const Row* r = find_row(row);
        c = r == nullptr ? nullptr : find_cell(*r, col);
        if (c == nullptr) return {};
    }
    CellParts p = parts(*c);
    p.row = row;
    p.col = col;
    return sheet.read(p);
}

bool SheetText::holds_text(const SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col,
                           std::string_view text) const {
    // An empty text counts as not held, whatever the cell contains.
    if (text.empty()) return false;
    if (edited(row) == nullptr) {
        // The common case, an inline string without escapes, compared in place.
        const Row* r = find_row(row);
        const Cell* c = r == nullptr ? nullptr : find_cell(*r, col);
        if (c == nullptr) return false;
        if (const auto plain = plain_text_at(static_cast<std::uint32_t>(c - cells_.data())))
            return *plain == text;
    }
    // Comes here for an edited row or for a text that needs decoding. A formula whose result
    // equals `text` does not count as holding it.
    const StoredCell now = read(sheet, row, col);
    return !now.has_formula && now.kind == CellKind::text && now.text == text;
}

bool SheetText::has_formula(const SheetEdit::Impl& sheet, std::uint32_t row,
                            std::uint32_t col) const {
    // In an edited row the cell may be a node or a new value, so the scanned flag may be out of
    // date and the cell is read.
    if (edited(row) != nullptr) return read(sheet, row, col).has_formula;
    const Row* r = find_row(row);
    const Cell* c = r == nullptr ? nullptr : find_cell(*r, col);
    return c != nullptr && c->has_f;
}

std::vector<std::uint32_t> SheetText::columns(std::uint32_t row) const {
    std::vector<std::uint32_t> out;
    if (const EditRow* e = edited(row)) {
        for (const EditCell& c : e->cells) out.push_back(c.col);
    } else if (const Row* r = find_row(row)) {
        for (std::uint32_t k = 0; k < r->cells; ++k) out.push_back(cells_[r->first_cell + k].col);
    }
    return out;
}

// The style a new cell starts with. The row's own goes before the columns', and `r` is null for a
// row the source lacks, which leaves the columns only. Entries of style 0 are passed over, and the
// first match of the others wins. Without a match the cell gets no style attribute.
std::optional<std::uint32_t> SheetText::default_style(const Row* r, std::uint32_t col) const {
    if (r != nullptr && r->custom_style) return r->custom_style;
    for (const auto& cs : col_styles_) {
        if (col >= cs.first && col <= cs.last && cs.style != 0) return cs.style;
    }
    return std::nullopt;
}

// Gives the row's entry in edits_, making it on the first call with a list of its scanned cells,
// each pointing at its original. From then on this list alone says which cells the row has, so
// erasing an entry deletes the cell. A row the source lacks starts out empty.
SheetText::EditRow& SheetText::edit_row(SheetEdit::Impl& sheet, std::uint32_t row) {
    (void)sheet;
    if (EditRow* e = edited(row)) return *e;
    EditRow e;
    if (const Row* r = find_row(row)) {
        e.orig = r - rows_.data();
        // One place more than needed now, so adding a single cell does not copy the list.
        e.cells.reserve(r->cells + 1);
        for (std::uint32_t k = 0; k < r->cells; ++k) {
            e.cells.push_back({cells_[r->first_cell + k].col, -1, r->first_cell + k, nullptr});
        }
    }
    // The hint suits rows edited in ascending order. A row that belongs earlier is still put in
    // its place, only by a full search.
    EditRow& added = edits_.emplace_hint(edits_.end(), row, std::move(e))->second;
    last_edit_row_ = row;
    last_edit_ = &added;
    return added;
}

// The row's start tag as an element of its own, parsed when first asked for, so that its
// attributes can be changed without parsing the cells. A new row gets one with just its number.
pugi::xml_node SheetText::row_start(SheetEdit::Impl& sheet, std::uint32_t row, EditRow& e) {
    if (!e.start) {
        e.start = std::make_unique<Doc>();
        std::string tag;
        if (e.orig >= 0) {
            const Row& r = rows_[static_cast<std::size_t>(e.orig)];
            tag = closed_form(bytes(r.begin, r.open_end), r.open_end == r.end);
        } else {
            tag = "<" + prefix_ + "row r=\"" + std::to_string(row) + "\"/>";
        }
        e.start->node =
            parse_fragment(nodes_, tag, [&](const std::string& why) { sheet.fail(why); });
        // Taken right after the parse, so differences that come from parsing and serializing alone
        // do not count as edits. write_row() compares with it and keeps the source's spelling
        // where they match.
        e.start->before = e.orig >= 0 ? serialize_node(e.start->node) : std::string();
    }
    return e.start->node;
}

// Gives the cell as a node for the caller to change, making it where there is none if `create` is
// set; otherwise a missing cell gives an empty node. sheet.dirty is not set here, so a caller that
// changes something has to do it. The returned node belongs to nodes_.
pugi::xml_node SheetText::edit_node(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col,
                                    bool create) {
    if (!create && !exists(row, col)) return {};
    EditRow& e = edit_row(sheet, row);
    if (!e.nodes) {
        // Counted once for each row, however many of its cells become nodes.
        e.nodes = true;
        ++node_rows_;
    }
    auto it = find_edit_cell(e.cells, col);
    if (it != e.cells.end() && it->col == col) {
        if (it->fresh >= 0) to_node(sheet, row, *it);
        if (!it->doc) {
            const Cell& c = cells_[static_cast<std::size_t>(it->orig)];
            it->doc = std::make_unique<Doc>();
            pugi::xml_node node = parse_fragment(nodes_, bytes(c.begin, c.end),
                                                 [&](const std::string& why) { sheet.fail(why); });
            it->doc->node = node;
            // The reference is given before the snapshot is taken. Adding it is thus no change by
            // itself, and a cell only looked at is written from the source.
            give_reference(node, cell_ref(col, row));
            it->doc->before = serialize_node(node);
        }
        return it->doc->node;
    }
    const Row* orig = e.orig >= 0 ? &rows_[static_cast<std::size_t>(e.orig)] : nullptr;
    auto doc = std::make_unique<Doc>();
    pugi::xml_node node = nodes_.append_child((prefix_ + "c").c_str());
    doc->node = node;
    node.append_attribute("r") = cell_ref(col, row).c_str();
    if (const auto s = default_style(orig, col)) node.append_attribute("s") = *s;
    // Inserting may move the list, so the iterator is taken anew before the node is read from it.
    // The position came from the search above and keeps the columns ascending.
    it = e.cells.insert(it, EditCell{col, -1, -1, std::move(doc)});
    if (orig != nullptr) {
        // Spans count columns from 1: cells in columns 1 and 4 pass 2 and 5. A new row has no
        // spans attribute to keep right.
        widen_spans(row_start(sheet, row, e), e.cells.front().col + 1, e.cells.back().col + 1);
    }
    return it->doc->node;
}

// Removes the cell where an edit left a node that is_bare() finds nothing in. Cells without a node
// are not touched. Once the entry is erased, write_row() leaves the original's bytes out as well.
void SheetText::remove_if_bare(SheetEdit::Impl& sheet, std::uint32_t row, std::uint32_t col) {
    EditRow* e = edited(row);
    if (e == nullptr) return;
    const auto it = find_edit_cell(e->cells, col);
    if (it == e->cells.end() || it->col != col || !it->doc) return;
    if (!is_bare(it->doc->node)) return;
    nodes_.remove_child(it->doc->node);
    e->cells.erase(it);
    sheet.dirty = true;
}

bool SheetText::is_blank_sheet(const SheetEdit::Impl& sheet) const {
    if (keeps_content_) return false;
    // The one cell a blank sheet may have is an A1 that is empty and has no formula. Any other
    // cell, even an empty one, makes the answer false.
    const auto only_a1 = [&](std::uint32_t row, std::uint32_t col) {
        if (row != 1 || col != 0) return false;
        const StoredCell a1 = read(sheet, row, col);
        return a1.kind == CellKind::empty && !a1.has_formula;
    };
    for (const Row& r : rows_) {
        if (edited(r.row) != nullptr) continue;
        for (std::uint32_t k = 0; k < r.cells; ++k) {
            if (!only_a1(r.row, cells_[r.first_cell + k].col)) return false;
        }
    }
    for (const auto& [n, e] : edits_) {
        for (const EditCell& c : e.cells) {
            if (!only_a1(n, c.col)) return false;
        }
    }
    return true;
}

// The range the cells span now, computed from the first and last cell of each row since columns
// ascend. Cells at B2 and D5 give "B2:D5", a single one gives "B2" without a colon, and a sheet
// without cells gives "A1".
std::string SheetText::dimension(const SheetEdit::Impl& sheet) const {
    (void)sheet;
    // Rows count from 1, so a min_row of 0 means that no cell has been seen yet.
    std::uint32_t min_row = 0, max_row = 0, min_col = UINT32_MAX, max_col = 0;
    const auto take = [&](std::uint32_t row, std::uint32_t first, std::uint32_t last) {
        if (min_row == 0 || row < min_row) min_row = row;
        max_row = std::max(max_row, row);
        min_col = std::min(min_col, first);
        max_col = std::max(max_col, last);
    };
    auto edit = edits_.begin();  // both ascending: walked side by side
    for (const Row& r : rows_) {
        while (edit != edits_.end() && edit->first < r.row) ++edit;
        // An edited row is skipped here and taken from edits_ below, as its scanned cells may be
        // wider than what is left.
        if (r.cells == 0 || (edit != edits_.end() && edit->first == r.row)) continue;
        take(r.row, cells_[r.first_cell].col, cells_[r.first_cell + r.cells - 1].col);
    }
    for (const auto& [n, e] : edits_) {
        if (!e.cells.empty()) take(n, e.cells.front().col, e.cells.back().col);
    }
    std::string ref = "A1";
    if (min_row != 0) {
        ref = cell_ref(min_col, min_row);
        if (min_row != max_row || min_col != max_col) {
            ref.push_back(':');
            ref.append(cell_ref(max_col, max_row));
        }
    }
    return ref;
}

// Appends one edited row to `out`, taking from the source whatever the edit did not change, down
// to its spacing. `e` is the row's complete cell list. Cells that are missing from it are dropped,
// those without an original are new.
void SheetText::write_row(const SheetEdit::Impl& sheet, std::uint32_t number, const EditRow& e,
                          std::string& out) const {
    (void)sheet;
    const Row* r = e.orig >= 0 ? &rows_[static_cast<std::size_t>(e.orig)] : nullptr;
    const bool self_closing = r == nullptr || r->open_end == r->end;
    const auto put_cell = [&](const EditCell& c) {
        if (c.fresh >= 0) {
            out += fresh_xml(fresh_[static_cast<std::size_t>(c.fresh)]);
            return;
        }
        if (c.doc) {
            std::string s = serialize_node(c.doc->node);
            // A node that serializes as it did before the edit is ignored and the original bytes
            // are written, so a cell that was only looked at keeps its quotes and blanks. A cell
            // without an original has only its node.
            if (c.orig < 0 || s != c.doc->before) {
                out += s;
                return;
            }
        }
        const Cell& o = cells_[static_cast<std::size_t>(c.orig)];
        // Placed by the cell before it, it would move were that one left
        // out: in a row written anew it says its place.
        if (o.implicit_ref) {
            out += with_reference(bytes(o.begin, o.end), cell_ref(o.col, number));
        } else {
            out += bytes(o.begin, o.end);
        }
    };
    std::string open;
    if (e.start) {
        std::string s = serialize_node(e.start->node);
        // A new row is written from its node in any case; a scanned one only if its start tag has
        // changed.
        if (r == nullptr || s != e.start->before) open = open_form(s);
    }
    if (open.empty()) {
        if (r == nullptr) {
            open = "<" + prefix_ + "row r=\"" + std::to_string(number) + "\">";
        } else if (self_closing) {
            // A self-closing row that got no cells is copied as it is, instead of being opened and
            // closed again.
            if (e.cells.empty()) {
                out += bytes(r->begin, r->end);
                return;
            }
            open = open_form(bytes(r->begin, r->open_end));
        } else {
            open = std::string(bytes(r->begin, r->open_end));
        }
    }
    out += open;
    if (r == nullptr || self_closing) {
        for (const EditCell& c : e.cells) put_cell(c);
        // The name comes from the tag just written, so a prefix is repeated in the end tag.
        out += "</" + std::string(tag_name(open)) + ">";
        return;
    }
    // The original cells in order, each kept, rewritten or left out (then
    // without the bytes before it), new cells placed by column.
    std::uint64_t pos = r->open_end;
    std::size_t k = 0;
    for (std::uint32_t oi = r->first_cell; oi < r->first_cell + r->cells; ++oi) {
        const Cell& o = cells_[oi];
        // With A and C in the source and B added, A is written first, then B on reaching C, then
        // the bytes between A and C, and C itself.
        while (k < e.cells.size() && e.cells[k].orig < 0 && e.cells[k].col < o.col) {
            put_cell(e.cells[k++]);
        }
        // The list keeps the source's order, so if its next entry does not point to this original,
        // the cell was removed. Nothing is then written for it, and pos moves past it.
        if (k < e.cells.size() && e.cells[k].orig == static_cast<std::int64_t>(oi)) {
            out += bytes(pos, o.begin);
            put_cell(e.cells[k++]);
        }
        pos = o.end;
    }
    while (k < e.cells.size()) put_cell(e.cells[k++]);
    // What follows the last original cell, the row's end tag included. New cells beyond the last
    // column were written just before.
    out += bytes(pos, r->end);
}

// Writes the whole part anew. `runs`, where given, receives the stretches copied unchanged outside
// the edited rows, each with its offset in the result, its offset in the source and its length.
std::string SheetText::serialize(const SheetEdit::Impl& sheet, std::vector<CopiedRun>* runs) const {
    std::string out;
    out.reserve(source_->size() + edits_.size() * 512 + 4096);
    std::uint64_t pos = 0;
    const auto copy_to = [&](std::uint64_t at) {
        // Recorded before the bytes are appended, when out.size() is still the place they will go
        // to. `at` must not lie before pos, so the parts of the sheet have to be written in source
        // order.
        if (runs != nullptr && at > pos) runs->push_back({out.size(), pos, at - pos});
        out += bytes(pos, at);
        pos = at;
    };
    // The dimension usually precedes the rows; either order is written as found.
    const auto write_dimension = [&] {
        const std::string ref = dimension(sheet);
        copy_to(dim_begin_);
        // A dimension that is still right is copied as found and counts as part of a run.
        if (ref == dim_ref_) {
            copy_to(dim_end_);
            return;
        }
        pugi::xml_document doc;
        // A copy, because the in-place parse writes into its buffer and the source bytes must stay
        // as they are.
        std::string buf(bytes(dim_begin_, dim_end_));
        parse_xml_in_place(doc, buf, [&](const std::string& why) { sheet.fail(why); });
        pugi::xml_node dim = doc.document_element();
        if (pugi::xml_attribute a = dim.attribute("ref")) {
            a.set_value(ref.c_str());
        } else {
            dim.append_attribute("ref") = ref.c_str();
        }
        out += serialize_xml(doc);
        pos = dim_end_;
    };
    if (has_dimension_ && dim_begin_ < data_begin_) write_dimension();
    const bool data_self_closing = data_open_end_ == data_end_;
    bool any_new = false;
    for (const auto& [n, e] : edits_) any_new = any_new || e.orig < 0;
    if (data_self_closing) {
        copy_to(data_begin_);
        if (any_new) {
            // A self-closing sheetData has no rows of its own, so the edited rows are all new. It
            // has to be opened to take them in and gets an end tag of the same name.
            const std::string open = open_form(bytes(data_begin_, data_open_end_));
            out += open;
            for (const auto& [n, e] : edits_) write_row(sheet, n, e, out);
            out += "</" + std::string(tag_name(open)) + ">";
        } else {
            out += bytes(data_begin_, data_end_);
        }
        pos = data_end_;
    } else {
        auto edit = edits_.begin();
        for (const Row& r : rows_) {
            // New rows go directly before the first source row with a higher number, after the
            // blanks that precede that row.
            for (; edit != edits_.end() && edit->first < r.row; ++edit) {
                copy_to(r.begin);
                write_row(sheet, edit->first, edit->second, out);
            }
            if (edit != edits_.end() && edit->first == r.row) {
                copy_to(r.begin);
                write_row(sheet, edit->first, edit->second, out);
                // Skips the row's source bytes, as write_row() has put out its replacement.
                // Unedited rows need no step of their own: the next copy_to() takes them along in
                // one piece.
                pos = r.end;
                ++edit;
            }
        }
        const std::uint64_t tail = rows_.empty() ? data_close_ : rows_.back().end;
        for (; edit != edits_.end(); ++edit) {
            // The first row past the end brings along whatever source rows are still uncopied.
            // After that pos stands at the tail already, and nothing is copied between the new
            // rows.
            copy_to(std::max(pos, tail));
            write_row(sheet, edit->first, edit->second, out);
        }
    }
    if (has_dimension_ && dim_begin_ > data_begin_) write_dimension();
    copy_to(source_->size());
    return out;
}

// The cells as they stand after the edits, ascending by row and then by column, with an edited
// row's list in place of its scanned cells. check_row_reads() depends on a row's cells coming
// together.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SheetText::positions() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    auto edit = edits_.begin();
    const auto put_edit = [&] {
        for (const EditCell& c : edit->second.cells) out.emplace_back(edit->first, c.col);
        ++edit;
    };
    for (const Row& r : rows_) {
        while (edit != edits_.end() && edit->first < r.row) put_edit();
        if (edit != edits_.end() && edit->first == r.row) {
            put_edit();
            continue;
        }
        for (std::uint32_t k = 0; k < r.cells; ++k)
            out.emplace_back(r.row, cells_[r.first_cell + k].col);
    }
    while (edit != edits_.end()) put_edit();
    return out;
}

namespace {

// A finding of the fuzz target: the text form and the DOM disagree.
[[noreturn]] void disagree() {
    __builtin_trap();
}

// A cell read, or that the read failed (a shared string that is not there).
std::optional<StoredCell> try_read(const std::function<StoredCell()>& read) {
    try {
        return read();
    } catch (const Error&) {
        // A failed read becomes an empty optional, so that same() takes two failures as agreement
        // and a failure on one side only as a difference.
        return std::nullopt;
    }
}

// Whether every '&' begins a reference both parsers decode alike: one of the
// five entities or a character reference to a code point that may stand in
// text. Malformed ones the scanner keeps as written (as the reader does) and
// the DOM reads otherwise; the text form follows the reader.
bool references_well_formed(std::string_view xml) {
    for (std::size_t at = xml.find('&'); at != std::string_view::npos; at = xml.find('&', at + 1)) {
        const std::size_t semi = xml.find(';', at);
        // The longest reference accepted needs far less: &#x10FFFF; has its semicolon 9 bytes
        // after the '&'. The bound leaves some room for leading zeros.
        if (semi == std::string_view::npos || semi - at > 12) return false;
        const std::string_view name = xml.substr(at + 1, semi - at - 1);
        if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos")
            continue;
        if (name.size() < 2 || name[0] != '#') return false;
        // Only a small x marks hexadecimal. With "&#X41;" the X is tested as a decimal digit and
        // the reference is refused.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        std::uint32_t cp = 0;
        for (const char c : digits) {
            const int v = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
            if (v < 0) return false;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            // Tested after each digit, which keeps cp so small that the next multiplication by 16
            // cannot overflow 32 bits.
            if (cp > 0x10FFFF) return false;
        }
        // Zero and the surrogates are code points that XML does not allow in text, whichever way
        // they are written.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

bool same(const std::optional<StoredCell>& a, const std::optional<StoredCell>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->kind == b->kind && a->text == b->text && a->raw == b->raw &&
                  a->style == b->style && a->has_formula == b->has_formula);
}

// The reads of each row through RowCells answer as the sheet's reads of its
// cells (`cells` as positions() gives them), and what plain_text and
// plain_number claim holds of the cell read.
void check_row_reads(const SheetEdit& edit,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& cells) {
    // The inner loop moves k on to the next row, so each row's RowCells is made once.
    for (std::size_t k = 0; k < cells.size();) {
        const std::uint32_t row = cells[k].first;
        const SheetEdit::RowCells in_row = edit.row_cells(row);
        bool formula = false, all_read = true;
        for (; k < cells.size() && cells[k].first == row; ++k) {
            const std::uint32_t col = cells[k].second;
            const auto cell = try_read([&] { return edit.cell(row, col); });
            if (!same(cell, try_read([&] { return in_row.cell(col); }))) disagree();
            if (!cell) {
                all_read = false;
                continue;
            }
            formula = formula || cell->has_formula;
            if (in_row.has_formula(col) != cell->has_formula ||
                in_row.holds_text(col, cell->text) != edit.holds_text(row, col, cell->text))
                disagree();
            if (const auto t = in_row.plain_text(col)) {
                // An empty plain text belongs to a cell that reads as empty, not to one of kind
                // text.
                const CellKind kind = t->empty() ? CellKind::empty : CellKind::text;
                if (cell->has_formula || cell->kind != kind || cell->text != *t) disagree();
            }
            if (const auto n = in_row.plain_number(col)) {
                const bool read_as_number = cell->kind == CellKind::number ||
                                            cell->kind == CellKind::empty ||
                                            (cell->kind == CellKind::text && cell->text == *n);
                if (cell->has_formula || cell->raw != *n || !read_as_number) disagree();
            }
        }
        // Compared only if each cell could be read. After a failed read `formula` may lack a cell
        // that any_formula() knows of.
        if (all_read && in_row.any_formula() != formula) disagree();
    }
}

}  // namespace

// Compares what scan() found and not how: read_fast_, the hints and the edits are left out, so a
// fast and a slow scan of the same bytes can be held against each other.
bool SheetText::same_index(const SheetText& o) const {
    return prefix_ == o.prefix_ && rows_ == o.rows_ && cells_ == o.cells_ && values_ == o.values_ &&
           has_dimension_ == o.has_dimension_ && dim_begin_ == o.dim_begin_ &&
           dim_end_ == o.dim_end_ && dim_ref_ == o.dim_ref_ && data_begin_ == o.data_begin_ &&
           data_open_end_ == o.data_open_end_ && data_close_ == o.data_close_ &&
           data_end_ == o.data_end_ && keeps_content_ == o.keeps_content_ &&
           col_styles_ == o.col_styles_ && columns_read_ == o.columns_read_;
}

// Checks the text form against itself and against the DOM for one input, and traps where they
// disagree. The two scans are compared first, then the reads with those of a DOM of the same
// bytes, then a fixed set of edits with a DOM loaded from the serialized result. An input the text
// form does not take returns early.
void exercise_sheet_text(std::string_view xml) {
    {
        // The fast row scan reads what the scanner reads, or leaves it to it.
        const std::string bytes(xml);
        SheetText fast, split, slow;
        const bool f = fast.scan(bytes, true);
        if (f != slow.scan(bytes, false) || (f && !fast.same_index(slow))) disagree();
        // Read in stretches, the rows must join up to the same index.
        if (split.scan(bytes, true, 3) != f || (f && !split.same_index(slow)) ||
            split.read_fast() != fast.read_fast())
            disagree();
    }
    BookShared book;
    const std::string name = "fuzz";
    book.display = name;
    // No other part is found, so a cell that needs the shared strings may fail to read. try_read()
    // makes that an outcome to compare like any other.
    book.read_part = [](const std::string&) { return std::optional<std::string>(); };
    auto impl = std::make_unique<SheetEdit::Impl>();
    impl->book = &book;
    impl->name = name;
    impl->load_any(std::string(xml));
    if (!impl->text) return;  // the DOM's, exercised by exercise_sheet
    SheetEdit::Impl& s = *impl;
    const bool comparable = references_well_formed(xml);
    // The text form reads as the DOM of the same bytes does.
    SheetEdit::Impl dom;
    dom.book = &book;
    dom.name = name;
    dom.load(std::string(xml));
    const auto cells = s.text->positions();
    for (const auto& pos : cells) {
        const std::uint32_t row = pos.first, col = pos.second;
        if (comparable && !same(try_read([&] { return s.read_at(row, col); }),
                                try_read([&] { return dom.read_at(row, col); })))
            disagree();
    }
    SheetEdit edit(std::move(impl));
    check_row_reads(edit, cells);
    std::uint32_t n = 0;
    for (const auto& [row, col] : cells) {
        // Of four cells in turn the first gets a text, the fourth is cleared and the two between
        // stay as scanned, so rows with edited and untouched cells side by side are written.
        switch (++n % 4) {
            case 0:
                edit.clear(row, col);
                break;
            case 1:
                edit.set_text(row, col, n % 8 == 1 ? " _x0041_ " : "t");
                break;
            default:
                break;
        }
    }
    const std::uint32_t last = std::min(edit.last_row() + 1, kMaxRows);
    // Column 3 is set before column 1, so the second cell has to be inserted ahead of the first
    // one in a row just made.
    edit.set_number(last, 3, 1.5);
    edit.set_text(last, 1, "=x\x01");
    StoredCell date;
    date.kind = CellKind::date;
    date.raw = "45000";
    date.style = 1;
    edit.set_stored(1, 0, date);
    // What was written reads back the same from a DOM of the result.
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::optional<StoredCell>>> now;
    // Taken again after the edits, which added and removed cells. If the sheet has moved into the
    // DOM meanwhile, the earlier positions serve.
    const auto at = edit.impl_->text ? edit.impl_->text->positions() : cells;
    for (const auto& pos : at) {
        const std::uint32_t row = pos.first, col = pos.second;
        now.push_back({{row, col}, try_read([&] { return edit.cell(row, col); })});
        // The formula flag is had without a read, in edited rows and others.
        if (now.back().second && edit.has_formula(row, col) != now.back().second->has_formula)
            disagree();
    }
    check_row_reads(edit, at);  // edited rows among them
    SheetEdit::Impl again;
    again.book = &book;
    again.name = name;
    again.load(edit.impl_->serialize());
    if (!edit.impl_->text) return;  // moved into the DOM (a shared formula's master)
    for (const auto& [pos, cell] : now) {
        const std::uint32_t row = pos.first, col = pos.second;
        if (comparable && !same(cell, try_read([&] { return again.read_at(row, col); })))
            disagree();
    }
}

}  // namespace rz::xlsx::detail
