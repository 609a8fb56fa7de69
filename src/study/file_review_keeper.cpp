/*
 * Runs the work on the review history as jobs on the record keeper's writer thread, which is why
 * store_ and review_ids_ need no lock. Public methods copy their arguments into a job and return;
 * results come back through a shared future, or through a ticket that stands for a review id not
 * yet known. The set-aside notice also crosses threads, under notice_mutex_. Amending a review
 * relies on its recording job having run first.
 */
#include "study/file_review_keeper.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "diag/diag.h"
#include "fileio/fileio.h"

namespace rz::study {

FileReviewKeeper::FileReviewKeeper(FileRecordKeeper& records)
    : queue_(records.write_queue()), path_(records.review_history_path()) {}

// The store is closed by a job because it belongs to the writer thread. The wait stands outside
// the try: jobs queued earlier hold `this`, so they must finish even if the closing job could not
// be queued.
FileReviewKeeper::~FileReviewKeeper() {
    try {
        queue_.post(
            path_, [this] { store_.reset(); }, fileio::WriteQueue::Report::failures);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "closing the review history");
    }
    queue_.wait(path_);
}

history::HistoryStore& FileReviewKeeper::store() {
    if (!store_) {
        // If the constructor throws, store_ stays null and the next job tries again.
        store_ = std::make_unique<history::HistoryStore>(path_);
        note_set_aside();
    }
    return *store_;
}

void FileReviewKeeper::note_set_aside() noexcept {
    // Comparing with the last path seen keeps one set-aside file from being announced after every
    // job.
    if (!store_ || store_->set_aside() == seen_set_aside_) return;
    try {
        seen_set_aside_ = store_->set_aside();
        std::string name = fileio::path_text(seen_set_aside_->filename());
        std::lock_guard lock(notice_mutex_);
        notice_ = std::move(name);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "noting the history file set aside");
    }
}

void FileReviewKeeper::post(std::function<void()> job, fileio::WriteQueue::Report report) {
    queue_.post(
        path_,
        [this, job = std::move(job)] {
            // A damage found by the job itself sets the file aside too.
            struct Note {
                FileReviewKeeper* keeper;
                // Done in a destructor so that it also runs when the job throws, before the
                // exception reaches the queue.
                ~Note() { keeper->note_set_aside(); }
            } note{this};
            job();
        },
        report);
}

void FileReviewKeeper::prepare() {
    try {
        // Goes to the queue directly, not through store(), which would open the history without
        // OnDamage::refuse and even when no file exists.
        queue_.post(
            path_,
            [this] {
                std::error_code ec;
                // With an error code, exists() returns false instead of throwing, so an unreadable
                // path counts as missing here.
                if (store_ || !std::filesystem::exists(path_, ec)) return;
                try {
                    store_ = std::make_unique<history::HistoryStore>(
                        path_, history::HistoryStore::OnDamage::refuse);
                } catch (...) {
                    // The first job opens it again, and mends or reports.
                    diag::swallowed(diag::Layer::study, "opening the review history ahead");
                }
            },
            fileio::WriteQueue::Report::failures);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing the opening of the review history");
    }
}

std::shared_future<CardStates> FileReviewKeeper::card_states(const DeckKey& deck) {
    // Shared because std::function needs a copyable callable and a promise can only be moved; the
    // outer catch needs it as well.
    auto promise = std::make_shared<std::promise<CardStates>>();
    std::shared_future<CardStates> future = promise->get_future().share();
    try {
        post(
            [this, promise, deck] {
                try {
                    promise->set_value(store().states(deck));
                } catch (...) {
                    // Whoever waits on the future gets empty states rather than an exception.
                    promise->set_value({});
                    throw;  // the listener hears why
                }
            },
            fileio::WriteQueue::Report::failures);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing a read of the review history");
        promise->set_value({});
    }
    return future;
}

std::uint64_t FileReviewKeeper::record_review(const ReviewRecord& review,
                                              const memory::CardMemory& after) {
    // Taken before queueing, so the caller has a handle at once, even for a review that never gets
    // written.
    const std::uint64_t ticket = next_ticket_++;
    try {
        post([this, ticket, review, after] {
            // The right side is evaluated first, so a throwing add_review leaves no entry for the
            // ticket; amend_review depends on that.
            review_ids_[ticket] = store().add_review(review, after);
        });
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing a review");
    }
    return ticket;
}

void FileReviewKeeper::amend_review(std::uint64_t ticket, const ReviewRecord& review,
                                    const memory::CardMemory& after) {
    try {
        post([this, ticket, review, after] {
            // A review whose write failed is written now.
            const auto it = review_ids_.find(ticket);
            // The id is stored again after either call, so a further amendment uses the latest
            // one. If ticket 5 has no entry, the review is added and 5 then maps to the new id.
            review_ids_[ticket] = it == review_ids_.end()
                                      ? store().add_review(review, after)
                                      : store().replace_review(it->second, review, after);
        });
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing a self-graded review");
    }
}

void FileReviewKeeper::seed_states(const DeckKey& deck, const CardStates& states) {
    try {
        post([this, deck, states] { store().seed_states(deck, states); });
    } catch (...) {
        diag::swallowed(diag::Layer::study, "queueing seeded states");
    }
}

std::optional<std::string> FileReviewKeeper::take_set_aside_notice() {
    std::lock_guard lock(notice_mutex_);
    // The exchange empties the notice under the lock, so a second call returns nothing until
    // another file is set aside.
    return std::exchange(notice_, std::nullopt);
}

void FileReviewKeeper::wait_for_writes() {
    // Waits for the history's path only, not for progress logs or bookmarks on the same queue.
    queue_.wait(path_);
}

}  // namespace rz::study
