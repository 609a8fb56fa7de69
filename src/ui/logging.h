// The program's logging categories, one per layer ("rodevezore.fileio", ...,
// "rodevezore.ui", "rodevezore.app"). Every failure the program swallows is
// logged once as a warning in its layer's category. The categories are off by
// default, so nothing reaches the console unless asked for, e.g.
//   QT_LOGGING_RULES="rodevezore.*=true"
#pragma once

#include <QLoggingCategory>

#include "diag/diag.h"

namespace rz::ui {

const QLoggingCategory& log_category(diag::Layer layer);

// Routes the core layers' reports (diag::swallowed) into the categories.
// Idempotent; the program calls it before the window is made.
void install_log_sink();

}  // namespace rz::ui
