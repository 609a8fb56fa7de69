// The package half of the editor: the workbook's structure parts, adding and
// removing sheets, and the save that copies untouched entries raw and
// replaces the file atomically.
#include "xlsx/editor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <unordered_set>

#include "fileio/fileio.h"
#ifdef _WIN32
#include "fileio/win_fs.h"
#endif
#include "text/text.h"
#include "xlsx/book_structure.h"
#include "xlsx/editor_internal.h"
#include "xlsx/editor_xml.h"
#include "xlsx/package.h"
#include "xlsx/save_temporary.h"
#include "xlsx/utf8_check.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx {

using detail::child_of;
using detail::is_elem;
namespace fs = std::filesystem;

namespace detail {

std::string_view local_name(pugi::xml_node n) {
    const std::string_view s = n.name();
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

bool is_elem(pugi::xml_node n, std::string_view local) {
    return n.type() == pugi::node_element && local_name(n) == local;
}

pugi::xml_node child_of(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node c : parent.children()) {
        if (is_elem(c, local)) return c;
    }
    return {};
}

std::string prefix_of(pugi::xml_node n) {
    const std::string_view s = n.name();
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? std::string() : std::string(s.substr(0, colon + 1));
}

namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_ws_pcdata_single | pugi::parse_comments |
                                 pugi::parse_pi;

void check_parsed(pugi::xml_document& doc, const pugi::xml_parse_result& res,
                  const std::function<void(const std::string&)>& fail);

}  // namespace

void parse_xml(pugi::xml_document& doc, std::string_view xml,
               const std::function<void(const std::string&)>& fail) {
    check_parsed(doc, doc.load_buffer(xml.data(), xml.size(), kParseFlags), fail);
}

void parse_xml_in_place(pugi::xml_document& doc, std::string& xml,
                        const std::function<void(const std::string&)>& fail) {
    // The text of an element that holds only text (<v>, <t>, <f>) is kept as
    // the element's value, not as a node of its own: a fifth fewer nodes in a
    // sheet, read and written back the same through xml_text.
    check_parsed(
        doc,
        doc.load_buffer_inplace(xml.data(), xml.size(), kParseFlags | pugi::parse_embed_pcdata),
        fail);
}

namespace {

void check_parsed(pugi::xml_document& doc, const pugi::xml_parse_result& res,
                  const std::function<void(const std::string&)>& fail) {
    if (!res) {
        fail(std::string("XMLの形式が正しくありません（") + res.description() + "、位置 " +
             std::to_string(res.offset) + "）");
    }
    // Nesting bound, walked without recursion.
    std::size_t depth = 0;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.first_child()) {
            n = n.first_child();
            if (++depth > kEditMaxDepth) fail("XMLの入れ子が深すぎます");
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            if (depth == 0) break;
            --depth;
        }
        if (!n || n == doc) break;
        n = n.next_sibling();
    }
    // Whatever the part was encoded in, it is written back as UTF-8.
    if (pugi::xml_node decl = doc.first_child(); decl.type() == pugi::node_declaration) {
        if (pugi::xml_attribute enc = decl.attribute("encoding")) enc.set_value("UTF-8");
    }
}

}  // namespace

std::string serialize_xml(const pugi::xml_document& doc, std::size_t size_hint) {
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } w;
    w.out.reserve(size_hint);
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(w.out);
}

void BookShared::load_styles() {
    if (styles_loaded_) return;
    styles_loaded_ = true;
    const auto xml = styles_part.empty() ? std::nullopt : read_part(styles_part);
    if (!xml) return;
    pugi::xml_document doc;
    parse_xml(doc, *xml, [&](const std::string& why) {
        throw Error("Excelファイルを読み込めません: " + display + "（書式: " + why + "）");
    });
    std::vector<std::pair<std::uint32_t, DateKind>> custom;
    const pugi::xml_node root = doc.document_element();
    if (pugi::xml_node fmts = child_of(root, "numFmts")) {
        for (pugi::xml_node f : fmts.children()) {
            if (is_elem(f, "numFmt") && f.attribute("numFmtId") && f.attribute("formatCode")) {
                custom.emplace_back(f.attribute("numFmtId").as_uint(),
                                    format_code_kind(f.attribute("formatCode").value()));
            }
        }
    }
    if (pugi::xml_node xfs = child_of(root, "cellXfs")) {
        for (pugi::xml_node xf : xfs.children()) {
            if (!is_elem(xf, "xf")) continue;
            const std::uint32_t id = xf.attribute("numFmtId").as_uint();
            DateKind kind = builtin_format_kind(id);
            for (const auto& [cid, ckind] : custom) {
                if (cid == id) kind = ckind;
            }
            xf_kinds_.push_back(kind);
        }
    }
}

DateKind BookShared::style_kind(std::uint32_t xf) {
    load_styles();
    return xf < xf_kinds_.size() ? xf_kinds_[xf] : DateKind::none;
}

bool BookShared::style_exists(std::uint32_t xf) {
    load_styles();
    return xf < xf_kinds_.size();
}

const std::string* BookShared::shared_string(std::uint64_t index) {
    if (!strings_loaded_) {
        strings_loaded_ = true;
        const auto xml = strings_part.empty() ? std::nullopt : read_part(strings_part);
        if (xml) {
            pugi::xml_document doc;
            parse_xml(doc, *xml, [&](const std::string& why) {
                throw Error("Excelファイルを読み込めません: " + display + "（共有文字列: " + why +
                            "）");
            });
            for (pugi::xml_node si : doc.document_element().children()) {
                if (!is_elem(si, "si")) continue;
                std::string text;
                for (pugi::xml_node n : si.children()) {
                    if (is_elem(n, "t")) {
                        text.append(n.text().get());
                    } else if (is_elem(n, "r")) {
                        text.append(child_of(n, "t").text().get());
                    }
                }
                detail::decode_xstring(text);
                strings_.push_back(std::move(text));
            }
        }
    }
    return index < strings_.size() ? &strings_[index] : nullptr;
}

}  // namespace detail

namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kWorksheetContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kContentTypes = "[Content_Types].xml";

const SaveFaults* g_faults = nullptr;

bool rel_type_is(std::string_view type, std::string_view kind) {
    return type.size() > kind.size() + 1 && type.ends_with(kind) &&
           type[type.size() - kind.size() - 1] == '/';
}

bool iequal_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// `s` as the reader takes it: every ill-formed UTF-8 sequence made U+FFFD.
std::string as_read(std::string_view s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t at = 0; at < s.size();) {
        const detail::Utf8Stop stop = detail::check_utf8(p + at, s.size() - at);
        out.append(s.substr(at, stop.good));
        at += stop.good;
        if (at == s.size()) break;
        out.append("\xEF\xBF\xBD");
        at += stop.incomplete ? s.size() - at : std::max<std::size_t>(stop.bad, 1);
    }
    return out;
}

std::string new_sheet_xml(std::string_view main_ns, std::string_view rel_ns) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
           std::string(main_ns) + "\" xmlns:r=\"" + std::string(rel_ns) +
           "\"><dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/><pageMargins left=\"0.7\" "
           "right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

// Spreadsheet programs limit names to 31 UTF-16 units.
std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (char32_t c : text::to_u32(s)) n += c >= 0x10000 ? 2 : 1;
    return n;
}

std::string errno_reason(int err) {
    switch (err) {
        case ENOSPC:
            return "ディスクの空き容量が足りません";
#ifdef EDQUOT
        case EDQUOT:
            return "ディスクの使用量の上限に達しています";
#endif
        case EACCES:
        case EPERM:
            return "書き込みが許可されていません";
        case EROFS:
            return "読み取り専用のドライブです";
        case EIO:
            return "ディスクの読み書きでエラーが起きました";
        default:
            return std::strerror(err);
    }
}

// Who holds a lock file: LibreOffice writes "name,user,host,time,profile;"
// (the name as set in its user data, else the login); the other program
// writes a length byte and the name in its 8-bit code page, padded, then the
// length and the name again in UTF-16.
std::string lock_owner(const fs::path& lock, bool libreoffice) {
    std::ifstream in(lock, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(std::min<std::size_t>(data.size(), 4096));
    if (libreoffice) {
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c == '\\' && i + 1 < data.size()) {
                fields.back().push_back(data[++i]);
            } else if (c == ',') {
                fields.emplace_back();
            } else if (c == ';') {
                break;
            } else {
                fields.back().push_back(c);
            }
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(fields.size(), 2); ++i) {
            const std::string name = text::trim(fields[i]);
            if (!name.empty() && text::is_valid_utf8(name)) return name;
        }
        return {};
    }
    // The UTF-16 copy: its length at byte 55 (then the text from 57) in the
    // other program's sheet files, at byte 54 (text from 56) in its documents.
    for (const std::size_t at : {std::size_t{55}, std::size_t{54}}) {
        if (data.size() < at + 2) continue;
        const std::size_t len = static_cast<unsigned char>(data[at]);
        if (len == 0 || len > 52 || data[at + 1] != 0) continue;
        std::u32string name;
        for (std::size_t i = 0; i < len && at + 3 + 2 * i < data.size(); ++i) {
            const char32_t u = static_cast<unsigned char>(data[at + 2 + 2 * i]) |
                               (static_cast<unsigned char>(data[at + 3 + 2 * i]) << 8);
            if (u < 0x20 || (u >= 0xD800 && u <= 0xDFFF)) break;
            name.push_back(u);
        }
        if (name.size() == len) return text::trim(text::to_utf8(name));
    }
    if (!data.empty()) {
        const std::size_t len = static_cast<unsigned char>(data[0]);
        if (len > 0 && len < data.size()) {
            const std::string name = data.substr(1, len);
            if (text::is_valid_utf8(name)) return text::trim(name);
        }
    }
    return {};
}

// A defined name's formula with the references to `sheet` made #REF!, as a
// spreadsheet program does when the sheet is deleted.
std::string refs_to_removed(std::string_view f, const std::string& sheet) {
    std::string quoted = "'";
    for (char c : sheet) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back(c);
    }
    quoted += "'!";
    const std::string bare = sheet + "!";
    const auto ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    std::string out;
    for (std::size_t i = 0; i < f.size();) {
        if (f.substr(i).starts_with(quoted) ||
            (f.substr(i).starts_with(bare) && (i == 0 || !ident(f[i - 1])))) {
            out += "#REF!";
            i += f.substr(i).starts_with(quoted) ? quoted.size() : bare.size();
            continue;
        }
        if (f[i] == '"' || f[i] == '\'') {  // a literal or another sheet's quoted name
            const char q = f[i];
            std::size_t j = i + 1;
            while (j < f.size() && !(f[j] == q && (j + 1 >= f.size() || f[j + 1] != q))) {
                j += f[j] == q ? 2 : 1;
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        out.push_back(f[i++]);
    }
    return out;
}

#ifdef _WIN32
// The file as Windows names it: volume and file index, size, last write and
// whether its read-only attribute is set.
struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    bool read_only = false;
    bool same_file(const Identity& o) const {
        return volume == o.volume && index == o.index && size == o.size && mtime == o.mtime;
    }
};

std::optional<Identity> identity_of(const fs::path& p) {
    // Opened for its attributes only: a spreadsheet program holding the file
    // does not keep this from working.
    HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return Identity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                    join(info.nFileSizeHigh, info.nFileSizeLow),
                    join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                    (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0};
}
#else
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool same_file(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::optional<Identity> identity_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_mode, st.st_uid, st.st_gid};
}
#endif

