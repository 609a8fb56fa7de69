// The save: the new package built beside the original (untouched entries
// copied raw), read back, and renamed over it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <unordered_set>

#include "fileio/fileio.h"
#include "fileio/replace.h"
#include "fileio/write_queue.h"
#include "xlsx/editor_book.h"
#include "xlsx/lock_file.h"
#include "xlsx/zip_layout.h"

namespace rz::xlsx {

using detail::kContentTypes;
namespace fs = std::filesystem;

namespace {

// A rewritten part handed to libzip already deflated (ISA-L, in segments, see
// deflate_segments.h): its stat names the method, sizes and CRC, so libzip
// writes the bytes as they are.
struct Precompressed {
    // Borrowed: it points into Built::deflated, and libzip calls back through this struct during
    // zip_close, so both the struct and what it points to must stay put until then.
    const detail::Deflated* deflated = nullptr;
    // The length before compression; the compressed length comes from the string itself.
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    // How far READ has got in the compressed bytes, not in the plain text.
    std::size_t at = 0;

    // libzip drives a source by command: it opens, reads until it gets 0 bytes and closes. The
    // answer is a byte count, 0 for done or -1 for a command not served here.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto& p = *static_cast<Precompressed*>(self);
        const std::string& bytes = p.deflated->compressed;
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                // Rewinds, so a source that is opened again delivers the stream from its start.
                p.at = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                // Clamped to what is left. With 10 bytes left and 8192 asked, 10 are returned; the
                // next call returns 0, which libzip takes as the end of the data.
                const std::size_t n = std::min<std::size_t>(len, bytes.size() - p.at);
                std::memcpy(data, bytes.data() + p.at, n);
                p.at += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
            // Nothing to release: build() owns the struct and Built owns the bytes.
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                // len is the size of the caller's buffer, so this keeps the fill below from
                // running past it.
                if (len < sizeof(zip_stat_t)) return -1;
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                // libzip looks only at fields flagged in valid. The size, method and CRC must
                // describe the same stream, as they go into the package's directory.
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                            ZIP_STAT_CRC | ZIP_STAT_MTIME;
                st->size = p.size;
                st->comp_size = bytes.size();
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = p.deflated->crc;
                st->mtime = p.mtime;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return 2 * sizeof(int);
            case ZIP_SOURCE_SUPPORTS:
                // Seeking is not listed, so libzip reads the source front to back. The list of
                // commands ends at -1.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                return -1;
        }
    }
};

// Carries a finished message from any depth of the save up to save(), which turns it into an
// Error. It has no base class, so the handlers for Error and ReplaceError on the way let it pass
// unchanged.
struct SaveFailure {
    std::string message;
};

