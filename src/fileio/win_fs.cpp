// The Windows side of fileio: UTF-16 at the API (std::filesystem::path's
// native form), UTF-8 everywhere else.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "fileio/fileio.h"
#include "fileio/win_fs.h"

namespace rz::fileio {

namespace detail {
const WriteFaults* write_faults();
}  // namespace detail

namespace {

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    bool close() {
        if (!ok()) return true;
        const bool closed = CloseHandle(h) != 0;
        h = INVALID_HANDLE_VALUE;
        return closed;
    }
};

std::string last_error_text(DWORD err) {
    return win_error_reason(err);
}

std::string utf8_of(const wchar_t* text, int length) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// Writes all of `data`; false with the Windows error in `err` on failure.
bool write_all(HANDLE h, std::string_view data, const WriteFaults* faults, DWORD& err,
               bool& injected) {
    const long long fail_after = faults ? faults->fail_after_bytes : -1;
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t chunk = std::min<std::size_t>(data.size() - done, 1u << 30);
        if (fail_after >= 0) {
            if (static_cast<long long>(done) >= fail_after) {
                injected = true;
                return false;
            }
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(fail_after) - done);
        }
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, static_cast<DWORD>(chunk), &n, nullptr)) {
            err = GetLastError();
            return false;
        }
        done += n;
    }
    return true;
}

[[noreturn]] void write_failed(const fs::path& target, const std::string& reason) {
    throw WriteError("ファイルを書き込めません: " + path_text(target) + "（" + reason + "）",
                     reason);
}

}  // namespace

std::string win_error_reason(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "ほかのプログラムがファイルを使用中です";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "ディスクの空き容量が足りません";
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return "書き込みが許可されていません";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "ファイルが見つかりません";
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text != nullptr) {
        out = utf8_of(text, static_cast<int>(n));
        while (!out.empty() &&
               (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
            out.pop_back();
    }
    if (text != nullptr) LocalFree(text);
    return out.empty() ? "エラー " + std::to_string(error) : out;
}

fs::path program_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fs::current_path();
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);  // truncated: a long path
    }
    return fs::path(buf).parent_path();
}

std::optional<std::string> read_file(const fs::path& p) {
    // Others may go on reading, writing, renaming or deleting it meanwhile.
    Handle h(CreateFileW(p.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw Error("ファイルを開けません: " + path_text(p) + "（" + last_error_text(err) + "）");
    }
    std::string data;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.h, &size) && size.QuadPart > 0)
        data.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) data.resize(std::max<std::size_t>(65536, data.size() * 2));
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(data.size() - filled, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(h.h, data.data() + filled, want, &n, nullptr)) {
            const DWORD err = GetLastError();
            throw Error("ファイルを読み込めません: " + path_text(p) + "（" + last_error_text(err) +
                        "）");
        }
        if (n == 0) break;
        filled += n;
    }
    data.resize(filled);
    return data;
}

bool is_read_only(const fs::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A folder's read-only attribute means nothing to the files in it.
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string write_failure_reason(int error) {
    switch (error) {
        case ENOSPC:
            return "ディスクの空き容量が足りません";
        case EACCES:
        case EPERM:
        case EROFS:
            return "書き込みが許可されていません";
        default:
            return std::generic_category().message(error);
    }
}

bool replace_file(const fs::path& from, const fs::path& to, DWORD& err) {
    // A virus scanner or the search indexer may hold the target for a moment.
    for (int attempt = 0;; ++attempt) {
        bool ok;
        if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Keeps the target's attributes, security and creation time.
            ok = ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                              nullptr, nullptr) != 0;
        } else {
            ok = MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
        if (ok) return true;
        err = GetLastError();
        const bool transient = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
                               err == ERROR_ACCESS_DENIED || err == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (!transient || attempt >= kReplaceAttempts - 1) return false;
        std::this_thread::sleep_for(kReplaceRetryPause);
    }
}

void atomic_write(const fs::path& target, std::string_view data, Durability) {
    // Replacing would clear the read-only attribute the user set.
    if (is_read_only(target))
        throw WriteError("ファイルを書き込めません: " + path_text(target) + "（読み取り専用です）",
                         write_failure_reason(EACCES));
    const WriteFaults* faults = detail::write_faults();
    thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp;
    Handle h;
    DWORD err = 0;
    for (int attempt = 0; attempt < 16 && !h.ok(); ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx",
                      static_cast<unsigned long long>(rng()));
        tmp = target;
        tmp += suffix;
        h.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (!h.ok()) {
            err = GetLastError();
            if (err != ERROR_FILE_EXISTS) break;
        }
    }
    if (!h.ok()) write_failed(target, win_error_reason(err));

    bool injected = false;
    bool ok = write_all(h.h, data, faults, err, injected);
    if (ok && !FlushFileBuffers(h.h)) {
        ok = false;
        err = GetLastError();
    }
    if (!h.close() && ok) {
        ok = false;
        err = GetLastError();
    }
    if (ok && faults && faults->fail_rename) {
        ok = false;
        injected = true;
    }
    if (ok && !replace_file(tmp, target, err)) ok = false;
    if (!ok) {
        DeleteFileW(tmp.c_str());
        write_failed(target,
                     injected ? write_failure_reason(faults->error) : win_error_reason(err));
    }
}

std::optional<fs::path> set_aside(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || is_read_only(p)) return std::nullopt;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int i = 0; i < 1000; ++i) {
        std::string suffix = ".unreadable-";
        suffix += stamp;
        if (i > 0) suffix.append("-").append(std::to_string(i));
        fs::path aside = p;
        aside += suffix;
        if (fs::exists(aside, ec)) continue;
        if (MoveFileExW(p.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return aside;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace rz::fileio
