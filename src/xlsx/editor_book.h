// The editor's package: what WorkbookEditor holds between open() and save().
// Its structure half (entries, sheets, names, relationships, content types,
// app.xml) is editor_structure.cpp; the save is editor_save.cpp.
#pragma once

#include <zip.h>
#include <pugixml.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_system.h"
#include "fileio/replace.h"
#include "xlsx/deflate_segments.h"
#include "xlsx/editor.h"
#include "xlsx/editor_internal.h"

namespace rz::xlsx::detail {

inline constexpr std::string_view kContentTypes = "[Content_Types].xml";

}  // namespace rz::xlsx::detail

namespace rz::xlsx {

struct WorkbookEditor::Impl {
    using Identity = fileio::FileIdentity;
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

    fileio::FileSystem* files = nullptr;  // every file operation of the save
    std::filesystem::path path;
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

    [[noreturn]] void fail_read(const std::string& why) const;
    // The entry of a part, found as the reader finds it.
    Entry* find_entry(std::string_view part);
    // A part's bytes as stored; nullopt when absent. Failures throw
    // PackageError with the reason.
    // `deflated`, when given, receives the part's compressed stream and its
    // segments, for a save that keeps what it does not change.
    std::optional<std::string> read_entry(
        const std::string& name, std::shared_ptr<const detail::DeflatedPart>* deflated = nullptr);
    std::optional<std::string> read_part(
        const std::string& name, std::shared_ptr<const detail::DeflatedPart>* deflated = nullptr);
    void parse_part(pugi::xml_document& doc, const std::string& part, bool required);
    void list_entries();
    // Reads the structure parts and the sheet list: where the parts are and
    // which sheets there are as the reader has them, the DOMs to edit.
    void read_structure();
    pugi::xml_node find_rel(std::string_view id);
    SheetRec* find_sheet(std::string_view name);
    std::size_t sheet_index(const SheetRec* rec) const;
    pugi::xml_node sheet_node(std::size_t index);
    SheetEdit& load_sheet(SheetRec& rec);
    void validate_new_name(std::string_view name) const;
    // The rel namespace prefix of workbook.xml, declared when missing.
    std::string rel_prefix();
    // The type the workbook's worksheets are related by (strict or not).
    std::string worksheet_rel_type();
    // Relationship target of `part` as seen from the workbook part.
    std::string target_from_workbook(const std::string& part) const;
    SheetEdit& add_sheet(std::string_view name);
    std::string rel_ns_of(const std::string& prefix);
    SheetEdit& load_sheet_from(SheetRec& rec, const std::string& xml);
    void remove_content_type(const std::string& part);
    void remove_entry(const std::string& part);
    void drop_calc_chain();
    // docProps/app.xml lists the sheet names as document parts; a sheet added
    // or removed changes that list and its count. Left alone when its layout
    // is not the usual one.
    void update_app(const std::string& name, bool added);
    bool is_sheet_referenced(std::string_view name);
    void remove_sheet(std::string_view name);
    [[noreturn]] void save_fail(const std::string& message) const;
    std::optional<Identity> identity_of(const std::filesystem::path& p) const;
    void preflight() const;
    void check_unchanged(const Identity& now) const;
    // The content of each entry of the new package (held in `keep`), or
    // null for a raw copy; and, where a rewrite copies runs of the entry as
    // read, its deflated stream then (`old`), its bytes then (`old_data`)
    // and the runs of the new content copied from them.
    struct Reuse {
        std::vector<detail::CopiedRun> runs;
        const detail::DeflatedPart* old = nullptr;
        std::string_view old_data;
    };
    std::vector<const std::string*> new_contents(std::deque<std::string>& keep,
                                                 std::vector<Reuse>& reuse);
    // The new package, held in memory by libzip and read out once, block by
    // block, by write_package (no second in-memory copy of the whole file);
    // the stream written for each rewritten entry (null for a raw copy) and
    // what its reuse was, for the read-back.
    // When the original is a zip of the plain layout (zip_layout.h), no
    // package is built: `pieces` say what write_package writes in turn
    // (a stored entry's bytes from `original`, or a header and a stream),
    // ending with the central directory.
    struct Built {
        zip_source_t* src = nullptr;
        std::uint64_t size = 0;
        std::deque<detail::Deflated> deflated;
        std::vector<const detail::Deflated*> written;
        std::vector<Reuse> reuse;
        struct Piece {
            std::uint64_t from = 0, length = 0;  // a stored entry's bytes in the original
            std::string header;                  // else these bytes, then `data`
            const std::string* data = nullptr;
        };
        std::vector<Piece> pieces;
        std::unique_ptr<std::ifstream> original;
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
               Built& built);
    // Plans the new package as pieces of the original and new streams;
    // false (nothing planned) where the original is not of the plain layout,
    // and libzip builds the package instead.
    bool plan_copy(const std::vector<const std::string*>& contents, Built& built) const;
    [[noreturn]] void zip_fail() const;
    [[noreturn]] void write_fail(int err) const;
    // Hands the built package to `put` in blocks of kSaveBlock.
    void write_package(const fileio::BlockSink& put, Built& built) const;
    // Reads the temporary back: the same entries in the same order, copied
    // ones with the original's CRC and sizes, rewritten ones with exactly
    // the bytes meant, and a sheet list the reader accepts.
    void verify(const std::filesystem::path& tmp, const std::vector<const std::string*>& contents,
                const Built& built);
    // Continues on the file just written: its entries are now the originals.
    void adopt_saved();
#ifdef _WIN32
    // Opens the workbook again after a save that let it go and then failed.
    void reopen_original();
#endif
    void save();
};

}  // namespace rz::xlsx
