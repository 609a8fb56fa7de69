// Start-up between the command line and the study window: which workbook,
// answer-log sheet and sheet to open, and the cards of that sheet.
#pragma once

#include <future>
#include <string>

#include "app/cli.h"
#include "config/settings.h"
#include "ui/rodevezore_app.h"

namespace rz::app {

// Everything the study window is built from. Throws rz::Error with the message
// the start-up error box shows: a missing workbook, a missing sheet, an
// unreadable workbook, or a sheet without any card.
ui::StudyArgs prepare_study(const config::Settings& settings, const Options& options);

// prepare_study on a thread of its own, so that the window toolkit starts while
// the workbook is read; get() on the result waits and rethrows its failure.
std::future<ui::StudyArgs> start_study(const config::Settings& settings, const Options& options);

}  // namespace rz::app
