// Due review in the session of the full edition: the first due review of a
// sheet without history, which reads the answer-log sheet for first memory
// states (10k records), against reading the log alone; entering due review
// on a 100k-card sheet whose every card has a state; and one F1 with its
// review handed to the history.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench_workbooks.h"
#include "fileio/fileio.h"
#include "profile/profile.h"
#include "study/record_keeper.h"
#include "study/review_keeper.h"
#include "study/session.h"
#include "text/text.h"
#include "workbook/answer_log.h"
#include "workbook/card.h"

namespace {

namespace fs = std::filesystem;
using namespace rz;

constexpr const char* kSheet = "問題集";
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1740787200));

// A question sheet of one row and an answer-log sheet of `records` records
// of 問題集, dated over the 60 days before kNow.
void make_book(const fs::path& path, int /*cards*/, int records) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* q = workbook_add_worksheet(wb, kSheet);
    worksheet_write_string(q, 1, 0, "1", nullptr);
    lxw_worksheet* log = workbook_add_worksheet(wb, "回答シート");
    for (lxw_col_t c = 0; c < workbook::WRONG_COLUMNS.size(); ++c) {
        worksheet_write_string(log, 0, c, std::string(workbook::WRONG_COLUMNS[c]).c_str(), nullptr);
        worksheet_write_string(log, 1, c, std::string(workbook::WRONG_TITLES_JA[c]).c_str(),
                               nullptr);
    }
    for (int i = 0; i < records; ++i) {
        const auto r = static_cast<lxw_row_t>(i + 2);
        const std::string no = std::to_string(i + 1);
        const std::string ok = text::timestamp_text(kNow - std::chrono::minutes(i * 8 + 30));
        const std::string miss = text::timestamp_text(kNow - std::chrono::minutes(i * 9 + 600));
        const bool wrong = i % 3 == 0;
        const char* cells[] = {kSheet,
                               no.c_str(),
                               wrong ? "×" : "○",
                               "問題文：次の条文の趣旨を述べよ。",
                               "解答",
                               "民法",
                               wrong ? "2" : "0",
                               wrong ? "0" : "3",
                               wrong ? miss.c_str() : "",
                               ok.c_str()};
        for (lxw_col_t c = 0; c < 10; ++c)
            if (*cells[c]) worksheet_write_string(log, r, c, cells[c], nullptr);
    }
    workbook_close(wb);
}

bench::BenchWorkbooks& books() {
    static bench::BenchWorkbooks b("rz-bench-due", make_book);
    return b;
}

class NoRecords final : public study::RecordKeeper {
  public:
    bool has_progress_log(std::string_view) override { return false; }
    records::ProgressStats progress_stats(std::string_view, const records::QuestionNumberSet&,
                                          std::size_t) override {
        return {};
    }
    void log_judgement(std::string_view, const study::Judgement&) override {}
    void reset_progress_log(std::string_view) override {}
    fs::path progress_log_path(std::string_view) override { return {}; }
    std::string progress_log_text(std::string_view) override { return {}; }
    records::ShioriData load_bookmarks() override { return {}; }
    void save_bookmarks(records::ShioriData&, const records::CurrentRecord&) override {}
    records::LastPositionData load_last_positions() override { return {}; }
    void save_last_positions(records::LastPositionData&) override {}
    void wait_for_writes() override {}
};

// A history whose deck holds `states`; reviews handed over are dropped.
class FixedHistory final : public study::ReviewKeeper {
  public:
    study::CardStates states;
    std::shared_future<study::CardStates> card_states(const study::DeckKey&) override {
        std::promise<study::CardStates> p;
        p.set_value(states);
        return p.get_future().share();
    }
    std::uint64_t record_review(const study::ReviewRecord&, const memory::CardMemory&) override {
        return ++reviews;
    }
    void amend_review(std::uint64_t, const study::ReviewRecord&,
                      const memory::CardMemory&) override {}
    void seed_states(const study::DeckKey&, const study::CardStates&) override {}
    std::optional<std::string> take_set_aside_notice() override { return std::nullopt; }
    void wait_for_writes() override {}
    std::uint64_t reviews = 0;
};

