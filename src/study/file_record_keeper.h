// The record keeping of the program: the files in the program directory,
// written behind the caller on one writer thread (fileio::WriteQueue), so no
// keystroke waits for the disk. Every read of a file first waits for the
// writes queued for it; destroying the keeper waits for all of them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fileio/write_queue.h"
#include "study/record_keeper.h"

namespace rz::study {

class FileRecordKeeper final : public RecordKeeper {
  public:
    // Writes through `files`, which must outlive the keeper.
    explicit FileRecordKeeper(std::filesystem::path program_dir,
                              fileio::FileSystem& files = fileio::system_file_system());

    bool has_progress_log(std::string_view sheet) override;
    records::ProgressStats progress_stats(std::string_view sheet,
                                          const records::QuestionNumberSet& numbers,
                                          std::size_t total) override;
    void log_judgement(std::string_view sheet, const Judgement& judgement) override;
    void reset_progress_log(std::string_view sheet) override;
    std::filesystem::path progress_log_path(std::string_view sheet) override;
    std::string progress_log_text(std::string_view sheet) override;

    records::ShioriData load_bookmarks() override;
    void save_bookmarks(records::ShioriData& data, const records::CurrentRecord& present) override;
    records::LastPositionData load_last_positions() override;
    void save_last_positions(records::LastPositionData& data) override;

    void wait_for_writes() override;

    // Called on the writer thread after every write it made, with the record
    // it was for and, when it failed, why (fileio::failure_reason). It must
    // return quickly. Once this returns, the previous listener is not running
    // and is not called again; an empty one stops the reports.
    using WriteListener = std::function<void(RecordKind, std::optional<std::string> failure)>;
    void set_write_listener(WriteListener listener);

    // The writer thread, for the review history's jobs (FileReviewKeeper),
    // and the history's file, whose jobs the listener reports as
    // RecordKind::review_history.
    fileio::WriteQueue& write_queue() { return writes_; }
    const std::filesystem::path& review_history_path() const { return review_history_path_; }

  private:
    // Hands a record file's new content to the queue.
    fileio::ContentWriter write_behind();

    std::filesystem::path program_dir_;
    fileio::FileSystem& files_;
    std::filesystem::path shiori_path_;
    std::filesystem::path last_position_path_;
    std::filesystem::path review_history_path_;
    // Destroyed first: finishes every queued write while the rest is alive.
    fileio::WriteQueue writes_;
};

}  // namespace rz::study
