/*
 * Builds a grid with the question box and a recorded place for the image panel beside it; text and
 * image are then set independently.
 */
#include "ui/question_area.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPlainTextEdit>

#include "ui/image_panel.h"
#include "ui/ui_text.h"
#include "ui/widgets.h"

namespace rz::ui {

QuestionArea::QuestionArea(QWidget* parent, const QFont& font, const CardImages& images)
    : QWidget(parent) {
    setObjectName(QStringLiteral("question_area"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 8, 12, 6);
    grid->setSpacing(0);
    q_text = add_read_only_box(grid, this, font, "q_text");
    q_text->setAccessibleName(qs("問題"));
    // Column 2, shown when needed.
    image_panel = make_image_panel(this, images, 220, "question_image_frame");
    // Row 0, column 2, with an 8 px gap on the left only. The gap belongs to the panel, so it
    // takes no width until the panel is shown.
    image_panel->grid(ImagePlacement{grid, 0, 2, QMargins(8, 0, 0, 0)});
}

void QuestionArea::show_question(const std::string& text) {
    set_text(q_text, qs(text));
}

void QuestionArea::show_image(const std::string& path) {
    show_card_image(image_panel, path);
}

}  // namespace rz::ui
