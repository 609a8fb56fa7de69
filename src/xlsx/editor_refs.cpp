// Finding references to a sheet by name in formulas and in the XML parts that
// hold them, so that a sheet something still refers to is never removed.
#include <algorithm>
#include <string>
#include <vector>

#include "text/text.h"
#include "xlsx/editor_internal.h"

namespace rz::xlsx::detail {

namespace {

// Characters of an unquoted sheet prefix: a name, a 3D span (A:B) and an
// external book's index ([1]).
bool prefix_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
           u >= 0x80 || c == '_' || c == '.' || c == ':' || c == '[' || c == ']' || c == '\\';
}

// Longest sheet part of a reference into this workbook looked for: "[0]",
// two names of at most 124 bytes each with their quotes doubled, a ':'.
constexpr std::size_t kMaxPrefix = 512;

struct ParseFailed {};

}  // namespace

SheetRefFinder::SheetRefFinder(std::string_view sheet) : lower_(text::to_lower(sheet)) {}

bool SheetRefFinder::same_name(std::string_view name) const {
    // A sheet name has at most 31 UTF-16 units, so no more than 124 bytes.
    if (name.size() > 124) return false;
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return text::to_lower(name) == lower_;
    // ASCII lowers as ASCII; most names in formulas take this way.
    return name.size() == lower_.size() &&
           std::equal(name.begin(), name.end(), lower_.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
           });
}

bool SheetRefFinder::names_sheet(std::string_view prefix) const {
    // Sheet names cannot hold ] : so a ] marks another workbook ([1]Sheet,
    // 'C:\dir\[book.xlsx]Sheet'), except [0], this one; : separates a 3D span.
    if (const auto close = prefix.rfind(']'); close != std::string_view::npos) {
        if (!prefix.starts_with("[0]") || close != 2) return false;
        prefix.remove_prefix(3);
    }
    for (std::size_t at = 0; at <= prefix.size();) {
        std::size_t end = prefix.find(':', at);
        if (end == std::string_view::npos) end = prefix.size();
        if (same_name(prefix.substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}

bool SheetRefFinder::in_formula(std::string_view f) const {
    // Every reference into another sheet ends its sheet part with '!'; each
    // '!' is read backwards to the start of that part. Texts in quotes are
    // read too (INDIRECT("Sheet!A1")): a stray match only keeps a sheet.
    for (std::size_t bang = f.find('!'); bang != std::string_view::npos;
         bang = f.find('!', bang + 1)) {
        if (bang == 0) continue;
        if (f[bang - 1] == '\'') {  // 'name'!, with '' for a quote in the name
            std::size_t open = bang - 1;
            bool opened = false;
            while (open > 0 && bang - open <= kMaxPrefix) {
                --open;
                if (f[open] != '\'') continue;
                if (open > 0 && f[open - 1] == '\'') {
                    --open;  // a quote in the name
                    continue;
                }
                opened = true;
                break;
            }
            if (!opened) continue;
            std::string name;
            for (std::size_t i = open + 1; i < bang - 1; ++i) {
                name.push_back(f[i]);
                if (f[i] == '\'') ++i;
            }
            if (names_sheet(name)) return true;
            continue;
        }
        std::size_t start = bang;
        while (start > 0 && bang - start <= kMaxPrefix && prefix_char(f[start - 1])) --start;
        if (names_sheet(f.substr(start, bang - start))) return true;
    }
    return false;
}

bool SheetRefFinder::in_dom(pugi::xml_node root) const {
    if (is_elem(root, "externalLink")) return false;  // another workbook's sheets
    std::vector<pugi::xml_node> todo{root};
    while (!todo.empty()) {
        const pugi::xml_node n = todo.back();
        todo.pop_back();
        for (pugi::xml_attribute a : n.attributes()) {
            std::string_view name = a.name();
            if (const auto colon = name.find(':'); colon != std::string_view::npos) {
                name.remove_prefix(colon + 1);
            }
            // A pivot table's source: <worksheetSource ref="A1:C9" sheet="Sheet"/>.
            if (name == "sheet" && same_name(a.value())) return true;
            if (in_formula(a.value())) return true;
        }
        // Cell values and the runs of rich text are data, not references.
        if (is_elem(n, "v") || is_elem(n, "t")) continue;
        for (pugi::xml_node c : n.children()) {
            if (c.type() == pugi::node_element) {
                todo.push_back(c);
            } else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) &&
                       in_formula(c.value())) {
                return true;
            }
        }
    }
    return false;
}

bool SheetRefFinder::in_part(std::string_view xml) const {
    pugi::xml_document doc;
    try {
        parse_xml(doc, xml, [](const std::string&) { throw ParseFailed{}; });
    } catch (const ParseFailed&) {
        // Not well-formed (legacy VML often is not): its raw text, quotes
        // unescaped, is searched instead.
        std::string raw;
        raw.reserve(xml.size());
        for (std::size_t at = 0; at < xml.size();) {
            bool replaced = false;
            if (xml[at] == '&') {
                for (const std::string_view apos : {"&apos;", "&#39;", "&#x27;"}) {
                    if (xml.substr(at, apos.size()) == apos) {
                        raw += '\'';
                        at += apos.size();
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) raw += xml[at++];
        }
        return in_formula(raw);
    }
    return in_dom(doc.document_element());
}

}  // namespace rz::xlsx::detail
