// One save to the answer log (the F3 command) into workbooks with and without
// a large question sheet, for answer logs of 1k and 10k records: the save
// should grow with the answer-log sheet, and with the other sheets only by
// copying their bytes.
//
// Also a small command-line tool for the whole-process comparison script:
//   bench_answer_log --add-log FILE RECORDS   adds an answer-log sheet of RECORDS records
//   bench_answer_log --add-old-log FILE RECORDS   the same in an older layout (no judge column,
//                                             `no` for question_no), so the next save rewrites it
//   bench_answer_log --save FILE NO OK        one save of question NO of 問題集 (OK: 1 or 0)
//   bench_answer_log --rewrite FILE N         one save of the whole table with N records changed,
//                                             spread over it (N rows rewritten)
//   bench_answer_log --save-call FILE NO RUNS  RUNS saves of question NO timed as the call the
//                                             window makes, each paired with the floor in the
//                                             same process: FILE copied to a temporary beside it,
//                                             flushed to the disk and renamed
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_workbooks.h"
#include "store/heap.h"
#include "text/text.h"
#include "tool_main.h"
#include "workbook/answer_log.h"
#include "xlsx/editor.h"

namespace {

namespace fs = std::filesystem;
using namespace rz::workbook;

constexpr const char* kCardSheet = "問題集";
constexpr const char* kLogSheet = "回答シート";

// `records` saved verdicts of questions 1.. of 問題集.
WrongTable make_log(int records) {
    WrongTable t;
    t.reserve(static_cast<std::size_t>(records));
    const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));
    for (int i = 0; i < records; ++i) {
        const std::string no = std::to_string(i + 1);
        const std::string when = rz::text::timestamp_text(base + std::chrono::minutes(i));
        upsert_record(t, kCardSheet, no, "問題文その" + no + "：次の条文の趣旨を述べよ。",
                      "解答その" + no, "民法", i % 3 != 0, when);
        if (i % 5 == 0) upsert_record(t, kCardSheet, no, "", "", "民法", false, when);
    }
    return t;
}

void add_log(const fs::path& path, int records) {
    auto book = rz::xlsx::WorkbookEditor::open(path);
    EditedLogSheet sheet(book.add_sheet(kLogSheet));
    write_wrong_table(sheet, make_log(records), WRONG_TITLE_ROW, WRONG_START_ROW);
    book.save();
}

// A question sheet of `cards` rows of ten Japanese text columns (none when 0).
void generate(const fs::path& path, int cards) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, kCardSheet);
    char buf[256];
    for (int r = 1; r <= cards; ++r) {
        std::snprintf(buf, sizeof buf, "%d", r);
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), 0, buf, nullptr);
        for (lxw_col_t c = 1; c < 10; ++c) {
            std::snprintf(buf, sizeof buf, "第%d問の列%dの文章：民法の条文と判例の要点", r, c);
            worksheet_write_string(ws, static_cast<lxw_row_t>(r), c, buf, nullptr);
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR) std::abort();
}

// An answer log as an older version wrote it: keys source_sheet, no, question,
// answer, mistakes, last_miss, last_ok; titles in row 2.
void add_old_log(const fs::path& path, int records) {
    auto book = rz::xlsx::WorkbookEditor::open(path);
    rz::xlsx::SheetEdit& s = book.add_sheet(kLogSheet);
    const char* keys[] = {"source_sheet", "no",        "question", "answer",
                          "mistakes",     "last_miss", "last_ok"};
    for (std::uint32_t c = 0; c < 7; ++c) {
        s.set_text(1, c, keys[c]);
        s.set_text(2, c, keys[c]);
    }
    for (int i = 0; i < records; ++i) {
        const auto row = static_cast<std::uint32_t>(i + 3);
        const std::string no = std::to_string(i + 1);
        s.set_text(row, 0, kCardSheet);
        s.set_text(row, 1, no);
        s.set_text(row, 2, "問題文その" + no + "：次の条文の趣旨を述べよ。");
        s.set_text(row, 3, "解答その" + no);
        s.set_number(row, 4, i % 4);
        s.set_text(row, 5, "2025-02-01 09:00:00");
        if (i % 3 != 0) s.set_text(row, 6, "2025-03-01 10:00:00");
    }
    book.save();
}

rz::bench::BenchWorkbooks& workbooks() {
    static rz::bench::BenchWorkbooks w("rz-bench-log",
                                       [](const fs::path& p, int cards, int records) {
                                           generate(p, cards);
                                           add_log(p, records);
                                       });
    return w;
}

