// Judging the typed answer on screen: the result line, the lower box, the
// badge and the answer image, the F2 switch, the ○/× input and self-grading.
#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/lower_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"

namespace rz::ui {

void RodevezoreApp::check_answer() {
    const std::optional<study::CheckResult> r = session_.check_answer(utf8(answer_area_->reply()));
    if (!r) return;
    // The status line of a first judgement, drawn before it was logged.
    if (r->first) top_bar_->show_status(r->status);
    // Due review counts down the cards still due in the mode label.
    guarded([&] { top_bar_->show_mode(r->modes.mode_label); });
    lower_area_->show_result(r->result_line);
    lower_area_->show_lower(r->lower_text);
    lower_area_->show_image(r->answer_image);
    lower_area_->show_badge(r->badge);
}

void RodevezoreApp::toggle_answer_explain() {
    const study::LowerUpdate u = session_.toggle_answer_explain();
    lower_area_->show_badge(u.badge);
    // Before a judgement the box stays empty; the mode chosen is what F1 reveals.
    if (u.lower_text) lower_area_->show_lower(*u.lower_text);
}

void RodevezoreApp::clear_answer_area() {
    session_.clear_answer_area();
    guarded([this] { command_rows_->show_f2_label(session_.f2_label()); });
    lower_area_->show_badge(session_.badge());
    _clear_answer_widgets();
}

void RodevezoreApp::set_answer_symbol(const QString& symbol) {
    if (!session_.offers(profile::Switch::USE_OX_BUTTONS)) return;
    guarded([&] {
        answer_area_->set_symbol(symbol);
        _follow_self_grade();
        _place_commands();
    });
}

void RodevezoreApp::self_grade(bool is_ok) {
    const study::SelfGradeResult r = session_.self_grade(is_ok);
    if (!r.allowed) {
        boxes_->info(qs("制限"), qs(r.reason));
    } else {
        guarded([&] {
            top_bar_->show_mode(r.modes.mode_label);
            lower_area_->show_result(r.result_line);
            lower_area_->show_lower(r.lower_text);
            lower_area_->show_image(r.answer_image);
            lower_area_->show_badge(r.badge);
        });
    }
    _follow_self_grade();
}

}  // namespace rz::ui
