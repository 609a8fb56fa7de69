/*
 * Opens a workbook as a ZIP archive, from a path or from bytes in memory, and hands out its parts
 * as streams of unpacked data. A part name is first located as an entry index, and that entry's
 * directory record decides who unpacks it: ISA-L here for plain deflate, libzip for the rest. Both
 * kinds of stream count their output and throw PackageError once it passes the caller's cap. They
 * read through the archive's handle, so the Package must stay open while a stream is in use.
 * Failures become Japanese messages, some chosen by looking at the file's first bytes.
 */
#include "xlsx/package.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "xlsx/book_structure.h"

namespace rz::xlsx::detail {

// RawInflateStream passes codes in here itself, so damage it finds reads the same as damage libzip
// finds. ZIP_ER_READ has no case of its own and gets the default text about a broken or cut-off
// file.
std::string part_failure(std::string_view part, int zip_code) {
    std::string p(part);
    switch (zip_code) {
        case ZIP_ER_CRC:
            return p + " のデータが壊れています。CRCが一致しません";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return p + " の圧縮データが壊れています";
        case ZIP_ER_COMPNOTSUPP:
            return p + " は対応していない方式で圧縮されています";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return p + " は暗号化されています";
        case ZIP_ER_MEMORY:
            return p + " を展開するためのメモリが足りません";
        default:
            return p + " を読み込めません。ファイルが壊れているか、途中で切れています";
    }
}

namespace {

// Whole mebibytes, rounded down: 268435456 gives "256".
std::string mib(std::size_t bytes) {
    return std::to_string(bytes >> 20);
}

// Reads an entry that libzip unpacks and checks itself. It owns the handle it is given and closes
// it on destruction.
class PartStream final : public ByteSource {
  public:
    PartStream(zip_file_t* file, std::string part, std::size_t cap, std::uint64_t claimed)
        : file_(file), part_(std::move(part)), cap_(cap), claimed_(claimed) {}
    // A copy would close the same handle a second time.
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;
    ~PartStream() override { zip_fclose(file_); }

    std::size_t read(char* dst, std::size_t n) override {
        // Never trust the sizes in the headers: read until the stream ends and
        // stop at the cap, whatever the entry claims.
        const std::size_t room = cap_ - total_ + 1;
        // One byte more than the cap allows may be asked for, which tells a part that just fits
        // from one that is too long. With a cap of 100 and 100 bytes already read, room is 1: a
        // read of 0 ends the part normally, while one more byte makes 101 and throws below.
        const zip_int64_t got = zip_fread(file_, dst, std::min(n, room));
        if (got < 0)
            throw PackageError(part_failure(part_, zip_error_code_zip(zip_file_get_error(file_))));
        total_ += static_cast<std::size_t>(got);
        if (total_ > cap_) {
            throw PackageError(part_ + " が大きすぎます。展開後の大きさが上限の " + mib(cap_) +
                               " MiB を超えます");
        }
        return static_cast<std::size_t>(got);
    }
    std::uint64_t size_hint() const override { return claimed_; }

