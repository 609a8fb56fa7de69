/*
 * Builds the name of the temporary that a save writes beside its workbook, and sweeps the folder
 * for such files whose process has ended. The sweep rebuilds the same prefix, takes the pid out of
 * each matching name and asks the system about that process before it deletes. In doubt it leaves
 * the file, since a running save may still be writing it.
 */
#include "xlsx/save_temporary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "fileio/fileio.h"

namespace rz::xlsx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".~rz-save.";
constexpr std::string_view kSuffix = ".tmp";

// The pid in a name "{prefix}{digits}.tmp"; 0 when the name is not of that
// form or the number is no process id.
pid_t pid_in(std::string_view name, std::string_view prefix) {
    // The length test keeps prefix and suffix from overlapping, so the subtraction below cannot
    // wrap. For "a.xlsx", the name ".~rz-save.a.xlsx.4711.tmp" gives 4711.
    if (name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kSuffix))
        return 0;
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    if (digits.empty()) return 0;
    long long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
        // Tested after each digit, so a long run of digits cannot overflow pid.
        if (pid > std::numeric_limits<pid_t>::max()) return 0;
    }
    return static_cast<pid_t>(pid);
}

long own_pid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// A pid that is running (or that we may not look at) may be saving now.
bool may_be_running(pid_t pid) {
    if (pid == own_pid()) return true;
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Only this error is taken to mean that no such process exists; a refused access counts as
    // running.
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Signal 0 tests for the process without disturbing it. A failure other than ESRCH, such as
    // EPERM, still counts as running.
    return !(::kill(pid, 0) != 0 && errno == ESRCH);
#endif
}

}  // namespace

fs::path save_temporary_path(const fs::path& workbook, long pid) {
    return workbook.parent_path() /
           fileio::path_from_text(std::string(kPrefix) + fileio::path_text(workbook.filename()) +
                                  "." + std::to_string(pid) + std::string(kSuffix));
}

std::size_t remove_stale_save_temporaries(const fs::path& workbook) {
    std::size_t removed = 0;
    try {
        const std::string prefix =
            std::string(kPrefix) + fileio::path_text(workbook.filename()) + ".";
        // A bare file name has an empty parent, which directory_iterator cannot open.
        const fs::path dir =
            workbook.parent_path().empty() ? fs::path(".") : workbook.parent_path();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const pid_t pid = pid_in(fileio::path_text(it->path().filename()), prefix);
            if (pid <= 0 || may_be_running(pid)) continue;
            std::error_code entry_ec;
            // symlink_status does not follow links, so a link with a matching name is left alone.
            if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
            if (fs::remove(it->path(), entry_ec) && !entry_ec) ++removed;
        }
    } catch (...) {
        // Housekeeping only: what cannot be removed stays.
    }
    return removed;
}

}  // namespace rz::xlsx
