// Program entry: settings, command line, the start-up sheet and its cards,
// then the study window until it is closed.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/startup.h"
#include "config/settings.h"
#include "fileio/fileio.h"
#include "ui/run.h"

int main(int argc, char** argv) {
    // The settings file is read (and created) before the command line is looked
    // at, so even a malformed command line or --help leaves it behind.
    const rz::config::Settings settings = rz::config::load_settings(rz::fileio::program_dir());

    const rz::app::ParseOutcome parsed =
        rz::app::parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exit_code;
    }

    // The workbook is read while the window toolkit starts.
    auto study = rz::app::start_study(settings, *parsed.options);
    QApplication app(argc, argv);
    rz::ui::StudyArgs args;
    try {
        args = study.get();
    } catch (const std::exception& e) {
        rz::ui::show_startup_error(QString::fromUtf8(e.what()));
        return 1;
    }
    // The deck's store is never freed: by the time the window is gone it has
    // waited for every record write, and the process hands its memory back
    // whole, which is cheaper than freeing it piece by piece.
    static const auto* const keep_deck = new rz::workbook::CardPtr(args.cards.front());
    (void)keep_deck;
    return rz::ui::run_study_window(app, std::move(args), parsed.options->reverse);
}
