// The one way this program replaces a file: the new content goes to a
// temporary beside the target, is flushed to the disk and checked, and only
// then renamed over the target, so a crash at any moment leaves the old file
// or the new one, never a torn one. Records and the workbook's save both go
// through replace_file; every system call in it is a FileSystem's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fileio/file_system.h"
#include "fileio/fileio.h"

namespace rz::fileio {

// Why replace_file left the target as it was. The message and reason() are
// those of atomic_write (WriteError); callers with words of their own look at
// cause() and error().
class ReplaceError : public WriteError {
  public:
    enum class Cause {
        io,       // a file operation failed with error()
        changed,  // the target is no longer the file it was when read
        missing,  // the target was to be unchanged, and is gone
        exists,   // the target was to be new, and a file of that name appeared
    };
    ReplaceError(const std::filesystem::path& target, Cause cause, int error);
    Cause cause() const { return cause_; }
    int error() const { return error_; }

  private:
    Cause cause_;
    int error_;
};

// Receives the new content one block after another.
using BlockSink = std::function<void(std::string_view block)>;
// Gives the whole new content to the sink; whatever it throws stops the
// replacement and comes out of replace_file.
using ContentSource = std::function<void(const BlockSink& put)>;

struct ReplaceOptions {
    Durability durability = Durability::atomic;
    // The target as it was read: it is replaced only while it still is that
    // file (ReplaceError changed or missing otherwise).
    std::optional<FileIdentity> unchanged_from;
    // The target is a new file: one that appears meanwhile is not replaced
    // (ReplaceError exists).
    bool must_be_new = false;
    // Runs on the flushed temporary before the rename; whatever it throws stops
    // the replacement and comes out of replace_file.
    std::function<void(const std::filesystem::path& temporary)> check;
};

// Replaces `target` with what `content` gives: written to a temporary in the
// same folder (temporary_name), flushed, given the target's permissions (and
// owner where allowed; a new file gets the user's defaults), checked, then
// renamed over the target; with Durability::durable the folder is flushed too.
// Nothing else of the process (umask, working directory) is touched. On any
// failure the temporary is removed and the target is as it was.
void replace_file(FileSystem& files, const std::filesystem::path& target,
                  const ContentSource& content, const ReplaceOptions& options = {});

// The name of a temporary of a file named `name`: ".~rz.{name}.{16 lower-case
// hex digits}.tmp", the digits drawn at random for each write.
std::string temporary_name(std::string_view name, std::uint64_t token);

// Removes from `dir` what replacements of files named as `owned` accepts left
// behind when their process died before the rename: the temporaries no one
// has open (FileSystem::remove_if_unused), so a write in progress anywhere,
// this process included, keeps its own. Also clears, once, the names older
// versions used: "{name}.tmp-{16 hex}" last changed before `before` (the start
// of this run), ".~rz-save.{name}.{pid}.tmp" of a process that is gone.
// Returns how many were removed; failures are skipped, nothing is thrown.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir,
                                     const std::function<bool(std::string_view name)>& owned,
                                     std::filesystem::file_time_type before,
                                     FileSystem& files = system_file_system());

// remove_stale_temporaries for one file: the leftovers beside `target` of
// writes of it.
std::size_t remove_stale_temporaries_of(const std::filesystem::path& target,
                                        FileSystem& files = system_file_system());

}  // namespace rz::fileio
