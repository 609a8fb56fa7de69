// Edition gates, the layout of the function buttons, and the keyboard.
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

#include "ui/composing_f1.h"
#include "ui/gap_flow_layout.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

using profile::Switch;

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

RodevezoreApp::ManagedRow& RodevezoreApp::_row_of(QWidget* w) {
    if (w == ox_frame) return answer_label_row_;
    if (w == topic_button || w == topic_label) return command_row_;
    return action_row_;
}

void RodevezoreApp::_place_row(ManagedRow& row, std::vector<std::pair<QWidget*, int>> wanted) {
    if (row.placed == wanted) return;  // already so: no relayout
    while (QLayoutItem* item = row.layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->hide();
        delete item;
    }
    for (const auto& [w, gap] : wanted) {
        row.layout->add_widget(w, gap);
        w->show();
    }
    row.placed = std::move(wanted);
}

void RodevezoreApp::_apply_function_button_visibility() {
    guarded([this] {
        const bool f2 = _is_feature_enabled(Switch::USE_TOGGLE_ANSWER_EXPLAIN);
        const bool save = _is_feature_enabled(Switch::USE_SAVE_ANSWER);
        const bool mark = _is_feature_enabled(Switch::USE_BOOKMARK_TOGGLE);
        const bool clear = _is_feature_enabled(Switch::USE_BOOKMARK_CLEAR_ALL);
        const bool next_mark = _is_feature_enabled(Switch::USE_BOOKMARK_NEXT);
        const bool grade_ok = _is_feature_enabled(Switch::USE_SELF_GRADE_CORRECT);
        const bool grade_ng = _is_feature_enabled(Switch::USE_SELF_GRADE_INCORRECT);
        const bool ox = _is_feature_enabled(Switch::USE_OX_BUTTONS);
        const bool topic = _is_feature_enabled(Switch::USE_TOPIC_REVIEW);

        std::vector<std::pair<QWidget*, int>> action{{check_button, 0}};
        if (f2) action.emplace_back(toggle_button, 8);
        if (save) action.emplace_back(save_button, 8);
        if (mark) action.emplace_back(bookmark_button, save ? 8 : 16);
        if (clear) action.emplace_back(bookmark_clear_button, (save || mark) ? 8 : 16);
        action.emplace_back(prev_button, 16);
        action.emplace_back(next_button, 8);
        if (next_mark) action.emplace_back(next_bookmark_button, 16);
        if (grade_ok) action.emplace_back(self_ok_button, 16);
        if (grade_ng) action.emplace_back(self_ng_button, 8);
        _place_row(action_row_, std::move(action));

        std::vector<std::pair<QWidget*, int>> label_row;
        if (ox) label_row.emplace_back(ox_frame, 10);
        _place_row(answer_label_row_, std::move(label_row));

        std::vector<std::pair<QWidget*, int>> command;
        if (topic) {
            command.emplace_back(topic_button, 16);
            command.emplace_back(topic_label, 8);
        }
        _place_row(command_row_, std::move(command));
    });
}

void RodevezoreApp::_update_self_grade_buttons() {
    guarded([this] {
        std::vector<std::pair<QWidget*, int>> row = action_row_.placed;
        for (const auto& [button, is_ok, gap] :
             {std::tuple{self_ok_button, true, 16}, std::tuple{self_ng_button, false, 8}}) {
            const bool wanted =
                _is_feature_enabled(self_grade_switch(is_ok)) && _can_self_grade(is_ok).first;
            auto it = std::find_if(row.begin(), row.end(),
                                   [b = button](const auto& p) { return p.first == b; });
            if (wanted && it == row.end()) {
                row.emplace_back(button, gap);  // a placed button keeps its place
            } else if (!wanted && it != row.end()) {
                row.erase(it);
            }
        }
        _place_row(action_row_, std::move(row));
    });
}

// ---- Keys ----

void RodevezoreApp::_safe_invoke(QPushButton* button) {
    // Runs the command as a click would, also for a button not on screen; a
    // disabled button blocks its key.
    guarded([button] {
        if (button && button->isEnabled()) button->click();
    });
}

void RodevezoreApp::_handle_toggle_answer_explain_hotkey() {
    if (!_can_toggle_answer_explain()) return;
    _safe_invoke(toggle_button);
}
void RodevezoreApp::_handle_save_answer_hotkey() {
    if (!_can_save_answer()) return;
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
    if (!_is_feature_enabled(self_grade_switch(is_ok))) return;
    guarded([this, is_ok] { self_grade(is_ok); });
}

void RodevezoreApp::_install_shortcuts() {
    // Bound for the whole application: they act whichever widget or window of
    // the program has the focus. F4 and F12 are not used.
    const auto bind = [this](int key, auto action) {
        auto* s = new QShortcut(QKeySequence(key), this);
        s->setContext(Qt::ApplicationShortcut);
        s->setAutoRepeat(true);
        connect(s, &QShortcut::activated, this, [this, action] { action(this); });
        shortcuts_.push_back(s);
    };
    bind(Qt::Key_F1, [](RodevezoreApp* w) { w->_safe_invoke(w->check_button); });
    bind(Qt::Key_F2, [](RodevezoreApp* w) { w->_handle_toggle_answer_explain_hotkey(); });
    bind(Qt::Key_F3, [](RodevezoreApp* w) { w->_handle_save_answer_hotkey(); });
    bind(Qt::Key_F5, [](RodevezoreApp* w) { w->_handle_toggle_bookmark_hotkey(); });
    bind(Qt::Key_F6, [](RodevezoreApp* w) { w->_handle_clear_bookmarks_hotkey(); });
    bind(Qt::Key_F7, [](RodevezoreApp* w) { w->_safe_invoke(w->prev_button); });
    bind(Qt::Key_PageUp, [](RodevezoreApp* w) { w->_safe_invoke(w->prev_button); });
    bind(Qt::Key_F8, [](RodevezoreApp* w) { w->_safe_invoke(w->next_button); });
    bind(Qt::Key_PageDown, [](RodevezoreApp* w) { w->_safe_invoke(w->next_button); });
    bind(Qt::Key_F9, [](RodevezoreApp* w) { w->_handle_next_bookmark_hotkey(); });
    bind(Qt::Key_F10, [](RodevezoreApp* w) { w->_handle_self_grade_hotkey(true); });
    bind(Qt::Key_F11, [](RodevezoreApp* w) { w->_handle_self_grade_hotkey(false); });
    bind(Qt::Key_Escape, [](RodevezoreApp* w) { w->_safe_invoke(w->exit_button); });
    // Return in the jump entry is the entry's own returnPressed (see its construction).
    // F1 that an input method would keep while composing in the answer box.
    new ComposingF1Filter(
        answer_text, [this] { _safe_invoke(check_button); }, this);
}

}  // namespace rz::ui
