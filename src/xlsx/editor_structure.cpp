// The workbook's structure: its entries, the workbook part, relationships,
// content types and app.xml, the sheet list, adding and removing sheets.
#include <algorithm>
#include <cctype>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"
#include "xlsx/book_structure.h"
#include "xlsx/editor_book.h"
#include "xlsx/package.h"
#include "xlsx/utf8_check.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx {

using detail::child_of;
using detail::is_elem;
using detail::kContentTypes;
namespace fs = std::filesystem;

namespace {

// Two spellings of the relationships namespace are known: kRelNs (transitional) and kStrictRelNs
// (strict OOXML). rel_prefix accepts either one on the workbook root, and add_sheet repeats the
// one found in the new worksheet, so a strict book does not get a transitional sheet.
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kWorksheetContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Compares only the last path segment of a relationship type, so the transitional and strict URIs
// both match. With kind "calcChain", ".../relationships/calcChain" matches but ".../xcalcChain"
// does not, because the character before the kind must be '/'. The size test keeps that index in
// range.
bool rel_type_is(std::string_view type, std::string_view kind) {
    return type.size() > kind.size() + 1 && type.ends_with(kind) &&
           type[type.size() - kind.size() - 1] == '/';
}

// Folds only A to Z; other bytes, including those of multi-byte UTF-8 characters, must be equal.
// Used for part names, not for sheet names, which validate_new_name compares through
// text::to_lower.
bool iequal_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// `s` as the reader takes it: every ill-formed UTF-8 sequence made U+FFFD.
std::string as_read(std::string_view s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // Each round copies the well-formed run, then puts one U+FFFD in place of the sequence that
    // stopped it. With 5 bytes, good 3 and bad 1, three bytes are copied, one mark is added and
    // the scan resumes at offset 4.
    for (std::size_t at = 0; at < s.size();) {
        const detail::Utf8Stop stop = detail::check_utf8(p + at, s.size() - at);
        out.append(s.substr(at, stop.good));
        at += stop.good;
        if (at == s.size()) break;
        out.append("\xEF\xBF\xBD");
        // A sequence cut off by the end of the text takes the whole rest as one mark. Otherwise at
        // least one byte is skipped, so the loop moves on even when bad is 0.
        at += stop.incomplete ? s.size() - at : std::max<std::size_t>(stop.bad, 1);
    }
    return out;
}

// The caller chooses the namespaces so that the sheet matches its workbook. The XML declaration
// must stay byte for byte equal to decl in create_new, which cuts that many characters off the
// front of this text.
std::string new_sheet_xml(std::string_view main_ns, std::string_view rel_ns) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
           std::string(main_ns) + "\" xmlns:r=\"" + std::string(rel_ns) +
           "\"><dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/><pageMargins left=\"0.7\" "
           "right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

// Spreadsheet programs limit names to 31 UTF-16 units.
std::size_t utf16_length(std::string_view s) {
    // A code point from U+10000 up takes a surrogate pair and counts as 2, so one emoji followed
    // by "a" has length 3.
    std::size_t n = 0;
    for (char32_t c : text::to_u32(s)) n += c >= 0x10000 ? 2 : 1;
    return n;
}

// A defined name's formula with the references to `sheet` made #REF!, as a
// spreadsheet program does when the sheet is deleted.
std::string refs_to_removed(std::string_view f, const std::string& sheet) {
    // Builds the quoted form with inner apostrophes doubled, as formulas write it: the sheet Bob's
    // becomes 'Bob''s'! here. The bare form is the name followed by '!'.
    std::string quoted = "'";
    for (char c : sheet) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back(c);
    }
    quoted += "'!";
    const std::string bare = sheet + "!";
    // Tells whether the character before a bare match belongs to a longer name. Bytes from 0x80 up
    // count as name characters, so a name ending in Japanese text, for example, is not split. The
    // cast is needed because isalnum is undefined for negative char values.
    const auto ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    std::string out;
    for (std::size_t i = 0; i < f.size();) {
        // For the sheet Data, "Data!$A$1+MyData!B2" becomes "#REF!$A$1+MyData!B2": the first match
        // starts the formula, while the second follows 'y' and is left alone. The quoted form is
        // tested before the quote skipping below, which would otherwise copy it unchanged.
        if (f.substr(i).starts_with(quoted) ||
            (f.substr(i).starts_with(bare) && (i == 0 || !ident(f[i - 1])))) {
            out += "#REF!";
            i += f.substr(i).starts_with(quoted) ? quoted.size() : bare.size();
            continue;
        }
        if (f[i] == '"' || f[i] == '\'') {  // a literal or another sheet's quoted name
            const char q = f[i];
            std::size_t j = i + 1;
            // A doubled quote is an escaped one and is stepped over as a pair; a single one ends
            // the run. For "a""b" with its quotes, j goes 1, 2, 4, 5 and stops at the closing
            // quote.
            while (j < f.size() && !(f[j] == q && (j + 1 >= f.size() || f[j + 1] != q))) {
                j += f[j] == q ? 2 : 1;
            }
            // Takes in the closing quote. When the quote is never closed j is already f.size(),
            // and the clamp keeps the copy inside the formula.
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        out.push_back(f[i++]);
    }
    return out;
}

}  // namespace

