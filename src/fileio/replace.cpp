#include "fileio/replace.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <random>
#include <system_error>

#include "diag/diag.h"

namespace rz::fileio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".~rz.";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kTokenDigits = 16;
// How much is written between two hints to start writing it to the disk.
constexpr std::size_t kStartFlushEvery = std::size_t{1} << 20;

bool is_hex_token(std::string_view digits) {
    if (digits.size() != kTokenDigits) return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string reason_of(ReplaceError::Cause cause, int error) {
    switch (cause) {
        case ReplaceError::Cause::io:
            break;
        case ReplaceError::Cause::changed:
            return "読み込んだ後に他のプログラムで変更されています";
        case ReplaceError::Cause::missing:
            return "ファイルが見つかりません";
        case ReplaceError::Cause::exists:
            return "同じ名前のファイルが作られています";
    }
    return write_failure_reason(error);
}

std::string message_of(const fs::path& target, ReplaceError::Cause cause, int error) {
    const std::string why = cause == ReplaceError::Cause::io
                                ? std::generic_category().message(error)
                                : reason_of(cause, error);
    return "ファイルを書き込めません: " + path_text(target) + "（" + why + "）";
}

// The temporary while it exists: closed and removed unless the replacement
// went through (then it is the target, closed only).
class Temporary {
  public:
    Temporary(FileSystem& files, fs::path path, FileHandle handle)
        : files_(files), path_(std::move(path)), handle_(handle) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (open_) files_.close(handle_);
        if (!renamed_) files_.remove(path_);
    }
    const fs::path& path() const { return path_; }
    FileHandle handle() const { return handle_; }
    void renamed() { renamed_ = true; }
    int close() {
        open_ = false;
        return files_.close(handle_);
    }

  private:
    FileSystem& files_;
    fs::path path_;
    FileHandle handle_;
    bool open_ = true;
    bool renamed_ = false;
};

// A generator per thread: record files are written from a writer thread too.
std::uint64_t random_token() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng();
}

// "{name}.tmp-{16 hex}": the temporaries of atomic_write in older versions.
bool is_old_record_temporary(std::string_view file, std::string_view& name) {
    constexpr std::string_view kTag = ".tmp-";
    if (file.size() <= kTag.size() + kTokenDigits) return false;
    const std::size_t tag = file.size() - kTokenDigits - kTag.size();
    if (file.substr(tag, kTag.size()) != kTag || !is_hex_token(file.substr(tag + kTag.size())))
        return false;
    name = file.substr(0, tag);
    return true;
}

// ".~rz-save.{name}.{pid}.tmp": the temporaries of a workbook's save in older
// versions; pid 0 when the number is none.
bool is_old_save_temporary(std::string_view file, std::string_view& name, long& pid) {
    constexpr std::string_view kOldPrefix = ".~rz-save.";
    if (!file.starts_with(kOldPrefix) || !file.ends_with(kSuffix)) return false;
    const std::string_view middle =
        file.substr(kOldPrefix.size(), file.size() - kOldPrefix.size() - kSuffix.size());
    const std::size_t dot = middle.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == middle.size()) return false;
    long long value = 0;
    for (char c : middle.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return false;
    }
    if (value == 0) return false;
    name = middle.substr(0, dot);
    pid = static_cast<long>(value);
    return true;
}

bool is_temporary(std::string_view file, std::string_view& name) {
    if (!file.starts_with(kPrefix) || !file.ends_with(kSuffix)) return false;
    const std::string_view middle =
        file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
    if (middle.size() < kTokenDigits + 2 || middle[middle.size() - kTokenDigits - 1] != '.' ||
        !is_hex_token(middle.substr(middle.size() - kTokenDigits)))
        return false;
    name = middle.substr(0, middle.size() - kTokenDigits - 1);
    return true;
}

}  // namespace

ReplaceError::ReplaceError(const fs::path& target, Cause cause, int error)
    : WriteError(message_of(target, cause, error), reason_of(cause, error)),
      cause_(cause),
      error_(error) {}