// The name as libzip takes it: UTF-8 on every platform.
std::string zip_name(const fs::path& p) {
    return fileio::path_text(p);
}

struct SaveFailure {
    std::string message;
};

}  // namespace

struct WorkbookEditor::Impl {
    struct Entry {
        std::string name;
        zip_int64_t index = -1;           // in the original; -1 for a new part
        std::optional<std::string> data;  // new content not held by a DOM
    };
    struct SheetRec {
        std::string name;
        std::string rel_id;
        std::string part;       // empty when unresolved
        bool worksheet = true;  // listed by the reader, so edited
        std::unique_ptr<SheetEdit> edit;
    };

    fs::path path;
    std::string display;
    zip_t* archive = nullptr;
    bool is_new = false;
    bool broken = false;
    Identity identity;
    std::vector<Entry> entries;
    std::string workbook_part;
    std::string wb_rels_part;
    std::string app_part;
    pugi::xml_document workbook;
    pugi::xml_document wb_rels;
    pugi::xml_document content_types;
    pugi::xml_document app;
    bool wb_dirty = false, rels_dirty = false, ct_dirty = false, app_dirty = false;
    std::vector<SheetRec> sheets;  // every <sheet>, chart sheets included
    std::vector<std::string> names;
    std::unique_ptr<detail::BookShared> shared = std::make_unique<detail::BookShared>();

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (archive != nullptr) zip_discard(archive);
    }

    [[noreturn]] void fail_read(const std::string& why) const {
        throw Error("Excelファイルを読み込めません: " + display + "（" + why + "）");
    }

    // The entry of a part, found as the reader finds it.
    Entry* find_entry(std::string_view part) {
        const long long i = detail::locate_entry(part, [&](const std::string& name, bool nocase) {
            for (std::size_t k = 0; k < entries.size(); ++k) {
                if (nocase ? iequal_ascii(entries[k].name, name) : entries[k].name == name)
                    return static_cast<long long>(k);
            }
            return -1LL;
        });
        return i < 0 ? nullptr : &entries[static_cast<std::size_t>(i)];
    }

    // A part's bytes as stored; nullopt when absent. Failures throw
    // PackageError with the reason.
    std::optional<std::string> read_entry(const std::string& name) {
        Entry* e = find_entry(name);
        if (e == nullptr) return std::nullopt;
        if (e->data) return e->data;
        if (archive == nullptr || e->index < 0) return std::nullopt;
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(e->index), 0);
        if (f == nullptr) {
            throw detail::PackageError(
                detail::part_failure(name, zip_error_code_zip(zip_get_error(archive))));
        }
        std::string out;
        // One allocation for the whole part: growing a multi-megabyte sheet
        // by appends copies it several times. The declared size is a hint only.
        if (zip_stat_t st;
            zip_stat_index(archive, static_cast<zip_uint64_t>(e->index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE) != 0) {
            out.reserve(static_cast<std::size_t>(
                std::min<zip_uint64_t>(st.size, detail::kEditMaxPartBytes)));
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
            if (out.size() > detail::kEditMaxPartBytes) {
                zip_fclose(f);
                throw detail::PackageError(name + " が大きすぎます");
            }
        }
        zip_fclose(f);
        return out;
    }

    std::optional<std::string> read_part(const std::string& name) {
        try {
            return read_entry(name);
        } catch (const detail::PackageError& e) {
            fail_read(e.what());
        }
    }

    void parse_part(pugi::xml_document& doc, const std::string& part, bool required) {
        const auto xml = read_part(part);
        if (!xml) {
            if (required) fail_read(part + " がありません。Excelのブックではないようです");
            return;
        }
        detail::parse_xml(doc, *xml, [&](const std::string& why) { fail_read(part + ": " + why); });
    }

    void list_entries() {
        const zip_int64_t n = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            if (name == nullptr) fail_read("ZIPの目録が壊れています");
            entries.push_back({name, i, std::nullopt});
        }
    }

    // Reads the structure parts and the sheet list: where the parts are and
    // which sheets there are as the reader has them, the DOMs to edit.
    void read_structure() {
        shared->display = display;
        shared->read_part = [this](const std::string& p) { return read_part(p); };
        struct Parts final : detail::PartSource {
            Impl& impl;
            explicit Parts(Impl& i) : impl(i) {}
            bool has(std::string_view part) const override {
                return impl.find_entry(part) != nullptr;
            }
            std::unique_ptr<detail::ByteSource> open(std::string_view part) const override {
                struct Owned final : detail::ByteSource {
                    std::string bytes;
                    detail::MemorySource source{bytes};
                    explicit Owned(std::string b) : bytes(std::move(b)) {}
                    std::size_t read(char* dst, std::size_t n) override {
                        return source.read(dst, n);
                    }
                };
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
        if (!wb_rels.document_element()) {
            wb_rels.load_string(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
                pugi::parse_default | pugi::parse_declaration);
        }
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

    pugi::xml_node find_rel(std::string_view id) {
        if (id.empty()) return {};
        for (pugi::xml_node r : wb_rels.document_element().children()) {
            if (id == r.attribute("Id").value()) return r;
        }
        return {};
    }

    SheetRec* find_sheet(std::string_view name) {
        for (auto& s : sheets) {
            if (s.worksheet && s.name == name) return &s;
        }
        return nullptr;
    }

    std::size_t sheet_index(const SheetRec* rec) const {
        return static_cast<std::size_t>(rec - sheets.data());
    }

    pugi::xml_node sheet_node(std::size_t index) {
        std::size_t i = 0;
        for (pugi::xml_node s : child_of(workbook.document_element(), "sheets").children()) {
            if (!is_elem(s, "sheet") || !s.attribute("name")) continue;
            if (i++ == index) return s;
        }
        return {};
    }

    SheetEdit& load_sheet(SheetRec& rec) {
        if (rec.edit) return *rec.edit;
        auto impl = std::make_unique<SheetEdit::Impl>();
        impl->book = shared.get();
        impl->name = rec.name;
        auto xml = rec.part.empty() ? std::nullopt : read_part(rec.part);
        if (!xml) impl->fail("シートのデータがありません");
        impl->load(std::move(*xml));
        rec.edit.reset(new SheetEdit(std::move(impl)));
        return *rec.edit;
    }

    void validate_new_name(std::string_view name) const {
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
        const std::string lower = text::to_lower(name);
        for (const auto& s : sheets) {
            if (s.name == name) throw Error("同じ名前のシートが既にあります: " + shown);
            if (text::to_lower(s.name) == lower) {
                throw Error("大文字・小文字だけが違う同じ名前のシート「" + s.name +
                            "」が既にあるため、シート「" + shown + "」を追加できません");
            }
        }
    }

    // The rel namespace prefix of workbook.xml, declared when missing.
    std::string rel_prefix() {
        pugi::xml_node wb = workbook.document_element();
        for (pugi::xml_attribute a : wb.attributes()) {
            const std::string_view n = a.name();
            if (n.starts_with("xmlns:") && (a.value() == kRelNs || a.value() == kStrictRelNs)) {
                return std::string(n.substr(6));
            }
        }
        std::string p = "r";
        while (wb.attribute(("xmlns:" + p).c_str())) p += "r";
        wb.append_attribute(("xmlns:" + p).c_str()) = std::string(kRelNs).c_str();
        return p;
    }

    // The type the workbook's worksheets are related by (strict or not).
    std::string worksheet_rel_type() {
        for (const auto& s : sheets) {
            if (!s.worksheet || s.part.empty()) continue;
            if (pugi::xml_node r = find_rel(s.rel_id)) return r.attribute("Type").value();
        }
        return std::string(kWorksheetType);
    }

    // Relationship target of `part` as seen from the workbook part.
    std::string target_from_workbook(const std::string& part) const {
        const auto slash = workbook_part.rfind('/');
        const std::string dir =
            slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
        if (!dir.empty() && part.starts_with(dir)) return part.substr(dir.size());
        return "/" + part;
    }

    SheetEdit& add_sheet(std::string_view name) {
        validate_new_name(name);
        const auto slash = workbook_part.rfind('/');
        const std::string dir =
            slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
        std::string part;
        for (std::size_t n = sheets.size() + 1;; ++n) {
            part = dir + "worksheets/sheet" + std::to_string(n) + ".xml";
            if (find_entry(part) == nullptr) break;
        }
        std::string rid;
        for (std::size_t n = 1;; ++n) {
            rid = "rId" + std::to_string(n);
            if (!find_rel(rid)) break;
        }
        std::uint32_t sheet_id = 0;
        const pugi::xml_node wb = workbook.document_element();
        pugi::xml_node list = child_of(wb, "sheets");
        if (!list) fail_read("シートの一覧がありません");
        for (pugi::xml_node s : list.children()) {
            if (is_elem(s, "sheet"))
                sheet_id = std::max(sheet_id, s.attribute("sheetId").as_uint());
        }
        const std::string rp = rel_prefix();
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

        const std::string ns_attr =
            wbp.empty() ? std::string("xmlns") : "xmlns:" + wbp.substr(0, wbp.size() - 1);
        const std::string main_ns = wb.attribute(ns_attr.c_str()).value();
        const bool strict = std::string_view(rel_ns_of(rp)) == kStrictRelNs;
        std::string xml = new_sheet_xml(main_ns.empty() ? kMainNs : std::string_view(main_ns),
                                        strict ? kStrictRelNs : kRelNs);
        entries.push_back({part, -1, std::nullopt});
        SheetRec rec;
        rec.name = std::string(name);
        rec.rel_id = rid;
        rec.part = part;
        sheets.push_back(std::move(rec));
        names.push_back(std::string(name));
        wb_dirty = rels_dirty = ct_dirty = true;
        update_app(std::string(name), true);
        SheetEdit& edit = load_sheet_from(sheets.back(), xml);
        edit.impl_->dirty = true;
        return edit;
    }

    std::string rel_ns_of(const std::string& prefix) {
        return workbook.document_element().attribute(("xmlns:" + prefix).c_str()).value();
    }

    SheetEdit& load_sheet_from(SheetRec& rec, const std::string& xml) {
        auto impl = std::make_unique<SheetEdit::Impl>();
        impl->book = shared.get();
        impl->name = rec.name;
        impl->load(xml);
        rec.edit.reset(new SheetEdit(std::move(impl)));
        return *rec.edit;
    }

    void remove_content_type(const std::string& part) {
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

    void remove_entry(const std::string& part) {
        if (const Entry* e = find_entry(part))
            entries.erase(entries.begin() + (e - entries.data()));
    }

    void drop_calc_chain() {
        pugi::xml_node rels = wb_rels.document_element();
        for (pugi::xml_node r = rels.first_child(); r;) {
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

    // docProps/app.xml lists the sheet names as document parts; a sheet added
    // or removed changes that list and its count. Left alone when its layout
    // is not the usual one.
    void update_app(const std::string& name, bool added) {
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
            if (offset + n > title_nodes.size()) return;
            // The group of worksheets: the names of this group are our sheet names.
            std::vector<std::string> group;
            for (std::size_t k = offset; k < offset + n; ++k) {
                group.emplace_back(title_nodes[k].text().get());
            }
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

    bool is_sheet_referenced(std::string_view name) {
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
        const auto same = [](std::string_view a, const std::string& b) {
            return !b.empty() && iequal_ascii(a, b);
        };
        for (const Entry& e : entries) {
            const std::string_view n = e.name;
            if (!n.starts_with(dir) || n.size() < 4 ||
                !(iequal_ascii(n.substr(n.size() - 4), ".xml") ||
                  iequal_ascii(n.substr(n.size() - 4), ".vml")))
                continue;
            if (same(n, workbook_part) || same(n, rec->part) || same(n, shared->strings_part) ||
                n == kContentTypes)
                continue;
            const bool sheet_part = std::any_of(sheets.begin(), sheets.end(),
                                                [&](const SheetRec& s) { return same(n, s.part); });
            try {
                const auto xml = read_part(e.name);
                if (!xml) continue;
                // A sheet is the largest part; without a '!' (or a character
                // reference that could be one) no formula in it names a sheet.
                if (sheet_part && xml->find('!') == std::string::npos &&
                    xml->find("&#") == std::string::npos)
                    continue;
                if (finder.in_part(*xml)) return true;
            } catch (const Error&) {
                return true;  // a part that cannot be read may refer to it
            }
        }
        return false;
    }

    void remove_sheet(std::string_view name) {
        SheetRec* rec = find_sheet(name);
        if (rec == nullptr) throw Error("シート「" + std::string(name) + "」がありません");
        const std::size_t k = sheet_index(rec);
        pugi::xml_node node = sheet_node(k);
        std::size_t visible_left = 0;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            if (i == k) continue;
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
                if (local && local.as_uint() > k) local.set_value(local.as_uint() - 1);
                const std::string f = refs_to_removed(d.text().get(), rec->name);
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
                if (idx > k) {
                    --idx;
                } else if (idx == k && idx >= remaining) {
                    idx = static_cast<unsigned>(remaining - 1);
                }
                a.set_value(idx);
            }
        }
        const std::string rid = rec->rel_id;
        node.parent().remove_child(node);
        if (pugi::xml_node rel = find_rel(rid)) rel.parent().remove_child(rel);
        const std::string part = rec->part;
        if (!part.empty()) {
            remove_entry(part);
            remove_entry(detail::rels_part_of(part));
            remove_content_type(part);
        }
        const std::string removed = rec->name;
        update_app(removed, false);
        sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(k));
        names.erase(std::find(names.begin(), names.end(), removed));
        // The calculation chain names sheets by id; entries of the removed
        // sheet would make the file need repair.
        drop_calc_chain();
        wb_dirty = rels_dirty = ct_dirty = true;
    }

    // ---- saving ----

    [[noreturn]] void save_fail(const std::string& message) const { throw SaveFailure{message}; }

#ifdef _WIN32
    fs::path temp_path() const {
        return save_temporary_path(path, static_cast<long>(GetCurrentProcessId()));
    }
#else
    fs::path temp_path() const {
        return save_temporary_path(path, ::getpid());
    }
#endif

    void remove_stale_temps() const {
        remove_stale_save_temporaries(path);
    }

    void preflight() const {
        const std::string dir_text = fileio::path_text(path.parent_path());
#ifdef _WIN32
        const DWORD dir_attributes = GetFileAttributesW(path.parent_path().c_str());
        if (dir_attributes == INVALID_FILE_ATTRIBUTES ||
            (dir_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            save_fail("保存先のフォルダーがありません: " + dir_text);
        }
#else
        struct stat dst {};
        if (::stat(path.parent_path().c_str(), &dst) != 0) {
            save_fail("保存先のフォルダーがありません: " + dir_text);
        }
#endif
        const std::string file = fileio::path_text(path.filename());
        for (const auto& [lock, lo] :
             {std::pair{path.parent_path() / fileio::path_from_text(".~lock." + file + "#"), true},
              std::pair{path.parent_path() / fileio::path_from_text("~$" + file), false}}) {
            std::error_code ec;
            if (!fs::exists(lock, ec)) continue;
            const std::string owner = lock_owner(lock, lo);
            save_fail("ブックが他のプログラム" + (owner.empty() ? "" : "（" + owner + "）") +
                      "で開かれています。閉じてから保存してください: " + display);
        }
#ifndef _WIN32
        // (A Windows folder's read-only attribute does not keep files from being
        // written; a refused write names its cause when the temporary is made.)
        if ((dst.st_mode & 0222) == 0 || ::access(path.parent_path().c_str(), W_OK) != 0) {
            save_fail(
                "ブックのあるフォルダーが読み取り専用のため保存できません。書き込みできるフォル"
                "ダーにしてください: " +
                dir_text);
        }
#endif
        const auto now = identity_of(path);
        if (is_new) {
            if (now) {
                save_fail(
                    "保存先に同じ名前のファイルが作られています。開き直してから保存してくださ"
                    "い: " +
                    display);
            }
            return;
        }
        if (!now) save_fail("ブックが見つかりません。移動または削除されたようです: " + display);
#ifdef _WIN32
        if (now->read_only) {
#else
        if ((now->mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
#endif
            save_fail("ブックが読み取り専用のため保存できません。読み取り専用を解除してください: " +
                      display);
        }
#ifdef _WIN32
        // A spreadsheet program that has the workbook open denies others its
        // writing; nothing is written by this open.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
                save_fail("ブックが他のプログラムで開かれています（" +
                          fileio::win_error_reason(err) +
                          "）。閉じてから保存してください: " + display);
            }
            write_fail_because(fileio::win_error_reason(err));
        }
        CloseHandle(h);
#endif
        check_unchanged(*now);
    }

    void check_unchanged(const Identity& now) const {
        if (!now.same_file(identity)) {
            save_fail(
                "ブックが読み込んだ後に他のプログラムで変更されています。開き直してから保存し"
                "てください: " +
                display);
        }
    }

    // The content of each entry of the new package (held in `keep`), or
    // null for a raw copy.
    std::vector<const std::string*> new_contents(std::deque<std::string>& keep) {
        std::vector<const std::string*> contents(entries.size(), nullptr);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].data) contents[i] = &*entries[i].data;
        }
        const auto rewrite = [&](std::string_view part, auto&& content) {
            if (const Entry* e = find_entry(part)) {
                keep.push_back(content());
                contents[static_cast<std::size_t>(e - entries.data())] = &keep.back();
            }
        };
        const auto dom = [](pugi::xml_document& doc) {
            return [&doc] { return detail::serialize_xml(doc); };
        };
        if (wb_dirty) rewrite(workbook_part, dom(workbook));
        if (rels_dirty) rewrite(wb_rels_part, dom(wb_rels));
        if (ct_dirty) rewrite(kContentTypes, dom(content_types));
        if (app_dirty && !app_part.empty()) rewrite(app_part, dom(app));
        for (auto& sheet : sheets) {
            if (sheet.edit && sheet.edit->impl_->dirty) {
                rewrite(sheet.part, [&] { return sheet.edit->impl_->serialize(); });
            }
        }
        return contents;
    }

    // The new package, held in memory by libzip and read out once, block by
    // block, by write_temp (no second in-memory copy of the whole file).
    struct Built {
        zip_source_t* src = nullptr;
        std::uint64_t size = 0;
        Built() = default;
        Built(const Built&) = delete;
        Built& operator=(const Built&) = delete;
        ~Built() {
            if (src != nullptr) {
                zip_source_close(src);
                zip_source_free(src);
            }
        }
    };

    void build(std::deque<std::string>& keep, std::vector<const std::string*>& contents,
               Built& built) {
        if (shared->formula_removed) drop_calc_chain();
        if (wb_rels.document_element() && rels_dirty && find_entry(wb_rels_part) == nullptr) {
            entries.push_back({wb_rels_part, -1, std::nullopt});
        }
        // A zip cannot be written with one name twice; which of the two a
        // program reads is anyone's guess, so neither is dropped.
        std::unordered_set<std::string_view> seen;
        for (const Entry& e : entries) {
            if (!seen.insert(e.name).second) {
                save_fail("ブックの中に同じ名前の部品「" + e.name +
                          "」が2つあり、ブックが壊れているため保存できません。元のファイルは変更"
                          "されていません: " +
                          display);
            }
        }
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
        if (buffer == nullptr) save_fail("メモリが足りません");
        zip_source_keep(buffer);
        struct Guard {
            zip_source_t* s;
            ~Guard() { zip_source_free(s); }
        } guard{buffer};
        zip_t* out = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &err);
        const auto zfail = [&](const char* what) {
            const std::string why = out != nullptr ? zip_strerror(out) : zip_error_strerror(&err);
            if (out != nullptr) zip_discard(out);
            save_fail("ブックを保存できませんでした（" + std::string(what) + ": " + why +
                      "）。元のファイルは変更されていません: " + display);
        };
        if (out == nullptr) zfail("ZIP");
        contents = new_contents(keep);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            const std::string* content = contents[k];
            zip_source_t* src =
                content != nullptr
                    ? zip_source_buffer(out, content->data(), content->size(), 0)
                    : zip_source_zip(out, archive, static_cast<zip_uint64_t>(e.index),
                                     ZIP_FL_COMPRESSED, 0, -1);
            if (src == nullptr) zfail(e.name.c_str());
            const zip_int64_t idx = zip_file_add(out, e.name.c_str(), src, ZIP_FL_ENC_GUESS);
            if (idx < 0) {
                zip_source_free(src);
                zfail(e.name.c_str());
            }
            const auto i = static_cast<zip_uint64_t>(idx);
            if (content != nullptr) {
                // A fast level: the part is written again at every save, and
                // the best level costs three times the time for a few percent.
                zip_set_file_compression(out, i, ZIP_CM_DEFLATE, 1);
                continue;
            }
            zip_stat_t st;
            zip_stat_init(&st);
            zip_uint8_t os = 0;
            zip_uint32_t attrs = 0;
            if (zip_stat_index(archive, static_cast<zip_uint64_t>(e.index), 0, &st) != 0) {
                zfail(e.name.c_str());
            }
            // Same method as the original, so that its compressed bytes are kept.
            zip_set_file_compression(out, i, static_cast<zip_int32_t>(st.comp_method), 0);
            if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(out, i, st.mtime, 0);
            if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(e.index), 0,
                                                 &os, &attrs) == 0) {
                zip_file_set_external_attributes(out, i, 0, os, attrs);
            }
        }
        if (zip_close(out) != 0) zfail("ZIP");
        out = nullptr;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_stat(buffer, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
            zip_source_open(buffer) != 0) {
            zip_fail();
        }
        built.src = buffer;
        built.size = st.size;
        guard.s = nullptr;
    }

    [[noreturn]] void zip_fail() const {
        save_fail("ブックを保存できませんでした（ZIP）。元のファイルは変更されていません: " +
                  display);
    }

    [[noreturn]] void write_fail(int err) const {
        write_fail_because(errno_reason(err));
    }

    [[noreturn]] void write_fail_because(const std::string& reason) const {
        save_fail("ブックを保存できませんでした（" + reason +
                  "）。元のファイルは変更されていません: " + display);
    }

