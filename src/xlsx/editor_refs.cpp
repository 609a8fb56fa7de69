// Finding references to a sheet by name in formulas and in the XML parts that
// hold them, so that a sheet something still refers to is never removed.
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

struct ParseFailed {};

}  // namespace

SheetRefFinder::SheetRefFinder(std::string_view sheet) : lower_(text::to_lower(sheet)) {}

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
        if (text::to_lower(prefix.substr(at, end - at)) == lower_) return true;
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
            std::string name;
            bool opened = false;
            for (std::size_t p = bang - 1; p > 0;) {
                --p;
                if (f[p] != '\'') {
                    name.insert(name.begin(), f[p]);
                } else if (p > 0 && f[p - 1] == '\'') {
                    name.insert(name.begin(), '\'');
                    --p;
                } else {
                    opened = true;
                    break;
                }
            }
            if (opened && names_sheet(name)) return true;
            continue;
        }
        std::size_t start = bang;
        while (start > 0 && prefix_char(f[start - 1])) --start;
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
            if (name == "sheet" && text::to_lower(a.value()) == lower_) return true;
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
        std::string raw(xml);
        for (const std::string_view apos : {"&apos;", "&#39;", "&#x27;"}) {
            for (auto at = raw.find(apos); at != std::string::npos; at = raw.find(apos, at + 1)) {
                raw.replace(at, apos.size(), "'");
            }
        }
        return in_formula(raw);
    }
    return in_dom(doc.document_element());
}

}  // namespace rz::xlsx::detail
