// Edition gates, the layout of the function buttons, and the keyboard.
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <tuple>

#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/composing_f1.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

using profile::Switch;

// Gives the button layout and the key handler the same switch for a grade, so the two cannot
// disagree.
Switch self_grade_switch(bool is_ok) {
    return is_ok ? Switch::USE_SELF_GRADE_CORRECT : Switch::USE_SELF_GRADE_INCORRECT;
}

}  // namespace

// ---- Gates: the profile is read again at every call ----

bool RodevezoreApp::_is_feature_enabled(Switch s, bool fallback) const {
    return profile::is_feature_enabled(profile_, s, fallback);
}
bool RodevezoreApp::_can_use_ox_buttons() const {
    return _is_feature_enabled(Switch::USE_OX_BUTTONS);
}
bool RodevezoreApp::_can_save_answer() const {
    return _is_feature_enabled(Switch::USE_SAVE_ANSWER);
}
bool RodevezoreApp::_can_toggle_answer_explain() const {
    return _is_feature_enabled(Switch::USE_TOGGLE_ANSWER_EXPLAIN);
}
bool RodevezoreApp::_can_toggle_bookmark() const {
    return _is_feature_enabled(Switch::USE_BOOKMARK_TOGGLE);
}
bool RodevezoreApp::_can_clear_all_bookmarks() const {
    return _is_feature_enabled(Switch::USE_BOOKMARK_CLEAR_ALL);
}
bool RodevezoreApp::_can_goto_next_bookmark() const {
    return _is_feature_enabled(Switch::USE_BOOKMARK_NEXT);
}
bool RodevezoreApp::_can_use_topic_review() const {
    return _is_feature_enabled(Switch::USE_TOPIC_REVIEW);
}
std::pair<bool, std::string> RodevezoreApp::_can_self_grade(bool is_ok) const {
    return profile::can_self_grade(profile_, is_ok);
}

// ---- Function-button layout ----

void RodevezoreApp::_apply_function_button_visibility() {
    guarded([this] {
        CommandRows& rows = *command_rows_;
        const bool save = _can_save_answer();
        const bool mark = _can_toggle_bookmark();
        // The row is built anew from pairs of a widget and the gap before it. A gap of 16 sets
        // groups apart and 8 separates buttons within one; a feature that is off leaves its button
        // out.
        ManagedRow::Placement action{{rows.check_button, 0}};
        if (_can_toggle_answer_explain()) action.emplace_back(rows.toggle_button, 8);
        if (save) action.emplace_back(rows.save_button, 8);
        // Whichever of save, bookmark and clear comes first opens the group with 16. With save off
        // and bookmark on, bookmark gets 16 and clear gets 8; with both off, clear gets 16.
        if (mark) action.emplace_back(rows.bookmark_button, save ? 8 : 16);
        if (_can_clear_all_bookmarks())
            action.emplace_back(rows.bookmark_clear_button, (save || mark) ? 8 : 16);
        action.emplace_back(rows.prev_button, 16);
        action.emplace_back(rows.next_button, 8);
        if (_can_goto_next_bookmark()) action.emplace_back(rows.next_bookmark_button, 16);
        // Only the switches count here. A button that _can_self_grade() refuses is taken out by
        // _update_self_grade_buttons(), so that has to run after this layout for the finer rule to
        // hold.
        if (_is_feature_enabled(Switch::USE_SELF_GRADE_CORRECT))
            action.emplace_back(rows.self_ok_button, 16);
        if (_is_feature_enabled(Switch::USE_SELF_GRADE_INCORRECT))
            action.emplace_back(rows.self_ng_button, 8);
        rows.action_row.place(std::move(action));

        // Handed to place() even when empty, so that a feature switched off since the last call
        // does not keep its old placement.
        ManagedRow::Placement ox;
        if (_can_use_ox_buttons()) ox.emplace_back(answer_area_->ox_frame, 10);
        answer_area_->label_row.place(std::move(ox));

        ManagedRow::Placement topic;
        if (_can_use_topic_review()) {
            topic.emplace_back(rows.topic_button, 16);
            topic.emplace_back(rows.topic_label, 8);
        }
        rows.topic_row.place(std::move(topic));
    });
}

void RodevezoreApp::_update_self_grade_buttons() {
    guarded([this] {
        ManagedRow& action = command_rows_->action_row;
        // Edits a copy of the present placement and hands it back whole, so the other buttons keep
        // their order and gaps.
        ManagedRow::Placement row = action.placed();
        for (const auto& [button, is_ok, gap] :
             {std::tuple{command_rows_->self_ok_button, true, 16},
              std::tuple{command_rows_->self_ng_button, false, 8}}) {
            // Both the switch and the current verdict must agree; with the switch off,
            // _can_self_grade() is not asked.
            const bool wanted =
                _is_feature_enabled(self_grade_switch(is_ok)) && _can_self_grade(is_ok).first;
            auto it = std::find_if(row.begin(), row.end(),
                                   [b = button](const auto& p) { return p.first == b; });
            if (wanted && it == row.end()) {
                // Added at the end of the row. When both are missing, the loop order puts
                // self_ok_button first with 16 and self_ng_button after it with 8.
                row.emplace_back(button, gap);  // a placed button keeps its place
            } else if (!wanted && it != row.end()) {
                // erase() invalidates `it`, which is not used again; the next button is searched
                // for afresh.
                row.erase(it);
            }
        }
        action.place(std::move(row));
    });
}

