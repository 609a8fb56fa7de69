// Start-up between the command line and the study window: which workbook,
// answer-log sheet and sheet to open, and the cards of that sheet.
#pragma once

#include <future>
#include <string>

#include "app/cli.h"
#include "config/settings.h"
#include "fileio/single_instance.h"
#include "ui/rodevezore_app.h"
#include "workbook/card.h"

namespace rz::app {

// Everything the study window is built from but its cards: the workbook, the
// answer-log sheet and the sheet to open (resolved against the workbook's
// sheet list), and the settings. Never throws: a workbook or sheet that is
// missing is reported when the cards are loaded.
ui::StudyArgs plan_study(const config::Settings& settings, const Options& options);

// The cards of the planned sheet. Throws rz::Error with the message the
// start-up error box shows: a missing workbook, a missing sheet, an
// unreadable workbook, or a sheet without any card.
workbook::CardList load_study_cards(const ui::StudyArgs& plan);

// plan_study, then load_study_cards, on a thread of its own, so that the window
// toolkit and the window start while the workbook is read. The plan is ready
// within milliseconds; get() on the cards waits and rethrows their failure.
struct StudyStart {
    std::future<ui::StudyArgs> plan;
    std::future<workbook::CardList> cards;
};
StudyStart start_study(const config::Settings& settings, const Options& options);

// plan_study and load_study_cards in turn: the whole StudyArgs, with `cards`
// and `base_cards` both every card of the sheet.
ui::StudyArgs prepare_study(const config::Settings& settings, const Options& options);

// What this start hands to the program already running in its directory: the
// --excel workbook (when given and non-empty) made absolute against this
// process's working directory. The other options are this start's own.
fileio::InstanceRequest instance_request(const Options& options);

}  // namespace rz::app
