// The progress-log buttons of the top bar: the viewer window and the reset of
// the current sheet's log.
#include <QPlainTextEdit>
#include <QPushButton>
#include <exception>
#include <string>

#include "fileio/fileio.h"
#include "records/progress_log.h"
#include "text/text.h"
#include "ui/progress_log_viewer.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

constexpr const char* kNoContent = "(ログはありますが、表示できる内容がありません)";

}  // namespace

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
    try {
        // _has_progress_log waited for the log's queued writes: the text read
        // here holds every judgement made so far.
        const std::filesystem::path path = fileio::absolute_normal(_get_progress_log_path());
        std::string body = records::format_progress_log_text(path);
        if (text::is_blank(body)) body = kNoContent;
        auto* viewer =
            new ProgressLogViewer(this, qs(source_sheet), qs(fileio::path_text(path)), qs(body));
        viewer->show();
        viewer->raise();
        viewer->activateWindow();
        viewer->text_box()->setFocus();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), qs("進捗ログ表示に失敗しました。\n") + qs(e.what()));
    }
}

void RodevezoreApp::reset_progress_log() {
    if (!_has_progress_log()) {
        update_top_info();
        return;
    }
    try {
        const std::string sheet = source_sheet;
        if (!boxes_->ask(qs("確認"), qs("シート『" + sheet +
                                        "』の進捗をリセットします。\n\n回答進捗 / 正解進捗 が 0 "
                                        "に戻ります。\nよろしいですか？"))) {
            return;
        }
        // A judgement still queued for the log must not bring it back after
        // the delete.
        record_writes_.wait(_get_progress_log_path());
        records::reset_progress_log(program_dir_, sheet);
        update_top_info();
        boxes_->info(qs("完了"), qs("シート『" + sheet + "』の進捗をリセットしました。"));
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), qs("進捗リセットに失敗しました。\n") + qs(e.what()));
    }
}

}  // namespace rz::ui