// Throws in every case, so callers go on without a return after it. The message carries the
// display path, not the resolved one.
void WorkbookEditor::Impl::fail_read(const std::string& why) const {
    throw Error("Excelファイルを読み込めません: " + display + "（" + why + "）");
}

// The rule for matching names lives in detail::locate_entry; the callback only supplies an exact
// or an ASCII case-blind search, each giving the first hit or -1. The pointer leads into the
// entries vector, so adding or removing an entry invalidates it.
WorkbookEditor::Impl::Entry* WorkbookEditor::Impl::find_entry(std::string_view part) {
    const long long i = detail::locate_entry(part, [&](const std::string& name, bool nocase) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (nocase ? iequal_ascii(entries[k].name, name) : entries[k].name == name)
                return static_cast<long long>(k);
        }
        return -1LL;
    });
    return i < 0 ? nullptr : &entries[static_cast<std::size_t>(i)];
}

// Bytes held in memory win over the archive. nullopt means that the entry does not exist or has no
// bytes yet, as with a sheet just added; a damaged or oversized part throws PackageError instead.
// *deflated is set only when the direct inflation succeeds, so a caller must cope with it staying
// unset.
std::optional<std::string> WorkbookEditor::Impl::read_entry(
    const std::string& name, std::shared_ptr<const detail::DeflatedPart>* deflated) {
    Entry* e = find_entry(name);
    if (e == nullptr) return std::nullopt;
    if (e->data) return e->data;
    if (archive == nullptr || e->index < 0) return std::nullopt;
    // A deflated part is inflated with ISA-L from its stored bytes, its
    // segments found on the way; anything unusual goes through libzip, which
    // also gives the reason of a failure.
    if (zip_stat_t st; zip_stat_index(archive, static_cast<zip_uint64_t>(e->index), 0, &st) == 0 &&
                       (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                    ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD)) ==
                           (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                            ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD) &&
                       st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE &&
                       st.size <= detail::kEditMaxPartBytes &&
                       st.comp_size <= detail::kEditMaxPartBytes) {
        if (zip_file_t* f =
                zip_fopen_index(archive, static_cast<zip_uint64_t>(e->index), ZIP_FL_COMPRESSED)) {
            std::string comp(static_cast<std::size_t>(st.comp_size), '\0');
            const zip_int64_t n = zip_fread(f, comp.data(), comp.size());
            zip_fclose(f);
            // A short read or a failed inflation is not reported here. Control falls through to
            // the ordinary libzip read, which either delivers the part or names the error.
            if (n == static_cast<zip_int64_t>(comp.size())) {
                auto part =
                    deflated != nullptr ? std::make_shared<detail::DeflatedPart>() : nullptr;
                if (auto out = detail::inflate_segments(comp, st.size, st.crc, part.get())) {
                    if (deflated != nullptr) *deflated = std::move(part);
                    return out;
                }
            }
        }
    }
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(e->index), 0);
    if (f == nullptr) {
        throw detail::PackageError(
            detail::part_failure(name, zip_error_code_zip(zip_get_error(archive))));
    }
    std::string out;
    // One allocation for the whole part: growing a multi-megabyte sheet
    // by appends copies it several times. The declared size is a hint only.
    if (zip_stat_t st; zip_stat_index(archive, static_cast<zip_uint64_t>(e->index), 0, &st) == 0 &&
                       (st.valid & ZIP_STAT_SIZE) != 0) {
        out.reserve(
            static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, detail::kEditMaxPartBytes)));
    }
    char buf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(f));
            zip_fclose(f);
            throw detail::PackageError(detail::part_failure(name, code));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked after every chunk, because the declared size need not be true. The buffer can
        // pass the limit by at most one 64 KiB chunk before the read is given up.
        if (out.size() > detail::kEditMaxPartBytes) {
            zip_fclose(f);
            throw detail::PackageError(name + " が大きすぎます");
        }
    }
    zip_fclose(f);
    return out;
}

// The same as read_entry, but a PackageError becomes the user-facing Error with the file's path.
// Code that catches PackageError itself must call read_entry.
std::optional<std::string> WorkbookEditor::Impl::read_part(
    const std::string& name, std::shared_ptr<const detail::DeflatedPart>* deflated) {
    try {
        return read_entry(name, deflated);
    } catch (const detail::PackageError& e) {
        fail_read(e.what());
    }
}

// An optional part that is absent leaves doc without a document element, and callers test for
// that. A part that exists but does not parse is an error whether it is required or not.
void WorkbookEditor::Impl::parse_part(pugi::xml_document& doc, const std::string& part,
                                      bool required) {
    const auto xml = read_part(part);
    if (!xml) {
        if (required) fail_read(part + " がありません。Excelのブックではないようです");
        return;
    }
    detail::parse_xml(doc, *xml, [&](const std::string& why) { fail_read(part + ": " + why); });
}

// The position i is kept as the entry's index because read_entry opens the part by it. It stays
// the archive's own numbering even after entries are erased from the vector.
void WorkbookEditor::Impl::list_entries() {
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) fail_read("ZIPの目録が壊れています");
        entries.push_back({name, i, std::nullopt});
    }
}

