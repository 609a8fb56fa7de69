// File helpers shared by every layer that keeps files: the program directory,
// whole-file reads, atomic replacement of a record, setting a file aside.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fileio/error.h"
#include "fileio/file_system.h"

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

// A descriptor open for reading on `p` when it is a regular file (not a
// directory, device or FIFO, also when the name is replaced while it is
// opened), without waiting on anything; -1 otherwise. Close with close_file.
int open_regular_file(const fs::path& p);
void close_file(int descriptor);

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

// FileSystem::is_read_only of the system's file system.
bool is_read_only(const fs::path& p);

// Replaces `target` with `data` through replace_file (fileio/replace.h), so
// that a crash at any moment leaves either the old or the new content. A
// target that is_read_only is not replaced. On failure the target is
// untouched, no temporary remains, and WriteError is thrown.
void atomic_write(const fs::path& target, std::string_view data,
                  Durability durability = Durability::atomic,
                  FileSystem& files = system_file_system());

// Where a record file's new content goes: written before the call returns
// (write_now), or handed to a WriteQueue.
using ContentWriter = std::function<void(const fs::path& file, std::string content)>;
// atomic_write with Durability::atomic; throws rz::Error on failure.
void write_now(const fs::path& file, std::string content);
// write_now through `files`, which must outlive the writer.
ContentWriter writer_on(FileSystem& files);

// Renames an unreadable record file aside ("name.unreadable-YYYYmmdd-HHMMSS",
// with a counter when taken) so that a later rewrite does not lose it. Returns
// the new path, or nullopt when there was nothing to move, the file is
// read-only (is_read_only: it stays as it is) or the rename failed.
std::optional<fs::path> set_aside(const fs::path& p);

}  // namespace rz::fileio