// ---- Keys ----

void RodevezoreApp::_safe_invoke(QPushButton* button) {
    // Runs the command as a click would, also for a button not on screen; a
    // disabled button blocks its key.
    guarded([button] {
        // A null button is accepted and does nothing.
        if (button && button->isEnabled()) button->click();
    });
}

void RodevezoreApp::_handle_toggle_answer_explain_hotkey() {
    // The gate is tested besides the button's state: a button left out of the row can still be
    // enabled, and _safe_invoke() would then run it.
    if (!_can_toggle_answer_explain()) return;
    _safe_invoke(command_rows_->toggle_button);
}
void RodevezoreApp::_handle_save_answer_hotkey() {
    if (!_can_save_answer()) return;
    // Calls the command directly, so the enabled state of save_button is not looked at on this
    // path, unlike keys that go through _safe_invoke(). The bookmark and self-grade keys work the
    // same way.
    guarded([this] { save_answer_log(); });
}
void RodevezoreApp::_handle_toggle_bookmark_hotkey() {
    if (!_can_toggle_bookmark()) return;
    guarded([this] { toggle_bookmark(); });
}
void RodevezoreApp::_handle_clear_bookmarks_hotkey() {
    if (!_can_clear_all_bookmarks()) return;
    guarded([this] { clear_all_bookmarks(); });
}
void RodevezoreApp::_handle_next_bookmark_hotkey() {
    if (!_can_goto_next_bookmark()) return;
    guarded([this] { goto_next_bookmark(); });
}
void RodevezoreApp::_handle_self_grade_hotkey(bool is_ok) {
    // Tests only the switch; the verdict of _can_self_grade() is not consulted before self_grade()
    // is called.
    if (!_is_feature_enabled(self_grade_switch(is_ok))) return;
    guarded([this, is_ok] { self_grade(is_ok); });
}

void RodevezoreApp::_install_shortcuts() {
    // Bound for the whole application: they act whichever widget or window of
    // the program has the focus. F4 and F12 are not used.
    const auto bind = [this](int key, auto action) {
        // Install once only: Qt treats a key bound twice in the same context as ambiguous and
        // emits activatedAmbiguously() instead of activated(), so the key would stop working. The
        // shortcut is a child of this object and is deleted with it.
        auto* s = new QShortcut(QKeySequence(key), this);
        s->setContext(Qt::ApplicationShortcut);
        // A held key repeats its command: F8 keeps clicking next_button for as long as that button
        // stays enabled.
        s->setAutoRepeat(true);
        connect(s, &QShortcut::activated, this, [this, action] { action(this); });
        shortcuts_.push_back(s);
    };
    using W = RodevezoreApp;
    // No edition gate applies to F1; only the enabled state of check_button can block it.
    // command_rows_ is read when the key is pressed, whereas answer_area_ must already exist when
    // the filter below is made.
    bind(Qt::Key_F1, [](W* w) { w->_safe_invoke(w->command_rows_->check_button); });
    bind(Qt::Key_F2, [](W* w) { w->_handle_toggle_answer_explain_hotkey(); });
    bind(Qt::Key_F3, [](W* w) { w->_handle_save_answer_hotkey(); });
    bind(Qt::Key_F5, [](W* w) { w->_handle_toggle_bookmark_hotkey(); });
    bind(Qt::Key_F6, [](W* w) { w->_handle_clear_bookmarks_hotkey(); });
    bind(Qt::Key_F7, [](W* w) { w->_safe_invoke(w->command_rows_->prev_button); });
    bind(Qt::Key_PageUp, [](W* w) { w->_safe_invoke(w->command_rows_->prev_button); });
    bind(Qt::Key_F8, [](W* w) { w->_safe_invoke(w->command_rows_->next_button); });
    bind(Qt::Key_PageDown, [](W* w) { w->_safe_invoke(w->command_rows_->next_button); });
    bind(Qt::Key_F9, [](W* w) { w->_handle_next_bookmark_hotkey(); });
    bind(Qt::Key_F10, [](W* w) { w->_handle_self_grade_hotkey(true); });
    bind(Qt::Key_F11, [](W* w) { w->_handle_self_grade_hotkey(false); });
    bind(Qt::Key_Escape, [](W* w) { w->_safe_invoke(w->command_rows_->exit_button); });
    // Return in the jump entry is the entry's own returnPressed (CommandRows).
    // F1 that an input method would keep while composing in the answer box.
    new ComposingF1Filter(
        answer_area_->answer_text, [this] { _safe_invoke(command_rows_->check_button); }, this);
}

}  // namespace rz::ui
