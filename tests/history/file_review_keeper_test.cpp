#include "study/file_review_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history_fixture.h"
#include "study/file_record_keeper.h"

namespace rz::study {
namespace {

using namespace history::testing;

constexpr std::int64_t kT0 = 1'767'225'600'000;  // 2026-01-01 UTC
const DeckKey kDeck{"単語帳.xlsx", "基礎"};

ReviewRecord record(std::string question_no, bool is_ok) {
    return review(kDeck, std::move(question_no), kT0, is_ok);
}

// What the write listener heard.
struct Heard {
    std::mutex m;
    std::vector<std::pair<RecordKind, std::optional<std::string>>> reports;
    FileRecordKeeper::WriteListener listener() {
        return [this](RecordKind kind, std::optional<std::string> failure) {
            std::lock_guard lock(m);
            reports.emplace_back(kind, std::move(failure));
        };
    }
    auto taken() {
        std::lock_guard lock(m);
        return std::exchange(reports, {});
    }
};

using ReviewKeeperTest = HistoryTest;

// The history is opened by the first job, on the writer thread: while that
// thread is busy the caller gets its answers at once and no file exists yet.
// A self-grade replaces the review of its display; reads see every review
// handed over before them; only writes are reported.
TEST_F(ReviewKeeperTest, WritesAndReadsRunOnTheWriterThread) {
    FileRecordKeeper records(dir_);
    Heard heard;
    records.set_write_listener(heard.listener());
    {
        FileReviewKeeper keeper(records);
        std::promise<void> open_gate;
        records.write_queue().post(dir_ / "held",
                                   [gate = open_gate.get_future().share()] { gate.wait(); });

        const std::uint64_t ticket = keeper.record_review(record("1", true), state(3, kT0));
        ReviewRecord graded = record("1", false);
        graded.self_graded = true;
        keeper.amend_review(ticket, graded, state(0.5, kT0, 1));
        const std::uint64_t second = keeper.record_review(record("2", true), state(4, kT0));
        EXPECT_NE(ticket, second);
        keeper.seed_states(kDeck, {{"2", state(99, kT0)}, {"3", state(7, kT0)}});
        std::shared_future<CardStates> states = keeper.card_states(kDeck);
        EXPECT_EQ(states.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        EXPECT_FALSE(fs::exists(file_));
        open_gate.set_value();

        const CardStates& got = states.get();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got.at("1"), state(0.5, kT0, 1));
        EXPECT_EQ(got.at("2"), state(4, kT0));
        EXPECT_EQ(got.at("3"), state(7, kT0));
        keeper.wait_for_writes();
        EXPECT_FALSE(keeper.take_set_aside_notice());
    }
    EXPECT_EQ(sql(file_,
                  "SELECT question_no || ':' || is_ok || ':' || self_graded FROM reviews"
                  " ORDER BY id"),
              (std::vector<std::string>{"1:0:1", "2:1:0"}));
    int history_reports = 0;
    for (const auto& [kind, failure] : heard.taken()) {
        if (kind != RecordKind::review_history) continue;
        EXPECT_EQ(failure, std::nullopt);
        ++history_reports;
    }
    EXPECT_EQ(history_reports, 4);  // two reviews, the self-grade, the seeds
}

// A file that cannot be used: the caller learns of a set-aside once, and of a
// history it may not touch through the listener; nothing throws, reads are
// empty.
TEST_F(ReviewKeeperTest, AnUnusableFileIsSetAsideOrReported) {
    FileRecordKeeper records(dir_);
    Heard heard;
    records.set_write_listener(heard.listener());
    {
        write_bytes(file_, "壊れた学習履歴");
        FileReviewKeeper keeper(records);
        EXPECT_TRUE(keeper.card_states(kDeck).get().empty());
        const std::optional<std::string> notice = keeper.take_set_aside_notice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->starts_with("RodevEzoreHistory.sqlite3.unreadable-")) << *notice;
        EXPECT_EQ(read_bytes(dir_ / fileio::path_from_text(*notice)), "壊れた学習履歴");
        EXPECT_FALSE(keeper.take_set_aside_notice());
        keeper.record_review(record("1", true), state(3, kT0));
        EXPECT_EQ(keeper.card_states(kDeck).get().size(), 1u);
    }
    EXPECT_EQ(heard.taken(), (std::vector<std::pair<RecordKind, std::optional<std::string>>>{
                                 {RecordKind::review_history, std::nullopt}}));

    fs::remove(file_);
    make_database(file_, "PRAGMA user_version=7");
    FileReviewKeeper keeper(records);
    keeper.record_review(record("1", true), state(3, kT0));
    EXPECT_TRUE(keeper.card_states(kDeck).get().empty());
    keeper.wait_for_writes();
    const std::optional<std::string> refused = "新しい版のプログラムの学習履歴です";
    EXPECT_EQ(heard.taken(),
              (std::vector<std::pair<RecordKind, std::optional<std::string>>>{
                  {RecordKind::review_history, refused}, {RecordKind::review_history, refused}}));
    EXPECT_FALSE(keeper.take_set_aside_notice());
}

// Opening ahead, as the window does while the cards are read, makes nothing:
// a missing history stays missing, a damaged one stays as it is and unreported
// until the first job sets it aside.
TEST_F(ReviewKeeperTest, OpeningAheadMakesNothing) {
    FileRecordKeeper records(dir_);
    Heard heard;
    records.set_write_listener(heard.listener());
    const auto history_files = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().starts_with("RodevEzoreHistory"))
                names.push_back(e.path().filename().string());
        return names;
    };
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        if (damaged) write_bytes(file_, "壊れた学習履歴");
        FileReviewKeeper keeper(records);
        keeper.prepare();
        keeper.wait_for_writes();
        EXPECT_EQ(history_files(), damaged ? std::vector<std::string>{"RodevEzoreHistory.sqlite3"}
                                           : std::vector<std::string>{});
        if (damaged) {
            EXPECT_EQ(read_bytes(file_), "壊れた学習履歴");
        }
        EXPECT_FALSE(keeper.take_set_aside_notice());
        EXPECT_TRUE(heard.taken().empty());
    }
    // The first read mends what opening ahead left.
    FileReviewKeeper keeper(records);
    keeper.prepare();
    EXPECT_TRUE(keeper.card_states(kDeck).get().empty());
    EXPECT_TRUE(keeper.take_set_aside_notice());
}

}  // namespace
}  // namespace rz::study
