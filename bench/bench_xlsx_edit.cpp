// Editing a workbook in place: open the package, rewrite every cell of an
// answer-log sheet of 1k or 10k rows (ten columns, as a save of the log does),
// change one row, and save (temporary file, fsync, read back, rename). The
// workbook also holds a question sheet of 1k or 100k cards, written by
// bench_xlsx_load --generate; that sheet is only copied, so its size should
// show in the time only as bytes copied.
//
// Also a command-line tool for comparison scripts:
//   bench_xlsx_edit --add-log FILE ROWS   adds a sheet "回答シート" of ROWS records to FILE
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench_workbooks.h"
#include "tool_main.h"
#include "xlsx/editor.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "回答シート";

fs::path self_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The ten fields of record `i` as a save writes them.
void write_record(rz::xlsx::SheetEdit& s, std::uint32_t row, std::uint32_t i, bool ok) {
    char buf[256];
    s.set_text(row, 0, "問題集");
    std::snprintf(buf, sizeof buf, "Q%06u", i);
    s.set_text(row, 1, buf);
    s.set_text(row, 2, ok ? "○" : "×");
    std::snprintf(buf, sizeof buf, "第%u問　次の記述のうち最も適切なものはどれか。", i);
    s.set_text(row, 3, buf);
    std::snprintf(buf, sizeof buf, "選択肢%uの記述", i % 5 + 1);
    s.set_text(row, 4, buf);
    s.set_text(row, 5, "民法");
    s.set_number(row, 6, i % 4);
    s.set_number(row, 7, ok ? i % 3 + 1 : 0);
    s.set_text(row, 8, "2025-02-01 09:00:00");
    s.set_text(row, 9, ok ? "2025-03-01 10:00:00" : "");
}

void add_log(const fs::path& file, std::uint32_t rows) {
    auto ed = rz::xlsx::WorkbookEditor::open(file);
    rz::xlsx::SheetEdit& s = ed.add_sheet(kLog);
    const char* keys[] = {"source_sheet", "question_no", "judge",          "question",  "answer",
                          "subject",      "mistakes",    "consecutive_ok", "last_miss", "last_ok"};
    for (std::uint32_t c = 0; c < 10; ++c) {
        s.set_text(1, c, keys[c]);
        s.set_text(2, c, keys[c]);
    }
    for (std::uint32_t i = 1; i <= rows; ++i) write_record(s, i + 2, i, i % 2 == 0);
    ed.save();
}

// Workbooks of (cards, log rows): the question sheet written by bench_xlsx_load.
rz::bench::BenchWorkbooks& workbooks() {
    static rz::bench::BenchWorkbooks w(
        "rz-bench-edit", [](const fs::path& p, int cards, int log_rows) {
            const std::string cmd = (self_dir() / "bench_xlsx_load").string() + " --generate '" +
                                    p.string() + "' " + std::to_string(cards);
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "bench_xlsx_load --generate failed\n");
                std::exit(1);
            }
            add_log(p, static_cast<std::uint32_t>(log_rows));
        });
    return w;
}

// One save of the log: open, every record written again (one changed), save.
void BM_SaveLog(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    const fs::path& book = workbooks().get(cards, rows);
    const fs::path work = workbooks().work(book);
    fs::copy_file(book, work, fs::copy_options::overwrite_existing);
    std::uint32_t n = 0;
    for (auto _ : state) {
        auto ed = rz::xlsx::WorkbookEditor::open(work);
        rz::xlsx::SheetEdit& s = *ed.sheet(kLog);
        const std::uint32_t changed = n++ % static_cast<std::uint32_t>(rows) + 1;
        for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(rows); ++i) {
            write_record(s, i + 2, i, (i % 2 == 0) != (i == changed));
        }
        ed.save();
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(work)) / 1e6;
    fs::remove(work);
}
BENCHMARK(BM_SaveLog)
    ->Args({1000, 1000})
    ->Args({1000, 10000})
    ->Args({100000, 1000})
    ->Args({100000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The copy floor: a save that rewrites nothing (every entry copied raw).
void BM_SaveUnchanged(benchmark::State& state) {
    const fs::path& book = workbooks().get(static_cast<int>(state.range(0)), 1000);
    const fs::path work = workbooks().work(book);
    fs::copy_file(book, work, fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        auto ed = rz::xlsx::WorkbookEditor::open(work);
        ed.save();
    }
    fs::remove(work);
}
BENCHMARK(BM_SaveUnchanged)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

namespace {

int run_tool(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--add-log") == 0) {
        add_log(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::tool_main(argc, argv, run_tool);
}
