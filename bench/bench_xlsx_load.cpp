// Loading question workbooks: opening the package and visiting every row of a
// sheet of ten Japanese text columns (shared strings), and the whole card load
// on top of it, for 1k, 10k and 100k rows. The workbooks are written once with
// libxlsxwriter into a temporary directory.
//
// Also a small command-line tool for the whole-process comparison script:
//   bench_xlsx_load --generate FILE ROWS   writes such a workbook
//   bench_xlsx_load --load FILE            visits every row, prints the row count
//   bench_xlsx_load --load-cards FILE      loads the cards of the first sheet, prints the count
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "fileio/fileio.h"
#include "tool_main.h"
#include "workbook/question_sheets.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;

// Each workbook is generated once, on the first request for its row count, and then opened afresh
// in every timed iteration, so making it stays outside the loops. The benchmarks differ in depth:
// sheet names alone, a visit to the rows, or the load of cards. main offers the arguments to
// run_tool first and runs the benchmarks only when that returns 0. The command-line modes share
// generate and visit_all with the benchmarks, so both measure the same work.
constexpr const char* kSheet = "問題集";

// Must keep 20 entries, as must kTopics: generate takes its indexes modulo a literal 20, so a
// shorter list would be read past its end.
const char* const kSubjects[] = {
    "民法",       "刑法",       "憲法",   "行政法",   "商法",           "会社法",    "民事訴訟法",
    "刑事訴訟法", "労働法",     "租税法", "経済法",   "知的財産法",     "国際私法",  "環境法",
    "倒産法",     "地方自治法", "情報法", "消費者法", "金融商品取引法", "社会保障法"};
const char* const kTopics[] = {"意思表示",   "代理",         "時効",     "物権変動", "抵当権",
                               "債務不履行", "不法行為",     "相続",     "遺言",     "婚姻",
                               "親権",       "罪刑法定主義", "正当防衛", "共犯",     "違法性",
                               "基本的人権", "統治機構",     "行政行為", "行政手続", "国家賠償"};

// Writes a question sheet: a header row and `rows` cards of ten text columns.
void generate(const fs::path& path, int rows) {
    lxw_workbook* wb = workbook_new(path.c_str());
    if (wb == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, kSheet);
    const char* header[] = {"問題番号", "問題",       "解答", "問題画像", "解答画像",
                            "解説",     "語呂合わせ", "科目", "論点",     "キーワード"};
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), header[c], nullptr);
    char buf[512];
    for (int i = 1; i <= rows; ++i) {
        const auto r = static_cast<lxw_row_t>(i);
        const char* topic = kTopics[i % 20];
        // The topic changes on each row and the subject on every seventh, so the pairs vary and
        // repeat only after 140 rows. Row 27 gets topic 27 % 20 = 7 and subject 27 / 7 = 3.
        const char* subject = kSubjects[(i / 7) % 20];
        std::snprintf(buf, sizeof buf, "Q%06d", i);
        // buf can be reused at once, because libxlsxwriter keeps its own copy of the text.
        worksheet_write_string(ws, r, 0, buf, nullptr);
        std::snprintf(buf, sizeof buf,
                      "第%d問　%sにおける%sについて、次の記述のうち最も適切なものはどれか。", i,
                      subject, topic);
        worksheet_write_string(ws, r, 1, buf, nullptr);
        std::snprintf(buf, sizeof buf, "選択肢%dの記述（%s）", i % 5 + 1, topic);
        worksheet_write_string(ws, r, 2, buf, nullptr);
        std::snprintf(buf, sizeof buf, "画像/問題%06d.png", i);
        worksheet_write_string(ws, r, 3, buf, nullptr);
        std::snprintf(buf, sizeof buf, "画像/解答%06d.png", i);
        worksheet_write_string(ws, r, 4, buf, nullptr);
        std::snprintf(
            buf, sizeof buf,
            "%sの%sに関する判例（第%d事件）は、要件と効果を区別して整理することが重要である。",
            subject, topic, i);
        worksheet_write_string(ws, r, 5, buf, nullptr);
        std::snprintf(buf, sizeof buf, "%sは「いろはにほへと%d」で覚える", topic, i % 997);
        worksheet_write_string(ws, r, 6, buf, nullptr);
        worksheet_write_string(ws, r, 7, subject, nullptr);
        // Topic, number and rank repeat together every 300 rows, so this column has at most 300
        // distinct texts however large the sheet is. Columns that contain i itself have a new text
        // on each row, so the shared string table gets both kinds.
        std::snprintf(buf, sizeof buf, "%s、論点%d、重要度%d", topic, i % 300, i % 3 + 1);
        worksheet_write_string(ws, r, 8, buf, nullptr);
        std::snprintf(buf, sizeof buf, "キーワード%d, 用語%d", i % 1000, i % 77);
        worksheet_write_string(ws, r, 9, buf, nullptr);
    }
    // libxlsxwriter assembles the file in this call, so a full disk shows up here and not in the
    // writes above. It also frees wb, even on failure.
    if (workbook_close(wb) != LXW_NO_ERROR) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Generated workbooks, made once per process and removed at exit.