// Gives the reason that write_fail() puts in brackets. Codes without a text of their own get the
// one from strerror.
std::string errno_reason(int err) {
    switch (err) {
        case ENOSPC:
            return "ディスクの空き容量が足りません";
#ifdef EDQUOT
        // Guarded because EDQUOT is not defined on every platform.
        case EDQUOT:
            return "ディスクの使用量の上限に達しています";
#endif
        case EBUSY:
            // Windows: the workbook is open in a program that does not share it.
            return "ほかのプログラムがファイルを使用中です";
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

// Why the workbook is not replaced: another program moved, changed or
// created it since it was read.
std::string gone_message(const std::string& display) {
    return "ブックが見つかりません。移動または削除されたようです: " + display;
}

// Used by check_unchanged() before the build and by save() when replace_file finds the change
// later, so the user reads the same words whichever check catches it.
std::string changed_message(const std::string& display) {
    return "ブックが読み込んだ後に他のプログラムで変更されています。開き直してから保存してくだ"
           "さい: " +
           display;
}

std::string appeared_message(const std::string& display) {
    return "保存先に同じ名前のファイルが作られています。開き直してから保存してください: " + display;
}

}  // namespace

// Always throws. Callers count on that: preflight() dereferences the identity right after a check
// that ends here.
void WorkbookEditor::Impl::save_fail(const std::string& message) const {
    throw SaveFailure{message};
}

// Empty when no status can be had for the path, which preflight() takes as no file being there.
std::optional<fileio::FileIdentity> WorkbookEditor::Impl::identity_of(const fs::path& p) const {
    const auto st = files->status(p);
    if (!st) return std::nullopt;
    return st->identity;
}

// The checks that need no new package, made before any work is done. They do not replace the ones
// replace_file makes later, because the file can still change while the package is built.
void WorkbookEditor::Impl::preflight() const {
    const std::string dir_text = fileio::path_text(path.parent_path());
    if (!files->status(path.parent_path())) {
        save_fail("保存先のフォルダーがありません: " + dir_text);
    }
    // The owner may be empty; the message then leaves out the bracketed name.
    if (const auto lock = find_lock_file(path)) {
        const std::string& owner = lock->owner;
        save_fail("ブックが他のプログラム" + (owner.empty() ? "" : "（" + owner + "）") +
                  "で開かれています。閉じてから保存してください: " + display);
    }
    // The new package is a file of its own that is renamed over the workbook, so the folder must
    // be writable even where the workbook itself is.
    if (files->is_read_only(path.parent_path())) {
        save_fail(
            "ブックのあるフォルダーが読み取り専用のため保存できません。書き込みできるフォル"
            "ダーにしてください: " +
            dir_text);
    }
    // Read once, so that the checks of existence and of change below judge the same state.
    const auto now = identity_of(path);
    // A new workbook has no earlier identity to compare and no file whose read-only mark matters;
    // all that counts is that the name is still free.
    if (is_new) {
        if (now) save_fail(appeared_message(display));
        return;
    }
    if (!now) save_fail(gone_message(display));
    if (files->is_read_only(path)) {
        save_fail("ブックが読み取り専用のため保存できません。読み取り専用を解除してください: " +
                  display);
    }
    check_unchanged(*now);
}

// Compares with the identity taken when the workbook was opened or last saved, which adopt_saved()
// renews.
void WorkbookEditor::Impl::check_unchanged(const Identity& now) const {
    if (now != identity) save_fail(changed_message(display));
}

// Returns one slot per entry, in entry order: a pointer to the new bytes, or null for an entry to
// be copied raw. The pointers lead into entries or into keep, so neither may be changed while they
// are in use. keep is a deque because its push_back leaves earlier strings where they are.
std::vector<const std::string*> WorkbookEditor::Impl::new_contents(std::deque<std::string>& keep,
                                                                   std::vector<Reuse>& reuse) {
    std::vector<const std::string*> contents(entries.size(), nullptr);
    // Given the same length as entries, so that build() and verify() can use one index for
    // contents, written and reuse.
    reuse.assign(entries.size(), {});
    // Data held by the entries goes in first; the rewrites below replace the slot, so a changed
    // DOM wins over it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].data) contents[i] = &*entries[i].data;
    }
    // A part without an entry is skipped silently, which is why build() adds a missing
    // relationships entry first. The content is a callable, so nothing is serialized for a part
    // that is not found.
    const auto rewrite = [&](std::string_view part, auto&& content) {
        if (const Entry* e = find_entry(part)) {
            keep.push_back(content());
            // entries is contiguous, so the distance from its start is the slot's index.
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
            SheetEdit::Impl& s = *sheet.edit->impl_;
            Reuse r;
            // Serialized outside the callable because it also fills r.runs, which
            // deflate_segmented needs later along with the old stream.
            std::string xml = s.serialize(&r.runs);
            // Not owned: the sheet keeps its old stream, which must live until the new one is
            // deflated.
            r.old = s.deflated.get();
            r.old_data = s.source;
            // Moving out of xml is fine here because rewrite() calls this at most once.
            rewrite(sheet.part, [&] { return std::move(xml); });
            if (const Entry* e = find_entry(sheet.part)) {
                reuse[static_cast<std::size_t>(e - entries.data())] = std::move(r);
            }
        }
    }
    return contents;
}

