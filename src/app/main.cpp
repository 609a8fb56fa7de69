// Program entry: settings, command line, the start-up sheet and its cards,
// then the study window until it is closed.
#include <QApplication>
#include <QString>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/console.h"
#include "app/stale_files.h"
#include "app/startup.h"
#include "config/settings.h"
#include "fileio/fileio.h"
#include "fileio/single_instance.h"
#include "store/heap.h"
#include "ui/logging.h"
#include "ui/run.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
    rz::store::keep_freed_memory();
    // Failures the program swallows go to its logging categories (off unless
    // QT_LOGGING_RULES turns them on).
    rz::ui::install_log_sink();
    // Temporaries older than this are left over from an earlier run.
    const auto run_start = std::filesystem::file_time_type::clock::now();

    // The settings file is read (and created) before the command line is looked
    // at, so even a malformed command line or --help leaves it behind.
    const std::filesystem::path program_dir = rz::fileio::program_dir();
    const rz::config::Settings settings = rz::config::load_settings(program_dir);

    const rz::app::ParseOutcome parsed =
        rz::app::parse_args(rz::app::command_line_args(argc, argv));
    // The "エラー" box of a start that ends before the study window exists.
    const auto show_box_and_end = [&](const QString& text, int status) {
        rz::app::ToolkitArgs toolkit_args(argc > 0 ? argv[0] : nullptr);
        QApplication app(toolkit_args.argc, toolkit_args.argv);
        rz::ui::install_toolkit_translations(app);
        rz::ui::show_startup_error(text);
        return status;
    };
    if (!parsed.options) {
        const bool console = rz::app::attach_parent_console();
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        // Without a console (a file dropped onto the program on Windows) the
        // usage error would end the program without a word.
        if (parsed.exit_code != 0 && !console)
            return show_box_and_end(QString::fromStdString(parsed.err).trimmed(), parsed.exit_code);
        return parsed.exit_code;
    }
    // One program per program directory: a start while another runs hands it
    // the workbook to open and ends here.
    rz::fileio::InstanceClaim claim =
        rz::fileio::claim_instance(program_dir, rz::app::instance_request(*parsed.options));
    if (claim.handed_over) return 0;
    if (!claim.host)
        return show_box_and_end(QString::fromUtf8("すでに起動しているプログラムが応答しません。"
                                                  "しばらくしてからもう一度起動してください。"),
                                1);
    rz::app::remove_stale_temporaries(
        program_dir,
        rz::fileio::path_text(rz::fileio::path_from_text(settings.ini_path).filename()), run_start);

    // The workbook is read while the window toolkit and the window start.
    rz::app::StudyStart study = rz::app::start_study(settings, *parsed.options);

    // The command line is ours alone: the toolkit gets the program name only.
    rz::app::ToolkitArgs toolkit_args(argc > 0 ? argv[0] : nullptr);
    QApplication app(toolkit_args.argc, toolkit_args.argv);
    // The toolkit has set the C library's locale from the environment; numbers
    // that libraries print or parse must not follow a decimal-comma locale.
    std::setlocale(LC_NUMERIC, "C");
    rz::ui::install_toolkit_translations(app);

    rz::ui::StudyArgs plan;
    try {
        plan = study.plan.get();
    } catch (const std::exception& e) {
        claim.host.reset();
        rz::ui::show_startup_error(QString::fromUtf8(e.what()));
        return 1;
    }
    return rz::ui::run_study_window(
        app, std::move(plan),
        [&study] {
            rz::workbook::CardList loaded = study.cards.get();
            // The deck's store is never freed: by the time the window is gone
            // it has waited for every record write, and the process hands its
            // memory back whole, which is cheaper than freeing it piece by piece.
            static const auto* const keep_deck = new rz::workbook::CardPtr(loaded.front());
            (void)keep_deck;
            return loaded;
        },
        parsed.options->reverse, rz::profile::Profile::built_in(), std::move(claim.host));
}
