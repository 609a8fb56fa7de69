// The full edition's window as the learner feels it, over a 100,000-card
// sheet whose program directory holds a review history of 1,000,000 reviews
// of its cards: F1 to its result line, F4 into due review to its first card
// shown and F4 out again, and the start to the first card painted with that
// history beside the program against none. Every figure is taken per key
// press (or per start) and reported as min / median / max in milliseconds;
// "handler" is the key's own work, the iteration time adds the window's
// paint. The workbook and the history are made once and kept in
// rz-bench-ui-due-cache under the temporary folder (delete it to make them
// again); each run works on a copy. Run with QT_QPA_PLATFORM=offscreen when
// there is no display.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "history/history_store.h"
#include "profile/profile.h"
#include "qt_bench_main.h"
#include "silent_boxes.h"
#include "synthetic_history.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "workbook/question_sheets.h"

namespace {

namespace fs = std::filesystem;
using namespace rz;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 100'000;
constexpr int kReviews = 1'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kStart = 1'672'531'200'000;  // 2023-01-01 UTC
constexpr std::int64_t kSpan = 3 * 365 * kDay;
// The bench's "now": the day after the last reviews, 10:00 in Tokyo.
constexpr std::int64_t kNowMs = kStart + kSpan + kDay + 3600'000;
constexpr int kOffset = 540;
const char* const kBook = "単語帳.xlsx";
const char* const kSheet = "基礎";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Per-iteration times, reported as min / median / max.
struct Samples {
    std::vector<double> total;
    std::vector<double> handler;

    void add(benchmark::State& state, double handler_ms, double total_ms) {
        handler.push_back(handler_ms);
        total.push_back(total_ms);
        state.SetIterationTime(total_ms / 1000.0);
    }
    static void put(benchmark::State& state, const char* name, std::vector<double> v) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        const std::string n(name);
        state.counters[n + "_min"] = v.front();
        state.counters[n + "_med"] = v[v.size() / 2];
        state.counters[n + "_max"] = v.back();
    }
    void report(benchmark::State& state) const {
        put(state, "ms", total);
        put(state, "handler_ms", handler);
    }
};

// The sheet 基礎 of kCards cards: number, question and answer, the texts in
// the shared strings as spreadsheet programs write them.
void make_book(const fs::path& path) {
    lxw_workbook* wb = workbook_new(fileio::path_text(path).c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, kSheet);
    worksheet_write_string(ws, 0, 0, "番号", nullptr);
    worksheet_write_string(ws, 0, 1, "問題", nullptr);
    worksheet_write_string(ws, 0, 2, "解答", nullptr);
    for (int i = 1; i <= kCards; ++i) {
        const auto row = static_cast<lxw_row_t>(i);
        const std::string n = std::to_string(i);
        worksheet_write_number(ws, row, 0, i, nullptr);
        worksheet_write_string(
            ws, row, 1, ("問題文その" + n + "：この設問の答えは何でしょうか").c_str(), nullptr);
        worksheet_write_string(ws, row, 2, ("答え" + n).c_str(), nullptr);
    }
    workbook_close(wb);
}

// The workbook and the history, made once (under a temporary name, renamed
// when complete), and fresh program directories holding a copy of the
// history or nothing: no other record file (a progress log, say) makes the
// two differ.
struct Files {
    fs::path cache = fs::temp_directory_path() / "rz-bench-ui-due-cache";
    fs::path book = cache / fileio::path_from_text(kBook);
    fs::path work =
        fs::temp_directory_path() / ("rz-bench-ui-due-" + std::to_string(::getpid())) / u8"学習者";
    fs::path root = work / "program";

    Files() {
        fs::create_directories(cache);
        if (!fs::exists(book)) {
            const fs::path part = cache / "book.part.xlsx";
            make_book(part);
            fs::rename(part, book);
        }
        const fs::path history = history::history_path(cache);
        if (!fs::exists(history)) {
            const fs::path part = cache / "history.part.sqlite3";
            fs::remove(part);
            bench::write_synthetic_history(part, {kBook, text::sheet_key(kSheet)},
                                           {kCards, kReviews, kStart, kSpan, kOffset});
            fs::rename(part, history);
        }
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(work.parent_path(), ec);
    }
    // The program directory, emptied, then given the history `with` it.
    fs::path program_dir(bool with) const {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root);
        if (with) fs::copy_file(history::history_path(cache), history::history_path(root));
        return root;
    }
};

Files& files() {
    static Files f;
    return f;
}

const profile::Profile& pro_profile() {
    static const profile::Profile p;  // every entry missing: every switch on
    return p;
}

ui::StudyArgs args_for(const fs::path& root) {
    ui::StudyArgs a;
    a.excel_path = fileio::path_text(files().book);
    a.source_sheet = kSheet;
    a.question_sheets = std::vector<std::string>{kSheet};
    a.ini_path = fileio::path_text(root / "MorvexPro.ini");
    return a;
}

ui::StudyEnvironment env_for(const fs::path& root) {
    ui::StudyEnvironment env;
    env.program_dir = root;
    env.boxes = std::make_shared<bench::SilentBoxes>();
    env.now = [] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs));
    };
    env.utc_offset_minutes = [](std::chrono::system_clock::time_point) { return kOffset; };
    env.random_seed = 1;
    return env;
}

// Ends the wait once the window's first paint has been handled.
class FirstPaint final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
    bool painted = false;
};