  private:
    zip_file_t* file_;
    std::string part_;
    std::size_t cap_;
    std::uint64_t claimed_;
    std::size_t total_ = 0;
};

// A deflated part read as its compressed bytes and inflated here, with
// ISA-L's inflater, which is several times faster than zlib's on the large
// parts of a workbook. Checks what libzip's own reading checks: the stream
// must end well and its CRC must match the directory's; sizes in the headers
// are not trusted, and inflating stops at the cap.
class RawInflateStream final : public ByteSource {
  public:
    // `file` must be opened with ZIP_FL_COMPRESSED, and `st` must hold a valid CRC: it is taken
    // here without looking at the valid flags, which open_part has checked.
    RawInflateStream(zip_file_t* file, std::string part, std::size_t cap, const zip_stat_t& st)
        : file_(file),
          part_(std::move(part)),
          cap_(cap),
          crc_(st.crc),
          claimed_((st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0),
          // Left uninitialised: isal_inflate_init sets what inflating reads,
          // and clearing its 80 KiB of buffers would only touch pages.
          state_(new inflate_state),
          // The input buffer need not exceed the compressed size.
          in_((st.valid & ZIP_STAT_COMP_SIZE) != 0
                  ? static_cast<std::size_t>(std::clamp<std::uint64_t>(st.comp_size, 512, kInput))
                  : kInput) {
        // Must come before crc_flag is set, since initialising resets that field.
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR;  // keeps the CRC-32 of the output
    }
    RawInflateStream(const RawInflateStream&) = delete;
    RawInflateStream& operator=(const RawInflateStream&) = delete;
    ~RawInflateStream() override { zip_fclose(file_); }

    // Returns 0 only at the end of the part or when n is 0; a short count is normal. The CRC is
    // checked only when the end is reached, so a caller must read until 0 before relying on the
    // data.
    std::size_t read(char* dst, std::size_t n) override {
        if (finished_ || n == 0) return 0;
        const std::size_t room = cap_ - total_ + 1;
        // avail_out is a 32-bit field, hence the UINT32_MAX bound; `room` again allows one byte
        // past the cap so that an overrun shows.
        n = std::min({n, room, std::size_t{UINT32_MAX}});
        inflate_state& s = *state_;
        s.next_out = reinterpret_cast<std::uint8_t*>(dst);
        s.avail_out = static_cast<std::uint32_t>(n);
        // avail_out == n means nothing has been written yet. The inflater can use up input, such
        // as a block header, without giving output, and returning 0 then would look like the end
        // of the part, so it is fed until a byte comes out or the stream finishes.
        while (s.avail_out == n && s.block_state != ISAL_BLOCK_FINISH) {
            // Refilled only when empty: next_in points into in_, so reading earlier would
            // overwrite bytes not yet inflated.
            if (s.avail_in == 0 && !input_ended_) {
                const zip_int64_t got = zip_fread(file_, in_.data(), in_.size());
                if (got < 0) {
                    throw PackageError(
                        part_failure(part_, zip_error_code_zip(zip_file_get_error(file_))));
                }
                if (got == 0) input_ended_ = true;
                s.next_in = in_.data();
                s.avail_in = static_cast<std::uint32_t>(got);
            }
            const std::uint32_t in_before = s.avail_in;
            const int ret = isal_inflate(&s);
            // Only negative codes are errors; positive ones report ordinary stops such as input
            // used up or output full.
            if (ret < 0) throw PackageError(part_failure(part_, ZIP_ER_COMPRESSED_DATA));
            if (s.block_state == ISAL_BLOCK_FINISH || s.avail_out != n) break;
            // The compressed bytes ran out before the stream ended.
            if (s.avail_in == 0 && input_ended_)
                throw PackageError(part_failure(part_, ZIP_ER_READ));
            // Neither input nor output moved, so another turn would repeat the same state forever.
            if (s.avail_in != 0 && s.avail_in == in_before)
                throw PackageError(part_failure(part_, ZIP_ER_COMPRESSED_DATA));
        }
        const std::size_t got = n - s.avail_out;
        total_ += got;
        if (total_ > cap_) {
            throw PackageError(part_ + " が大きすぎます。展開後の大きさが上限の " + mib(cap_) +
                               " MiB を超えます");
        }
        // A full buffer may leave output pending, so the check waits for a short read. A 10-byte
        // part read with n = 64 is checked in that call; with n = 10 the next call gets 0 bytes,
        // checks the CRC and returns 0.
        if (s.block_state == ISAL_BLOCK_FINISH && got < n) {
            // Everything is out: the stream is whole only with its CRC.
            if (s.crc != crc_) throw PackageError(part_failure(part_, ZIP_ER_CRC));
            finished_ = true;
        }
        return got;
    }
    std::uint64_t size_hint() const override { return claimed_; }

  private:
    // Upper bound of the input buffer; smaller entries get their compressed size, but at least 512
    // bytes. An entry of 3000 bytes gets 3000, one of 10 MiB gets 131072.
    static constexpr std::size_t kInput = std::size_t{128} << 10;

    zip_file_t* file_;
    std::string part_;
    std::size_t cap_;
    std::uint32_t crc_;
    std::uint64_t claimed_;
    std::unique_ptr<inflate_state> state_;
    std::vector<std::uint8_t> in_;
    std::size_t total_ = 0;
    bool input_ended_ = false;
    bool finished_ = false;
};

// The directory's record of entry `index` (negative: no such entry).
bool stat_entry(zip_t* archive, long long index, zip_stat_t& st) {
    // Done even for a negative index: it clears `valid`, so callers may test the flags after a
    // failed lookup.
    zip_stat_init(&st);
    return index >= 0 && zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0;
}

// Why a file that libzip refused is not a workbook, told from its first bytes.
std::string not_a_zip_reason(std::string_view head) {
    if (head.empty()) return "ファイルが空です";
    // The signature of the compound file container, which old .xls files and password-protected
    // workbooks share.
    if (head.starts_with("\xD0\xCF\x11\xE0")) {
        return "パスワードで保護されたファイルか、古い .xls 形式のファイルです。."
               "xlsx形式で保存し直してください";
    }
    // The start is that of a ZIP, yet libzip could not use it; its directory sits at the end,
    // which a cut-off file loses.
    if (head.starts_with("PK"))
        return "ZIPの構造が壊れています。ファイルが途中で切れている可能性があります";
    return "xlsx形式のファイルではありません";
}

std::string open_failure(int code, std::string_view head) {
    switch (code) {
        case ZIP_ER_NOENT:
            return "ファイルが見つかりません";
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
            return head.empty() ? "ファイルを開けません" : not_a_zip_reason(head);
        case ZIP_ER_MEMORY:
            return "メモリが足りません";
        case ZIP_ER_MULTIDISK:
            return "分割されたZIPファイルには対応していません";
        case ZIP_ER_NOZIP:
            return not_a_zip_reason(head);
        default:
            return head.empty()
                       ? "ファイルが空です"
                       : "ZIPの構造が壊れています。ファイルが途中で切れている可能性があります";
    }
}

// gcount is what was really read, so a short file gives fewer than 8 bytes and one that cannot be
// opened gives an empty string.
std::string file_head(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char buf[8];
    in.read(buf, sizeof buf);
    return std::string(buf, static_cast<std::size_t>(in.gcount()));
}

// -1 marks a character that is not a hex digit, since 0 is a valid value.
int from_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string open_failure(const std::filesystem::path& path, int zip_code) {
    // With an error_code the filesystem checks report failure through their result instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "ファイルが見つかりません";
    if (std::filesystem::is_directory(path, ec)) return "ファイルではなくフォルダです";
    return open_failure(zip_code, file_head(path));
}

Package Package::open_file(const std::filesystem::path& path) {
    int err = 0;
    // libzip takes UTF-8 names on every platform (UTF-16 at the Windows API).
    zip_t* za = zip_open(fileio::path_text(path).c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) throw PackageError(open_failure(path, err));
    Package p;
    // Handed over before the check for entries, so that a throw there closes the archive through
    // p's destructor.
    p.archive_ = za;
    p.path_ = path;
    if (zip_get_num_entries(za, 0) <= 0) throw PackageError(not_a_zip_reason(file_head(path)));
    return p;
}

Package Package::open_memory(std::shared_ptr<const std::string> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It does not copy it either, so bytes_ must live
    // as long as the archive.
    zip_source_t* src = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
    if (src == nullptr) {
        zip_error_fini(&error);
        throw PackageError("メモリが足りません");
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    // A view into the string itself; it stays valid after `bytes` is moved, because p.bytes_ then
    // keeps the same string alive.
    const std::string_view head = std::string_view(*bytes).substr(0, 8);
    if (za == nullptr) {
        // libzip takes over the source only when opening succeeds; after a failure it is still
        // ours to free.
        zip_source_free(src);
        throw PackageError(open_failure(code, head));
    }
    Package p;
    p.archive_ = za;
    p.bytes_ = std::move(bytes);
    if (zip_get_num_entries(za, 0) <= 0) throw PackageError(not_a_zip_reason(head));
    return p;
}

Package::Package(Package&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_(std::move(other.path_)),
      bytes_(std::move(other.bytes_)) {}

Package& Package::operator=(Package&& other) noexcept {
    if (this != &other) {
        // The old archive goes before bytes_ is replaced, as it may still be reading from that
        // buffer.
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        path_ = std::move(other.path_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

Package::~Package() {
    // Null after a move. The body runs before the members are destroyed, so bytes_ outlasts the
    // archive.
    if (archive_ != nullptr) zip_discard(archive_);
}

// Gives an independent archive handle. A package from memory shares the same bytes; one from a
// file opens its path again and so sees the file as it is by then.
Package Package::reopen() const {
    return bytes_ ? open_memory(bytes_) : open_file(path_);
}

long long Package::locate(std::string_view part) const {
    return locate_entry(part, [&](const std::string& name, bool ignore_case) {
        return static_cast<long long>(
            zip_name_locate(archive_, name.c_str(), ignore_case ? ZIP_FL_NOCASE : 0));
    });
}

bool Package::has(std::string_view part) const {
    return locate(part) >= 0;
}

// Null means the part is absent; a part that exists but cannot be opened throws.
std::unique_ptr<ByteSource> Package::open_part(std::string_view part, std::size_t cap) const {
    const long long index = locate(part);
    if (index < 0) return nullptr;
    const auto at = static_cast<zip_uint64_t>(index);
    // A plainly deflated part is inflated here; anything else (stored,
    // another method, encrypted) is left to libzip, which reports what it
    // cannot read.
    zip_stat_t st;
    // The CRC must be recorded because RawInflateStream compares against it and has no other check
    // of the content.
    if (stat_entry(archive_, index, st) && (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
        (st.valid & ZIP_STAT_CRC) != 0 && st.comp_method == ZIP_CM_DEFLATE &&
        ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || st.encryption_method == ZIP_EM_NONE)) {
        // If the raw open fails, control falls through to libzip's normal open, whose error is the
        // one reported.
        if (zip_file_t* raw = zip_fopen_index(archive_, at, ZIP_FL_COMPRESSED)) {
            return std::make_unique<RawInflateStream>(raw, std::string(part), cap, st);
        }
    }
    zip_file_t* f = zip_fopen_index(archive_, at, 0);
    if (f == nullptr)
        throw PackageError(part_failure(part, zip_error_code_zip(zip_get_error(archive_))));
    return std::make_unique<PartStream>(f, std::string(part), cap,
                                        (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0);
}

// The compressed size; 0 also stands for a part that is absent or has no recorded size.
std::uint64_t Package::stored_size(std::string_view part) const {
    zip_stat_t st;
    return stat_entry(archive_, locate(part), st) && (st.valid & ZIP_STAT_COMP_SIZE) != 0
               ? st.comp_size
               : 0;
}

// The unpacked size as the directory states it, not measured, so it cannot replace the cap when
// reading.
std::uint64_t Package::claimed_size(std::string_view part) const {
    zip_stat_t st;
    return stat_entry(archive_, locate(part), st) && (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
}

// Turns a relationship's target into a part name without a leading slash. From
// "xl/drawings/drawing1.xml", "../media/a.png" gives "xl/media/a.png"; "/xl/styles.xml" ignores
// the source and gives "xl/styles.xml".
std::string resolve_target(std::string_view source_part, std::string_view target) {
    std::string raw;
    if (target.starts_with('/')) {
        raw = target.substr(1);
    } else {
        const std::size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) raw = source_part.substr(0, slash + 1);
        raw.append(target);
    }
    std::string decoded;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Decoding comes before the split, so an encoded slash or dot counts as a real one below.
        // An incomplete or non-hex escape stays as written, and each is decoded once: "%2520"
        // becomes "%20".
        if (raw[i] == '%' && i + 2 < raw.size() && from_hex(raw[i + 1]) >= 0 &&
            from_hex(raw[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(from_hex(raw[i + 1]) * 16 + from_hex(raw[i + 2])));
            i += 2;
        } else {
            decoded.push_back(raw[i]);
        }
    }
    std::vector<std::string_view> segments;
    // The segments are views into `decoded`, which must not change until `out` is built.
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // The target climbs above the package root; the empty result means it names no part.
            if (segments.empty()) return {};
            segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    std::string out;
    for (const auto& seg : segments) {
        if (!out.empty()) out.push_back('/');
        out.append(seg);
    }
    return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and an empty part gives "_rels/.rels", the
// relationships of the package itself.
std::string rels_part_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

}  // namespace rz::xlsx::detail
