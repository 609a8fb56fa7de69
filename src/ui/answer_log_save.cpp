// Saving the verdict of the current card to the answer-log sheet ("回答保存(F3)").
#include <QLabel>
#include <QPointer>
#include <exception>
#include <string>
#include <string_view>

#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "workbook/answer_log.h"

namespace rz::ui {

namespace {

// How long the saved-verdict text stays on the result line.
constexpr int kSavedTextMs = 900;

}  // namespace

void RodevezoreApp::save_answer_log() {
    if (!_can_save_answer()) return;
    // Only a verdict that F1 has judged is saved (self-grading alone is not).
    if (!_checked_this_card || !_last_is_ok) {
        boxes_->info(qs("情報"), qs("先に「回答(F1)」で判定してください（保存は判定後のみ）。"));
        return;
    }
    const workbook::CardPtr card = current();
    if (!card) return;
    const bool is_ok = *_last_is_ok;
    const std::string question_no(std::string_view(card->question_no));
    std::string card_sheet(std::string_view(card->source_sheet));
    if (text::is_blank(card_sheet)) card_sheet = source_sheet;
    try {
        // The card's own fields, also in reverse mode.
        workbook::upsert_answer_log(excel_path, wrong_sheet, card_sheet, question_no,
                                    std::string_view(card->question),
                                    std::string_view(card->answer), std::string_view(card->subject),
                                    is_ok, wrong_start_row, _now());
    } catch (const std::exception& e) {
        boxes_->error(qs("保存エラー"), qs(e.what()));
        return;
    }
    result_label->setText(
        qs((is_ok ? "💾 正解保存：No." : "💾 不正解保存：No.") + text::trim(question_no)));
    // Empties the line whatever it shows by then; a later card display does
    // not cancel it.
    QPointer<QLabel> line = result_label;
    QTimer::singleShot(kSavedTextMs, this, [line] {
        if (line) line->clear();
    });
}

}  // namespace rz::ui