// Fills the state the other methods work on: part names, the three or four XML trees, and the
// sheet records. It needs entries to be filled first, by list_entries or by create_new. The sheet
// list from detail::read_book_structure is then checked against the nodes of the workbook tree,
// since later edits go by position in both.
void WorkbookEditor::Impl::read_structure() {
    shared->display = display;
    // The callback captures this, so the Impl must stay at its address. Moving a WorkbookEditor
    // moves only the pointer to it, which keeps the callback valid.
    shared->read_part = [this](const std::string& p) { return read_part(p); };
    struct Parts final : detail::PartSource {
        Impl& impl;
        explicit Parts(Impl& i) : impl(i) {}
        bool has(std::string_view part) const override { return impl.find_entry(part) != nullptr; }
        std::unique_ptr<detail::ByteSource> open(std::string_view part) const override {
            // The source is built over bytes, so bytes must be declared before it: members are
            // initialised in declaration order.
            struct Owned final : detail::ByteSource {
                std::string bytes;
                detail::MemorySource source{bytes};
                explicit Owned(std::string b) : bytes(std::move(b)) {}
                std::size_t read(char* dst, std::size_t n) override { return source.read(dst, n); }
            };
            // Uses read_entry and not read_part, so that a failure leaves as the PackageError
            // caught below and gets the display path there.
            auto bytes = impl.read_entry(std::string(part));
            if (!bytes) return nullptr;
            return std::make_unique<Owned>(std::move(*bytes));
        }
    };
    detail::BookStructure structure;
    try {
        structure = detail::read_book_structure(
            Parts(*this), {detail::kEditMaxDepth, detail::kEditMaxPartBytes + 1});
    } catch (const detail::PackageError& e) {
        fail_read(e.what());
    }
    workbook_part = structure.workbook_part;
    wb_rels_part = detail::rels_part_of(workbook_part);
    app_part = structure.app_part;
    shared->styles_part = structure.styles_part;
    shared->strings_part = structure.shared_strings_part;
    shared->date1904 = structure.date1904;
    // A package without content types is read all the same; a sheet
    // added to it gets none either.
    parse_part(content_types, std::string(kContentTypes), false);
    parse_part(workbook, workbook_part, true);
    parse_part(wb_rels, wb_rels_part, false);
    // add_sheet appends to the root element of this tree, so a book without a relationships part
    // gets an empty one in memory. The part is not marked changed by this.
    if (!wb_rels.document_element()) {
        wb_rels.load_string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
            pugi::parse_default | pugi::parse_declaration);
    }
    // A name that leads to no entry is cleared. The app tree then stays empty, and update_app
    // returns at its first test.
    if (!app_part.empty()) {
        if (find_entry(app_part) != nullptr) {
            parse_part(app, app_part, false);
        } else {
            app_part.clear();
        }
    }
    const pugi::xml_node wb = workbook.document_element();
    if (!is_elem(wb, "workbook")) fail_read("Excelのブックではありません");
    sheets.clear();
    names.clear();
    // Every sheet of the structure gets a record, also those that are not worksheets, because
    // localSheetId, activeTab and sheet_node count positions over the whole list. names holds the
    // worksheets only, in the same order.
    for (auto& entry : structure.sheets) {
        SheetRec rec;
        rec.name = std::move(entry.name);
        rec.rel_id = std::move(entry.rel_id);
        rec.part = std::move(entry.part);
        rec.worksheet = entry.listed;
        if (rec.worksheet) names.push_back(rec.name);
        sheets.push_back(std::move(rec));
    }
    // The sheets are edited through the nodes of the first sheet list;
    // a list the reader takes otherwise (split, or in another vocabulary)
    // cannot be edited safely.
    std::size_t nodes = 0;
    bool same = true;
    // Counts the sheet elements with the same filter as sheet_node, so that after this check
    // sheets[i] and sheet_node(i) mean the same sheet. Names go through as_read because the
    // structure's names have had ill-formed bytes replaced already.
    for (pugi::xml_node s : child_of(wb, "sheets").children()) {
        if (!is_elem(s, "sheet") || !s.attribute("name")) continue;
        same = same && nodes < sheets.size() &&
               sheets[nodes].name == as_read(s.attribute("name").value());
        ++nodes;
    }
    if (!same || nodes != sheets.size()) {
        fail_read(workbook_part +
                  " のシートの一覧が通常と異なる形で書かれているため、ブックを編集できません");
    }
}

// pugixml gives "" for a missing attribute, so without the test an empty id would match a
// relationship that has no Id.
pugi::xml_node WorkbookEditor::Impl::find_rel(std::string_view id) {
    if (id.empty()) return {};
    for (pugi::xml_node r : wb_rels.document_element().children()) {
        if (id == r.attribute("Id").value()) return r;
    }
    return {};
}

// Exact, case-sensitive match among worksheets only. The pointer leads into the sheets vector and
// is lost when a sheet is added or removed.
WorkbookEditor::Impl::SheetRec* WorkbookEditor::Impl::find_sheet(std::string_view name) {
    for (auto& s : sheets) {
        if (s.worksheet && s.name == name) return &s;
    }
    return nullptr;
}

