// The deck view on screen: rendering, navigation and the status line. Which
// card and in which order is the session's; this brings the widgets up to date.
#include <QLineEdit>
#include <QPlainTextEdit>

#include "text/text.h"
#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/lower_area.h"
#include "ui/question_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"

namespace rz::ui {

// The session goes first, because every widget below is filled from the Display it returns. The
// answer widgets are cleared last, which also puts the focus back in the answer box.
void RodevezoreApp::render() {
    // Writes both position files and starts the card unjudged.
    const study::Display d = session_.render();
    // Without a card nothing on screen is touched, so the previous contents and any typed answer
    // stay.
    if (!d.card) return;
    guarded([&] { command_rows_->show_question_no(d.question_no); });
    question_area_->show_question(d.question_text);
    _show_display_rest(d);
    _clear_answer_widgets();
}

void RodevezoreApp::_show_display_rest(const study::Display& d) {
    question_area_->show_image(d.question_image);
    command_rows_->show_nav(d.nav);
    guarded([&] {
        top_bar_->show_mode(d.modes.mode_label);
        command_rows_->show_modes(d.modes);
    });
    command_rows_->show_topic(d.topic);
    command_rows_->show_due(d.due);
    top_bar_->show_status(d.status);
    lower_area_->show_badge(d.badge);
    command_rows_->show_bookmarks(d.bookmarks);
    command_rows_->show_f2_label(d.f2_label);
}

void RodevezoreApp::_clear_answer_widgets() {
    answer_area_->clear();
    lower_area_->clear();
    _follow_self_grade();
    _place_commands();
    answer_area_->focus();
}

// render() clears the answer area, so it runs only when the session reports a move; on false the
// typed answer survives.
void RodevezoreApp::next_card() {
    if (session_.next_card()) render();
}

void RodevezoreApp::prev_card() {
    if (session_.prev_card()) render();
}

// Refreshes these buttons alone; going through render() would wipe the answer.
void RodevezoreApp::update_nav_buttons() {
    command_rows_->show_nav(session_.nav_buttons());
}

// An outcome other than not_found or moved changes nothing on screen.
void RodevezoreApp::jump_to_question() {
    try {
        const study::JumpResult r =
            session_.jump_to_question(text::trim(utf8(command_rows_->jump_text())));
        if (r.outcome == study::JumpOutcome::not_found) {
            boxes_->info(qs("情報"), qs(r.message));
        } else if (r.outcome == study::JumpOutcome::moved) {
            render();
            // render() returns before its own focus call when there is no card, so the focus is
            // set here too.
            answer_area_->focus();
        }
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), QString::fromUtf8(e.what()));
    }
}

// Toggle and redraw share one guarded call: if the toggle throws, the redraw is skipped.
void RodevezoreApp::toggle_random_mode() {
    guarded([this] {
        session_.toggle_random_mode();
        render();
    });
}

void RodevezoreApp::toggle_reverse_mode() {
    guarded([this] {
        session_.toggle_reverse_mode();
        render();
    });
}

bool RodevezoreApp::is_current_bookmarked() {
    return session_.is_current_bookmarked();
}

// Asks the session for a fresh status line and leaves the card and answer as they are.
void RodevezoreApp::update_top_info() {
    top_bar_->show_status(session_.status_line());
}

}  // namespace rz::ui
