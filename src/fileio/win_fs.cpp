// The Windows side of the file layer: the file-system seam the program uses
// and the other helpers that call the system. Paths reach the system in
// UTF-16 (std::filesystem::path's native form); every text of them elsewhere
// is UTF-8 (path_text). Windows' error codes are mapped to errno values, so
// the messages the user sees are the ones of every platform.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "fileio/file_system.h"
#include "fileio/fileio.h"

namespace rz::fileio {

namespace {

// How often a rename over a file is tried while another program (a virus
// scanner, the search indexer, a backup tool) holds it, and the pause between.
constexpr int kReplaceAttempts = 10;
constexpr std::chrono::milliseconds kReplaceRetryPause{50};

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

int last_errno() {
    return errno_of(GetLastError());
}

// Held by another program for a moment, as scanners and indexers do.
bool is_transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Whether another program has `path` open without letting it be deleted (a
// rename over it is then refused as "access denied").
bool held_by_another(const std::filesystem::path& path) {
    const HANDLE h =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

HANDLE handle_of(FileHandle f) {
    return reinterpret_cast<HANDLE>(f);
}

std::int64_t nanoseconds_of(const FILETIME& t) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                t.dwLowDateTime;  // 100 ns since 1601
    return static_cast<std::int64_t>(ticks) * 100;
}

std::filesystem::file_time_type file_time_of(const FILETIME& t) {
    // 1601-01-01 to 1970-01-01 in 100 ns ticks.
    constexpr std::int64_t kEpochTicks = 116444736000000000LL;
    const std::int64_t ticks = nanoseconds_of(t) / 100 - kEpochTicks;
    const std::chrono::system_clock::time_point sys(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ticks * 100)));
    return std::filesystem::file_time_type::clock::from_sys(sys);
}

class WindowsFileSystem final : public FileSystem {
  public:
    int create_new(const std::filesystem::path& path, FileHandle& out) override {
        // Shared for reading (the check reads it back by name) and deleting
        // (it is renamed while open); not for writing, so a sweep that wants
        // it alone sees it in use.
        const HANDLE h =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return last_errno();
        out = reinterpret_cast<FileHandle>(h);
        return 0;
    }

    int write(FileHandle file, std::string_view data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(handle_of(file), data.data() + done, chunk, &n, nullptr))
                return last_errno();
            done += n;
        }
        return 0;
    }

    int flush(FileHandle file) override {
        return FlushFileBuffers(handle_of(file)) ? 0 : last_errno();
    }

    int close(FileHandle file) override { return CloseHandle(handle_of(file)) ? 0 : last_errno(); }

    // ReplaceFileW keeps the target's attributes and security descriptor
    // itself; a new file takes those the folder gives.
    void copy_access(FileHandle, const std::filesystem::path&) override {}

    std::optional<FileStatus> status(const std::filesystem::path& path,
                                     bool follow_links) override {
        DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
        if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        FILE_BASIC_INFO basic{};  // its ChangeTime: when the metadata last changed
        const bool have_change =
            GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (!ok) return std::nullopt;
        FileStatus s;
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow_links)
            s.kind = FileKind::symlink;
        else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            s.kind = FileKind::directory;
        else if (type == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0)
            s.kind = FileKind::regular;
        s.identity = FileIdentity{
            info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            nanoseconds_of(info.ftLastWriteTime)};
        s.modified = file_time_of(info.ftLastWriteTime);
        if (have_change) s.changed_ns = basic.ChangeTime.QuadPart * 100;
        return s;
    }

    // By the attribute: Windows' own answer to "may this file be changed".
    // (A folder's read-only attribute says nothing about the files in it.)
    bool is_read_only(const std::filesystem::path& path) override {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    int rename(const std::filesystem::path& from, const std::filesystem::path& to,
               bool replace) override {
        if (!replace) {
            return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_errno();
        }
        for (int attempt = 0;; ++attempt) {
            // ReplaceFileW keeps the target's attributes, security and creation
            // time, but opens the replacement in a way its writer's handle (still
            // open, see replace_file) may refuse; MoveFileExW renames it as it is.
            bool ok = GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
                      ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
            if (!ok)
                ok = MoveFileExW(from.c_str(), to.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            if (ok) return 0;
            const DWORD error = GetLastError();
            if (!is_transient(error) || attempt + 1 >= kReplaceAttempts)
                return error == ERROR_ACCESS_DENIED && held_by_another(to) ? EBUSY
                                                                           : errno_of(error);
            std::this_thread::sleep_for(kReplaceRetryPause);
        }
    }

    int remove(const std::filesystem::path& path) override {
        return DeleteFileW(path.c_str()) ? 0 : last_errno();
    }

    bool remove_if_unused(const std::filesystem::path& path) override {
        // Opened alone, which fails while anyone (a writer of create_new among
        // them) has it open, and deleted when this handle closes.
        const HANDLE h =
            CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool regular = GetFileInformationByHandle(h, &info) &&
                             (info.dwFileAttributes &
                              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        if (!regular) {
            // Not to be deleted after all.
            FILE_DISPOSITION_INFO keep{FALSE};
            SetFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep);
        }
        CloseHandle(h);
        return regular;
    }

    // A program cannot flush a folder on Windows; the renames are written
    // through (MOVEFILE_WRITE_THROUGH) instead.
    void sync_dir(const std::filesystem::path&) override {}

    std::vector<std::string> list_dir(const std::filesystem::path& dir) override {
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir.empty() ? u8"." : dir, ec), end;
             !ec && it != end; it.increment(ec))
            names.push_back(path_text(it->path().filename()));
        return names;
    }

    bool other_process_may_run(long pid) override {
        // long is 32 bits here: every positive one is a DWORD (MAXDWORD as a
        // long would be -1 and take every process for a running one).
        if (pid <= 0) return true;
        if (static_cast<DWORD>(pid) == GetCurrentProcessId()) return false;
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        // No such process; any other refusal (another user's) may be a running one.
        if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
        const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        return running;
    }
};

std::string error_text(DWORD error) {
    return write_failure_reason(errno_of(error));
}

}  // namespace

FileSystem& system_file_system() {
    static WindowsFileSystem files;
    return files;
}

fs::path program_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fs::current_path();
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf).parent_path();
        }
        buf.resize(buf.size() * 2);  // cut short: a long path
    }
}

std::optional<std::string> read_file(const fs::path& p) {
    // Others may go on reading, writing, renaming or deleting it meanwhile.
    const HANDLE h =
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw Error("ファイルを開けません: " + path_text(p) + "（" + error_text(err) + "）");
    }
    // The size is a first guess (the file may change while it is read).
    std::string data;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
        data.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) data.resize(std::max<std::size_t>(65536, data.size() * 2));
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(data.size() - filled, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(h, data.data() + filled, want, &n, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            throw Error("ファイルを読み込めません: " + path_text(p) + "（" + error_text(err) +
                        "）");
        }
        if (n == 0) break;
        filled += n;
    }
    CloseHandle(h);
    data.resize(filled);
    return data;
}

int open_regular_file(const fs::path& p) {
    // What was opened is looked at, not the name: no folder, device, pipe or
    // reparse point (a link, or a cloud file not on the disk), and the open
    // itself never waits on anything.
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD kRefused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & kRefused) != 0) {
        CloseHandle(h);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

void close_file(int descriptor) {
    if (descriptor >= 0) _close(descriptor);
}

}  // namespace rz::fileio