// Pointer arithmetic: rec must point into sheets, not at a copy of a record.
std::size_t WorkbookEditor::Impl::sheet_index(const SheetRec* rec) const {
    return static_cast<std::size_t>(rec - sheets.data());
}

// The filter must stay the same as in read_structure; if one of them skipped other nodes, the
// index would reach the wrong sheet. An index past the end gives a null node.
pugi::xml_node WorkbookEditor::Impl::sheet_node(std::size_t index) {
    std::size_t i = 0;
    for (pugi::xml_node s : child_of(workbook.document_element(), "sheets").children()) {
        if (!is_elem(s, "sheet") || !s.attribute("name")) continue;
        if (i++ == index) return s;
    }
    return {};
}

// Parses the sheet on first use and keeps the result in the record, so later calls return the same
// object with its edits. The object lives on the heap, and a reference to it survives growth of
// the sheets vector.
SheetEdit& WorkbookEditor::Impl::load_sheet(SheetRec& rec) {
    if (rec.edit) return *rec.edit;
    auto impl = std::make_unique<SheetEdit::Impl>();
    impl->book = shared.get();
    impl->name = rec.name;
    auto xml = rec.part.empty() ? std::nullopt : read_part(rec.part, &impl->deflated);
    if (!xml) impl->fail("シートのデータがありません");
    impl->load_any(std::move(*xml));
    rec.edit.reset(new SheetEdit(std::move(impl)));
    return *rec.edit;
}

// The order matters: the empty test comes before front() and back(), and the UTF-8 test before the
// text is decoded to count its length. All of it runs before add_sheet changes anything.
void WorkbookEditor::Impl::validate_new_name(std::string_view name) const {
    const std::string shown(name);
    if (name.empty()) throw Error("シート名が空です。シート名を指定してください");
    if (!text::is_valid_utf8(name)) throw Error("シート名の文字コードが正しくありません");
    if (utf16_length(name) > 31) {
        throw Error("シート名が長すぎます（31文字まで）: " + shown);
    }
    if (name.find_first_of("[]:*?/\\") != std::string_view::npos) {
        throw Error("シート名に使えない文字（[ ] : * ? / \\）が含まれています: " + shown);
    }
    if (name.front() == '\'' || name.back() == '\'') {
        throw Error("シート名の先頭と末尾にはアポストロフィ（'）を使えません: " + shown);
    }
    // Compares with all records, not just worksheets, since names are shared by every kind of
    // sheet. An exact match is tested first to give the plainer message; with "Data" present,
    // "data" gets the second one.
    const std::string lower = text::to_lower(name);
    for (const auto& s : sheets) {
        if (s.name == name) throw Error("同じ名前のシートが既にあります: " + shown);
        if (text::to_lower(s.name) == lower) {
            throw Error("大文字・小文字だけが違う同じ名前のシート「" + s.name +
                        "」が既にあるため、シート「" + shown + "」を追加できません");
        }
    }
}

// Returns the prefix without its colon: "xmlns:r" gives "r", the text after the first 6
// characters. It can change the workbook tree, as a missing declaration is added to the root.
std::string WorkbookEditor::Impl::rel_prefix() {
    pugi::xml_node wb = workbook.document_element();
    for (pugi::xml_attribute a : wb.attributes()) {
        const std::string_view n = a.name();
        if (n.starts_with("xmlns:") && (a.value() == kRelNs || a.value() == kStrictRelNs)) {
            return std::string(n.substr(6));
        }
    }
    // A prefix already bound to something else is not reused: if xmlns:r exists with another URI,
    // "rr" is tried next, then "rrr".
    std::string p = "r";
    while (wb.attribute(("xmlns:" + p).c_str())) p += "r";
    wb.append_attribute(("xmlns:" + p).c_str()) = std::string(kRelNs).c_str();
    return p;
}

// Copies the type of a worksheet already in the book, which keeps a strict book's own URI. The
// transitional type is used only when no worksheet has a part and a relationship to copy from.
std::string WorkbookEditor::Impl::worksheet_rel_type() {
    for (const auto& s : sheets) {
        if (!s.worksheet || s.part.empty()) continue;
        if (pugi::xml_node r = find_rel(s.rel_id)) return r.attribute("Type").value();
    }
    return std::string(kWorksheetType);
}

// Relationship targets are relative to the workbook's folder. With the workbook at
// "xl/workbook.xml", "xl/worksheets/sheet3.xml" becomes "worksheets/sheet3.xml"; a part outside
// that folder, or a workbook at the package root, gets an absolute target with a leading '/'.
std::string WorkbookEditor::Impl::target_from_workbook(const std::string& part) const {
    const auto slash = workbook_part.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
    if (!dir.empty() && part.starts_with(dir)) return part.substr(dir.size());
    return "/" + part;
}

