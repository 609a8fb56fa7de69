// The study window's two rows of buttons in the middle area: the command row
// (jump entry, "ジャンプ", the reverse and random buttons, then the topic
// button and label when the edition offers topic review) and the action row
// (the function buttons, and "終了(ESC)" at its right edge).
#pragma once

#include <QString>
#include <string>

#include "study/session.h"
#include "ui/widgets.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace rz::ui {

class RodevezoreApp;

class CommandRows {
  public:
    // The widgets are children of `area`, which places command_row and
    // action_frame; each runs its command of `window`. Every function button
    // starts out of its row.
    CommandRows(QWidget* area, RodevezoreApp& window, const std::string& reverse_label);

    void show_modes(const study::ModeTexts& modes);
    void show_nav(const study::NavButtons& nav);
    void show_topic(const study::TopicButton& topic);
    void show_bookmarks(const study::BookmarkButtons& bookmarks);
    void show_f2_label(const std::string& label);

    // The widgets of both rows, owned by their Qt parents.
    QBoxLayout* command_row = nullptr;  // the command row's layout
    QLineEdit* jump_entry = nullptr;
    QPushButton *jump_button = nullptr, *reverse_button = nullptr, *random_button = nullptr;
    QPushButton* topic_button = nullptr;
    QLabel* topic_label = nullptr;
    QWidget* action_frame = nullptr;  // the action row
    // F1, F2, F3; F10, F11.
    QPushButton *check_button = nullptr, *toggle_button = nullptr, *save_button = nullptr;
    QPushButton *self_ok_button = nullptr, *self_ng_button = nullptr;
    // F5, F6, F9.
    QPushButton *bookmark_button = nullptr, *bookmark_clear_button = nullptr,
                *next_bookmark_button = nullptr;
    // F7, F8, Escape.
    QPushButton *prev_button = nullptr, *next_button = nullptr, *exit_button = nullptr;
    // The topic button and label after the random button, and the function
    // buttons, placed as the edition has them.
    ManagedRow topic_row;
    ManagedRow action_row;
};

}  // namespace rz::ui
