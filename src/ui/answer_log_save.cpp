// Saving the verdict of the current card to the answer-log sheet ("回答保存(F3)").
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

void RodevezoreApp::save_answer_log() {
    if (!_can_save_answer()) return;
    // Only a verdict that F1 has judged is saved (self-grading alone is not).
    if (!_checked_this_card || !_last_is_ok) {
        boxes_->info(qs("情報"), qs("先に「回答(F1)」で判定してください（保存は判定後のみ）。"));
        return;
    }
    // TODO(answer log): write the verdict into the answer-log sheet, show the
    // saved-verdict text and clear the result line 900 ms later.
}

}  // namespace rz::ui
