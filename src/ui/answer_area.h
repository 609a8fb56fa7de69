// The study window's answer area: the label "回答（入力）" with the ○/× pair
// beside it when the edition offers it, and the editable answer box.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "ui/widgets.h"

class QFont;
class QLabel;
class QPlainTextEdit;

namespace rz::ui {

class AnswerArea final : public QWidget {
  public:
    // `on_symbol` runs when the ○ or × button is pressed, with its mark.
    AnswerArea(QWidget* parent, const QFont& font, std::function<void(const QString&)> on_symbol);

    // The reply as the user sees it: text still being composed in an input
    // method is committed first.
    QString reply();
    // Replaces the reply with `symbol` and puts the focus after it.
    void set_symbol(const QString& symbol);
    void clear();
    void focus();
    // The ○/× pair beside the label, or not.
    void place_ox_buttons(bool offered);

    // Owned by the area.
    QLabel* answer_label = nullptr;
    QWidget* ox_frame = nullptr;  // the ○/× pair
    QPlainTextEdit* answer_text = nullptr;
    // The row after the label, where the ○/× pair is placed or not.
    ManagedRow label_row;
};

}  // namespace rz::ui
