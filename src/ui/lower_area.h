// The study window's lower area: the result line with the lower-mode badge,
// the read-only lower box (answer or explanation), and the answer image panel
// at its right side when shown.
#pragma once

#include <QWidget>
#include <string>

#include "ui/widgets.h"

class QFont;
class QLabel;
class QPlainTextEdit;

namespace rz::ui {

class FittedLabel;

class LowerArea final : public QWidget {
  public:
    // `offers_explanation`: the edition lets the lower box show the explanation.
    LowerArea(QWidget* parent, const QFont& font, bool offers_explanation,
              const CardImages& images);

    void show_result(const std::string& line);
    void show_badge(const std::string& badge);
    void show_lower(const std::string& text);
    // Empty path: the panel is hidden.
    void show_image(const std::string& path);
    // A new card display: result line, lower box and answer image gone.
    void clear();

    // Owned by the area.
    FittedLabel* result_label = nullptr;  // emoji in colour, up to three lines
    QLabel* lower_mode_badge = nullptr;
    QPlainTextEdit* correct_text = nullptr;
    ImagePanel* image_panel = nullptr;
};

}  // namespace rz::ui
