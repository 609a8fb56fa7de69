// Topic review, due review and the bookmark commands on screen; the session
// decides what they do and whether the edition offers them.
#include "ui/command_rows.h"
#include "ui/lower_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"

namespace rz::ui {

void RodevezoreApp::filter_by_current_topic() {
    if (session_.filter_by_current_topic()) render();
}

// One command both enters and leaves the review; a full redraw follows only these two outcomes, so
// the other two keep the card on screen.
void RodevezoreApp::toggle_due_review() {
    const study::DueToggle t = session_.toggle_due_review();
    switch (t.outcome) {
        case study::DueOutcome::entered:
        case study::DueOutcome::left:
            render();
            break;
        case study::DueOutcome::nothing_due:
            boxes_->info(qs("情報"), qs(t.message));
            break;
        case study::DueOutcome::not_offered:
            break;
    }
}

// Updates just the status line, badge and bookmark buttons from the values in `change`, without a
// full render(). An empty `change` leaves them as they are.
void RodevezoreApp::_show_bookmark_change(const std::optional<study::BookmarkChange>& change) {
    if (!change) return;
    // Guarded by itself: if the status line throws, the badge and buttons are still brought up to
    // date.
    guarded([&] { top_bar_->show_status(change->status); });
    lower_area_->show_badge(change->badge);
    command_rows_->show_bookmarks(change->buttons);
}

void RodevezoreApp::toggle_bookmark() {
    _show_bookmark_change(session_.toggle_bookmark());
}

void RodevezoreApp::clear_all_bookmarks() {
    _show_bookmark_change(session_.clear_all_bookmarks());
}

void RodevezoreApp::goto_next_bookmark() {
    // A throw while moving skips the redraw and is reported, not passed to the caller.
    guarded([this] {
        if (session_.goto_next_bookmark()) render();
    });
}

}  // namespace rz::ui
