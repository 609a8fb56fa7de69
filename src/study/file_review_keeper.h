// The review history of the program: RodevEzoreHistory.sqlite3 in the program
// directory (history::HistoryStore), opened ahead (prepare) or at first use, used only on the
// record keeper's writer thread, so neither opening it nor any write makes the
// caller wait. Failures go to the record keeper's write listener as
// RecordKind::review_history; a job after a failed open tries to open again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "history/history_store.h"
#include "study/file_record_keeper.h"
#include "study/review_keeper.h"

namespace rz::study {

class FileReviewKeeper final : public ReviewKeeper {
  public:
    // Keeps the history beside `records`' files, on its writer thread;
    // `records` must outlive the keeper.
    explicit FileReviewKeeper(FileRecordKeeper& records);
    // Waits for every job of the keeper and closes the history on the writer
    // thread.
    ~FileReviewKeeper() override;
    FileReviewKeeper(const FileReviewKeeper&) = delete;
    FileReviewKeeper& operator=(const FileReviewKeeper&) = delete;

    // Opens the history behind the caller when its file is there, so the
    // first read finds it open. It makes nothing: a missing file, or one that
    // cannot be opened as it is (damaged, busy, ...), is left to the first job,
    // which makes, mends or reports it; a start that fails leaves no trace.
    void prepare();
    std::shared_future<CardStates> card_states(const DeckKey& deck) override;
    std::uint64_t record_review(const ReviewRecord& review,
                                const memory::CardMemory& after) override;
    void amend_review(std::uint64_t ticket, const ReviewRecord& review,
                      const memory::CardMemory& after) override;
    void seed_states(const DeckKey& deck, const CardStates& states) override;
    // The set-aside file's name (in the program directory), once.
    std::optional<std::string> take_set_aside_notice() override;
    void wait_for_writes() override;

  private:
    // Writer thread only: the open history; throws when it cannot be opened.
    history::HistoryStore& store();
    // Writer thread only: notes a file set aside since the last look.
    void note_set_aside() noexcept;
    void post(std::function<void()> job,
              fileio::WriteQueue::Report report = fileio::WriteQueue::Report::every_outcome);

    fileio::WriteQueue& queue_;
    std::filesystem::path path_;
    std::atomic<std::uint64_t> next_ticket_{1};

    // Used on the writer thread only.
    std::unique_ptr<history::HistoryStore> store_;
    std::optional<std::filesystem::path> seen_set_aside_;
    std::unordered_map<std::uint64_t, std::int64_t> review_ids_;  // ticket -> review id

    std::mutex notice_mutex_;
    std::optional<std::string> notice_;
};

}  // namespace rz::study
