// The review history at its intended size: 1,000,000 reviews of 100,000
// cards of one sheet (about ten each, spread over three years). Reports the
// file's size on disk, the time to open it (with its quick check, on the
// writer thread at the first use), to read the sheet's 100,000 states (entering
// due review), and of one recorded review as the writer thread makes it (one
// transaction flushed to the disk), and what record_review costs its caller.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "history/history_store.h"
#include "study/file_record_keeper.h"
#include "study/file_review_keeper.h"
#include "synthetic_history.h"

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
        bench::write_synthetic_history(file, kDeck);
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
