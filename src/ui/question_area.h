// The study window's question area: the read-only question box with its
// scroll bar, and the question image panel to its right when a card has one.
#pragma once

#include <QWidget>
#include <string>

#include "ui/widgets.h"

class QFont;
class QPlainTextEdit;

namespace rz::ui {

class QuestionArea final : public QWidget {
  public:
    QuestionArea(QWidget* parent, const QFont& font, const CardImages& images);

    void show_question(const std::string& text);
    // Empty path: the panel is hidden.
    void show_image(const std::string& path);

    // Owned by the area.
    QPlainTextEdit* q_text = nullptr;
    ImagePanel* image_panel = nullptr;
};

}  // namespace rz::ui
