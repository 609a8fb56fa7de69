// What assistive technology is told about the program's windows.
#pragma once

namespace rz::ui {

// Makes the study window, the progress-log viewers and the enlarged-image
// windows known as windows (named by their titles) rather than as plain
// panes. Call before any of them is shown; later calls do nothing.
void install_window_roles();

}  // namespace rz::ui