class Workbooks {
  public:
    ~Workbooks() {
        // The error_code overload keeps a failed removal from throwing out of a destructor. An
        // empty dir_ means no workbook was asked for.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const fs::path& get(int rows) {
        if (dir_.empty()) {
            // The process id keeps benchmark runs going on at the same time out of each other's
            // folder.
            dir_ = fs::temp_directory_path() / ("rz-bench-xlsx-" + std::to_string(::getpid()));
            fs::create_directories(dir_);
        }
        auto it = paths_.find(rows);
        if (it == paths_.end()) {
            const fs::path p = dir_ / ("cards-" + std::to_string(rows) + ".xlsx");
            generate(p, rows);
            // The path is entered only after generate has returned. References into a std::map
            // survive later insertions, so a benchmark may hold its path while other sizes are
            // added.
            it = paths_.emplace(rows, p).first;
        }
        return it->second;
    }

  private:
    fs::path dir_;
    std::map<int, fs::path> paths_;
};

Workbooks& workbooks() {
    // Google Benchmark may call one benchmark function several times while it settles the
    // iteration count; the static holder lets those calls reuse the file. Its destructor runs at
    // normal exit and on std::exit.
    static Workbooks w;
    return w;
}

std::size_t visit_all(const fs::path& path) {
    const auto book = rz::xlsx::Workbook::open(path);
    std::size_t rows = 0;
    book.for_each_row(book.sheet_names().front(), 10, [&](const rz::xlsx::Row& row) {
        // Counts only rows that hold a value; nothing here sets the header row apart.
        rows += row.has_value ? 1 : 0;
        // Nothing else uses the cells, so their address is handed to the optimiser barrier.
        benchmark::DoNotOptimize(row.cells.data());
    });
    return rows;
}

void BM_OpenAndVisitRows(benchmark::State& state) {
    const fs::path& path = workbooks().get(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(visit_all(path));
    // Reported as rows per second; the count is of cards, without the header row.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenAndVisitRows)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SheetNames(benchmark::State& state) {
    const fs::path& path = workbooks().get(static_cast<int>(state.range(0)));
    // Opening is part of the timing, but no row is visited, which separates the cost of opening
    // from that of reading rows.
    for (auto _ : state)
        benchmark::DoNotOptimize(rz::xlsx::Workbook::open(path).sheet_names().size());
}
BENCHMARK(BM_SheetNames)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_LoadCards(benchmark::State& state) {
    const fs::path& path = workbooks().get(static_cast<int>(state.range(0)));
    // load_cards takes the path, not an open workbook, so its time covers the file access too.
    for (auto _ : state) benchmark::DoNotOptimize(rz::workbook::load_cards(path, kSheet).size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadCards)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The command-line modes; 0 when argv holds none of them.
int run_tool(int argc, char** argv) {
    // A mode with the wrong number of arguments matches nothing here and falls through to Google
    // Benchmark, which rejects the unknown flag. Returning 1 means "handled", and tool_main turns
    // it into exit status 0.
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
        generate(argv[2], std::atoi(argv[3]));
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
        std::printf("%zu\n", visit_all(argv[2]));
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--load-cards") == 0) {
        // Opened just to learn the first sheet's name, so the mode is not tied to kSheet; a
        // whole-process timing includes this extra open.
        const auto book = rz::xlsx::Workbook::open(argv[2]);
        std::printf("%zu\n", rz::workbook::load_cards(argv[2], book.sheet_names().front()).size());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::tool_main(argc, argv, run_tool);
}