// Fixes the list of entries first, then collects and deflates the contents, then picks one of two
// ways to lay out the package. Everything after new_contents() goes by entry index, so no entry
// may be added or removed from there on.
void WorkbookEditor::Impl::build(std::deque<std::string>& keep,
                                 std::vector<const std::string*>& contents, Built& built) {
    // Comes before the flags and entries are looked at, so that what it changes in them is part of
    // this save.
    if (shared->formula_removed) drop_calc_chain();
    // Relationships that were created for a workbook without such a part need an entry, or
    // rewrite() would skip them. Index -1 says there is no original to copy.
    if (wb_rels.document_element() && rels_dirty && find_entry(wb_rels_part) == nullptr) {
        entries.push_back({wb_rels_part, -1, std::nullopt});
    }
    // A zip cannot be written with one name twice; which of the two a
    // program reads is anyone's guess, so neither is dropped.
    std::unordered_set<std::string_view> seen;
    for (const Entry& e : entries) {
        // insert() reports false in second when the name is already in the set. The views point
        // into entries, which stays unchanged during the loop.
        if (!seen.insert(e.name).second) {
            save_fail("ブックの中に同じ名前の部品「" + e.name +
                      "」が2つあり、ブックが壊れているため保存できません。元のファイルは変更"
                      "されていません: " +
                      display);
        }
    }
    contents = new_contents(keep, built.reuse);
    built.written.assign(entries.size(), nullptr);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (contents[k] == nullptr) continue;
        // For an entry that is not an edited sheet, runs and old are empty and the text is
        // deflated without an old stream to draw on.
        built.written[k] = &built.deflated.emplace_back(
            detail::deflate_segmented(*contents[k], built.reuse[k].runs, built.reuse[k].old));
    }
    // The preferred way: only a plan is kept, and write_package() later streams the untouched
    // entries from the original file. If it declines, libzip builds the whole package in memory
    // below.
    if (plan_copy(contents, built)) return;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (buffer == nullptr) save_fail("メモリが足りません");
    // Opening the archive on the buffer hands over one reference, which zip_close or zip_discard
    // gives up. This second one keeps the finished bytes readable after the close.
    zip_source_keep(buffer);
    struct Guard {
        zip_source_t* s;
        ~Guard() { zip_source_free(s); }
    } guard{buffer};
    zip_t* out = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &err);
    const auto zfail = [&](const char* what) {
        // Copied into a string before the discard, because the text from zip_strerror belongs to
        // the archive.
        const std::string why = out != nullptr ? zip_strerror(out) : zip_error_strerror(&err);
        if (out != nullptr) zip_discard(out);
        save_fail("ブックを保存できませんでした（" + std::string(what) + ": " + why +
                  "）。元のファイルは変更されていません: " + display);
    };
    if (out == nullptr) zfail("ZIP");
    // A deque, since libzip keeps the address of each element until zip_close and adding more must
    // not move them.
    std::deque<Precompressed> deflated;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const std::string* content = contents[k];
        zip_source_t* src = nullptr;
        if (content != nullptr) {
            Precompressed& p = deflated.emplace_back();
            p.deflated = built.written[k];
            p.size = content->size();
            p.mtime = std::time(nullptr);
            src = zip_source_function(out, &Precompressed::callback, &p);
        } else {
            // ZIP_FL_COMPRESSED takes the stored stream without inflating it; 0 and -1 mean from
            // its start to its end.
            src = zip_source_zip(out, archive, static_cast<zip_uint64_t>(e.index),
                                 ZIP_FL_COMPRESSED, 0, -1);
        }
        if (src == nullptr) zfail(e.name.c_str());
        const zip_int64_t idx = zip_file_add(out, e.name.c_str(), src, ZIP_FL_ENC_GUESS);
        if (idx < 0) {
            // zip_file_add takes over the source only when it succeeds, so on failure it is still
            // ours to free.
            zip_source_free(src);
            zfail(e.name.c_str());
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        // A rewritten part gets its method, sizes and time from the callback's stat. What follows
        // carries over the metadata of copied entries.
        if (content != nullptr) continue;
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
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(e.index), 0, &os,
                                             &attrs) == 0) {
            zip_file_set_external_attributes(out, i, 0, os, attrs);
        }
        zip_uint32_t len = 0;
        // Read raw, so the comment's bytes are not converted. The zip format gives a comment's
        // length 16 bits, so the narrowing below loses nothing.
        if (const char* c = zip_file_get_comment(archive, static_cast<zip_uint64_t>(e.index), &len,
                                                 ZIP_FL_ENC_RAW);
            c != nullptr && len > 0) {
            zip_file_set_comment(out, i, c, static_cast<zip_uint16_t>(len), 0);
        }
    }
    // A new workbook has no archive to take a comment from.
    if (archive != nullptr) {
        int len = 0;
        if (const char* c = zip_get_archive_comment(archive, &len, ZIP_FL_ENC_RAW);
            c != nullptr && len > 0) {
            zip_set_archive_comment(out, c, static_cast<zip_uint16_t>(len));
        }
    }
    // This is where libzip really runs the sources and fills the buffer. If it fails, the archive
    // is still open and zfail discards it.
    if (zip_close(out) != 0) zfail("ZIP");
    out = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    // Leaves the buffer open for reading, ready for write_package(). Its size must be known,
    // because that loop runs on built.size.
    if (zip_source_stat(buffer, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(buffer) != 0) {
        zip_fail();
    }
    built.src = buffer;
    built.size = st.size;
    // The reference now belongs to built; with a null pointer the guard's zip_source_free does
    // nothing.
    guard.s = nullptr;
}

