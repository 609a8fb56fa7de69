// The command table, and the window's keys and buttons bound from it.
#include "ui/commands.h"

#include <QKeySequence>
#include <QShortcut>

#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/composing_f1.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

using profile::Switch;
using C = CommandId;
using W = RodevezoreApp;

// The gaps of the action row: a group of buttons stands 16 px from the one
// before it, its buttons 8 px apart; the bookmark buttons join "回答保存(F3)"'s
// group when it is there.
constexpr Gap kFirst{0, 0, {}};
constexpr Gap kNear{8, 8, {}};
constexpr Gap kApart{16, 16, {}};

template <void (W::*method)()>
void call(W& w) {
    (w.*method)();
}
template <bool is_ok>
void grade(W& w) {
    w.self_grade(is_ok);
}

// F12 is not used.
// clang-format off
constexpr std::array<Command, kCommandCount> kCommands{{
    // id, keys, key_clicks, name, text,
    //   row, gap, offered_by, run
    {C::jump, {}, false, "jump_button", "ジャンプ",
     ButtonRow::command, kNear, {}, call<&W::jump_to_question>},
    {C::reverse, {}, false, "reverse_button", nullptr,
     ButtonRow::command, kNear, {}, call<&W::toggle_reverse_mode>},
    {C::random, {}, false, "random_button", "ランダム出題",
     ButtonRow::command, kNear, {}, call<&W::toggle_random_mode>},
    {C::topic, {}, false, "topic_button", "論点復習",
     ButtonRow::topic, kApart, Switch::USE_TOPIC_REVIEW, call<&W::filter_by_current_topic>},
    {C::due, {Qt::Key_F4}, true, "due_button", "期日復習",
     ButtonRow::topic, kApart, Switch::USE_DUE_REVIEW, call<&W::toggle_due_review>},
    {C::check, {Qt::Key_F1}, true, "check_button", "回答(F1)",
     ButtonRow::action, kFirst, {}, call<&W::check_answer>},
    {C::toggle_explain, {Qt::Key_F2}, true, "toggle_button", "正解(F2)",
     ButtonRow::action, kNear, Switch::USE_TOGGLE_ANSWER_EXPLAIN, call<&W::toggle_answer_explain>},
    {C::save, {Qt::Key_F3}, false, "save_button", "回答保存(F3)",
     ButtonRow::action, kNear, Switch::USE_SAVE_ANSWER, call<&W::save_answer_log>},
    {C::bookmark, {Qt::Key_F5}, false, "bookmark_button", "しおり設定/解除(F5)",
     ButtonRow::action, Gap{8, 16, {C::save}}, Switch::USE_BOOKMARK_TOGGLE,
     call<&W::toggle_bookmark>},
    {C::clear_bookmarks, {Qt::Key_F6}, false, "bookmark_clear_button", "しおり全解除(F6)",
     ButtonRow::action, Gap{8, 16, {C::save, C::bookmark}}, Switch::USE_BOOKMARK_CLEAR_ALL,
     call<&W::clear_all_bookmarks>},
    {C::prev, {Qt::Key_F7, Qt::Key_PageUp}, true, "prev_button", "前問題(F7)",
     ButtonRow::action, kApart, {}, call<&W::prev_card>},
    {C::next, {Qt::Key_F8, Qt::Key_PageDown}, true, "next_button", "次問題(F8)",
     ButtonRow::action, kNear, {}, call<&W::next_card>},
    {C::next_bookmark, {Qt::Key_F9}, false, "next_bookmark_button", "次のしおり(F9)",
     ButtonRow::action, kApart, Switch::USE_BOOKMARK_NEXT, call<&W::goto_next_bookmark>},
    {C::self_ok, {Qt::Key_F10}, false, "self_ok_button", "正解にする(F10)",
     ButtonRow::action, kApart, Switch::USE_SELF_GRADE_CORRECT, grade<true>},
    {C::self_ng, {Qt::Key_F11}, false, "self_ng_button", "不正解にする(F11)",
     ButtonRow::action, kNear, Switch::USE_SELF_GRADE_INCORRECT, grade<false>},
    {C::exit, {Qt::Key_Escape}, true, "exit_button", "終了(ESC)",
     ButtonRow::action_end, kNear, {}, call<&W::destroy_now>},
}};
// clang-format on

constexpr bool ids_follow_the_table() {
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (static_cast<std::size_t>(kCommands[i].id) != i) return false;
    return true;
}
static_assert(ids_follow_the_table(), "a command's id is its index in the table");

}  // namespace

std::span<const Command> commands() {
    return kCommands;
}

const Command& command(CommandId id) {
    return kCommands[static_cast<std::size_t>(id)];
}

bool offered(const study::Session& session, CommandId id) {
    const std::optional<Switch>& s = command(id).offered_by;
    return !s || session.offers(*s);
}

// ---- The window's side ----

void RodevezoreApp::_run_command(CommandId id) {
    guarded([this, id] { command(id).run(*this); });
}

void RodevezoreApp::_press_key(CommandId id) {
    if (!offered(session_, id)) return;
    if (command(id).key_clicks && !command_rows_->is_enabled(id)) return;
    _run_command(id);
}

void RodevezoreApp::_place_commands() {
    guarded([this] {
        command_rows_->place([this](CommandId id) { return offered(session_, id); });
        answer_area_->place_ox_buttons(session_.offers(Switch::USE_OX_BUTTONS));
    });
}

void RodevezoreApp::_follow_self_grade() {
    guarded([this] {
        command_rows_->follow({CommandId::self_ok, CommandId::self_ng},
                              [this](CommandId id) { return offered(session_, id); });
    });
}

void RodevezoreApp::_bind_commands() {
    connect(command_rows_.get(), &CommandRows::command_requested, this,
            [this](CommandId id) { _run_command(id); });
    // Bound for the whole application: they act whichever widget or window of
    // the program has the focus.
    for (const Command& c : commands()) {
        for (int key : c.keys) {
            if (key == 0) continue;
            auto* s = new QShortcut(QKeySequence(key), this);
            s->setContext(Qt::ApplicationShortcut);
            s->setAutoRepeat(true);
            connect(s, &QShortcut::activated, this, [this, id = c.id] { _press_key(id); });
            shortcuts_.push_back(s);
        }
    }
    // Return in the jump entry is the entry's own (CommandRows). F1 that an
    // input method would keep while composing in the answer box:
    new ComposingF1Filter(
        answer_area_->answer_text, [this] { _press_key(CommandId::check); }, this);
}

}  // namespace rz::ui