// Picks a free part name, relationship id and sheet id, then enters the sheet in the workbook, the
// relationships, the content types, the records and app.xml. The name and the sheet list are
// checked before the first change, so a refused name leaves the book as it was.
SheetEdit& WorkbookEditor::Impl::add_sheet(std::string_view name) {
    validate_new_name(name);
    const auto slash = workbook_part.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
    std::string part;
    // The count of sheets is only a starting guess. With 2 sheets sheet3.xml is tried first, and
    // the number rises while an entry of that name exists, which happens after an earlier sheet
    // was removed.
    for (std::size_t n = sheets.size() + 1;; ++n) {
        part = dir + "worksheets/sheet" + std::to_string(n) + ".xml";
        if (find_entry(part) == nullptr) break;
    }
    std::string rid;
    for (std::size_t n = 1;; ++n) {
        rid = "rId" + std::to_string(n);
        if (!find_rel(rid)) break;
    }
    // The new id is one above the highest in use, not the count: ids 1, 2 and 7 give 8. The ids
    // need not follow the sheet order.
    std::uint32_t sheet_id = 0;
    const pugi::xml_node wb = workbook.document_element();
    pugi::xml_node list = child_of(wb, "sheets");
    if (!list) fail_read("シートの一覧がありません");
    for (pugi::xml_node s : list.children()) {
        if (is_elem(s, "sheet")) sheet_id = std::max(sheet_id, s.attribute("sheetId").as_uint());
    }
    const std::string rp = rel_prefix();
    // This prefix includes its colon, or is empty, so it can be put straight before an element
    // name. New elements must carry the prefix of their tree, or they would land outside its
    // namespace.
    const std::string wbp = detail::prefix_of(wb);
    pugi::xml_node s = list.append_child((wbp + "sheet").c_str());
    s.append_attribute("name") = std::string(name).c_str();
    s.append_attribute("sheetId") = sheet_id + 1;
    s.append_attribute((rp + ":id").c_str()) = rid.c_str();

    pugi::xml_node rels = wb_rels.document_element();
    pugi::xml_node rel = rels.append_child((detail::prefix_of(rels) + "Relationship").c_str());
    rel.append_attribute("Id") = rid.c_str();
    rel.append_attribute("Type") = worksheet_rel_type().c_str();
    rel.append_attribute("Target") = target_from_workbook(part).c_str();

    if (pugi::xml_node types = content_types.document_element()) {
        pugi::xml_node ov = types.append_child((detail::prefix_of(types) + "Override").c_str());
        ov.append_attribute("PartName") = ("/" + part).c_str();
        ov.append_attribute("ContentType") = std::string(kWorksheetContent).c_str();
    }

    // Finds the namespace the workbook itself uses, to give the sheet the same one: the prefix
    // "x:" is looked up as "xmlns:x", an empty one as "xmlns".
    const std::string ns_attr =
        wbp.empty() ? std::string("xmlns") : "xmlns:" + wbp.substr(0, wbp.size() - 1);
    const std::string main_ns = wb.attribute(ns_attr.c_str()).value();
    const bool strict = std::string_view(rel_ns_of(rp)) == kStrictRelNs;
    std::string xml = new_sheet_xml(main_ns.empty() ? kMainNs : std::string_view(main_ns),
                                    strict ? kStrictRelNs : kRelNs);
    // Index -1 with no data marks an entry that is neither in the archive nor held as bytes. It is
    // listed so that find_entry sees the name as taken when the next sheet is added.
    entries.push_back({part, -1, std::nullopt});
    SheetRec rec;
    rec.name = std::string(name);
    rec.rel_id = rid;
    rec.part = part;
    sheets.push_back(std::move(rec));
    names.push_back(std::string(name));
    wb_dirty = rels_dirty = ct_dirty = true;
    // Must follow the push into sheets: update_app leaves the new name out when it compares the
    // old titles with the records.
    update_app(std::string(name), true);
    // load_sheet cannot be used here, as the new entry has no bytes to read. The sheet is marked
    // changed at once because its content exists only in this object.
    SheetEdit& edit = load_sheet_from(sheets.back(), xml);
    edit.impl_->dirty = true;
    return edit;
}

std::string WorkbookEditor::Impl::rel_ns_of(const std::string& prefix) {
    return workbook.document_element().attribute(("xmlns:" + prefix).c_str()).value();
}

SheetEdit& WorkbookEditor::Impl::load_sheet_from(SheetRec& rec, const std::string& xml) {
    auto impl = std::make_unique<SheetEdit::Impl>();
    impl->book = shared.get();
    impl->name = rec.name;
    impl->load_any(xml);
    rec.edit.reset(new SheetEdit(std::move(impl)));
    return *rec.edit;
}

// Only the Override for this very part is removed; Default entries cover whole extensions and
// stay. PartName starts with '/' while entry names do not, so the slash is dropped before
// comparing.
void WorkbookEditor::Impl::remove_content_type(const std::string& part) {
    pugi::xml_node types = content_types.document_element();
    for (pugi::xml_node o : types.children()) {
        if (!is_elem(o, "Override")) continue;
        std::string_view pn = o.attribute("PartName").value();
        if (pn.starts_with('/')) pn.remove_prefix(1);
        if (iequal_ascii(pn, part)) {
            types.remove_child(o);
            ct_dirty = true;
            return;
        }
    }
}

// The pointer from find_entry is turned into an offset for erase. A part that is not in the
// package is passed over, so callers need not test for it.
void WorkbookEditor::Impl::remove_entry(const std::string& part) {
    if (const Entry* e = find_entry(part)) entries.erase(entries.begin() + (e - entries.data()));
}

