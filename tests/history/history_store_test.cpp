#include "history/history_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fileio/fileio.h"
#include "history_fixture.h"

namespace rz::history {
namespace {

using namespace testing;

using StoreTest = HistoryTest;

const Deck kBasics{"単語帳.xlsx", "基礎"};
const Deck kOtherBook{"別の単語帳.xlsx", "基礎"};
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'767'225'600'000;  // 2026-01-01 UTC

// Every field of a review and a state comes back as written, from a new
// connection; a replaced review keeps its place; decks of the same sheet name
// in two workbooks stay apart; a seed never overwrites a state.
TEST_F(StoreTest, ReviewsAndStatesComeBackAsWritten) {
    Review late = review(kBasics, "問１", kT0 + 2 * kDay);
    Review early = review(kBasics, "Q2", kT0, false);
    early.self_graded = true;
    early.grade = memory::Grade::hard;
    early.utc_offset_minutes = -150;
    early.mode = "sequential";
    early.duration_ms = 123'456'789'012;
    Review other = review(kOtherBook, "問１", kT0 + kDay);
    std::int64_t late_id = 0, early_id = 0;
    {
        HistoryStore store(file_);
        EXPECT_FALSE(store.has_states(kBasics));
        late_id = store.add_review(late, state(1.5, late.at_ms));
        early_id = store.add_review(early, state(0.25, early.at_ms));
        store.add_review(other, state(9, other.at_ms));
        EXPECT_NE(late_id, early_id);
        EXPECT_FALSE(store.set_aside());
    }
    HistoryStore store(file_);
    // The self-grade of the same display: the review and the state replaced.
    late.is_ok = false;
    late.grade = memory::Grade::again;
    late.self_graded = true;
    EXPECT_EQ(store.replace_review(late_id, late, state(0.5, late.at_ms, 2)), late_id);
    // A review that is gone is added again.
    EXPECT_GT(store.replace_review(999'999, review(kBasics, "Q3", kT0 + 3 * kDay), state(2, kT0)),
              late_id);

    EXPECT_TRUE(store.has_states(kBasics));
    const States basics = store.states(kBasics);
    ASSERT_EQ(basics.size(), 3u);
    EXPECT_EQ(basics.at("問１"), state(0.5, late.at_ms, 2));
    EXPECT_EQ(basics.at("Q2"), state(0.25, early.at_ms));
    EXPECT_EQ(store.states(kOtherBook).at("問１"), state(9, other.at_ms));
    EXPECT_TRUE(store.states({"単語帳.xlsx", "応用"}).empty());

    States seeds{{"Q2", state(50, kT0)}, {"Q4", state(7, kT0)}};
    EXPECT_EQ(store.seed_states(kBasics, seeds), 1u);
    EXPECT_EQ(store.states(kBasics).at("Q2"), state(0.25, early.at_ms));
    EXPECT_EQ(store.states(kBasics).at("Q4"), state(7, kT0));
    Deck fresh{"新しい.xlsx", "s"};
    EXPECT_EQ(store.seed_states(fresh, seeds), 2u);
    EXPECT_TRUE(store.has_states(fresh));

    std::vector<std::pair<std::int64_t, Review>> all;
    store.for_each_review([&](std::int64_t id, const Review& r) { all.emplace_back(id, r); });
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], std::pair(early_id, early));
    EXPECT_EQ(all[1].second, other);
    EXPECT_EQ(all[2], std::pair(late_id, late));
    EXPECT_EQ(all[3].second.question_no, "Q3");
}

// A history made by nothing, by an empty file or by a database of no version
// is brought to the current schema in WAL mode; what else such a database
// holds stays.
TEST_F(StoreTest, OlderFilesAreBroughtUpToDate) {
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"no file", [](const fs::path&) {}},
        {"empty file", [](const fs::path& f) { write_bytes(f, ""); }},
        {"database of version 0",
         [](const fs::path& f) {
             make_database(f, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('メモ')");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(file_);
        {
            HistoryStore store(file_);
            EXPECT_FALSE(store.set_aside());
            store.add_review(review(kBasics, "1", kT0), state(1, kT0));
            EXPECT_EQ(sql(file_, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
        }
        EXPECT_EQ(sql(file_, "PRAGMA user_version"), std::vector<std::string>{"1"});
        EXPECT_EQ(sql(file_, "SELECT count(*) FROM reviews"), std::vector<std::string>{"1"});
        if (c.make == cases[2].make) {
            EXPECT_EQ(sql(file_, "SELECT text FROM notes"), std::vector<std::string>{"メモ"});
        }
        EXPECT_TRUE(files_starting("RodevEzoreHistory.sqlite3.unreadable").empty());
        fs::remove(file_);
    }
}

// A history of a later program is neither changed nor set aside: opening it
// fails with a reason for the status line.
TEST_F(StoreTest, NewerFileIsRefusedAndLeftAsItIs) {
    make_database(file_, "CREATE TABLE future(x); PRAGMA user_version=2");
    const std::string before = read_bytes(file_);
    try {
        HistoryStore store(file_);
        FAIL() << "opened";
    } catch (const fileio::WriteError& e) {
        EXPECT_EQ(e.reason(), "新しい版のプログラムの学習履歴です");
    }
    EXPECT_EQ(read_bytes(file_), before);
    EXPECT_EQ(files_starting("RodevEzoreHistory"), std::vector<fs::path>{file_});
}

// Overwrites pages in the middle of a database of many reviews.
void damage_middle(const fs::path& file) {
    std::string bytes = read_bytes(file);
    const std::size_t page = 4096, pages = bytes.size() / page;
    ASSERT_GE(pages, 20u);
    for (std::size_t p = pages / 2 - 3; p < pages / 2 + 3; ++p)
        for (std::size_t i = 0; i < page; ++i) bytes[p * page + i] = static_cast<char>(0x5a ^ i);
    write_bytes(file, bytes);
}

// A file that is no database, and a database damaged on the disk, are set
// aside with their bytes, their log beside them and the shared-memory file
// gone; a new history starts in their place.
TEST_F(StoreTest, UnreadableFilesAreSetAsideAndANewOneStarted) {
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"not a database", false}, {"damaged on disk", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.damaged) {
            HistoryStore store(file_);
            for (int i = 0; i < 4000; ++i)
                store.add_review(review(kBasics, std::to_string(i), kT0 + i), state(1, kT0 + i));
        }
        if (c.damaged)
            damage_middle(file_);
        else
            write_bytes(file_, std::string(20000, 'x') + "これは学習履歴ではありません");
        fs::path wal = file_, shm = file_;
        wal += "-wal";
        shm += "-shm";
        write_bytes(wal, "古いログ");
        write_bytes(shm, "共有メモリ");
        const std::string old_bytes = read_bytes(file_);

        HistoryStore store(file_);
        ASSERT_TRUE(store.set_aside());
        const fs::path aside = *store.set_aside();
        EXPECT_EQ(aside.parent_path(), dir_);
        EXPECT_TRUE(fileio::path_text(aside.filename())
                        .starts_with("RodevEzoreHistory.sqlite3.unreadable-"));
        EXPECT_TRUE(read_bytes(aside) == old_bytes);
        fs::path aside_wal = aside;
        aside_wal += "-wal";
        EXPECT_EQ(read_bytes(aside_wal), "古いログ");
        EXPECT_NE(read_bytes(shm), "共有メモリ");

        EXPECT_TRUE(store.states(kBasics).empty());
        store.add_review(review(kBasics, "1", kT0), state(3, kT0));
        EXPECT_EQ(store.states(kBasics).size(), 1u);
        EXPECT_EQ(sql(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

// Damage that shows only after the file was opened (another program changed
// it, so the pages are read again) is handled as at the open.
TEST_F(StoreTest, DamageFoundLaterIsSetAsideToo) {
    {
        HistoryStore store(file_);
        for (int i = 0; i < 4000; ++i)
            store.add_review(review(kBasics, std::to_string(i), kT0 + i), state(1, kT0 + i));
    }
    HistoryStore store(file_);
    EXPECT_FALSE(store.set_aside());
    damage_middle(file_);
    const std::string damaged = read_bytes(file_);
    make_database(file_, "INSERT INTO decks(workbook, sheet) VALUES('他.xlsx', '他')");
    EXPECT_TRUE(store.states(kBasics).empty());
    ASSERT_TRUE(store.set_aside());
    EXPECT_TRUE(read_bytes(*store.set_aside()) == damaged);
    store.add_review(review(kBasics, "1", kT0), state(3, kT0));
    EXPECT_EQ(HistoryStore(file_).states(kBasics).size(), 1u);
}

// Two connections writing at once (as two programs would) both keep every
// review: a writer waits for the other's transaction rather than failing.
TEST_F(StoreTest, TwoWritersAtOnceKeepEveryReview) {
    HistoryStore(file_).add_review(review(kBasics, "0", kT0), state(1, kT0));
    constexpr int kEach = 300;
    auto write = [&](const std::string& who) {
        HistoryStore store(file_);
        for (int i = 0; i < kEach; ++i) {
            store.add_review(review(kBasics, who + std::to_string(i), kT0 + i), state(1, kT0));
            if (i % 50 == 0) store.states(kBasics);
        }
    };
    std::thread a(write, "a"), b(write, "b");
    a.join();
    b.join();
    EXPECT_EQ(sql(file_, "SELECT count(*) FROM reviews"),
              std::vector<std::string>{std::to_string(2 * kEach + 1)});
    EXPECT_EQ(HistoryStore(file_).states(kBasics).size(), 2u * kEach + 1);
}

}  // namespace
}  // namespace rz::history
