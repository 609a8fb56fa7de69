// The progress-log buttons of the top bar: the viewer window and the reset of
// the current sheet's log.
#include <QPlainTextEdit>
#include <exception>
#include <string>

#include "ui/answer_area.h"
#include "ui/progress_log_viewer.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

// A std::exception from fetching the log or building the window ends in an error box instead of
// escaping into Qt's event handling.
void RodevezoreApp::show_progress_log() {
    try {
        const std::optional<study::ProgressLogView> log = session_.progress_log_view();
        if (!log) {
            update_top_info();  // which disables the buttons
            return;
        }
        // No pointer is kept: the viewer deletes itself when closed, and each call opens another
        // one.
        auto* viewer =
            new ProgressLogViewer(this, qs(session_.source_sheet()), qs(log->path), qs(log->body));
        viewer->show();
        viewer->raise();
        viewer->activateWindow();
        viewer->text_box()->setFocus();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), qs("進捗ログ表示に失敗しました。\n") + qs(e.what()));
    }
}

void RodevezoreApp::reset_progress_log() {
    if (!session_.has_progress_log()) {
        update_top_info();
        return;
    }
    try {
        const std::string sheet = session_.source_sheet();
        if (!boxes_->ask(qs("確認"), qs("シート『" + sheet +
                                        "』の進捗をリセットします。\n\n回答進捗 / 正解進捗 が 0 "
                                        "に戻ります。\nよろしいですか？"))) {
            return;
        }
        session_.reset_progress_log();
        update_top_info();
        boxes_->info(qs("完了"), qs("シート『" + sheet + "』の進捗をリセットしました。"));
        // The reset disabled the button that had the focus; what is typed next
        // is a reply.
        answer_area_->focus();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), qs("進捗リセットに失敗しました。\n") + qs(e.what()));
    }
}

}  // namespace rz::ui