#ifdef _WIN32
    // The temporary takes the attributes and security of the folder; the
    // replacement keeps those of the workbook.
    void write_temp(const fs::path& tmp, Built& built) const {
        HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) write_fail_because(fileio::win_error_reason(GetLastError()));
        struct Closer {
            HANDLE h;
            ~Closer() {
                if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            }
        } closer{h};
        const auto block = std::make_unique<char[]>(kSaveBlock);
        std::uint64_t done = 0;
        const long long limit = g_faults != nullptr ? g_faults->fail_write_after : -1;
        const auto put = [&](const char* data, std::size_t n) {
            DWORD written = 0;
            if (!WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr) || written != n)
                write_fail_because(fileio::win_error_reason(GetLastError()));
        };
        while (done < built.size) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kSaveBlock, built.size - done));
            if (zip_source_read(built.src, block.get(), want) != static_cast<zip_int64_t>(want)) {
                zip_fail();
            }
            if (limit >= 0 && static_cast<long long>(done + want) > limit) {
                const long long room = limit - static_cast<long long>(done);
                if (room > 0) put(block.get(), static_cast<std::size_t>(room));
                write_fail(g_faults->write_errno);
            }
            put(block.get(), want);
            done += want;
        }
        if (g_faults != nullptr && g_faults->fail_fsync) write_fail(EIO);
        if (!FlushFileBuffers(h)) write_fail_because(fileio::win_error_reason(GetLastError()));
        closer.h = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h)) write_fail_because(fileio::win_error_reason(GetLastError()));
    }