profile::Profile full_edition() {
    profile::Profile p{{profile::DEFAULT_INI_FILENAME, "MorvexPro.ini"}};
    for (profile::Switch s : profile::kAllSwitches) p.set(s, true);
    return p;
}

workbook::CardList cards_of(int n) {
    workbook::CardList cards;
    cards.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        workbook::CardFields f;
        f.question_no = std::to_string(i);
        f.question = "問" + f.question_no;
        f.answer = "答" + f.question_no;
        f.source_sheet = kSheet;
        cards.push_back(workbook::make_card(f));
    }
    return cards;
}

study::SessionArgs args_for(const fs::path& book) {
    study::SessionArgs a;
    a.excel_path = fileio::path_text(book);
    a.source_sheet = kSheet;
    return a;
}

study::SessionEnvironment fixed_clock() {
    study::SessionEnvironment env;
    env.now = [] { return kNow; };
    env.random_seed = 1;
    return env;
}

// The answer log read alone: the floor of the seeding below.
void BM_ReadAnswerLog(benchmark::State& state) {
    const fs::path& book = books().get(1, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(workbook::read_wrong_all(book, "回答シート", 3));
}
BENCHMARK(BM_ReadAnswerLog)->Arg(10000)->Unit(benchmark::kMillisecond);

// toggle_due_review on a sheet without history: the log read, every record
// of the sheet seeded, the plan made.
void BM_FirstDueReviewSeedsFromTheLog(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const fs::path& book = books().get(1, records);
    const profile::Profile profile = full_edition();
    NoRecords files;
    const workbook::CardList cards = cards_of(records);
    for (auto _ : state) {
        state.PauseTiming();
        FixedHistory history;
        study::Session session(args_for(book), profile, files, fixed_clock(), &history);
        session.open_deck(cards);
        state.ResumeTiming();
        if (session.toggle_due_review().outcome != study::DueOutcome::entered)
            state.SkipWithError("not entered");
    }
}
BENCHMARK(BM_FirstDueReviewSeedsFromTheLog)->Arg(10000)->Unit(benchmark::kMillisecond);

// States of cards 1..n, every `due_every`-th one due.
study::CardStates states_of(int n, int due_every) {
    study::CardStates states;
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(kNow.time_since_epoch()).count();
    for (int i = 1; i <= n; ++i) {
        memory::CardMemory m;
        m.state = {1.0 + i % 50, 5.0};
        m.first_review_ms = m.last_review_ms = now_ms - (i % 30 + 1) * 86'400'000LL;
        m.due_ms = now_ms + (i % due_every == 0 ? -1 : 1) * (i % 7 + 1) * 86'400'000LL;
        m.reviews = 1 + i % 9;
        states.emplace(std::to_string(i), m);
    }
    return states;
}

// Entering due review on a sheet whose every card has a state, a tenth due.
void BM_EnterDueReview(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const profile::Profile profile = full_edition();
    NoRecords files;
    FixedHistory history;
    history.states = states_of(n, 10);
    study::Session session(args_for("/nowhere/RodevEzore.xlsx"), profile, files, fixed_clock(),
                           &history);
    session.open_deck(cards_of(n));
    session.render();
    for (auto _ : state) {
        if (session.toggle_due_review().outcome != study::DueOutcome::entered)
            state.SkipWithError("not entered");
        state.PauseTiming();
        session.toggle_due_review();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EnterDueReview)->Arg(100000)->Unit(benchmark::kMillisecond);

// One F1 and the next card's render in due review, the review handed over,
// over a due deck of `range(0)` cards out of 100k.
void BM_F1InDueReview(benchmark::State& state) {
    const profile::Profile profile = full_edition();
    NoRecords files;
    FixedHistory history;
    history.states = states_of(100000, static_cast<int>(100000 / state.range(0)));
    study::Session session(args_for("/nowhere/RodevEzore.xlsx"), profile, files, fixed_clock(),
                           &history);
    session.open_deck(cards_of(100000));
    session.toggle_due_review();
    session.render();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.check_answer("答"));
        benchmark::DoNotOptimize(session.mode_texts());
        if (!session.next_card())
            while (session.prev_card()) {
            }
        benchmark::DoNotOptimize(session.render());
    }
}
BENCHMARK(BM_F1InDueReview)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