void BM_SaveAnswerLog(benchmark::State& state) {
    const fs::path& path =
        workbooks().get(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string no = std::to_string(state.range(1) / 2);
    bool ok = true;
    for (auto _ : state) {
        upsert_answer_log(path, kLogSheet, kCardSheet, no, "問題文", "解答", "民法", ok);
        ok = !ok;
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_SaveAnswerLog)
    ->ArgNames({"cards", "records"})
    ->Args({0, 1000})
    ->Args({0, 10000})
    ->Args({100000, 1000})
    ->Args({100000, 10000})
    ->Unit(benchmark::kMillisecond);

// The floor of any safe save, in process: the workbook's bytes copied once
// into a temporary beside it, flushed, renamed.
void floor_copy(const fs::path& from) {
    const fs::path tmp = from.string() + ".floor-tmp";
    const fs::path to = from.string() + ".floor";
    FILE* in = std::fopen(from.c_str(), "rb");
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in == nullptr || out < 0) std::abort();
    static char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
        if (::write(out, buf, n) != static_cast<ssize_t>(n)) std::abort();
    }
    std::fclose(in);
    if (::fsync(out) != 0 || ::close(out) != 0) std::abort();
    fs::rename(tmp, to);
}

void save_call(const fs::path& path, const char* no, int runs) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, floor;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        upsert_answer_log(path, kLogSheet, kCardSheet, no, "問題文（保存）", "解答（保存）", "民法",
                          true);
        auto t1 = Clock::now();
        floor_copy(path);
        auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    fs::remove(path.string() + ".floor");
    const auto show = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-28s min %7.1f ms  median %7.1f ms  max %7.1f ms\n", what, v.front(),
                    v[v.size() / 2], v.back());
        return v[v.size() / 2];
    };
    const double a = show("save call", ours);
    const double b = show("floor (copy + fsync + rename)", floor);
    std::printf("median ratio %.2f (%d runs, %.1f MB)\n", a / b, runs,
                static_cast<double>(fs::file_size(path)) / 1e6);
}

// Where one save's time goes: open, read the log sheet, upsert, write, free.
void save_phases(const fs::path& path, const char* no, int runs) {
    using Clock = std::chrono::steady_clock;
    const char* names[] = {"open", "read the log sheet", "upsert", "save", "free"};
    std::vector<std::vector<double>> t(5);
    for (int i = 0; i < runs; ++i) {
        Clock::time_point at[6];
        at[0] = Clock::now();
        auto book =
            std::make_unique<rz::xlsx::WorkbookEditor>(rz::xlsx::WorkbookEditor::open(path));
        at[1] = Clock::now();
        rz::xlsx::SheetEdit* sheet = book->sheet(kLogSheet);
        at[2] = Clock::now();
        EditedLogSheet log(*sheet);
        if (!upsert_in_place(log, kCardSheet, no, "問題文（保存）", "解答（保存）", "民法", true,
                             "2026-01-01 00:00:00", WRONG_TITLE_ROW, WRONG_START_ROW))
            std::abort();
        at[3] = Clock::now();
        book->save();
        at[4] = Clock::now();
        book.reset();
        at[5] = Clock::now();
        for (int k = 0; k < 5; ++k)
            t[k].push_back(std::chrono::duration<double, std::milli>(at[k + 1] - at[k]).count());
    }
    for (int k = 0; k < 5; ++k) {
        std::sort(t[k].begin(), t[k].end());
        std::printf("%-20s median %6.1f ms\n", names[k], t[k][t[k].size() / 2]);
    }
}

int run_tool(int argc, char** argv) {
    // As the program does: a save's buffers are kept for the next.
    rz::store::keep_freed_memory();
    if (argc == 5 && std::strcmp(argv[1], "--save-phases") == 0) {
        save_phases(argv[2], argv[3], std::atoi(argv[4]));
        return 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "--save-call") == 0) {
        save_call(argv[2], argv[3], std::atoi(argv[4]));
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--add-log") == 0) {
        add_log(argv[2], std::atoi(argv[3]));
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--add-old-log") == 0) {
        add_old_log(argv[2], std::atoi(argv[3]));
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--rewrite") == 0) {
        WrongTable t = read_wrong_all(argv[2], kLogSheet);
        const auto n = static_cast<std::size_t>(std::atoi(argv[3]));
        const std::string stamp = rz::text::timestamp_text(std::chrono::system_clock::now());
        for (std::size_t k = 0; k < n && !t.empty(); ++k) {
            const WrongRecord& r = t[k * t.size() / n];
            upsert_record(t, r.source_sheet, r.question_no, "問題文（保存）", "解答（保存）",
                          "民法", r.judge != "○", stamp);
        }
        write_wrong_sheet(argv[2], kLogSheet, t);
        return 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "--save") == 0) {
        upsert_answer_log(argv[2], kLogSheet, kCardSheet, argv[3], "問題文（保存）", "解答（保存）",
                          "民法", std::strcmp(argv[4], "1") == 0);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::tool_main(argc, argv, run_tool);
}