#else
    void write_temp(const fs::path& tmp, Built& built) const {
        mode_t mode = 0;
        if (is_new) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        } else {
            mode = identity.mode & 07777;
        }
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) write_fail(errno);
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        if (!is_new && ::fchown(fd, identity.uid, identity.gid) != 0) {
            // Another owner cannot be kept without privileges; the file stays ours.
        }
        ::fchmod(fd, mode);
        const auto block = std::make_unique<char[]>(kSaveBlock);
        std::uint64_t done = 0;
        const long long limit = g_faults != nullptr ? g_faults->fail_write_after : -1;
        while (done < built.size) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kSaveBlock, built.size - done));
            if (zip_source_read(built.src, block.get(), want) != static_cast<zip_int64_t>(want)) {
                zip_fail();
            }
            std::size_t off = 0;
            while (off < want) {
                const std::size_t n = want - off;
                if (limit >= 0 && static_cast<long long>(done + n) > limit) {
                    const long long room = limit - static_cast<long long>(done);
                    if (room > 0 &&
                        ::write(fd, block.get() + off, static_cast<std::size_t>(room)) < 0)
                        write_fail(errno);
                    write_fail(g_faults->write_errno);
                }
                const ssize_t w = ::write(fd, block.get() + off, n);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    write_fail(errno);
                }
                off += static_cast<std::size_t>(w);
                done += static_cast<std::uint64_t>(w);
            }
        }
        if (g_faults != nullptr && g_faults->fail_fsync) write_fail(EIO);
        if (::fsync(fd) != 0) write_fail(errno);
        closer.fd = -1;
        if (::close(fd) != 0) write_fail(errno);
    }