// Plans the package as a list of pieces: stretches of the original file, new parts and the new
// directory. It answers false whenever the original's layout cannot be matched to the entries, and
// fills built only at the end, so build() can then start over with libzip.
bool WorkbookEditor::Impl::plan_copy(const std::vector<const std::string*>& contents,
                                     Built& built) const {
    if (is_new || archive == nullptr) return false;
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*in) return false;
    const auto read = [&](std::uint64_t at, std::size_t len, char* out) {
        in->seekg(static_cast<std::streamoff>(at));
        in->read(out, static_cast<std::streamsize>(len));
        return static_cast<bool>(*in);
    };
    auto layout = detail::read_zip_layout(identity.size, read);
    // The same entries as libzip read, in a file still the one opened.
    if (!layout ||
        layout->entries.size() != static_cast<std::size_t>(zip_get_num_entries(archive, 0)))
        return false;
    // Names are compared position by position because Entry::index is libzip's index and is used
    // below to pick from layout->entries.
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (name == nullptr || layout->entries[i].raw_name != name) return false;
    }
    // Asked after the stream is open and the layout read, so a file exchanged in the meantime is
    // not used as the source.
    if (identity_of(path) != identity) return false;
    const std::time_t now = std::time(nullptr);
    // Where the next piece starts in the new file, as its directory record must say. Pieces of 100
    // and 250 bytes start at 0 and 100, and the third at 350.
    std::uint64_t at = 0;
    std::string directory;
    std::vector<Built::Piece> pieces;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const detail::StoredEntry* was =
            e.index >= 0 ? &layout->entries[static_cast<std::size_t>(e.index)] : nullptr;
        Built::Piece& p = pieces.emplace_back();
        if (contents[k] == nullptr) {
            if (was == nullptr) return false;
            // The stretch is taken over whole; only its directory record is made again, since it
            // may now start elsewhere.
            p.from = was->begin;
            p.length = was->end - was->begin;
            directory += detail::moved_record(*was, at);
        } else {
            const detail::Deflated& d = *built.written[k];
            // 8 is the zip format's number for deflate, the method verify() expects. was is null
            // for a part that the original did not have.
            const detail::NewEntry n{e.name, 8,  d.crc, d.compressed.size(), contents[k]->size(),
                                     now,    was};
            p.header = detail::local_header(n);
            p.data = &d.compressed;
            p.length = p.header.size() + d.compressed.size();
            directory += detail::central_record(n, at);
        }
        at += p.length;
    }
    // The directory's size is taken before the end record is appended, so it counts the entry
    // records alone.
    directory += detail::end_of_directory(entries.size(), directory.size(), at, layout->comment);
    if (!detail::fits_plain_layout(at + directory.size(), entries.size())) return false;
    // The directory travels as the header of a last piece without data. Its size is read before
    // the string is moved, as a braced list is evaluated left to right.
    pieces.push_back({0, directory.size(), std::move(directory), nullptr});
    built.size = at + pieces.back().length;
    built.pieces = std::move(pieces);
    // A set stream is also the sign by which write_package() knows that there are pieces to
    // follow.
    built.original = std::move(in);
    return true;
}

void WorkbookEditor::Impl::zip_fail() const {
    save_fail("ブックを保存できませんでした（ZIP）。元のファイルは変更されていません: " + display);
}

void WorkbookEditor::Impl::write_fail(int err) const {
    save_fail("ブックを保存できませんでした（" + errno_reason(err) +
              "）。元のファイルは変更されていません: " + display);
}

