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
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "bench_workbooks.h"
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

int run_tool(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--add-log") == 0) {
        add_log(argv[2], std::atoi(argv[3]));
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--add-old-log") == 0) {
        add_old_log(argv[2], std::atoi(argv[3]));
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
