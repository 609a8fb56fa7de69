// The study window's two hot paths with a 10,000-line progress log beside the
// program: F1 (first judgement: status line, log rewrite queued) and F8 (a card
// display: both position files queued, the status line from the log). The
// record files are written behind the window; BM_F1ThenF8 shows what waiting
// for them costs. Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "profile/profile.h"
#include "ui/rodevezore_app.h"

namespace {

constexpr int kCards = 10000;

class SilentBoxes final : public rz::ui::MessageBoxes {
  public:
    void error(const QString&, const QString&) override {}
    void info(const QString&, const QString&) override {}
    bool ask(const QString&, const QString&) override { return false; }
};

// A window over 10,000 cards whose sheet log already has a line for each of
// the first `log_lines` of them (0: no log, which isolates the window's own
// cost from the record files').
struct Study {
    QTemporaryDir dir;
    QPointer<rz::ui::RodevezoreApp> window;
    QPlainTextEdit* answer = nullptr;
    QLineEdit* jump = nullptr;

    explicit Study(int log_lines) {
        const std::filesystem::path root = dir.path().toStdString();
        std::filesystem::create_directories(root / "logs");
        std::ofstream log(root / "logs" / "基礎.log", std::ios::binary);
        rz::workbook::CardList cards;
        for (int i = 1; i <= kCards; ++i) {
            rz::workbook::CardFields f;
            f.question_no = std::to_string(i);
            f.question = "問題文その" + std::to_string(i) + "：この設問の答えは何でしょうか";
            f.answer = "答え" + std::to_string(i);
            f.source_sheet = "基礎";
            auto c = rz::workbook::make_card(f);
            cards.push_back(c);
            if (i > log_lines) continue;
            log << "2025-01-31 08:05:09\t" << i << '\t' << (i % 3 ? "OK" : "NG") << '\t'
                << "問題文その" << i << "：この設問の答え…\n";
        }
        log.close();
        rz::ui::StudyArgs args;
        args.cards = cards;
        args.base_cards = cards;
        args.excel_path = (root / "RodevEzore.xlsx").string();
        args.source_sheet = "基礎";
        args.ini_path = (root / "MorvexLite.ini").string();
        rz::ui::StudyEnvironment env;
        env.program_dir = root;
        env.boxes = std::make_shared<SilentBoxes>();
        env.random_seed = 1;
        window = new rz::ui::RodevezoreApp(std::move(args), rz::profile::Profile::built_in(), env);
        window->show();
        QApplication::setActiveWindow(window);
        (void)QTest::qWaitForWindowExposed(window);
        answer = window->findChild<QPlainTextEdit*>("answer_text");
        jump = window->findChild<QLineEdit*>("jump_entry");
    }
    ~Study() { delete window.data(); }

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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