// Opens the window as the program does: the cards read on a thread of their
// own while the window is built, then shown; returns once it is painted.
ui::RodevezoreApp* start(const fs::path& root) {
    std::future<workbook::CardList> cards =
        std::async(std::launch::async, [] { return workbook::load_cards(files().book, kSheet); });
    auto* w = ui::RodevezoreApp::open(
        args_for(root), [&cards] { return cards.get(); }, pro_profile(), env_for(root));
    FirstPaint paint;
    w->installEventFilter(&paint);
    w->show();
    QApplication::setActiveWindow(w);
    while (!paint.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    w->removeEventFilter(&paint);
    return w;
}

struct Window {
    QPointer<ui::RodevezoreApp> w;
    QPlainTextEdit* answer = nullptr;
    QLabel* result = nullptr;
    QPlainTextEdit* question = nullptr;
    int typed = 0;

    explicit Window(const fs::path& root) {
        w = start(root);
        (void)QTest::qWaitForWindowExposed(w);
        answer = w->findChild<QPlainTextEdit*>("answer_text");
        result = w->findChild<QLabel*>("result_label");
        question = w->findChild<QPlainTextEdit*>("q_text");
    }
    ~Window() { delete w.data(); }

    // The memory states read (the session waits for them at its first need).
    void take_states() {
        press(Qt::Key_F4);
        if (w->session().due_review()) press(Qt::Key_F4);
    }
    void press(Qt::Key key) const { QTest::keyClick(answer, key); }
    // The card's answer typed, one in four wrong.
    void type() {
        const std::string right(w->current()->answer);
        answer->setPlainText(QString::fromStdString(++typed % 4 ? right : right + "違"));
    }
};

// F1 on a fresh display of the next card, in the deck (arg 0) or in due
// review (arg 1), with the history beside the program (range 1: 1) or none.
void BM_F1_ResultLine(benchmark::State& state) {
    const bool with = state.range(0) != 0;
    const bool due = state.range(1) != 0;
    Window win(files().program_dir(with));
    win.take_states();
    if (due) win.press(Qt::Key_F4);
    Samples s;
    for (auto _ : state) {
        win.press(Qt::Key_F8);  // waits for the last judgement's log write
        if (win.w->session().checked_this_card()) {
            state.SkipWithError("no unjudged card left");
            break;
        }
        win.type();
        win.w->wait_for_record_writes();
        const auto t0 = Clock::now();
        win.press(Qt::Key_F1);
        const double handler = ms_since(t0);
        win.w->repaint();
        s.add(state, handler, ms_since(t0));
        if (win.result->text().isEmpty()) {
            state.SkipWithError("no result line");
            break;
        }
    }
    s.report(state);
    state.counters["due_review"] = win.w->session().due_review() ? 1 : 0;
}
BENCHMARK(BM_F1_ResultLine)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// F4 into due review until its first card is shown (arg 0), or F4 out of it
// back to the deck (arg 1); the other way round untimed.
void BM_F4_DueReview(benchmark::State& state) {
    const bool leave = state.range(0) != 0;
    Window win(files().program_dir(true));
    win.take_states();
    Samples s;
    std::size_t due_cards = 0;
    for (auto _ : state) {
        if (leave) win.press(Qt::Key_F4);
        const auto t0 = Clock::now();
        win.press(Qt::Key_F4);
        const double handler = ms_since(t0);
        win.w->repaint();
        s.add(state, handler, ms_since(t0));
        if (win.w->session().due_review() == leave) {
            state.SkipWithError("F4 did not switch");
            break;
        }
        if (!leave) {
            due_cards = win.w->session().cards().size();
            win.press(Qt::Key_F4);
        }
    }
    s.report(state);
    if (!leave) state.counters["due_cards"] = static_cast<double>(due_cards);
}
BENCHMARK(BM_F4_DueReview)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// From the start of the card read to the first card painted, with the
// 1,000,000-review history beside the program (1) or none (0). Closing the
// window (which waits for the history to be opened and read) is untimed.
void BM_StartToFirstCard(benchmark::State& state) {
    const bool with = state.range(0) != 0;
    Samples s;
    for (auto _ : state) {
        const fs::path root = files().program_dir(with);
        const auto t0 = Clock::now();
        ui::RodevezoreApp* w = start(root);
        const double total = ms_since(t0);
        s.add(state, total, total);
        delete w;
        QApplication::processEvents();
    }
    s.report(state);
}
BENCHMARK(BM_StartToFirstCard)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The first F1 (arg 0) or F4 (arg 1) pressed as soon as the first card is
// painted. F1 waits for nothing (its review goes once the states are read);
// F4 waits for what remains of opening and reading the history behind the
// window, whose opening began as the window was built. A learner who reads
// the card first never waits.
void BM_FirstKeyAtOnce(benchmark::State& state) {
    const Qt::Key key = state.range(0) != 0 ? Qt::Key_F4 : Qt::Key_F1;
    Samples s;
    for (auto _ : state) {
        Window win(files().program_dir(true));
        win.type();
        const auto t0 = Clock::now();
        win.press(key);
        const double handler = ms_since(t0);
        win.w->repaint();
        s.add(state, handler, ms_since(t0));
    }
    s.report(state);
}
BENCHMARK(BM_FirstKeyAtOnce)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    files();  // made before any timing
    return rz::bench::qt_bench_main(argc, argv);
}
