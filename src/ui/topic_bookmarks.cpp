// Topic review and bookmark commands. The button states are complete; the
// commands so far only honour the edition's switches.
#include <QLabel>
#include <QPushButton>

#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

void RodevezoreApp::_update_topic_button_state() {
    QString text = qs("論点復習");
    QString label;
    bool enabled = false;
    try {
        if (!_can_use_topic_review()) {
            // stays disabled, empty label
        } else if (topic_tag) {
            text = qs("復習解除");
            label = qs(*topic_tag);
            enabled = true;
        } else if (const workbook::CardPtr& card = current(); card && !card->tags.empty()) {
            label = qs(card->tags.front());
            enabled = true;
        }
    } catch (...) {
        text = qs("論点復習");
        label.clear();
        enabled = false;
    }
    topic_button->setText(text);
    topic_button->setEnabled(enabled);
    topic_label->setText(label);
}

void RodevezoreApp::update_bookmark_ui() {
    guarded([this] {
        const bool any = !_current_bookmark_list().empty();
        bookmark_button->setEnabled(_can_toggle_bookmark());
        bookmark_clear_button->setEnabled(_can_clear_all_bookmarks() && any);
        next_bookmark_button->setEnabled(_can_goto_next_bookmark() && any);
    });
}

void RodevezoreApp::filter_by_current_topic() {
    if (!_can_use_topic_review()) return;
    // TODO(topic review): restrict the deck to the current card's first tag, or
    // lift the restriction ("復習解除").
}

void RodevezoreApp::toggle_bookmark() {
    if (!_can_toggle_bookmark()) return;
    // TODO(bookmarks): set or remove the bookmark at the current position.
}

void RodevezoreApp::clear_all_bookmarks() {
    if (!_can_clear_all_bookmarks()) return;
    // TODO(bookmarks): remove every bookmark of the current workbook and sheet.
}

void RodevezoreApp::goto_next_bookmark() {
    if (!_can_goto_next_bookmark()) return;
    // TODO(bookmarks): move to the next bookmarked position, wrapping around.
}

}  // namespace rz::ui
