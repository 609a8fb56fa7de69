// What the program entry needs from the window layer.
#pragma once

#include <QString>

#include "ui/message_boxes.h"
#include "ui/rodevezore_app.h"

class QApplication;

namespace rz::ui {

// Opens the study window with the loaded cards (hidden construction, then
// shown), switches reverse mode on when asked, and runs the event loop until
// the window is gone. Returns the event loop's exit code.
int run_study_window(QApplication& app, StudyArgs args, bool reverse = false,
                     const profile::Profile& profile = profile::Profile::built_in());

}  // namespace rz::ui
