#include "study/workbook_watch.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace rz::study {

namespace fs = std::filesystem;

std::optional<FileStamp> stamp_of(const fs::path& path) {
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    return s;
#else
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    FileStamp s;
    s.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    s.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return s;
#endif
}

void WorkbookWatch::in_use(std::optional<FileStamp> stamp) {
    in_use_ = stamp;
    candidate_.reset();
}

WorkbookWatch::Step WorkbookWatch::observe(std::optional<FileStamp> now, Clock::time_point t) {
    // Gone (between the removal and the rename of a save, say): the folder's
    // next change brings it back.
    if (!now) {
        candidate_.reset();
        return Step::idle;
    }
    if (now == in_use_ || now == failed_) {
        candidate_.reset();
        return Step::idle;
    }
    if (now != candidate_) {
        candidate_ = now;
        candidate_since_ = t;
        return Step::wait;
    }
    return t - candidate_since_ >= settle_ ? Step::read : Step::wait;
}

void WorkbookWatch::read_failed(const FileStamp& stamp) {
    failed_ = stamp;
    if (candidate_ == stamp) candidate_.reset();
}

}  // namespace rz::study