void WorkbookEditor::Impl::drop_calc_chain() {
    pugi::xml_node rels = wb_rels.document_element();
    for (pugi::xml_node r = rels.first_child(); r;) {
        // The next sibling is taken first, because r can no longer be used for stepping once it
        // has been removed.
        const pugi::xml_node next = r.next_sibling();
        if (rel_type_is(r.attribute("Type").value(), "calcChain")) {
            const std::string part =
                detail::resolve_target(workbook_part, r.attribute("Target").value());
            rels.remove_child(r);
            rels_dirty = true;
            remove_entry(part);
            remove_content_type(part);
        }
        r = next;
    }
}

// HeadingPairs holds label and count pairs, and TitlesOfParts one flat list cut up by those
// counts. Counts 2 and 1 over A, B, N give the groups [A, B] and [N]; adding C puts it after B,
// makes the count 3 and the size 4. If no group equals the sheet names, app.xml is left as it is.
void WorkbookEditor::Impl::update_app(const std::string& name, bool added) {
    pugi::xml_node props = app.document_element();
    pugi::xml_node pairs = child_of(child_of(props, "HeadingPairs"), "vector");
    pugi::xml_node titles = child_of(child_of(props, "TitlesOfParts"), "vector");
    if (!pairs || !titles) return;
    std::vector<pugi::xml_node> title_nodes;
    for (pugi::xml_node t : titles.children()) {
        if (t.type() == pugi::node_element) title_nodes.push_back(t);
    }
    std::vector<pugi::xml_node> variants;
    for (pugi::xml_node v : pairs.children()) {
        if (is_elem(v, "variant")) variants.push_back(v);
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i + 1 < variants.size(); i += 2) {
        pugi::xml_node count = variants[i + 1].first_child();
        const std::size_t n = count.text().as_uint();
        // A count that reaches past the titles means the two lists disagree, so nothing is
        // touched.
        if (offset + n > title_nodes.size()) return;
        // The group of worksheets: the names of this group are our sheet names.
        std::vector<std::string> group;
        for (std::size_t k = offset; k < offset + n; ++k) {
            group.emplace_back(title_nodes[k].text().get());
        }
        // The names as they were before the change. On adding, the new sheet is already in sheets
        // and is skipped; on removal, the sheet must still be there, so remove_sheet calls this
        // before erasing its record. The group is found by content because its heading text
        // depends on the program's language.
        std::vector<std::string> expect;
        for (const auto& s : sheets) {
            if (s.worksheet && !(added && s.name == name)) expect.push_back(s.name);
        }
        if (group == expect) {
            if (added) {
                pugi::xml_node t =
                    n == 0 ? titles.prepend_child(title_nodes.empty() ? "vt:lpstr"
                                                                      : title_nodes[0].name())
                           : titles.insert_child_after(title_nodes[offset + n - 1].name(),
                                                       title_nodes[offset + n - 1]);
                t.text().set(name.c_str());
            } else {
                for (std::size_t k = offset; k < offset + n; ++k) {
                    if (title_nodes[k].text().get() == name) {
                        titles.remove_child(title_nodes[k]);
                        break;
                    }
                }
            }
            // n - 1 cannot wrap: on removal the matched group still contains the removed sheet, so
            // n is at least 1.
            const std::size_t now = added ? n + 1 : n - 1;
            count.text().set(static_cast<unsigned>(now));
            const std::size_t total = added ? title_nodes.size() + 1 : title_nodes.size() - 1;
            if (pugi::xml_attribute size = titles.attribute("size")) {
                size.set_value(static_cast<unsigned>(total));
            }
            app_dirty = true;
            return;
        }
        offset += n;
    }
}

// Errs on the side of true: a part that cannot be read counts as a reference. An unknown name
// gives false. The cheap tests on the workbook tree come first, and the other parts are read only
// if those find nothing.
bool WorkbookEditor::Impl::is_sheet_referenced(std::string_view name) {
    const SheetRec* rec = find_sheet(name);
    if (rec == nullptr) return false;
    const std::size_t k = sheet_index(rec);
    const pugi::xml_node wb = workbook.document_element();
    for (pugi::xml_node d : child_of(wb, "definedNames").children()) {
        const pugi::xml_attribute local = d.attribute("localSheetId");
        if (local && local.as_uint() == k) return true;  // a name of its own would go
    }
    const detail::SheetRefFinder finder(name);
    if (finder.in_dom(wb)) return true;
    // Formulas, charts, drawings and pivot caches are parts of the
    // workbook's folder; the relationships and content types hold none.
    const std::string dir = workbook_part.substr(0, workbook_part.rfind('/') + 1);
    // A sheet without a part, or a book without shared strings, has an empty name here, which must
    // match no entry.
    const auto same = [](std::string_view a, const std::string& b) {
        return !b.empty() && iequal_ascii(a, b);
    };
    for (const Entry& e : entries) {
        const std::string_view n = e.name;
        // The length test comes before the two substr calls, which would otherwise start at a
        // wrapped offset and throw for names under 4 characters.
        if (!n.starts_with(dir) || n.size() < 4 ||
            !(iequal_ascii(n.substr(n.size() - 4), ".xml") ||
              iequal_ascii(n.substr(n.size() - 4), ".vml")))
            continue;
        // The workbook has been searched as a tree already, references inside the sheet itself
        // would go with it, and shared strings are cell text, not formulas.
        if (same(n, workbook_part) || same(n, rec->part) || same(n, shared->strings_part) ||
            n == kContentTypes)
            continue;
        const bool sheet_part = std::any_of(sheets.begin(), sheets.end(),
                                            [&](const SheetRec& s) { return same(n, s.part); });
        try {
            const auto xml = read_part(e.name);
            // A sheet added in this session has an entry without bytes and is passed over here.
            if (!xml) continue;
            // A sheet is the largest part; without a '!' (or a character
            // reference that could be one) no formula in it names a sheet.
            if (sheet_part && xml->find('!') == std::string::npos &&
                xml->find("&#") == std::string::npos)
                continue;
            if (finder.in_part(*xml)) return true;
        } catch (const Error&) {
            diag::swallowed(diag::Layer::xlsx, "looking for references to a sheet");
            return true;  // a part that cannot be read may refer to it
        }
    }
    return false;
}

