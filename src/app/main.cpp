// Program entry: settings, command line, the start-up sheet and its cards,
// then the study window until it is closed.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli.h"
#include "config/settings.h"
#include "fileio/fileio.h"
#include "ui/run.h"
#include "workbook/question_sheets.h"

namespace {

// The first non-empty of a command-line value and a settings value.
std::string either(const std::optional<std::string>& option, const std::string& setting) {
    return option && !option->empty() ? *option : setting;
}

}  // namespace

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
    const rz::app::Options& opt = *parsed.options;

    QApplication app(argc, argv);

    const std::string excel_path = either(opt.excel, settings.EXCEL_PATH);
    const std::string wrong_sheet = either(opt.wrong_sheet, settings.wrong_sheet);
    // --sheet counts whenever it is given, even empty (the first sheet).
    const std::string sheet_arg = opt.sheet ? *opt.sheet : settings.initial_sheet;

    rz::ui::StudyArgs args;
    try {
        args.source_sheet = rz::workbook::resolve_sheet_name(excel_path, sheet_arg);
        args.cards = rz::workbook::load_cards(excel_path, args.source_sheet,
                                              settings.data_start_row_default);
        if (args.cards.empty())
            throw rz::Error("カードが0件です。問題列に1行以上入力してください。");
    } catch (const std::exception& e) {
        rz::ui::show_startup_error(QString::fromUtf8(e.what()));
        return 1;
    }

    args.base_cards = args.cards;
    args.excel_path = excel_path;
    args.wrong_sheet = wrong_sheet;
    args.app_title = settings.app_title;
    args.app_version = rz::config::APP_VERSION;
    args.ui_settings = settings.ui;
    args.ini_path = settings.ini_path;
    args.data_start_row_default = settings.data_start_row_default;
    args.wrong_start_row = settings.wrong_start_row;
    args.random = opt.random;
    return rz::ui::run_study_window(app, std::move(args), opt.reverse);
}
