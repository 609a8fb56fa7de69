// The progress-log buttons of the top bar. Their state is complete; the viewer
// window and the reset still have to be built.
#include <QPushButton>

#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

void RodevezoreApp::_update_progress_buttons() {
    guarded([this] {
        const bool has_log = _has_progress_log();
        progress_log_button->setEnabled(has_log);
        progress_reset_button->setEnabled(has_log);
    });
}

void RodevezoreApp::show_progress_log() {
    if (!_has_progress_log()) {
        update_top_info();  // which disables the buttons
        return;
    }
    // TODO(progress viewer): open the viewer window on the sheet's log.
}

void RodevezoreApp::reset_progress_log() {
    if (!_has_progress_log()) {
        update_top_info();
        return;
    }
    // TODO(progress reset): confirm ("確認"), delete the log, report ("完了").
}

}  // namespace rz::ui