// Both refusals, an unknown name and the last visible sheet, come before the first change. After
// that the position k drives the renumbering in the workbook tree, and the record itself is erased
// only when nothing needs it any more.
void WorkbookEditor::Impl::remove_sheet(std::string_view name) {
    SheetRec* rec = find_sheet(name);
    if (rec == nullptr) throw Error("シート「" + std::string(name) + "」がありません");
    const std::size_t k = sheet_index(rec);
    pugi::xml_node node = sheet_node(k);
    std::size_t visible_left = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (i == k) continue;
        // A sheet without a state attribute reads as "" and counts as visible. Sheets that are not
        // worksheets count too, since any of them can be shown.
        const std::string_view state = sheet_node(i).attribute("state").value();
        if (state != "hidden" && state != "veryHidden") ++visible_left;
    }
    if (visible_left == 0) {
        throw Error("シート「" + std::string(name) +
                    "」を削除すると表示されるシートがなくなるため、削除できません");
    }
    pugi::xml_node wb = workbook.document_element();
    // Sheet-local names of the removed sheet go; later sheets move up one.
    if (pugi::xml_node dn = child_of(wb, "definedNames")) {
        for (pugi::xml_node d = dn.first_child(); d;) {
            const pugi::xml_node next = d.next_sibling();
            pugi::xml_attribute local = d.attribute("localSheetId");
            if (local && local.as_uint() == k) {
                dn.remove_child(d);
                d = next;
                continue;
            }
            // localSheetId is a position, not a sheetId. With k = 1, a name local to sheet 2 now
            // belongs to sheet 1, and one local to sheet 0 keeps its number.
            if (local && local.as_uint() > k) local.set_value(local.as_uint() - 1);
            const std::string f = refs_to_removed(d.text().get(), rec->name);
            // Written back only when a reference was replaced, so other names keep their nodes as
            // they were read.
            if (f != d.text().get()) d.text().set(f.c_str());
            d = next;
        }
        if (!dn.first_child()) wb.remove_child(dn);
    }
    const std::size_t remaining = sheets.size() - 1;
    for (pugi::xml_node v : child_of(wb, "bookViews").children()) {
        if (!is_elem(v, "workbookView")) continue;
        for (const char* attr : {"activeTab", "firstSheet"}) {
            pugi::xml_attribute a = v.attribute(attr);
            if (!a) continue;
            unsigned idx = a.as_uint();
            // With sheets 0, 1, 2: removing 0 turns index 2 into 1; removing 1 leaves index 1, now
            // the sheet that moved up; removing 2 turns index 2 into 1, the new last one. At least
            // one sheet remains, so remaining - 1 does not wrap.
            if (idx > k) {
                --idx;
            } else if (idx == k && idx >= remaining) {
                idx = static_cast<unsigned>(remaining - 1);
            }
            a.set_value(idx);
        }
    }
    const std::string rid = rec->rel_id;
    // The node was looked up before any removal; from here until the record is erased, sheets and
    // the sheet elements are out of step, and sheet_node must not be called.
    node.parent().remove_child(node);
    if (pugi::xml_node rel = find_rel(rid)) rel.parent().remove_child(rel);
    const std::string part = rec->part;
    if (!part.empty()) {
        remove_entry(part);
        remove_entry(detail::rels_part_of(part));
        remove_content_type(part);
    }
    // A copy, because rec points into sheets and is no longer valid for this name after the erase,
    // while names still has to be searched for it.
    const std::string removed = rec->name;
    update_app(removed, false);
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(k));
    names.erase(std::find(names.begin(), names.end(), removed));
    // The calculation chain names sheets by id; entries of the removed
    // sheet would make the file need repair.
    drop_calc_chain();
    wb_dirty = rels_dirty = ct_dirty = true;
}

WorkbookEditor::WorkbookEditor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs for destroying it. A
// moved-from editor holds no Impl and must not be used except to assign to or destroy it.
WorkbookEditor::WorkbookEditor(WorkbookEditor&&) noexcept = default;
WorkbookEditor& WorkbookEditor::operator=(WorkbookEditor&&) noexcept = default;
WorkbookEditor::~WorkbookEditor() = default;

