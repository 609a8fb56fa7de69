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

    // The command row's layout, and the widgets of both rows (owned by their
    // Qt parents).
    QBoxLayout* command_row = nullptr;
    QLineEdit* jump_entry = nullptr;
    QPushButton* jump_button = nullptr;
    QPushButton* reverse_button = nullptr;
    QPushButton* random_button = nullptr;
    QPushButton* topic_button = nullptr;
    QLabel* topic_label = nullptr;
    QWidget* action_frame = nullptr;
    QPushButton* check_button = nullptr;
    QPushButton* toggle_button = nullptr;  // F2
    QPushButton* save_button = nullptr;
    QPushButton* self_ok_button = nullptr;
    QPushButton* self_ng_button = nullptr;
    QPushButton* bookmark_button = nullptr;
    QPushButton* bookmark_clear_button = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* next_bookmark_button = nullptr;
    QPushButton* exit_button = nullptr;
    // The topic button and label after the random button, and the function
    // buttons, placed as the edition has them.
    ManagedRow topic_row;
    ManagedRow action_row;
};

}  // namespace rz::ui
