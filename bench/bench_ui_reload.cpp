// The live reload of a 100,000-card sheet: the workbook in use replaced on
// disk (a new file renamed over it, as spreadsheet programs save), until the
// window has swapped the new deck in. What matters is that the window does
// not freeze meanwhile: a 1 ms timer measures the longest stall of the event
// loop from the rename to the swap (reported as max_stall_ms; the target is
// 50 ms), besides the time the whole reload takes (settling included).
// Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>

#include "bench_workbooks.h"
#include "profile/profile.h"
#include "qt_bench_main.h"
#include "study_window.h"
#include "ui/rodevezore_app.h"
#include "ui/workbook_watcher.h"
#include "workbook/question_sheets.h"

namespace {

namespace fs = std::filesystem;

// One sheet "B" of `cards` cards with every column a card reads filled.
void write_book(const fs::path& path, int cards, int) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "B");
    worksheet_write_string(ws, 0, 0, "No", nullptr);
    for (int r = 1; r <= cards; ++r) {
        const std::string no = std::to_string(r);
        worksheet_write_string(ws, r, 0, no.c_str(), nullptr);
        worksheet_write_string(
            ws, r, 1, ("問題文その" + no + "：この設問の答えは何でしょうか").c_str(), nullptr);
        worksheet_write_string(ws, r, 2, ("答え" + no).c_str(), nullptr);
        worksheet_write_string(ws, r, 5, ("解説" + no).c_str(), nullptr);
        worksheet_write_string(ws, r, 6, ("語呂" + no).c_str(), nullptr);
        worksheet_write_string(ws, r, 8, ("論点" + std::to_string(r % 50)).c_str(), nullptr);
    }
    workbook_close(wb);
}

rz::bench::BenchWorkbooks& books() {
    static rz::bench::BenchWorkbooks b("rz-bench-reload", write_book);
    return b;
}

// The longest gap between two ticks of a 1 ms timer, beyond the millisecond.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worst_ns_ = std::max(worst_ns_, now - last_ns_);
            last_ns_ = now;
        });
    }
    void start() {
        worst_ns_ = 0;
        clock_.start();
        last_ns_ = 0;
        timer_.start();
    }
    double stop_ms() {
        timer_.stop();
        return static_cast<double>(std::max<qint64>(0, worst_ns_ - 1'000'000)) / 1e6;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 worst_ns_ = 0;
};

void BM_LiveReload_100000Cards(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path book = root / "RodevEzore.xlsx";
    // Two versions of the sheet, one card apart, renamed over it in turn.
    const fs::path versions[2] = {books().get(cards, 0), books().get(cards + 1, 0)};
    fs::copy_file(versions[0], book);

    auto study = rz::bench::study_on(book, root, "B");
    QPointer<rz::ui::RodevezoreApp> window = new rz::ui::RodevezoreApp(
        std::move(study.args), rz::profile::Profile::built_in(), study.env);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    // A judged card, so the sheet has a progress log whose figures the
    // status line counts against the new deck.
    window->next_card();
    window->check_answer();
    window->wait_for_record_writes();

    StallMeter meter;
    double worst = 0;
    double total_reload_ms = 0;
    int next = 1;
    for (auto _ : state) {
        const std::size_t want = static_cast<std::size_t>(next == 1 ? cards + 1 : cards);
        const fs::path fresh = root / "RodevEzore.xlsx.new";
        fs::copy_file(versions[next], fresh, fs::copy_options::overwrite_existing);
        QApplication::processEvents();
        meter.start();
        QElapsedTimer reload;
        reload.start();
        fs::rename(fresh, book);
        const bool swapped =
            QTest::qWaitFor([&] { return window->session().sheet_cards().size() == want; }, 20000);
        total_reload_ms += static_cast<double>(reload.nsecsElapsed()) / 1e6;
        QTest::qWait(50);  // the display after the swap
        worst = std::max(worst, meter.stop_ms());
        if (!swapped) {
            state.SkipWithError("the reload did not happen");
            break;
        }
        next = 1 - next;
    }
    state.counters["max_stall_ms"] = worst;
    state.counters["reload_ms"] = total_reload_ms / static_cast<double>(state.iterations());
    delete window.data();
}
BENCHMARK(BM_LiveReload_100000Cards)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::qt_bench_main(argc, argv);
}
