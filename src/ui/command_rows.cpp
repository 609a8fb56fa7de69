#include "ui/command_rows.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/gap_flow_layout.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

// The narrowest a function button may be made to keep the action row on one
// line: its text with a quarter of a line's height of room and the frame at
// each side (the style's own width is wider, on Windows at least 75 px).
void allow_narrowing_to_text(QPushButton* b) {
    const QFontMetrics fm(b->font());
    const int text_width = fm.horizontalAdvance(b->text()) + fm.height() / 2 + 4;
    b->setMinimumWidth(std::min(text_width, b->sizeHint().width()));
}

}  // namespace

CommandRows::CommandRows(QWidget* area, RodevezoreApp& window, const std::string& reverse_label)
    : topic_row(new GapFlowLayout), action_row(new GapFlowLayout) {
    using W = RodevezoreApp;
    const auto button = [&](const char* text, QWidget* parent, const char* name,
                            void (W::*command)()) {
        QPushButton* b = make_button(text, parent, name);
        run_on(b, &QPushButton::clicked, &window, command);
        return b;
    };

    // The command row.
    command_row = bare_row();
    jump_entry = new QLineEdit(area);
    jump_entry->setObjectName(QStringLiteral("jump_entry"));
    {
        const QFontMetrics fm(jump_entry->font());
        const QMargins tm = jump_entry->textMargins();
        jump_entry->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * 8 + tm.left() +
                                  tm.right() + 12);
    }
    jump_entry->setAccessibleName(qs("ジャンプ先の設問No"));
    run_on(jump_entry, &QLineEdit::returnPressed, &window, &W::jump_to_question);
    jump_button = button("ジャンプ", area, "jump_button", &W::jump_to_question);
    reverse_button = button(reverse_label.c_str(), area, "reverse_button", &W::toggle_reverse_mode);
    random_button = button("ランダム出題", area, "random_button", &W::toggle_random_mode);
    topic_button = button("論点復習", area, "topic_button", &W::filter_by_current_topic);
    topic_label = new QLabel(area);
    topic_label->setObjectName(QStringLiteral("topic_label"));
    command_row->addWidget(jump_entry);
    command_row->addSpacing(8);
    command_row->addWidget(jump_button);
    command_row->addSpacing(8);
    command_row->addWidget(reverse_button);
    command_row->addSpacing(8);
    command_row->addWidget(random_button);
    command_row->addLayout(topic_row.layout());
    command_row->addStretch(1);

    // The action row.
    action_frame = new QWidget(area);
    action_frame->setObjectName(QStringLiteral("action_frame"));
    auto* action = bare_row();
    action_frame->setLayout(action);
    check_button = button("回答(F1)", action_frame, "check_button", &W::check_answer);
    toggle_button = button("正解(F2)", action_frame, "toggle_button", &W::toggle_answer_explain);
    save_button = button("回答保存(F3)", action_frame, "save_button", &W::save_answer_log);
    self_ok_button = make_button("正解にする(F10)", action_frame, "self_ok_button");
    self_ng_button = make_button("不正解にする(F11)", action_frame, "self_ng_button");
    for (const auto& [b, is_ok] :
         {std::pair{self_ok_button, true}, std::pair{self_ng_button, false}})
        QObject::connect(b, &QPushButton::clicked, &window,
                         [&window, ok = is_ok] { guarded([&] { window.self_grade(ok); }); });
    bookmark_button =
        button("しおり設定/解除(F5)", action_frame, "bookmark_button", &W::toggle_bookmark);
    bookmark_clear_button =
        button("しおり全解除(F6)", action_frame, "bookmark_clear_button", &W::clear_all_bookmarks);
    prev_button = button("前問題(F7)", action_frame, "prev_button", &W::prev_card);
    next_button = button("次問題(F8)", action_frame, "next_button", &W::next_card);
    next_bookmark_button =
        button("次のしおり(F9)", action_frame, "next_bookmark_button", &W::goto_next_bookmark);
    exit_button = button("終了(ESC)", action_frame, "exit_button", &W::destroy_now);
    // The function buttons narrow to their texts, then wrap onto a second
    // line rather than being squeezed, when the window is too narrow for all
    // of them.
    action->addLayout(action_row.layout());
    action->addStretch(1);
    action->addSpacing(8);
    action->addWidget(exit_button, 0, Qt::AlignTop);

    for (QPushButton* b :
         {check_button, toggle_button, save_button, self_ok_button, self_ng_button, bookmark_button,
          bookmark_clear_button, prev_button, next_button, next_bookmark_button})
        allow_narrowing_to_text(b);

    for (QWidget* w :
         {static_cast<QWidget*>(check_button), static_cast<QWidget*>(toggle_button),
          static_cast<QWidget*>(save_button), static_cast<QWidget*>(self_ok_button),
          static_cast<QWidget*>(self_ng_button), static_cast<QWidget*>(bookmark_button),
          static_cast<QWidget*>(bookmark_clear_button), static_cast<QWidget*>(prev_button),
          static_cast<QWidget*>(next_button), static_cast<QWidget*>(next_bookmark_button),
          static_cast<QWidget*>(topic_button), static_cast<QWidget*>(topic_label)})
        w->hide();
}

void CommandRows::show_modes(const study::ModeTexts& modes) {
    reverse_button->setText(qs(modes.reverse_button));
    random_button->setText(qs(modes.random_button));
}

void CommandRows::show_nav(const study::NavButtons& nav) {
    prev_button->setEnabled(nav.prev_enabled);
    next_button->setEnabled(nav.next_enabled);
}

void CommandRows::show_topic(const study::TopicButton& topic) {
    topic_button->setText(qs(topic.text));
    topic_button->setEnabled(topic.enabled);
    topic_label->setText(qs(topic.label));
}

void CommandRows::show_bookmarks(const study::BookmarkButtons& bookmarks) {
    bookmark_button->setEnabled(bookmarks.toggle_enabled);
    bookmark_clear_button->setEnabled(bookmarks.clear_enabled);
    next_bookmark_button->setEnabled(bookmarks.next_enabled);
}

void CommandRows::show_f2_label(const std::string& label) {
    toggle_button->setText(qs(label));
    allow_narrowing_to_text(toggle_button);
}

}  // namespace rz::ui