// Passes the package to put in blocks of kSaveBlock, the last of which may be shorter. The pieces
// or the in-memory buffer are used up by this, so it works once for each Built.
void WorkbookEditor::Impl::write_package(const fileio::BlockSink& put, Built& built) const {
    const auto block = std::make_unique<char[]>(kSaveBlock);
    if (built.original) {
        // Blocks of kSaveBlock, filled from the pieces in turn: stored
        // entries read straight into them from the original file.
        std::size_t fill = 0;
        // Flushes only when space is needed again. With 10 bytes free and 30 to add, 10 fill the
        // block, it is put, and 20 start the next one.
        const auto room = [&] {
            if (fill == kSaveBlock) {
                put(std::string_view(block.get(), fill));
                fill = 0;
            }
            return kSaveBlock - fill;
        };
        const auto bytes = [&](std::string_view b) {
            while (!b.empty()) {
                const std::size_t n = std::min(room(), b.size());
                std::memcpy(block.get() + fill, b.data(), n);
                fill += n;
                b.remove_prefix(n);
            }
        };
        std::ifstream& in = *built.original;
        for (const Built::Piece& p : built.pieces) {
            // A piece with a header or data is held in memory; one with neither is a stretch of
            // the original file.
            if (p.data != nullptr || !p.header.empty()) {
                bytes(p.header);
                if (p.data != nullptr) bytes(*p.data);
                continue;
            }
            in.seekg(static_cast<std::streamoff>(p.from));
            for (std::uint64_t left = p.length; left > 0;) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room(), left));
                // A short read means the original no longer has the bytes planned for. The
                // exception leaves the writer before the workbook is replaced.
                if (!in.read(block.get() + fill, static_cast<std::streamsize>(n))) {
                    save_fail(
                        "ブックを保存できませんでした（元のブックを読み込めません）。元のファイル"
                        "は変更されていません: " +
                        display);
                }
                fill += n;
                left -= n;
            }
        }
        // The rest, which may be a full block, since room() flushes only when more is to come.
        if (fill > 0) put(std::string_view(block.get(), fill));
        // Closed before the check: Windows renames nothing over an open file.
        built.original.reset();
        return;
    }
    for (std::uint64_t done = 0; done < built.size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSaveBlock, built.size - done));
        // The size was asked from this same buffer, so anything but the full amount is an error.
        if (zip_source_read(built.src, block.get(), want) != static_cast<zip_int64_t>(want)) {
            zip_fail();
        }
        put(std::string_view(block.get(), want));
        done += want;
    }
}

// Reads the temporary file back from disk before it takes the workbook's place. Copied entries are
// compared with the original's directory, rewritten ones byte for byte, and at last the workbook
// reader has to open it. Any mismatch throws, which stops the replacement.
void WorkbookEditor::Impl::verify(const fs::path& tmp,
                                  const std::vector<const std::string*>& contents,
                                  const Built& built) {
    const auto bad = [&](const std::string& why) {
        save_fail("保存したブックを読み直せませんでした（" + why +
                  "）。元のファイルは変更されていません: " + display);
    };
    int zerr = 0;
    // libzip takes UTF-8 names on every platform.
    zip_t* z = zip_open(fileio::path_text(tmp).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (z == nullptr) bad("ZIPとして開けません");
    // Closes the temporary on each way out, so this handle is gone by the time the rename is
    // tried.
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{z};
    if (zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(entries.size())) bad("項目の数");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const char* name = zip_get_name(z, i, 0);
        // The order matters beyond this check: adopt_saved() takes an entry's position as its
        // index in the new file.
        if (name == nullptr || e.name != name) bad("項目の順序");
        zip_stat_t got;
        zip_stat_init(&got);
        if (zip_stat_index(z, i, 0, &got) != 0) bad(e.name);
        // The stream is not inflated here; equal CRC, sizes and method are taken as proof of the
        // copy.
        if (contents[i] == nullptr) {
            zip_stat_t want;
            zip_stat_init(&want);
            zip_stat_index(archive, static_cast<zip_uint64_t>(e.index), 0, &want);
            if (got.crc != want.crc || got.size != want.size || got.comp_size != want.comp_size ||
                got.comp_method != want.comp_method) {
                bad(e.name + " の複製");
            }
            continue;
        }
        // The stored stream must be the one written, inflating (ISA-L) to
        // exactly the bytes meant, and the directory must give their CRC.
        const std::string_view want = *contents[i];
        if (got.size != want.size() || got.comp_method != ZIP_CM_DEFLATE ||
            got.crc != detail::crc32_of(want))
            bad(e.name + " の内容");
        zip_file_t* f = zip_fopen_index(z, i, ZIP_FL_COMPRESSED);
        if (f == nullptr) bad(e.name);
        std::string stored(static_cast<std::size_t>(got.comp_size), '\0');
        const zip_int64_t n = zip_fread(f, stored.data(), stored.size());
        zip_fclose(f);
        // A stream shorter than its recorded size cannot be compared, so it counts as damage.
        if (n != static_cast<zip_int64_t>(stored.size())) bad(e.name);
        if (!detail::reads_back(*built.written[i], stored, want, built.reuse[i].old_data))
            bad(e.name + " の内容");
    }
    // A SaveFailure from the sheet list is no Error, so it passes the handler below; the reader's
    // own errors get the message of bad().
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

namespace {

// The last close of the file a save replaced frees its blocks, which takes
// milliseconds for a large workbook: the old handle is let go behind the
// caller, on a thread that finishes before the process ends.
void let_go(zip_t* old, const fs::path& path) {
    // One queue for the whole process, created at the first save that replaces an open archive.
    static fileio::WriteQueue closer;
    try {
        closer.post(path, [old] { zip_discard(old); });
    } catch (const std::exception&) {
        // If the queue does not take the job, the handle is closed here, so it is not leaked.
        zip_discard(old);
    }
}

}  // namespace

// Makes the file just saved the new original, so that further edits and saves start from it. Must
// run only after the rename, as it drops the edited data that the file now holds.
void WorkbookEditor::Impl::adopt_saved() {
    if (archive != nullptr) let_go(archive, path);
    archive = nullptr;
    int zerr = 0;
    archive = zip_open(fileio::path_text(path).c_str(), ZIP_RDONLY, &zerr);
    const auto id = identity_of(path);
    // The save itself went through, so nothing is thrown. The editor has lost its source for raw
    // copies, though, and save() refuses from now on.
    if (archive == nullptr || !id) {
        broken = true;
        return;
    }
    identity = *id;
    is_new = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries were written in this order and verify() compared the names, so the position is
        // the index. An entry that was new loses its -1 here.
        entries[i].index = static_cast<zip_int64_t>(i);
        entries[i].data.reset();
    }
    wb_dirty = rels_dirty = ct_dirty = app_dirty = false;
    shared->formula_removed = false;
    for (auto& s : sheets) {
        // The sheet stays loaded with its edits; only the mark that makes new_contents() serialize
        // it is taken off.
        if (s.edit) s.edit->impl_->dirty = false;
    }
}

