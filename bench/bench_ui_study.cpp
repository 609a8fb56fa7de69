// The study window's two hot paths with a 10,000-line progress log beside the
// program: F1 (first judgement: status line, log rewrite queued) and F8 (a card
// display: both position files queued, the status line from the log). The
// record files are written behind the window; BM_F1ThenF8 shows what waiting
// for them costs. Then the progress-log viewer opened on that log, and its
// reset. Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "profile/profile.h"
#include "qt_bench_main.h"
#include "ui/rodevezore_app.h"

namespace {

constexpr int kCards = 10000;

class SilentBoxes final : public rz::ui::MessageBoxes {
  public:
    void error(const QString&, const QString&) override {}
    void info(const QString&, const QString&) override {}
    bool ask(const QString&, const QString&) override { return answer; }
    bool answer = false;
};

// A window over 10,000 cards whose sheet log already has a line for each of
// the first `log_lines` of them (0: no log, which isolates the window's own
// cost from the record files').
struct Study {
    QTemporaryDir dir;
    QPointer<rz::ui::RodevezoreApp> window;
    QPlainTextEdit* answer = nullptr;
    QLineEdit* jump = nullptr;
    std::shared_ptr<SilentBoxes> boxes = std::make_shared<SilentBoxes>();

    explicit Study(int log_lines) {
        const std::filesystem::path root = dir.path().toStdString();
        std::filesystem::create_directories(root / "logs");
        write_log(log_lines);
        rz::workbook::CardList cards;
        for (int i = 1; i <= kCards; ++i) {
            rz::workbook::CardFields f;
            f.question_no = std::to_string(i);
            f.question = "問題文その" + std::to_string(i) + "：この設問の答えは何でしょうか";
            f.answer = "答え" + std::to_string(i);
            f.source_sheet = "基礎";
            auto c = rz::workbook::make_card(f);
            cards.push_back(c);
        }
        rz::ui::StudyArgs args;
        args.cards = cards;
        args.base_cards = cards;
        args.excel_path = (root / "RodevEzore.xlsx").string();
        args.source_sheet = "基礎";
        args.ini_path = (root / "MorvexLite.ini").string();
        rz::ui::StudyEnvironment env;
        env.program_dir = root;
        env.boxes = boxes;
        env.random_seed = 1;
        window = new rz::ui::RodevezoreApp(std::move(args), rz::profile::Profile::built_in(), env);
        window->show();
        QApplication::setActiveWindow(window);
        (void)QTest::qWaitForWindowExposed(window);
        answer = window->findChild<QPlainTextEdit*>("answer_text");
        jump = window->findChild<QLineEdit*>("jump_entry");
    }
    ~Study() { delete window.data(); }

    // The sheet's log with a line for each of the first `lines` cards.
    void write_log(int lines) const {
        const std::filesystem::path root = dir.path().toStdString();
        std::ofstream log(root / "logs" / "基礎.log", std::ios::binary | std::ios::trunc);
        for (int i = 1; i <= lines; ++i) {
            log << "2025-01-31 08:05:09\t" << i << '\t' << (i % 3 ? "OK" : "NG") << '\t'
                << "問題文その" << i << "：この設問の答え…\n";
        }
    }

    // A fresh, unjudged display of the next card with its right answer typed.
    void next_unjudged() {
        no_ = no_ % kCards + 1;
        jump->setText(QString::number(no_));
        window->jump_to_question();
        answer->setPlainText(QStringLiteral("答え") + QString::number(no_));
    }

  private:
    int no_ = 1;
};

void BM_F1_FirstJudgement(benchmark::State& state) {
    Study s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        s.next_unjudged();
        state.ResumeTiming();
        QTest::keyClick(s.answer, Qt::Key_F1);
    }
}
BENCHMARK(BM_F1_FirstJudgement)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond);

// F1 and at once F8: the next display waits for the log write the judgement
// queued, so this is the whole cost of a judgement when the learner moves on
// faster than the disk.
void BM_F1ThenF8(benchmark::State& state) {
    Study s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        s.next_unjudged();
        state.ResumeTiming();
        QTest::keyClick(s.answer, Qt::Key_F1);
        QTest::keyClick(s.answer, Qt::Key_F8);
    }
}
BENCHMARK(BM_F1ThenF8)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_F8_CardDisplay(benchmark::State& state) {
    Study s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTest::keyClick(s.answer, Qt::Key_F8);
    }
}
BENCHMARK(BM_F8_CardDisplay)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2000);

// "進捗ログ" on a 10,000-line log until the viewer is on screen: the log read
// and formatted, the window built, the text in its box, the window shown and
// exposed. The viewer is closed again outside the timing.
void BM_OpenProgressViewer(benchmark::State& state) {
    Study s(static_cast<int>(state.range(0)));
    QPushButton* open = s.window->findChild<QPushButton*>("progress_log_button");
    for (auto _ : state) {
        open->click();
        auto* viewer = s.window->findChild<QWidget*>("progress_log_viewer");
        if (!viewer || !QTest::qWaitForWindowExposed(viewer)) {
            state.SkipWithError("the viewer did not open");
            break;
        }
        state.PauseTiming();
        delete viewer;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenProgressViewer)->Arg(10000)->Arg(1)->Unit(benchmark::kMillisecond);

// "進捗リセット" answered yes on a 10,000-line log: one delete, and the status
// line and buttons redrawn.
void BM_ResetProgressLog(benchmark::State& state) {
    Study s(0);
    s.boxes->answer = true;
    QPushButton* reset = s.window->findChild<QPushButton*>("progress_reset_button");
    for (auto _ : state) {
        state.PauseTiming();
        s.write_log(static_cast<int>(state.range(0)));
        s.window->update_top_info();  // enables the button
        state.ResumeTiming();
        reset->click();
    }
}
BENCHMARK(BM_ResetProgressLog)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::qt_bench_main(argc, argv);
}
