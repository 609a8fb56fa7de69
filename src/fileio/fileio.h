// File-system helpers shared by every layer that keeps files: the program
// directory, whole-file reads and atomic replacement.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fileio/error.h"

namespace rz::fileio {

namespace fs = std::filesystem;

// A write of a file that failed. reason() says why in a few words for the user
// (write_failure_reason), without the path.
class WriteError : public Error {
  public:
    WriteError(const std::string& message, std::string reason)
        : Error(message), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Why a write failed with `error` (an errno value): a full disk and a refused
// write in the program's words, anything else in the system's.
std::string write_failure_reason(int error);

// Why an operation failed, in a few words: a WriteError's reason, the first
// line of another rz::Error's message (without a closing "。"), or the
// exception's own text.
std::string failure_reason(const std::exception& e);

// Directory of the running executable (never the working directory).
fs::path program_dir();

// Text of a path as UTF-8 (paths are stored as UTF-8 bytes on this platform).
std::string path_text(const fs::path& p);
fs::path path_from_text(std::string_view utf8);

// Absolute, lexically normalised form; relative paths are taken against the
// working directory. Never touches the file system beyond reading the cwd.
fs::path absolute_normal(const fs::path& p);

// Whole file as bytes; nullopt when it does not exist. Throws rz::Error on a
// read failure of an existing file.
std::optional<std::string> read_file(const fs::path& p);

// How far a replacement must be on disk before atomic_write returns.
enum class Durability {
    // The new content is flushed before the rename, so a crash leaves the old
    // or the new file, never a torn one; the rename itself may be undone by a
    // power cut (then the old file remains). Enough for record files, which
    // are rewritten at every card display.
    atomic,
    // The directory is flushed too, so the new file survives a power cut once
    // this returns. For the user's own documents.
    durable,
};

// True when `p` exists and may not be written: every write bit of its mode is
// clear, or the calling user lacks write access. The mode bits are looked at
// themselves because the superuser passes every access check.
bool is_read_only(const fs::path& p);

// Replaces `target` with `data` so that a crash at any moment leaves either the
// old or the new content: write a temporary file ("{target}.tmp-" and 16
// lower-case hex digits) in the same directory, flush it, rename it over the
// target. A target that is_read_only is not replaced. On failure the target is
// untouched, the temporary file is removed, and WriteError is thrown.
void atomic_write(const fs::path& target, std::string_view data,
                  Durability durability = Durability::atomic);

// Where a record file's new content goes: written before the call returns
// (write_now), or handed to a WriteQueue.
using ContentWriter = std::function<void(const fs::path& file, std::string content)>;
// atomic_write with Durability::atomic; throws rz::Error on failure.
void write_now(const fs::path& file, std::string content);

// Renames an unreadable record file aside ("name.unreadable-YYYYmmdd-HHMMSS",
// with a counter when taken) so that a later rewrite does not lose it. Returns
// the new path, or nullopt when there was nothing to move, the file is
// read-only (is_read_only: it stays as it is) or the rename failed.
std::optional<fs::path> set_aside(const fs::path& p);

// Removes from `dir` the temporaries that atomic_write left behind when the
// process died before its rename: files named "{name}.tmp-" plus 16 lower-case
// hex digits whose {name} `owned` accepts, last modified before `before` (the
// start of this run, whose own temporaries are newer). Returns how many were
// removed; failures are skipped.
std::size_t remove_stale_temporaries(const fs::path& dir,
                                     const std::function<bool(std::string_view name)>& owned,
                                     fs::file_time_type before);

// Test seam: faults injected into atomic_write. Not for production use.
struct WriteFaults {
    long long fail_after_bytes = -1;  // >= 0: the data write fails after this many bytes
    bool fail_rename = false;         // the final rename fails
    int error = EIO;                  // errno of the failure (ENOSPC for a full disk)
};
void set_write_faults_for_testing(const WriteFaults* faults);

}  // namespace rz::fileio
