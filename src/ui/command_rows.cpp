/*
 * Makes one button for each entry of the command table, keeps them by id, and shows in the topic
 * and action rows those that are offered. The constructor creates the widgets, and lay_out then
 * puts both rows into the window's column. place and follow work out lists of widgets with their
 * gaps and hand them to the managed rows. Clicks and Return leave as command_requested, while the
 * show functions bring the session's texts and enabled states back to the buttons.
 */
#include "ui/command_rows.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ui/gap_flow_layout.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

// The narrowest a function button may be made to keep the action row on one
// line: its text with a quarter of a line's height of room and the frame at
// each side (the style's own width is wider, on Windows at least 75 px).
void allow_narrowing_to_text(QPushButton* b) {
    const QFontMetrics fm(b->font());
    const int text_width = fm.horizontalAdvance(b->text()) + fm.height() / 2 + 4;
    // The smaller width wins, so the minimum never exceeds the style's own width: a 60 px text in
    // a 16 px high font gives 60 + 8 + 4 = 72, kept against a hint of 75 but cut to 70 against a
    // hint of 70.
    b->setMinimumWidth(std::min(text_width, b->sizeHint().width()));
}

// Buttons of the other rows go straight into a layout in the constructor and stay there, so place
// passes them over.
bool is_placed_row(ButtonRow row) {
    return row == ButtonRow::topic || row == ButtonRow::action;
}

}  // namespace

CommandRows::CommandRows(QWidget* area, const std::string& reverse_label)
    : topic_row_(new GapFlowLayout), action_row_(new GapFlowLayout) {
    command_row_ = bare_row();
    jump_entry_ = new QLineEdit(area);
    jump_entry_->setObjectName(QStringLiteral("jump_entry"));
    {
        const QFontMetrics fm(jump_entry_->font());
        const QMargins tm = jump_entry_->textMargins();
        // Room for eight digits: at 7 px a digit and no text margins, 56 + 12 = 68 px.
        jump_entry_->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * 8 + tm.left() +
                                   tm.right() + 12);
    }
    jump_entry_->setAccessibleName(qs("ジャンプ先の設問No"));
    connect(jump_entry_, &QLineEdit::returnPressed, this,
            [this] { emit command_requested(CommandId::jump); });
    command_row_->addWidget(jump_entry_);

    QHBoxLayout* action = nullptr;
    for (const Command& c : commands()) {
        const bool in_action_frame = c.row == ButtonRow::action || c.row == ButtonRow::action_end;
        // True once, at the table's first action entry. The table must list the command and topic
        // entries before it: a later command button would land behind the stretch, and an
        // action_end entry needs the layout made here.
        if (in_action_frame && !action_frame_) {
            // Made after the command row's widgets, as Tab and the
            // accessibility tree take them.
            command_row_->addLayout(topic_row_.layout());
            command_row_->addStretch(1);
            action_frame_ = new QWidget(area);
            action_frame_->setObjectName(QStringLiteral("action_frame"));
            action = bare_row();
            action_frame_->setLayout(action);
            // The function buttons narrow to their texts, then wrap onto a
            // second line rather than being squeezed, when the window is too
            // narrow for all of them.
            action->addLayout(action_row_.layout());
            action->addStretch(1);
        }
        // Only the reverse button has no text in the table; it starts with the caller's label.
        QPushButton* b = make_button(c.text ? c.text : reverse_label.c_str(),
                                     in_action_frame ? action_frame_ : area, c.name);
        buttons_[static_cast<std::size_t>(c.id)] = b;
        connect(b, &QPushButton::clicked, this, [this, id = c.id] { emit command_requested(id); });
        switch (c.row) {
            case ButtonRow::command:
                command_row_->addSpacing(c.gap.joined);
                command_row_->addWidget(b);
                break;
            case ButtonRow::topic:
                // Hidden until placed, as a child in no layout would otherwise appear with its
                // parent.
                b->hide();
                if (c.id == CommandId::topic) {
                    topic_label_ = new QLabel(area);
                    topic_label_->setObjectName(QStringLiteral("topic_label"));
                    topic_label_->hide();
                }
                break;
            case ButtonRow::action:
                allow_narrowing_to_text(b);
                b->hide();
                break;
            case ButtonRow::action_end:
                action->addSpacing(c.gap.joined);
                // Stays level with the first line when the function buttons wrap onto a second.
                action->addWidget(b, 0, Qt::AlignTop);
                break;
        }
    }
    // Tab and the accessibility tree reach the self-grade buttons right after
    // "回答保存(F3)".
    QWidget::setTabOrder(_button(CommandId::save), _button(CommandId::self_ok));
    QWidget::setTabOrder(_button(CommandId::self_ok), _button(CommandId::self_ng));
    // Each goes directly under the bookmark button, so the order of the loop gives save, self_ok,
    // self_ng, bookmark among the frame's children.
    for (CommandId id : {CommandId::self_ok, CommandId::self_ng})
        _button(id)->stackUnder(_button(CommandId::bookmark));
}