#ifdef _WIN32
void WorkbookEditor::Impl::reopen_original() {
    // Still open if the failure came before the check let it go.
    if (archive != nullptr) return;
    int zerr = 0;
    archive = zip_open(fileio::path_text(path).c_str(), ZIP_RDONLY, &zerr);
    if (archive == nullptr) broken = true;
}
#endif

// Runs the steps in order: preflight, build, write to a temporary, verify, rename, adopt. A
// failure up to the rename leaves the workbook's file and the edits in memory as they were.
void WorkbookEditor::Impl::save() {
    if (broken) {
        throw Error(
            "保存したブックを開き直せませんでした。ブックを開き直してから保存してくださ"
            "い: " +
            display);
    }
    try {
        preflight();
        // After preflight, so a save refused there removes nothing.
        fileio::remove_stale_temporaries_of(path, *files);
        // These three must outlive replace_file: contents points into keep, and the writer and the
        // check below use contents and built by reference.
        std::deque<std::string> keep;
        std::vector<const std::string*> contents;
        Built built;
        build(keep, contents, built);
        fileio::ReplaceOptions options;
        options.durability = fileio::Durability::durable;
        // Has replace_file repeat the test for a changed or newly created file, closing most of
        // the time between preflight and the rename. Its findings come back as the causes handled
        // below.
        if (is_new) {
            options.must_be_new = true;
        } else {
            options.unchanged_from = identity;
        }
        options.check = [&](const fs::path& tmp) {
            verify(tmp, contents, built);
#ifdef _WIN32
            // Windows renames nothing over a file that is open without sharing
            // its deletion, as libzip opens the workbook: the original is let go
            // once everything is copied and checked, and taken up again below
            // should the rename fail.
            zip_discard(archive);
            archive = nullptr;
#endif
        };
        try {
            fileio::replace_file(
                *files, path, [&](const fileio::BlockSink& put) { write_package(put, built); },
                options);
        } catch (const fileio::ReplaceError& e) {
#ifdef _WIN32
            reopen_original();
#endif
            using Cause = fileio::ReplaceError::Cause;
            // Each case ends in a function that throws, so none runs into the next. The throw
            // after the switch passes on a cause not listed.
            switch (e.cause()) {
                case Cause::io:
                    write_fail(e.error());
                case Cause::changed:
                    save_fail(changed_message(display));
                case Cause::missing:
                    save_fail(gone_message(display));
                case Cause::exists:
                    save_fail(appeared_message(display));
            }
            throw;
        }
        adopt_saved();
    } catch (const SaveFailure& f) {
        // Callers of the editor see only Error for the failures reported through save_fail().
        throw Error(f.message);
    }
}

void WorkbookEditor::save() {
    impl_->save();
}

}  // namespace rz::xlsx
