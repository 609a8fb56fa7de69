// The study window's two rows of buttons in the middle area: the command row
// (jump entry, "ジャンプ", the reverse and random buttons, then the topic
// button and label when the edition offers topic review, and "期日復習" when
// it offers due review) and the action row
// (the function buttons, and "終了(ESC)" at its right edge). The buttons are
// those of the command table; a click asks for its command.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <initializer_list>
#include <string>

#include "study/session.h"
#include "ui/commands.h"
#include "ui/widgets.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace rz::ui {

class CommandRows final : public QObject {
    Q_OBJECT
  public:
    using Offered = std::function<bool(CommandId)>;

    // The widgets are children of `area`. Every button of a placed row starts
    // out of it.
    CommandRows(QWidget* area, const std::string& reverse_label);

    // Adds the command row, `middle` and the action row to `column`, 8 px
    // apart; Tab goes from the command row to `tab_next`.
    void lay_out(QBoxLayout* column, QWidget* middle, QWidget* tab_next);
    // Places the buttons of the commands `offered` in their rows, in the
    // table's order with its gaps (the topic label after the topic button).
    // Placing what is placed already does nothing.
    void place(const Offered& offered);
    // Places or takes out only `ids`: a placed button keeps its place, one
    // offered anew goes at the end of its row.
    void follow(std::initializer_list<CommandId> ids, const Offered& offered);
    bool is_enabled(CommandId id) const;

    // The jump entry's text; the question number shown in it (unless the user
    // is typing there and `keep_typed`).
    QString jump_text() const;
    void show_question_no(const std::string& no, bool keep_typed = false);
    void show_modes(const study::ModeTexts& modes);
    void show_nav(const study::NavButtons& nav);
    void show_topic(const study::TopicButton& topic);
    void show_due(const study::DueButton& due);
    void show_bookmarks(const study::BookmarkButtons& bookmarks);
    void show_f2_label(const std::string& label);

  signals:
    // A button was clicked, or Return pressed in the jump entry.
    void command_requested(CommandId id);

  private:
    QPushButton* _button(CommandId id) const { return buttons_[static_cast<std::size_t>(id)]; }
    ManagedRow& _row(ButtonRow row) { return row == ButtonRow::topic ? topic_row_ : action_row_; }
    // Adds `id`'s button to `wanted` with its gap among those placed before it.
    void _add(ManagedRow::Placement& wanted, CommandId id) const;

    std::array<QPushButton*, kCommandCount> buttons_{};  // owned by their Qt parents
    QBoxLayout* command_row_ = nullptr;
    QLineEdit* jump_entry_ = nullptr;
    QLabel* topic_label_ = nullptr;
    QWidget* action_frame_ = nullptr;
    ManagedRow topic_row_;
    ManagedRow action_row_;
};

}  // namespace rz::ui
