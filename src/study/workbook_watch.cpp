/*
 * Tells when a changed workbook should be read: once its stamp, neither in use nor failed, has
 * held for settle_.
 */
#include "study/workbook_watch.h"

namespace rz::study {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    const auto st = fileio::system_file_system().status(path);
    if (!st || st->kind != fileio::FileKind::regular) return std::nullopt;
    return FileStamp{st->identity, st->changed_ns};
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
    // Another change restarts the wait, so a save still in progress puts the read off.
    if (now != candidate_) {
        candidate_ = now;
        candidate_since_ = t;
        return Step::wait;
    }
    // The candidate stays, so read is repeated until in_use or read_failed settles it.
    return t - candidate_since_ >= settle_ ? Step::read : Step::wait;
}

void WorkbookWatch::read_failed(const FileStamp& stamp) {
    // The same stamp is not tried again; another change is.
    failed_ = stamp;
    if (candidate_ == stamp) candidate_.reset();
}

}  // namespace rz::study
