#include "app/startup.h"

#include "fileio/fileio.h"
#include "workbook/question_sheets.h"

namespace rz::app {

namespace {

// A command-line value wins only when it is given and non-empty.
std::string either(const std::optional<std::string>& option, const std::string& setting) {
    return option && !option->empty() ? *option : setting;
}

}  // namespace

ui::StudyArgs prepare_study(const config::Settings& settings, const Options& options) {
    ui::StudyArgs args;
    // A path from the command line is used as given (relative to the working
    // directory); the settings path has been resolved already.
    args.excel_path = either(options.excel, settings.EXCEL_PATH);
    args.wrong_sheet = either(options.wrong_sheet, settings.wrong_sheet);
    // --sheet counts whenever it is given, even empty (the first sheet).
    const std::string sheet_arg = options.sheet ? *options.sheet : settings.initial_sheet;

    args.source_sheet = workbook::resolve_sheet_name(args.excel_path, sheet_arg);
    args.cards =
        workbook::load_cards(args.excel_path, args.source_sheet, settings.data_start_row_default);
    if (args.cards.empty()) throw Error("カードが0件です。問題列に1行以上入力してください。");

    args.base_cards = args.cards;
    args.app_title = settings.app_title;
    args.app_version = config::APP_VERSION;
    args.ui_settings = settings.ui;
    args.ini_path = settings.ini_path;
    args.data_start_row_default = settings.data_start_row_default;
    args.wrong_start_row = settings.wrong_start_row;
    args.random = options.random;
    return args;
}

std::future<ui::StudyArgs> start_study(const config::Settings& settings, const Options& options) {
    return std::async(std::launch::async,
                      [settings, options] { return prepare_study(settings, options); });
}

}  // namespace rz::app