void CommandRows::lay_out(QBoxLayout* column, QWidget* middle, QWidget* tab_next) {
    column->addLayout(command_row_);
    column->addSpacing(8);
    column->addWidget(middle);
    column->addSpacing(8);
    column->addWidget(action_frame_);
    // Ends as the last command or topic button of the table, placed or not: Tab skips a hidden
    // button but keeps its position in the chain.
    QPushButton* last = nullptr;
    for (const Command& c : commands())
        if (c.row == ButtonRow::command || c.row == ButtonRow::topic) last = _button(c.id);
    QWidget::setTabOrder(last, tab_next);
}

// Looks only at what `wanted` holds so far, so buttons must be added in row order. The
// clear-bookmarks button gets 8 px when save or bookmark is already there, otherwise 16; a gap
// that names no predecessors is always the joined one.
void CommandRows::_add(ManagedRow::Placement& wanted, CommandId id) const {
    const Gap& gap = command(id).gap;
    const bool joined =
        std::all_of(gap.after.begin(), gap.after.end(), [](const auto& a) { return !a; }) ||
        std::any_of(wanted.begin(), wanted.end(), [&](const auto& placed) {
            return std::any_of(gap.after.begin(), gap.after.end(),
                               [&](const auto& a) { return a && placed.first == _button(*a); });
        });
    wanted.emplace_back(_button(id), joined ? gap.joined : gap.alone);
    if (id == CommandId::topic) wanted.emplace_back(topic_label_, 8);
}

// Both lists are built from nothing, so every gap is worked out afresh.
void CommandRows::place(const Offered& offered) {
    ManagedRow::Placement topic, action;
    for (const Command& c : commands()) {
        if (!is_placed_row(c.row) || !offered(c.id)) continue;
        _add(c.row == ButtonRow::topic ? topic : action, c.id);
    }
    topic_row_.place(std::move(topic));
    action_row_.place(std::move(action));
}

// Starts from what is placed and leaves the gaps of the other buttons as they are. The ids must
// belong to the topic or action row, since _row takes any other row for the action row. Buttons
// offered anew are appended in the order of `ids`.
void CommandRows::follow(std::initializer_list<CommandId> ids, const Offered& offered) {
    for (CommandId id : ids) {
        ManagedRow& row = _row(command(id).row);
        ManagedRow::Placement wanted = row.placed();
        const auto it = std::find_if(wanted.begin(), wanted.end(),
                                     [b = _button(id)](const auto& p) { return p.first == b; });
        const bool wants = offered(id);
        if (wants && it == wanted.end()) {
            _add(wanted, id);
        } else if (!wants && it != wanted.end()) {
            wanted.erase(it);
        }
        row.place(std::move(wanted));
    }
}

// Asked before a key runs a command marked key_clicks, so disabling such a button stops its key
// too.
bool CommandRows::is_enabled(CommandId id) const {
    return _button(id)->isEnabled();
}

QString CommandRows::jump_text() const {
    return jump_entry_->text();
}

void CommandRows::show_question_no(const std::string& no, bool keep_typed) {
    // Focus alone counts as typing, even if the text is unchanged.
    if (keep_typed && jump_entry_->hasFocus()) return;
    jump_entry_->setText(qs(no));
}

void CommandRows::show_modes(const study::ModeTexts& modes) {
    _button(CommandId::reverse)->setText(qs(modes.reverse_button));
    _button(CommandId::random)->setText(qs(modes.random_button));
}

void CommandRows::show_nav(const study::NavButtons& nav) {
    _button(CommandId::prev)->setEnabled(nav.prev_enabled);
    _button(CommandId::next)->setEnabled(nav.next_enabled);
}

void CommandRows::show_topic(const study::TopicButton& topic) {
    _button(CommandId::topic)->setText(qs(topic.text));
    _button(CommandId::topic)->setEnabled(topic.enabled);
    topic_label_->setText(qs(topic.label));
}

void CommandRows::show_due(const study::DueButton& due) {
    QPushButton* b = _button(CommandId::due);
    b->setText(qs(due.text));
    b->setEnabled(due.enabled);
    // The key is not in the text, which changes with the mode.
    const QString with_key = qs(due.text) + QStringLiteral("(F4)");
    b->setAccessibleName(with_key);
    b->setToolTip(with_key);
}

void CommandRows::show_bookmarks(const study::BookmarkButtons& bookmarks) {
    _button(CommandId::bookmark)->setEnabled(bookmarks.toggle_enabled);
    _button(CommandId::clear_bookmarks)->setEnabled(bookmarks.clear_enabled);
    _button(CommandId::next_bookmark)->setEnabled(bookmarks.next_enabled);
}

void CommandRows::show_f2_label(const std::string& label) {
    QPushButton* b = _button(CommandId::toggle_explain);
    b->setText(qs(label));
    // The minimum was set for the former text and has to be worked out again after each change.
    allow_narrowing_to_text(b);
}

}  // namespace rz::ui
