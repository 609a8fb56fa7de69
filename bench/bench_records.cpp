// The record-file work of one judgement and of one status-line update on a
// sheet of 10,000 questions: rewriting the progress log (upsert), and reading
// it back into the two progress figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "records/progress_log.h"

namespace {

namespace fs = std::filesystem;
using rz::records::LogLine;

constexpr int kLines = 10'000;

std::vector<std::string> question_numbers() {
    std::vector<std::string> nos;
    for (int i = 1; i <= kLines; ++i)
        nos.push_back(i % 10 == 0 ? "A-" + std::to_string(i) : std::to_string(i));
    return nos;
}

std::string log_text(const std::vector<std::string>& nos) {
    std::vector<LogLine> lines;
    for (std::size_t i = 0; i < nos.size(); ++i)
        lines.push_back({"2025-01-31 08:05:09", nos[i], i % 3 ? "OK" : "NG",
                         "日本の首都はどこか、漢字で答えなさい。…"});
    rz::records::sort_progress_log(lines);
    return rz::records::serialize_progress_log(lines);
}

struct ScratchDir {
    ScratchDir()
        : path(fs::temp_directory_path() / ("rz_bench_records_" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void write_log(const fs::path& dir, const std::string& sheet, const std::string& text) {
    auto path = rz::records::progress_log_path(dir, sheet);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// One judgement: read, replace the line, sort and atomically rewrite the file
// (including its fsync).
void BM_UpsertProgressLog(benchmark::State& state) {
    ScratchDir dir;
    const auto nos = question_numbers();
    write_log(dir.path, "基礎", log_text(nos));
    int i = 0;
    for (auto _ : state) {
        const std::string& no = nos[static_cast<std::size_t>(i++ * 7919 % kLines)];
        bool ok = rz::records::upsert_progress_log(dir.path, "基礎", no, "日本の首都は？", true,
                                                   std::chrono::system_clock::now());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_UpsertProgressLog)->Unit(benchmark::kMillisecond);

// The same rewrite without the file system: parse, replace, sort, serialise.
void BM_UpsertProgressText(benchmark::State& state) {
    const auto nos = question_numbers();
    const std::string text = log_text(nos);
    const LogLine record{"2025-02-01 10:00:00", nos[4999], "OK", "日本の首都は？"};
    for (auto _ : state) benchmark::DoNotOptimize(rz::records::upsert_progress_text(text, record));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UpsertProgressText)->Unit(benchmark::kMillisecond);

// One status-line update: read the log and count it against 10,000 cards.
void BM_ProgressStats(benchmark::State& state) {
    ScratchDir dir;
    const auto nos = question_numbers();
    write_log(dir.path, "基礎", log_text(nos));
    for (auto _ : state) {
        auto stats = rz::records::progress_stats(
            dir.path, "基礎", nos, [](const std::string& s) -> const std::string& { return s; });
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_ProgressStats)->Unit(benchmark::kMillisecond);

// The same with the card numbers' set built once, as the window keeps it.
void BM_ProgressStatsKeptNumbers(benchmark::State& state) {
    ScratchDir dir;
    const auto nos = question_numbers();
    write_log(dir.path, "基礎", log_text(nos));
    const auto set = rz::records::QuestionNumberSet::of(
        nos, [](const std::string& s) -> const std::string& { return s; });
    for (auto _ : state) {
        auto stats = rz::records::progress_stats_from_file(dir.path, "基礎", set, nos.size());
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_ProgressStatsKeptNumbers)->Unit(benchmark::kMillisecond);

// Reading the log and checking that it is UTF-8, the floor of both paths above.
void BM_ReadLog(benchmark::State& state) {
    ScratchDir dir;
    write_log(dir.path, "基礎", log_text(question_numbers()));
    const fs::path path = rz::records::progress_log_path(dir.path, "基礎");
    for (auto _ : state) {
        auto text = rz::fileio::read_file(path);
        benchmark::DoNotOptimize(rz::text::is_valid_utf8(*text));
    }
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