#endif

    // Reads the temporary back: the same entries in the same order, copied
    // ones with the original's CRC and sizes, rewritten ones with exactly
    // the bytes meant, and a sheet list the reader accepts.
    void verify(const fs::path& tmp, const std::vector<const std::string*>& contents) {
        const auto bad = [&](const std::string& why) {
            save_fail("保存したブックを読み直せませんでした（" + why +
                      "）。元のファイルは変更されていません: " + display);
        };
        int zerr = 0;
        zip_t* z = zip_open(zip_name(tmp).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
        if (z == nullptr) bad("ZIPとして開けません");
        struct Closer {
            zip_t* z;
            ~Closer() { zip_discard(z); }
        } closer{z};
        if (zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(entries.size())) bad("項目の数");
        const auto block = std::make_unique<char[]>(kSaveBlock);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const char* name = zip_get_name(z, i, 0);
            if (name == nullptr || e.name != name) bad("項目の順序");
            zip_stat_t got;
            zip_stat_init(&got);
            if (zip_stat_index(z, i, 0, &got) != 0) bad(e.name);
            if (contents[i] == nullptr) {
                zip_stat_t want;
                zip_stat_init(&want);
                zip_stat_index(archive, static_cast<zip_uint64_t>(e.index), 0, &want);
                if (got.crc != want.crc || got.size != want.size ||
                    got.comp_size != want.comp_size || got.comp_method != want.comp_method) {
                    bad(e.name + " の複製");
                }
                continue;
            }
            zip_file_t* f = zip_fopen_index(z, i, 0);
            if (f == nullptr) bad(e.name);
            // Compared block by block; one byte more than meant is a mismatch too.
            const std::string_view want = *contents[i];
            std::size_t at = 0;
            bool same = true;
            for (;;) {
                const zip_int64_t n = zip_fread(f, block.get(), kSaveBlock);
                if (n < 0) {
                    same = false;
                    break;
                }
                if (n == 0) break;
                const auto len = static_cast<std::size_t>(n);
                if (len > want.size() - at ||
                    want.substr(at, len) != std::string_view(block.get(), len)) {
                    same = false;
                    break;
                }
                at += len;
            }
            zip_fclose(f);
            if (!same || at != want.size()) bad(e.name + " の内容");
        }
        try {
            const Workbook check = Workbook::open(tmp);
            // Unreachable while the editor takes the sheet list as the reader
            // does; should it happen, the save must not go ahead.
            if (check.sheet_names() != names) {
                save_fail(
                    "保存したブックのシートの一覧が元のブックと食い違うため、保存を取りやめ"
                    "ました。元のファイルは変更されていません: " +
                    display);
            }
        } catch (const Error& e) {
            bad(e.what());
        }
    }