std::string temporary_name(std::string_view name, std::uint64_t token) {
    char digits[kTokenDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(token));
    std::string out(kPrefix);
    out.append(name).append(".").append(digits).append(kSuffix);
    return out;
}

void replace_file(FileSystem& files, const fs::path& target, const ContentSource& content,
                  const ReplaceOptions& options) {
    using Cause = ReplaceError::Cause;
    const auto fail = [&](Cause cause, int error) { throw ReplaceError(target, cause, error); };
    const fs::path dir = target.parent_path();
    const std::string name = path_text(target.filename());

    // Beside the target, so that the rename stays on one file system.
    fs::path path;
    FileHandle handle = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        path = dir / path_from_text(temporary_name(name, random_token()));
        error = files.create_new(path, handle);
    }
    if (error != 0) fail(Cause::io, error);
    Temporary tmp(files, path, handle);

    if (!options.must_be_new && files.status(target)) files.copy_access(handle, target);
    std::size_t unflushed = 0;
    content([&](std::string_view block) {
        if (const int err = files.write(handle, block); err != 0) fail(Cause::io, err);
        // The disk works on the first megabytes while the rest are written.
        unflushed += block.size();
        if (unflushed >= kStartFlushEvery) {
            files.start_flush(handle);
            unflushed = 0;
        }
    });
    if (const int err = files.flush(handle); err != 0) fail(Cause::io, err);
    if (options.check) options.check(tmp.path());

    // As late as can be: what another program did to the target up to here is
    // not overwritten.
    const std::optional<FileStatus> now = files.status(target);
    if (options.unchanged_from) {
        if (!now) fail(Cause::missing, ENOENT);
        if (now->identity != *options.unchanged_from) fail(Cause::changed, 0);
    }
    if (options.must_be_new && now) fail(Cause::exists, EEXIST);
    // Renamed while still open, so no sweep can take it for a leftover.
    if (const int err = files.rename(tmp.path(), target, !options.must_be_new); err != 0)
        fail(err == EEXIST && options.must_be_new ? Cause::exists : Cause::io, err);
    tmp.renamed();
    // Flushed already: a failure to close loses nothing.
    tmp.close();
    if (options.durability == Durability::durable) files.sync_dir(dir);
}

std::size_t remove_stale_temporaries(const fs::path& dir,
                                     const std::function<bool(std::string_view name)>& owned,
                                     fs::file_time_type before, FileSystem& files) {
    std::size_t removed = 0;
    try {
        for (const std::string& file : files.list_dir(dir)) {
            const fs::path path = dir / path_from_text(file);
            std::string_view name;
            long pid = 0;
            if (is_temporary(file, name)) {
                if (owned(name) && files.remove_if_unused(path)) ++removed;
                continue;
            }
            bool stale = false;
            if (is_old_record_temporary(file, name)) {
                const auto st = files.status(path, false);
                stale = owned(name) && st && st->kind == FileKind::regular && st->modified < before;
            } else if (is_old_save_temporary(file, name, pid)) {
                const auto st = files.status(path, false);
                stale = owned(name) && st && st->kind == FileKind::regular &&
                        !files.other_process_may_run(pid);
            }
            if (stale && files.remove(path) == 0) ++removed;
        }
    } catch (...) {
        // Housekeeping only: what cannot be removed stays.
        diag::swallowed(diag::Layer::fileio, "removing stale temporaries");
    }
    return removed;
}

std::size_t remove_stale_temporaries_of(const fs::path& target, FileSystem& files) {
    const std::string name = path_text(target.filename());
    const fs::path dir = target.parent_path().empty() ? fs::path(u8".") : target.parent_path();
    // Older versions' record temporaries are told from a write in progress
    // only by the start of this run, unknown here: the start-up sweep has them.
    return remove_stale_temporaries(
        dir, [&](std::string_view n) { return n == name; }, fs::file_time_type::min(), files);
}

}  // namespace rz::fileio
