// The review history at its intended size: 1,000,000 reviews of 100,000
// cards of one sheet (about ten each, spread over three years). Reports the
// file's size on disk, the time to open it (with its quick check, on the
// writer thread at the first use), to read the sheet's 100,000 states (entering
// due review), and of one recorded review as the writer thread makes it (one
// transaction flushed to the disk), and what record_review costs its caller.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "history/history_store.h"
#include "study/file_record_keeper.h"
#include "study/file_review_keeper.h"

namespace {

namespace fs = std::filesystem;
using namespace rz;

constexpr int kCards = 100'000;
constexpr int kReviews = 1'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kStart = 1'672'531'200'000;  // 2023-01-01 UTC
const history::Deck kDeck{"単語帳.xlsx", "基礎"};

struct History {
    fs::path dir;
    fs::path file;
    double megabytes = 0;

    History() {
        dir = fs::temp_directory_path() / ("rz_bench_history_" + std::to_string(::getpid())) /
              u8"学習者";
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = history::history_path(dir);
        { history::HistoryStore schema(file); }  // the program's own schema
        build();
        std::uintmax_t bytes = fs::file_size(file);
        for (const char* companion : {"-wal", "-shm"}) {
            fs::path p = file;
            p += companion;
            std::error_code ec;
            if (fs::exists(p, ec)) bytes += fs::file_size(p);
        }
        megabytes = static_cast<double>(bytes) / 1e6;
    }
    ~History() {
        std::error_code ec;
        fs::remove_all(dir.parent_path(), ec);
    }

    // Each card's reviews at widening intervals over three years, written in
    // time order in one transaction (the store writes one per review).
    void build() {
        struct Event {
            std::int64_t at;
            int card;
            int n;
        };
        std::mt19937_64 random(7);
        std::vector<Event> events;
        events.reserve(kReviews);
        const std::int64_t span = 3 * 365 * kDay;
        for (int card = 0; card < kCards; ++card) {
            std::int64_t at = kStart + static_cast<std::int64_t>(random() % (span / 4));
            for (int n = 0; n < kReviews / kCards; ++n) {
                events.push_back({at, card, n});
                at += (span - (at - kStart)) / 6 + static_cast<std::int64_t>(random() % kDay);
            }
        }
        std::sort(events.begin(), events.end(),
                  [](const Event& a, const Event& b) { return a.at < b.at; });
        sqlite3* db = nullptr;
        sqlite3_open(fileio::path_text(file).c_str(), &db);
        sqlite3_exec(db, "BEGIN; INSERT INTO decks(workbook, sheet) VALUES('単語帳.xlsx', '基礎')",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* review = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO reviews(deck, question_no, at_ms, utc_offset_minutes,"
                           " is_ok, grade, duration_ms, mode, self_graded)"
                           " VALUES(1, ?1, ?2, 540, ?3, ?4, ?5, ?6, 0)",
                           -1, &review, nullptr);
        std::vector<std::int64_t> first(kCards), last(kCards);
        for (const Event& e : events) {
            const std::string no = std::to_string(e.card + 1);
            const bool ok = random() % 4 != 0;
            sqlite3_bind_text(review, 1, no.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(review, 2, e.at);
            sqlite3_bind_int(review, 3, ok ? 1 : 0);
            sqlite3_bind_int(review, 4, ok ? 3 : 1);
            sqlite3_bind_int64(review, 5, 1500 + static_cast<std::int64_t>(random() % 20000));
            sqlite3_bind_text(review, 6, random() % 2 ? "random" : "sequential", -1, SQLITE_STATIC);
            sqlite3_step(review);
            sqlite3_reset(review);
            if (e.n == 0) first[static_cast<std::size_t>(e.card)] = e.at;
            last[static_cast<std::size_t>(e.card)] = e.at;
        }
        sqlite3_finalize(review);
        sqlite3_stmt* card = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cards VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1,
                           &card, nullptr);
        for (int c = 0; c < kCards; ++c) {
            const std::string no = std::to_string(c + 1);
            const auto i = static_cast<std::size_t>(c);
            sqlite3_bind_text(card, 1, no.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(card, 2, 1.0 + static_cast<double>(random() % 40000) / 100.0);
            sqlite3_bind_double(card, 3, 1.0 + static_cast<double>(random() % 900) / 100.0);
            sqlite3_bind_int64(card, 4, first[i]);
            sqlite3_bind_int64(card, 5, last[i]);
            sqlite3_bind_int64(card, 6, last[i] + 30 * kDay);
            sqlite3_bind_int(card, 7, kReviews / kCards);
            sqlite3_bind_int(card, 8, static_cast<int>(random() % 3));
            sqlite3_step(card);
            sqlite3_reset(card);
        }
        sqlite3_finalize(card);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

History& history_file() {
    static History h;
    return h;
}

history::Review next_review(std::int64_t n) {
    history::Review r;
    r.at_ms = kStart + 3 * 365 * kDay + n * 1000;
    r.utc_offset_minutes = 540;
    r.deck = kDeck;
    r.question_no = std::to_string(n % kCards + 1);
    r.is_ok = true;
    r.grade = memory::Grade::good;
    r.duration_ms = 4000;
    r.mode = "sequential,due";
    return r;
}

void BM_OpenHistory(benchmark::State& state) {
    History& h = history_file();
    for (auto _ : state) {
        history::HistoryStore store(h.file);
        benchmark::DoNotOptimize(store.path());
    }
    state.counters["size_MB"] = h.megabytes;
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond);

void BM_ReadDeckStates(benchmark::State& state) {
    history::HistoryStore store(history_file().file);
    std::size_t cards = 0;
    for (auto _ : state) {
        history::States states = store.states(kDeck);
        cards = states.size();
        benchmark::DoNotOptimize(states);
    }
    state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_ReadDeckStates)->Unit(benchmark::kMillisecond);

// One review as the writer thread writes it: a transaction flushed to disk.
void BM_AddReview(benchmark::State& state) {
    history::HistoryStore store(history_file().file);
    std::int64_t n = 0;
    memory::CardMemory after;
    after.state = {12.5, 5.5};
    for (auto _ : state) {
        const history::Review r = next_review(n++);
        after.last_review_ms = r.at_ms;
        benchmark::DoNotOptimize(store.add_review(r, after));
    }
}
BENCHMARK(BM_AddReview)->Unit(benchmark::kMillisecond);

// What record_review costs the event loop: the hand-over to the writer thread.
void BM_KeeperRecordReviewCaller(benchmark::State& state) {
    History& h = history_file();
    study::FileRecordKeeper records(h.dir);
    study::FileReviewKeeper keeper(records);
    keeper.card_states({kDeck.workbook, kDeck.sheet}).wait();  // opened
    std::int64_t n = 1'000'000;
    memory::CardMemory after;
    for (auto _ : state) {
        const history::Review r = next_review(n++);
        study::ReviewRecord record{r.at_ms,
                                   r.utc_offset_minutes,
                                   {r.deck.workbook, r.deck.sheet},
                                   r.question_no,
                                   r.is_ok,
                                   r.grade,
                                   r.duration_ms,
                                   r.mode,
                                   false};
        benchmark::DoNotOptimize(keeper.record_review(record, after));
        if (n % 64 == 0) {
            state.PauseTiming();
            keeper.wait_for_writes();
            state.ResumeTiming();
        }
    }
    keeper.wait_for_writes();
}
BENCHMARK(BM_KeeperRecordReviewCaller)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
