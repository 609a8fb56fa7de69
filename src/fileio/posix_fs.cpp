// The POSIX side of the file layer: the file-system seam the program uses and
// the other helpers that call the system. A build for another platform
// replaces this file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "fileio/file_system.h"
#include "fileio/fileio.h"

namespace rz::fileio {

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

FileStatus status_of(const struct stat& st) {
    FileStatus s;
    s.kind = S_ISREG(st.st_mode)   ? FileKind::regular
             : S_ISDIR(st.st_mode) ? FileKind::directory
             : S_ISLNK(st.st_mode) ? FileKind::symlink
                                   : FileKind::other;
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                            static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    s.identity =
        FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), ns};
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    s.modified =
        std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
    return s;
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int fd_of(FileHandle f) {
    return static_cast<int>(f);
}

// A lock of the whole file owned by the open file itself (not the process, so
// two opens in one process conflict too, and closing one leaves the other's).
// False when another open holds a conflicting one; on a file system without
// such locks, `without_locks`.
bool lock_whole(int fd, short type, bool without_locks) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES && without_locks;
}

// "In use" is a write lock held on the open file: the system drops it when
// the writer closes the file or dies, so a leftover of a killed run is told
// from a file being written by any process, this one included.
class PosixFileSystem final : public FileSystem {
  public:
    int create_new(const std::filesystem::path& path, FileHandle& out) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        if (!lock_whole(fd, F_WRLCK, true)) {
            // A sweep holds it and will remove it: take another name.
            ::close(fd);
            return EEXIST;
        }
        // A sweep may have removed the name between the open and the lock.
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            !same_inode(mine, named)) {
            ::close(fd);
            return EEXIST;
        }
        out = fd;
        return 0;
    }

    int write(FileHandle file, std::string_view data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd_of(file), data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    int flush(FileHandle file) override { return ::fsync(fd_of(file)) == 0 ? 0 : errno; }

    void start_flush([[maybe_unused]] FileHandle file) override {
#ifdef __linux__
        // Pages already on their way are skipped; a failure shows at flush.
        ::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }

    int close(FileHandle file) override {
        return ::close(fd_of(file)) == 0 ? 0 : errno;
    }

    void copy_access(FileHandle file, const std::filesystem::path& like) override {
        struct stat st {};
        if (::stat(like.c_str(), &st) != 0) return;
        // Owner first: a change of owner clears the set-id bits.
        if (::fchown(fd_of(file), st.st_uid, st.st_gid) != 0) {
            // Another owner cannot be kept without privileges; the file stays ours.
        }
        ::fchmod(fd_of(file), st.st_mode & 07777);
    }

    std::optional<FileStatus> status(const std::filesystem::path& path,
                                     bool follow_links) override {
        struct stat st {};
        const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0) return std::nullopt;
        return status_of(st);
    }

    bool is_read_only(const std::filesystem::path& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
               (errno == EACCES || errno == EROFS || errno == EPERM);
    }

    int rename(const std::filesystem::path& from, const std::filesystem::path& to,
               bool replace) override {
        if (!replace) {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            if (errno != EINVAL && errno != ENOSYS) return errno;
        }
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }

    int remove(const std::filesystem::path& path) override {
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }

    bool remove_if_unused(const std::filesystem::path& path) override {
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        bool removed = false;
        struct stat opened {};
        struct stat named {};
        // Held while the name is checked and removed, so no writer can take
        // the file in between (create_new then picks another name).
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            lock_whole(fd, F_RDLCK, false) && ::lstat(path.c_str(), &named) == 0 &&
            same_inode(opened, named))
            removed = ::unlink(path.c_str()) == 0;
        ::close(fd);
        return removed;
    }

    void sync_dir(const std::filesystem::path& dir) override {
        const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::vector<std::string> list_dir(const std::filesystem::path& dir) override {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir.empty() ? u8"." : dir, ec), end;
             !ec && it != end; it.increment(ec))
            names.push_back(path_text(it->path().filename()));
        return names;
    }

    bool other_process_may_run(long pid) override {
        if (pid <= 0 || pid != static_cast<pid_t>(pid)) return true;
        if (pid == ::getpid()) return false;
        // EPERM: it runs under another user.
        return !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    }
};

}  // namespace

FileSystem& system_file_system() {
    static PosixFileSystem files;
    return files;
}

fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink(u8"/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
}

std::optional<std::string> read_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw Error("ファイルを開けません: " + path_text(p) + "（" + errno_text(errno) + "）");
    }
    // Read straight into the string: the size from fstat is a first guess
    // (the file may change while it is read), the loop reads to the end.
    struct stat st {};
    std::string data;
    std::size_t filled = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (filled == data.size()) data.resize(std::max<std::size_t>(65536, data.size() * 2));
        ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw Error("ファイルを読み込めません: " + path_text(p) + "（" + errno_text(err) +
                        "）");
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    ::close(fd);
    return data;
}

int open_regular_file(const fs::path& p) {
    // Checked before opening, then again on what was opened (the name may have
    // been replaced in between); O_NONBLOCK keeps the open itself from waiting
    // on a FIFO.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void close_file(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

}  // namespace rz::fileio
