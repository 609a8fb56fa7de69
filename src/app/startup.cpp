#include "app/startup.h"

#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "fileio/fileio.h"
#include "fileio/replace.h"
#include "workbook/question_sheets.h"

namespace rz::app {

namespace {

// A command-line value wins only when it is given and non-empty.
std::string either(const std::optional<std::string>& option, const std::string& setting) {
    return option && !option->empty() ? *option : setting;
}

}  // namespace

ui::StudyArgs plan_study(const config::Settings& settings, const Options& options) {
    ui::StudyArgs args;
    // A path from the command line is used as given (relative to the working
    // directory); the settings path has been resolved already.
    args.excel_path = either(options.excel, settings.EXCEL_PATH);
    args.wrong_sheet = either(options.wrong_sheet, settings.wrong_sheet);
    // --sheet counts whenever it is given, even empty (the first sheet).
    const std::string sheet_arg = options.sheet ? *options.sheet : settings.initial_sheet;

    // One read of the sheet list serves the sheet to open and the chooser.
    workbook::StartSheets sheets = workbook::resolve_start_sheets(
        fileio::path_from_text(args.excel_path), sheet_arg, args.wrong_sheet);
    args.source_sheet = std::move(sheets.sheet);
    args.question_sheets = std::move(sheets.question_sheets);
    args.app_title = settings.app_title;
    args.app_version = config::APP_VERSION;
    args.ui_settings = settings.ui;
    args.ini_path = settings.ini_path;
    args.data_start_row_default = settings.data_start_row_default;
    args.wrong_start_row = settings.wrong_start_row;
    args.random = options.random;
    args.scheduling.model.desired_retention = settings.desired_retention;
    args.scheduling.model.maximum_interval_days = settings.maximum_interval_days;
    args.scheduling.day_starts_at_hour = settings.day_starts_at_hour;
    args.scheduling.new_cards_per_day = settings.new_cards_per_day;
    return args;
}

workbook::CardList load_study_cards(const ui::StudyArgs& plan) {
    workbook::CardList cards = workbook::load_cards(fileio::path_from_text(plan.excel_path),
                                                    plan.source_sheet, plan.data_start_row_default);
    if (cards.empty()) throw Error("カードが0件です。問題列に1行以上入力してください。");
    return cards;
}

StudyStart start_study(const config::Settings& settings, const Options& options) {
    std::promise<ui::StudyArgs> planned;
    StudyStart start;
    start.plan = planned.get_future();
    start.cards =
        std::async(std::launch::async, [settings, options, planned = std::move(planned)]() mutable {
            ui::StudyArgs plan;
            try {
                plan = plan_study(settings, options);
            } catch (...) {
                planned.set_exception(std::current_exception());
                throw;
            }
            // The plan holds no cards yet: copying it is cheap.
            planned.set_value(plan);
            fileio::remove_stale_temporaries_of(fileio::path_from_text(plan.excel_path));
            workbook::CardList cards = load_study_cards(plan);
#ifdef __GLIBC__
            // The reading's scratch memory is free now but still held by the
            // allocator's per-thread pools: hand it back before the window needs more.
            malloc_trim(0);
#endif
            return cards;
        });
    return start;
}

fileio::InstanceRequest instance_request(const Options& options) {
    fileio::InstanceRequest request;
    if (options.excel && !options.excel->empty())
        request.workbook =
            fileio::path_text(fileio::absolute_normal(fileio::path_from_text(*options.excel)));
    return request;
}

ui::StudyArgs prepare_study(const config::Settings& settings, const Options& options) {
    ui::StudyArgs args = plan_study(settings, options);
    fileio::remove_stale_temporaries_of(fileio::path_from_text(args.excel_path));
    args.cards = load_study_cards(args);
    args.base_cards = args.cards;
    return args;
}

}  // namespace rz::app
