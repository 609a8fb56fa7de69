/*
 * Works out which parts of a package make up a workbook and which sheets it lists. The path runs
 * from the package relationships to the workbook part, then to that part's own relationships, and
 * only then through the workbook XML, because each sheet element is matched by id against
 * relationships already read. Both relationship reads and the workbook read go through scan_xml,
 * which decodes the part, runs a callback over its tokens and drains what is left. Fallback part
 * names are filled in between these steps, so the order matters.
 */
#include "xlsx/book_structure.h"

#include <unordered_map>
#include <utility>

#include "diag/diag.h"
#include "xlsx/cell_text.h"
#include "xlsx/package.h"
#include "xlsx/utf8_source.h"

namespace rz::xlsx::detail {

namespace {

enum class RelKind : std::uint8_t {
    other,
    office_document,
    app_properties,
    worksheet,
    shared_strings,
    styles
};

// Strips either known base address and compares only the remainder, so both families of
// relationship types give the same kinds. A type ending in "worksheet" maps to worksheet, while a
// chart sheet's type falls through to other, which later keeps that sheet unlisted.
RelKind rel_kind(std::string_view type) {
    for (std::string_view base :
         {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
          "http://purl.oclc.org/ooxml/officeDocument/relationships/"}) {
        if (!type.starts_with(base)) continue;
        const std::string_view rest = type.substr(base.size());
        if (rest == "officeDocument") return RelKind::office_document;
        // The two families spell this one differently, so both spellings are accepted under either
        // base.
        if (rest == "extended-properties" || rest == "extendedProperties")
            return RelKind::app_properties;
        if (rest == "worksheet") return RelKind::worksheet;
        if (rest == "sharedStrings") return RelKind::shared_strings;
        if (rest == "styles") return RelKind::styles;
    }
    return RelKind::other;
}

// One internal relationship. The target is already resolved against the source part, so `part` can
// be handed to PartSource directly.
struct Relationship {
    std::string id;
    RelKind kind;
    std::string part;
};

// The relationships of `source_part` (the package's own for ""); none when
// the relationships part does not exist.
std::vector<Relationship> read_relationships(const PartSource& parts,
                                             const std::string& source_part,
                                             const XmlScanner::Limits& limits) {
    std::vector<Relationship> rels;
    const std::string rels_part = source_part.empty() ? "_rels/.rels" : rels_part_of(source_part);
    auto source = parts.open(rels_part);
    if (!source) return rels;
    scan_xml(std::move(source), rels_part, limits, [&](XmlScanner& sc) {
        for (auto tok = sc.next(); tok != XmlScanner::Token::eof; tok = sc.next()) {
            // Only Relationship elements directly below the root and in the package relationships
            // namespace count; the same name nested deeper or in another namespace is passed over.
            if (tok != XmlScanner::Token::start || sc.depth() != 2 || sc.ns() != Ns::pkg_rel ||
                sc.local() != "Relationship") {
                continue;
            }
            const auto* id = sc.attr("Id");
            const auto* type = sc.attr("Type");
            const auto* target = sc.attr("Target");
            const auto* mode = sc.attr("TargetMode");
            // An incomplete relationship is dropped on its own, so the others in the part stay
            // usable.
            if (id == nullptr || type == nullptr || target == nullptr) continue;
            // An external target lies outside the package, so resolving it to a part name would
            // make no sense.
            if (mode != nullptr && *mode == "External") continue;
            rels.push_back(
                {std::string(*id), rel_kind(*type), resolve_target(source_part, *target)});
        }
    });
    return rels;
}

}  // namespace

void scan_xml(std::unique_ptr<ByteSource> source, std::string_view label,
              const XmlScanner::Limits& limits, const std::function<void(XmlScanner&)>& body) {
    auto utf8 = std::make_unique<Utf8Source>(std::move(source));
    try {
        // The scanner reads from *utf8 without owning it, so the same object can be drained below
        // once the body returns.
        XmlScanner sc(*utf8, limits);
        body(sc);
        // Inflate what the body did not need, so that the checksum at the end
        // of the entry is verified for every part that was used. Most bodies
        // read to the end: the larger buffer is made only when not.
        char first[512];
        if (utf8->read(first, sizeof first) != 0) {
            std::vector<char> rest(std::size_t{64} << 10);
            while (utf8->read(rest.data(), rest.size()) != 0) {
            }
        }
    } catch (const XmlError& e) {
        // Only XmlError is translated here. A PackageError from the body or the source passes
        // without the label, which is why messages thrown in the callbacks must make sense by
        // themselves.
        throw PackageError(std::string(label) + ": " + e.what());
    }
}

BookStructure read_book_structure(const PartSource& parts, const XmlScanner::Limits& limits) {
    BookStructure out;
    std::vector<Relationship> root;
    try {
        root = read_relationships(parts, "", limits);
    } catch (const PackageError&) {
        diag::swallowed(diag::Layer::xlsx, "reading the package relationships");
        // An unreadable root relationships part is treated like a missing
        // one: the workbook is looked for where it always is.
        root.clear();
    }
    for (const auto& rel : root) {
        // The first relationship of a kind wins; later duplicates are ignored. The same rule holds
        // for shared strings and styles below.
        if (rel.kind == RelKind::office_document && out.workbook_part.empty())
            out.workbook_part = rel.part;
        if (rel.kind == RelKind::app_properties && out.app_part.empty()) out.app_part = rel.part;
    }
    if (out.workbook_part.empty()) out.workbook_part = "xl/workbook.xml";
    if (!parts.has(out.workbook_part)) {
        throw PackageError("ブックの本体 " + excerpt(out.workbook_part, 80) +
                           " がありません。Excelのブックではないようです");
    }

    // The map points into `rels`, so that vector must stay alive and unchanged until the sheet
    // scan is done. emplace keeps the first entry when an id occurs twice. Unlike the root
    // relationships, a failure to read these is not caught and ends the whole read.
    std::unordered_map<std::string, const Relationship*> by_id;
    const auto rels = read_relationships(parts, out.workbook_part, limits);
    for (const auto& rel : rels) {
        by_id.emplace(rel.id, &rel);
        if (rel.kind == RelKind::shared_strings && out.shared_strings_part.empty())
            out.shared_strings_part = rel.part;
        if (rel.kind == RelKind::styles && out.styles_part.empty()) out.styles_part = rel.part;
    }
    if (out.shared_strings_part.empty()) out.shared_strings_part = "xl/sharedStrings.xml";
    if (out.styles_part.empty()) out.styles_part = "xl/styles.xml";
    // An empty name tells callers that there is no such part. A part that is named by a
    // relationship but absent is cleared too; the usual name is not tried in its place.
    if (!parts.has(out.shared_strings_part)) out.shared_strings_part.clear();
    if (!parts.has(out.styles_part)) out.styles_part.clear();

    auto workbook = parts.open(out.workbook_part);
    if (!workbook) throw PackageError(excerpt(out.workbook_part, 80) + " を読み込めません");
    scan_xml(std::move(workbook), out.workbook_part, limits, [&](XmlScanner& sc) {
        bool in_sheets = false;
        for (auto tok = sc.next(); tok != XmlScanner::Token::eof; tok = sc.next()) {
            if (tok == XmlScanner::Token::end) {
                // Leaving a child of the root ends the sheet list, so a sheet element at depth 3
                // under some other parent is not taken for an entry.
                if (sc.depth() == 2) in_sheets = false;
                continue;
            }
            if (tok != XmlScanner::Token::start) continue;
            const std::size_t d = sc.depth();
            if (d == 1) {
                if (!is_main(sc, "workbook")) throw PackageError("Excelのブックではありません");
            } else if (d == 2 && is_main(sc, "sheets")) {
                in_sheets = true;
            } else if (d == 2 && is_main(sc, "workbookPr")) {
                const auto* v = sc.attr("date1904");
                // A missing attribute means the 1900 date system; only the exact texts "1" and
                // "true" select 1904.
                out.date1904 = v != nullptr && (*v == "1" || *v == "true");
            } else if (d == 3 && in_sheets && is_main(sc, "sheet")) {
                const auto* name = sc.attr("name");
                if (name == nullptr) continue;
                SheetEntry sheet;
                sheet.name = std::string(*name);
                // The id is looked up in the relationships namespace, so a plain `id` or `sheetId`
                // attribute is not mistaken for it.
                const auto* id = sc.attr(Ns::rel, "id");
                // Without a relationship id the sheet can never be read: it is
                // not offered at all.
                if (id != nullptr && !trim_xml_space(*id).empty()) {
                    sheet.rel_id = std::string(*id);
                    const auto it = by_id.find(sheet.rel_id);
                    const Relationship* rel = it == by_id.end() ? nullptr : it->second;
                    if (rel != nullptr) sheet.part = rel->part;
                    // A sheet whose relationship is missing is listed and fails
                    // when read.
                    sheet.listed = rel == nullptr || rel->kind == RelKind::worksheet;
                }
                // Unlisted sheets are stored as well, so `sheets` keeps the workbook's order and
                // positions; users have to check `listed`.
                out.sheets.push_back(std::move(sheet));
            }
        }
    });
    return out;
}

}  // namespace rz::xlsx::detail
