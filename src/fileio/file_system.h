// The file-system operations that replacing a file needs, behind one
// interface: the platform supplies them once (posix_fs.cpp; a Windows build
// puts its own file beside it), and tests hand in a double that fails where
// they want. Nothing above this layer calls the system for file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::fileio {

// Tells whether a path still names the file seen earlier: the same file (not
// one put in its place), of the same size and modification time; compared as
// a whole. `volume` and `file` are the platform's own numbers (device and
// inode on POSIX, volume serial and file index on Windows), meaningful only
// for equality.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class FileKind { regular, directory, symlink, other };

struct FileStatus {
    FileKind kind = FileKind::other;
    FileIdentity identity;
    std::filesystem::file_time_type modified;
    // When the file's metadata last changed (POSIX ctime); 0 where the
    // platform keeps no such time.
    std::int64_t changed_ns = 0;
};

// An open file of the platform: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// Every int result is 0 on success, else an errno value (ENOSPC, EACCES, ...);
// a platform with codes of its own maps them to these, so the messages the user
// sees are the same everywhere.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Creates `path` for writing; EEXIST when the name is taken. A new file gets
    // the permissions the user's defaults give it. Until closed, the file is in
    // use: remove_if_unused leaves it, also when asked by this process, and it
    // may still be read by path and renamed while open.
    virtual int create_new(const std::filesystem::path& path, FileHandle& out) = 0;
    // Writes all of `data` at the end of what was written.
    virtual int write(FileHandle file, std::string_view data) = 0;
    // Returns once what was written is on the disk.
    virtual int flush(FileHandle file) = 0;
    // Has the disk start on what was written so far, without waiting: a hint
    // that makes a later flush of a large file wait for less.
    virtual void start_flush(FileHandle) {}
    virtual int close(FileHandle file) = 0;
    // Gives the open file the permissions of `like` and, where the user may,
    // its owner. Best effort: a file that cannot take them keeps its own.
    virtual void copy_access(FileHandle file, const std::filesystem::path& like) = 0;

    // Nullopt when `path` cannot be looked at (missing, no access).
    virtual std::optional<FileStatus> status(const std::filesystem::path& path,
                                             bool follow_links = true) = 0;
    // True when `path` exists and may not be written: its permissions forbid it
    // to everyone, or the calling user lacks write access. The permissions are
    // looked at themselves because the superuser passes every access check.
    virtual bool is_read_only(const std::filesystem::path& path) = 0;

    // Renames `from` to `to`; with `replace` false it fails with EEXIST when
    // `to` exists (where the file system cannot tell, it replaces).
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace) = 0;
    virtual int remove(const std::filesystem::path& path) = 0;
    // Removes `path` when it is a regular file that no one has open from
    // create_new (a run killed before it finished); true when it was removed.
    virtual bool remove_if_unused(const std::filesystem::path& path) = 0;
    // Flushes a folder's entries (a rename in it) to the disk. Best effort:
    // some file systems refuse it.
    virtual void sync_dir(const std::filesystem::path& dir) = 0;
    // The names of the entries of `dir`; empty when it cannot be read.
    virtual std::vector<std::string> list_dir(const std::filesystem::path& dir) = 0;
    // Whether a process other than this one may be running under `pid`; true
    // when that cannot be ruled out.
    virtual bool other_process_may_run(long pid) = 0;
};

// The platform's file system, which the program uses.
FileSystem& system_file_system();

}  // namespace rz::fileio
