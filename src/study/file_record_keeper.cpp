/*
 * Routes the reads and writes of the record files through one write queue, keyed by file path. A
 * save or a verdict is posted and the caller goes on; a read or a delete first waits on the same
 * path, so it meets the file as the earlier posts left it. Errors therefore surface in two places:
 * those met while queueing reach the calling method, those of the write itself reach the listener
 * on the writer thread.
 */
#include "study/file_record_keeper.h"

#include <utility>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "history/history_store.h"

namespace rz::study {

// The paths are built from the member program_dir_, since the parameter has been moved from by
// then; this relies on program_dir_ being declared before them.
FileRecordKeeper::FileRecordKeeper(std::filesystem::path program_dir, fileio::FileSystem& files)
    : program_dir_(std::move(program_dir)),
      files_(files),
      shiori_path_(records::shiori_path(program_dir_)),
      last_position_path_(records::last_position_path(program_dir_)),
      review_history_path_(history::history_path(program_dir_)),
      writes_(files) {}

// The returned writer holds `this`, so it must not be used after the keeper is gone.
fileio::ContentWriter FileRecordKeeper::write_behind() {
    return [this](const std::filesystem::path& file, std::string content) {
        writes_.post_content(file, std::move(content));
    };
}

void FileRecordKeeper::wait_for_writes() {
    writes_.wait_all();
}

void FileRecordKeeper::set_write_listener(WriteListener listener) {
    // An empty listener is passed on as empty: wrapped in the lambda below it would look set, and
    // calling it would throw std::bad_function_call.
    if (!listener) {
        writes_.set_listener({});
        return;
    }
    writes_.set_listener([this, listener = std::move(listener)](const fileio::WriteOutcome& o) {
        // The kind is found by comparing paths, so a job must be posted under exactly the stored
        // path. A file that matches none of the three counts as a progress log, because those
        // paths vary with the sheet.
        const RecordKind kind = o.file == shiori_path_           ? RecordKind::bookmarks
                                : o.file == last_position_path_  ? RecordKind::last_position
                                : o.file == review_history_path_ ? RecordKind::review_history
                                                                 : RecordKind::progress_log;
        listener(kind, o.failure);
    });
}

// ---- Progress log ----

bool FileRecordKeeper::has_progress_log(std::string_view sheet) {
    try {
        // Inside the try, so that a failure while waiting also ends in the fallback result.
        writes_.wait(records::progress_log_path(program_dir_, sheet));
        return records::has_progress_log(program_dir_, sheet);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "looking for the progress log");
        return false;
    }
}

records::ProgressStats FileRecordKeeper::progress_stats(std::string_view sheet,
                                                        const records::QuestionNumberSet& numbers,
                                                        std::size_t total) {
    try {
        writes_.wait(records::progress_log_path(program_dir_, sheet));
        return records::progress_stats_from_file(program_dir_, sheet, numbers, total);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "counting the progress log");
        return {};
    }
}

void FileRecordKeeper::log_judgement(std::string_view sheet, const Judgement& judgement) {
    try {
        // The job runs after this call may have returned, so it owns copies of the sheet name and
        // the verdict; a string_view could dangle by then. The path it is posted under is the one
        // the reads wait on.
        writes_.post(records::progress_log_path(program_dir_, sheet),
                     [this, dir = program_dir_, sheet = std::string(sheet), j = judgement] {
                         records::upsert_progress_log(dir, sheet, j.question_no, j.question,
                                                      j.is_ok, j.at, files_);
                     });
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing a progress-log write");
        // The judgement is then simply not logged.
    }
}

void FileRecordKeeper::reset_progress_log(std::string_view sheet) {
    // A judgement still queued for the log must not bring it back after the delete.
    writes_.wait(records::progress_log_path(program_dir_, sheet));
    // Outside any try, unlike the reads above: the caller has to learn that the log is still
    // there.
    records::reset_progress_log(program_dir_, sheet);
}

std::filesystem::path FileRecordKeeper::progress_log_path(std::string_view sheet) {
    // Needs no wait, as only the path is computed and no content is read.
    return fileio::absolute_normal(records::progress_log_path(program_dir_, sheet));
}

std::string FileRecordKeeper::progress_log_text(std::string_view sheet) {
    const std::filesystem::path path = records::progress_log_path(program_dir_, sheet);
    writes_.wait(path);
    return records::format_progress_log_text(path);
}

// ---- Bookmark and last-position files ----

records::ShioriData FileRecordKeeper::load_bookmarks() {
    // Without the wait, a load right after a save could return the content from before it.
    writes_.wait(shiori_path_);
    return records::load_shiori_data(shiori_path_);
}

void FileRecordKeeper::save_bookmarks(records::ShioriData& data,
                                      const records::CurrentRecord& present) {
    // Passing write_behind() makes the records code queue the finished text instead of writing it
    // here.
    records::save_shiori_data(shiori_path_, data, present, write_behind());
}

records::LastPositionData FileRecordKeeper::load_last_positions() {
    writes_.wait(last_position_path_);
    return records::load_last_position_data(last_position_path_);
}

void FileRecordKeeper::save_last_positions(records::LastPositionData& data) {
    records::save_last_position_data(last_position_path_, data, write_behind());
}

}  // namespace rz::study
