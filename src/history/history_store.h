// The review history on disk: one SQLite database holding every review and
// each card's memory state, keyed by deck (workbook file name and sheet key)
// and question-number text. One HistoryStore is one connection, used by one
// thread at a time; several connections, in this process or others, may
// write the same file at once and every review of each is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "history/review.h"
#include "memory/schedule.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rz::history {

// The history file in the program directory.
std::filesystem::path history_path(const std::filesystem::path& program_dir);

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 1;

class HistoryStore {
  public:
    // Opens the history at `path`, creating it or bringing an older schema up
    // to date. A file that is not a database or is damaged (it fails the quick
    // check) is set aside as "<name>.unreadable-<time>", with its -wal file
    // beside it, and a new one is started; set_aside() then names it. A file
    // of a newer schema than kSchemaVersion is left as it is and refused.
    // Throws rz::Error (a fileio::WriteError, whose reason is a few words for
    // the status line) when the history cannot be opened. OnDamage::refuse:
    // a damaged or foreign file is left as it is and the opening throws.
    enum class OnDamage { start_over, refuse };
    explicit HistoryStore(std::filesystem::path path, OnDamage on_damage = OnDamage::start_over);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Where a damaged or foreign file found at `path` went, if one was.
    const std::optional<std::filesystem::path>& set_aside() const { return set_aside_; }

    // Every operation below is one transaction: on disk once it returns. A
    // damage found on the way sets the file aside and starts a new one (a
    // write is then made to the new file); see set_aside(). Each throws
    // rz::Error as the constructor does.

    // Adds `review` and makes `after` its card's state; returns the review's id.
    std::int64_t add_review(const Review& review, const memory::CardMemory& after);
    // Replaces the review `id` (added when it is gone) and its card's state;
    // returns the id it is kept under.
    std::int64_t replace_review(std::int64_t id, const Review& review,
                                const memory::CardMemory& after);
    States states(const Deck& deck);
    bool has_states(const Deck& deck);
    // Stores the states of cards of `deck` that have none; returns how many.
    std::size_t seed_states(const Deck& deck, const States& states);
    // Every review in time order (ties in the order they were added).
    void for_each_review(const std::function<void(std::int64_t id, const Review&)>& visit);

  private:
    class Statement;
    void open(OnDamage on_damage = OnDamage::start_over);  // open_and_check, then as on_damage
    void open_and_check();
    void close() noexcept;
    void start_over();  // sets the file aside and opens a new one
    void migrate();
    void prepare_statements();
    template <class F>
    auto with_recovery(F&& body) -> decltype(body());
    std::int64_t deck_id(const Deck& deck, bool create);

    std::filesystem::path path_;
    std::optional<std::filesystem::path> set_aside_;
    sqlite3* db_ = nullptr;
    std::map<Deck, std::int64_t> deck_ids_;
    std::unique_ptr<Statement> find_deck_, insert_deck_, insert_review_, update_review_,
        upsert_card_, seed_card_, select_states_, any_state_;
};

}  // namespace rz::history
