#include "study/workbook_watch.h"

#include "fileio/file_system.h"

namespace rz::study {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    const auto st = fileio::system_file_system().status(path);
    if (!st || st->kind != fileio::FileKind::regular) return std::nullopt;
    FileStamp s;
    s.size = st->identity.size;
    s.mtime_ns = st->identity.modified_ns;
    s.device = st->identity.volume;
    s.inode = st->identity.file;
    s.ctime_ns = st->changed_ns;
    return s;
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
