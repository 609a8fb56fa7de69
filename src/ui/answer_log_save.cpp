// Saving the verdict of the current card to the answer-log sheet ("回答保存(F3)").
#include <QPointer>
#include <exception>

#include "ui/fitted_label.h"
#include "ui/lower_area.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "ui/workbook_watcher.h"

namespace rz::ui {

namespace {

// How long the saved-verdict text stays on the result line.
constexpr int kSavedTextMs = 900;

}  // namespace

void RodevezoreApp::save_answer_log() {
    study::SaveResult r;
    try {
        // On the event loop: a save is a deliberate act, its outcome shown at once.
        r = session_.save_answer_log();
    } catch (const std::exception& e) {
        boxes_->error(qs("保存エラー"), qs(e.what()));
        return;
    }
    if (r.outcome == study::SaveOutcome::not_judged) {
        boxes_->info(qs("情報"), qs(r.text));
    } else if (r.outcome == study::SaveOutcome::saved) {
        // Only the answer-log sheet changed: the deck holds what is on disk.
        watcher_->note_own_write();
        lower_area_->show_result(r.text);
        // Empties the line whatever it shows by then; a later card display
        // does not cancel it.
        QPointer<FittedLabel> line = lower_area_->result_label;
        QTimer::singleShot(kSavedTextMs, this, [line] {
            if (line) line->clear();
        });
    }
}

}  // namespace rz::ui
