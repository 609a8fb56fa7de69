#include "fileio/fileio.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>

namespace rz::fileio {

namespace {

std::atomic<const WriteFaults*> g_faults{nullptr};

}  // namespace

namespace detail {
const WriteFaults* write_faults() {
    return g_faults.load();
}
}  // namespace detail

#ifndef _WIN32
namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

// Writes all of `data`, retrying short writes and EINTR.
bool write_all(int fd, std::string_view data, const WriteFaults* faults) {
    const long long fail_after = faults ? faults->fail_after_bytes : -1;
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t chunk = data.size() - done;
        if (fail_after >= 0) {
            if (static_cast<long long>(done) >= fail_after) {
                errno = faults->error;
                return false;
            }
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(fail_after) - done);
        }
        ssize_t n = ::write(fd, data.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse directory fsync
        ::close(fd);
    }
}

}  // namespace

fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
}
#endif

// Never the narrow forms: on Windows they are the ANSI code page.
std::string path_text(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_text(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::current_path(ec) / p;
    fs::path n = abs.lexically_normal();
    // "a/b/" normalises to "a/b/"; drop the trailing separator so keys agree.
    if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
    return n;
}

#ifndef _WIN32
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

#endif

void write_now(const fs::path& file, std::string content) {
    atomic_write(file, content);
}

#ifndef _WIN32

bool is_read_only(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EROFS || errno == EPERM);
}

namespace {

[[noreturn]] void write_failed(const fs::path& target, int err) {
    throw WriteError(
        "ファイルを書き込めません: " + path_text(target) + "（" + errno_text(err) + "）",
        write_failure_reason(err));
}

}  // namespace

#endif

#ifndef _WIN32
std::string write_failure_reason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "ディスクの空き容量が足りません";
        case EACCES:
        case EPERM:
        case EROFS:
            return "書き込みが許可されていません";
        default:
            return errno_text(error);
    }
}

#endif

std::string failure_reason(const std::exception& e) {
    if (const auto* w = dynamic_cast<const WriteError*>(&e)) return w->reason();
    std::string_view what = e.what();
    if (dynamic_cast<const Error*>(&e)) {
        // It stands in parentheses after what could not be done.
        what = what.substr(0, what.find('\n'));
        if (what.ends_with("。")) what.remove_suffix(std::string_view("。").size());
    }
    return std::string(what);
}

#ifndef _WIN32
void atomic_write(const fs::path& target, std::string_view data, Durability durability) {
    // The rename below would replace a file the user made read-only.
    if (is_read_only(target))
        throw WriteError("ファイルを書き込めません: " + path_text(target) + "（読み取り専用です）",
                         write_failure_reason(EACCES));
    const WriteFaults* faults = g_faults.load();
    fs::path dir = target.parent_path();
    // Unique temporary name in the same directory, so the rename stays on one file system.
    // One generator per thread: record files are written from a writer thread too.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx",
                      static_cast<unsigned long long>(rng()));
        tmp = target;
        tmp += suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) write_failed(target, errno);

    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);

    bool ok = write_all(fd, data, faults) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && faults && faults->fail_rename) {
        ok = false;
        err = faults->error;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        write_failed(target, err);
    }
    if (durability == Durability::durable) sync_dir(dir);
}

std::optional<fs::path> set_aside(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || is_read_only(p)) return std::nullopt;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int i = 0; i < 1000; ++i) {
        std::string suffix = ".unreadable-";
        suffix += stamp;
        if (i > 0) suffix.append("-").append(std::to_string(i));
        fs::path aside = p;
        aside += suffix;
        if (fs::exists(aside, ec)) continue;
        // The name was free a moment ago; another writer racing for it is not a concern here.
        if (::rename(p.c_str(), aside.c_str()) == 0) {
            sync_dir(p.parent_path());
            return aside;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

#endif

namespace {

// "{name}.tmp-" and 16 lower-case hex digits, as atomic_write names them; the
// name before the suffix goes to `stem`.
bool is_temporary_name(std::string_view file, std::string_view& stem) {
    constexpr std::string_view kTag = ".tmp-";
    constexpr std::size_t kDigits = 16;
    if (file.size() <= kTag.size() + kDigits) return false;
    const std::size_t tag = file.size() - kDigits - kTag.size();
    if (file.substr(tag, kTag.size()) != kTag) return false;
    for (char c : file.substr(tag + kTag.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    stem = file.substr(0, tag);
    return true;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& dir,
                                     const std::function<bool(std::string_view name)>& owned,
                                     fs::file_time_type before) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string file = path_text(entry.path().filename());
        std::string_view stem;
        if (!is_temporary_name(file, stem) || !owned(stem)) continue;
        std::error_code entry_ec;
        if (entry.symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
        const fs::file_time_type modified = entry.last_write_time(entry_ec);
        if (entry_ec || modified >= before) continue;
        if (fs::remove(entry.path(), entry_ec) && !entry_ec) ++removed;
    }
    return removed;
}

void set_write_faults_for_testing(const WriteFaults* faults) {
    g_faults.store(faults);
}

}  // namespace rz::fileio