#ifdef _WIN32
    void rename_into_place(const fs::path& tmp) const {
        if (g_faults != nullptr && g_faults->fail_rename) write_fail(EIO);
        if (is_new) {
            if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return;
            const DWORD err = GetLastError();
            if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
                save_fail(
                    "保存先に同じ名前のファイルが作られています。開き直してから保存してくださ"
                    "い: " +
                    display);
            }
            write_fail_because(fileio::win_error_reason(err));
        }
        DWORD err = 0;
        if (fileio::replace_file(tmp, path, err)) return;
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
            save_fail("ブックが他のプログラムで開かれています（" + fileio::win_error_reason(err) +
                      "）。閉じてから保存してください: " + display);
        }
        write_fail_because(fileio::win_error_reason(err));
    }

    // MOVEFILE_WRITE_THROUGH and ReplaceFileW leave the folder as flushed as
    // Windows lets a program ask for.
    void sync_dir() const {}
#else
    void rename_into_place(const fs::path& tmp) const {
        if (g_faults != nullptr && g_faults->fail_rename) write_fail(EIO);
        if (is_new) {
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
                return;
            if (errno == EEXIST) {
                save_fail(
                    "保存先に同じ名前のファイルが作られています。開き直してから保存してくださ"
                    "い: " +
                    display);
            }
            if (errno != EINVAL && errno != ENOSYS) write_fail(errno);
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) write_fail(errno);
    }

    void sync_dir() const {
        const int fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);  // best effort: some file systems refuse a folder fsync
            ::close(fd);
        }
    }
