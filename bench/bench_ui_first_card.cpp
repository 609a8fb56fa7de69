// Start to first card, as the program does it: settings, command line, the
// workbook read on its own thread while the toolkit and the window start,
// the window shown; the process ends as soon as the first card has been
// painted. For timing whole processes side by side (bench/peers/compare.py).
//
//   bench_ui_first_card [--sequential] [--phases] --excel FILE [other options]
//
// --sequential reads the workbook before the toolkit starts (the order without
// overlap), --phases prints when each step ended (ms since start) on stderr.
// The settings file and record files are those beside this tool.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/startup.h"
#include "config/settings.h"
#include "fileio/fileio.h"
#include "ui/run.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();
bool g_phases = false;

// Resident memory of this process by kind, from /proc (Linux).
std::string resident() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return {};
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM", 5) == 0 || std::strncmp(line, "RssAnon", 7) == 0 ||
            std::strncmp(line, "RssFile", 7) == 0) {
            line[std::strcspn(line, "\n")] = '\0';
            out += "  ";
            out += line;
        }
    }
    std::fclose(f);
    return out;
}

void phase(const char* name) {
    if (!g_phases) return;
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
    std::fprintf(stderr, "%8.1f ms  %-26s%s\n", ms, name, resident().c_str());
}

// Ends the process once the window's first paint has been handled and flushed.
class FirstPaint final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                phase("first card painted");
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> rest;
    bool sequential = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sequential") == 0) {
            sequential = true;
        } else if (std::strcmp(argv[i], "--phases") == 0) {
            g_phases = true;
        } else {
            rest.emplace_back(argv[i]);
        }
    }
    const rz::config::Settings settings = rz::config::load_settings(rz::fileio::program_dir());
    const rz::app::ParseOutcome parsed = rz::app::parse_args(rest);
    if (!parsed.options) {
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exit_code;
    }
    phase("settings and command line");

    FirstPaint first_paint;
    rz::ui::RodevezoreApp* window = nullptr;
    if (sequential) {
        rz::ui::StudyArgs args = rz::app::prepare_study(settings, *parsed.options);
        phase("cards loaded");
        int qt_argc = 1;
        QApplication app(qt_argc, argv);
        phase("QApplication");
        window = new rz::ui::RodevezoreApp(std::move(args));
        phase("window built");
        window->installEventFilter(&first_paint);
        window->show();
        return app.exec();
    }
    rz::app::StudyStart study = rz::app::start_study(settings, *parsed.options);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    phase("QApplication");
    try {
        window = rz::ui::RodevezoreApp::open(study.plan.get(), [&study] {
            phase("widgets built");
            rz::workbook::CardList loaded = study.cards.get();
            phase("cards loaded");
            return loaded;
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    phase("window built");
    window->installEventFilter(&first_paint);
    window->show();
    return app.exec();
}
