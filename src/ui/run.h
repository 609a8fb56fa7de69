// What the program entry needs from the window layer.
#pragma once

#include <QString>
#include <memory>

#include "fileio/single_instance.h"

#include "ui/message_boxes.h"
#include "ui/rodevezore_app.h"

class QApplication;

namespace rz::ui {

// Opens the study window: builds it (hidden) from `plan` while `load` may
// still be reading the cards, takes the cards, switches reverse mode on when
// asked, shows the window and runs the event loop until it is gone. Returns
// the event loop's exit code; when `load` fails, shows the start-up error box
// instead of a window and returns 1. `instance`, when given, is this
// program's hold on its directory: once the window is shown it takes the
// requests of later starts (take_instance_request), and it is let go when
// the window is gone and its records are written, or before the error box.
int run_study_window(QApplication& app, StudyArgs plan, const DeckLoader& load,
                     bool reverse = false,
                     const profile::Profile& profile = profile::Profile::built_in(),
                     std::unique_ptr<fileio::InstanceHost> instance = nullptr);

}  // namespace rz::ui