#endif

    // Continues on the file just written: its entries are now the originals.
    void adopt_saved() {
        if (archive != nullptr) zip_discard(archive);
        archive = nullptr;
        int zerr = 0;
        archive = zip_open(zip_name(path).c_str(), ZIP_RDONLY, &zerr);
        const auto id = identity_of(path);
        if (archive == nullptr || !id) {
            broken = true;
            return;
        }
        identity = *id;
        is_new = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].index = static_cast<zip_int64_t>(i);
            entries[i].data.reset();
        }
        wb_dirty = rels_dirty = ct_dirty = app_dirty = false;
        shared->formula_removed = false;
        for (auto& s : sheets) {
            if (s.edit) s.edit->impl_->dirty = false;
        }
    }

    void save() {
        if (broken) {
            throw Error(
                "保存したブックを開き直せませんでした。ブックを開き直してから保存してくださ"
                "い: " +
                display);
        }
        try {
            preflight();
            remove_stale_temps();
            std::deque<std::string> keep;
            std::vector<const std::string*> contents;
            Built built;
            build(keep, contents, built);
            const fs::path tmp = temp_path();
            try {
                write_temp(tmp, built);
                if (g_faults != nullptr && g_faults->crash_before_cleanup) {
                    throw SaveFailure{"（試験用の中断）"};
                }
                verify(tmp, contents);
                if (!is_new) {
                    const auto now = identity_of(path);
                    if (!now)
                        save_fail("ブックが見つかりません。移動または削除されたようです: " +
                                  display);
                    check_unchanged(*now);
                }
                rename_into_place(tmp);
            } catch (const SaveFailure&) {
                if (g_faults == nullptr || !g_faults->crash_before_cleanup) {
                    std::error_code ec;
                    fs::remove(tmp, ec);
                }
                throw;
            }
            sync_dir();
            adopt_saved();
        } catch (const SaveFailure& f) {
            throw Error(f.message);
        }
    }
};

WorkbookEditor::WorkbookEditor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkbookEditor::WorkbookEditor(WorkbookEditor&&) noexcept = default;
WorkbookEditor& WorkbookEditor::operator=(WorkbookEditor&&) noexcept = default;
WorkbookEditor::~WorkbookEditor() = default;

WorkbookEditor WorkbookEditor::open(const fs::path& path) {
    auto impl = std::make_unique<Impl>();
    std::error_code ec;
    // A link is followed: the user's workbook is the file it points to.
    fs::path real = fs::weakly_canonical(fileio::absolute_normal(path), ec);
    if (ec) real = fileio::absolute_normal(path);
    impl->path = real;
    impl->display = fileio::path_text(path);
    const auto id = identity_of(real);
    if (!id) throw Error("Excelファイルが見つかりません: " + impl->display);
    impl->identity = *id;
    int zerr = 0;
    impl->archive = zip_open(zip_name(real).c_str(), ZIP_RDONLY, &zerr);
    if (impl->archive == nullptr) impl->fail_read(detail::open_failure(real, zerr));
    impl->list_entries();
    impl->read_structure();
    return WorkbookEditor(std::move(impl));
}

WorkbookEditor WorkbookEditor::create_new(const fs::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = fileio::absolute_normal(path);
    impl->display = fileio::path_text(path);
    impl->is_new = true;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string rel_ns(kRelNs);
    const std::string main_ns(kMainNs);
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
    add("xl/worksheets/sheet1.xml", new_sheet_xml(kMainNs, kRelNs).substr(decl.size()));
    impl->read_structure();
    return WorkbookEditor(std::move(impl));
}

const fs::path& WorkbookEditor::path() const {
    return impl_->path;
}

const std::vector<std::string>& WorkbookEditor::sheet_names() const {
    return impl_->names;
}

SheetEdit* WorkbookEditor::sheet(std::string_view exact_name) {
    Impl::SheetRec* rec = impl_->find_sheet(exact_name);
    return rec == nullptr ? nullptr : &impl_->load_sheet(*rec);
}

SheetEdit& WorkbookEditor::add_sheet(std::string_view name) {
    return impl_->add_sheet(name);
}

void WorkbookEditor::remove_sheet(std::string_view exact_name) {
    impl_->remove_sheet(exact_name);
}

bool WorkbookEditor::is_sheet_referenced(std::string_view exact_name) {
    return impl_->is_sheet_referenced(exact_name);
}

void WorkbookEditor::save() {
    impl_->save();
}

void set_save_faults_for_testing(const SaveFaults* faults) {
    g_faults = faults;
}

}  // namespace rz::xlsx