WorkbookEditor WorkbookEditor::open(const fs::path& path, fileio::FileSystem& files) {
    auto impl = std::make_unique<Impl>();
    impl->files = &files;
    std::error_code ec;
    // A link is followed: the user's workbook is the file it points to.
    fs::path real = fs::weakly_canonical(fileio::absolute_normal(path), ec);
    // If the links cannot be resolved, the plain absolute path is used and the lookup below
    // decides whether the file exists.
    if (ec) real = fileio::absolute_normal(path);
    impl->path = real;
    // Messages show the path as the caller gave it, while the file is opened through the resolved
    // one.
    impl->display = fileio::path_text(path);
    // Looked up before zip_open, so a missing file is reported as not found and not as a damaged
    // archive.
    const auto id = impl->identity_of(real);
    if (!id) throw Error("Excelファイルが見つかりません: " + impl->display);
    impl->identity = *id;
    int zerr = 0;
    // libzip takes UTF-8 names on every platform.
    impl->archive = zip_open(fileio::path_text(real).c_str(), ZIP_RDONLY, &zerr);
    if (impl->archive == nullptr) impl->fail_read(detail::open_failure(real, zerr));
    // The entries must be listed before the structure is read, since every part is looked up
    // through them.
    impl->list_entries();
    impl->read_structure();
    return WorkbookEditor(std::move(impl));
}

// Builds a minimal package in memory with one sheet named "Sheet"; there is no archive, and
// nothing is written to disk here. The parts go through read_structure like those of an opened
// file, so the later methods need no special case.
WorkbookEditor WorkbookEditor::create_new(const fs::path& path, fileio::FileSystem& files) {
    auto impl = std::make_unique<Impl>();
    impl->files = &files;
    impl->path = fileio::absolute_normal(path);
    impl->display = fileio::path_text(path);
    impl->is_new = true;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string rel_ns(kRelNs);
    const std::string main_ns(kMainNs);
    // Index -1 with data present makes read_entry return these bytes without an archive. Each part
    // is passed without its XML declaration, which is put in front here.
    const auto add = [&](const char* name, std::string xml) {
        impl->entries.push_back({name, -1, decl + xml});
    };
    add("[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
            std::string(kWorksheetContent) +
            "\"/><Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/docProps/app.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/"
            ">"
            "</Types>");
    add("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel_ns +
            "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" Type=\"" +
            rel_ns + "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>");
    // The count 1 and the title "Sheet" must agree with the sheet list in xl/workbook.xml, or
    // update_app will not recognise the group and later changes will not reach app.xml.
    add("docProps/app.xml",
        "<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<Application>Microsoft Excel</Application><HeadingPairs><vt:vector size=\"2\" "
        "baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant>"
        "<vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector "
        "size=\"1\" baseType=\"lpstr\"><vt:lpstr>Sheet</vt:lpstr></vt:vector></TitlesOfParts>"
        "</Properties>");
    add("xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                               "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
                               "<sheet name=\"Sheet\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                               "</workbook>");
    add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel_ns +
            "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
            rel_ns + "/styles\" Target=\"styles.xml\"/></Relationships>");
    // The smallest set of styles a cell can point to: one font, border and cell format, each at
    // index 0. Excel reserves the first two fills for none and gray125, so both are present.
    add("xl/styles.xml",
        "<styleSheet xmlns=\"" + main_ns +
            "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
            "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
            "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
            "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
            "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
            "</cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
            "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle "
            "name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>");
    // new_sheet_xml brings its own declaration, which is cut off because add puts one in front;
    // two declarations would not be well-formed XML.
    add("xl/worksheets/sheet1.xml", new_sheet_xml(kMainNs, kRelNs).substr(decl.size()));
    impl->read_structure();
    return WorkbookEditor(std::move(impl));
}

const fs::path& WorkbookEditor::path() const {
    return impl_->path;
}

// Worksheets only, in workbook order. The reference is to the live list, which add_sheet and
// remove_sheet change.
const std::vector<std::string>& WorkbookEditor::sheet_names() const {
    return impl_->names;
}

// Returns null for an unknown name or a sheet that is not a worksheet. The sheet is parsed on the
// first call, so that call can throw when its part is missing or damaged.
SheetEdit* WorkbookEditor::sheet(std::string_view exact_name) {
    Impl::SheetRec* rec = impl_->find_sheet(exact_name);
    return rec == nullptr ? nullptr : &impl_->load_sheet(*rec);
}

SheetEdit& WorkbookEditor::add_sheet(std::string_view name) {
    return impl_->add_sheet(name);
}

// Does not ask is_sheet_referenced; a caller who wants to protect references has to do so first.
// Defined names are turned to #REF!, but formulas in other sheets are not rewritten here. A
// SheetEdit obtained for this sheet must not be used afterwards.
void WorkbookEditor::remove_sheet(std::string_view exact_name) {
    impl_->remove_sheet(exact_name);
}

bool WorkbookEditor::is_sheet_referenced(std::string_view exact_name) {
    return impl_->is_sheet_referenced(exact_name);
}

}  // namespace rz::xlsx
