/*
 * Lays out a result line with a mode badge beside it, above a read-only text box that shares its
 * row with an image panel. The constructor builds every widget once; the show methods then each
 * refill one of them, independently and in no required order.
 */
#include "ui/lower_area.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/fitted_label.h"
#include "ui/fonts.h"
#include "ui/image_panel.h"
#include "ui/ui_text.h"
#include "ui/widgets.h"

namespace rz::ui {

namespace {

// Most of the lower box stays in view below it.
constexpr int kResultLines = 3;

}  // namespace

LowerArea::LowerArea(QWidget* parent, const QFont& font, bool offers_explanation,
                     const CardImages& images)
    : QWidget(parent) {
    setObjectName(QStringLiteral("lower_area"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 0, 12, 4);
    // No automatic spacing, so the only gap between the two rows is the 4 px added by hand below.
    col->setSpacing(0);

    auto* result_row = bare_row();
    // A long mnemonic goes on over further lines; only a very long one is cut.
    result_label = new FittedLabel(this, kResultLines);
    result_label->setObjectName(QStringLiteral("result_label"));
    result_label->setFont(ui_font(14, true));
    lower_mode_badge = new QLabel(this);
    lower_mode_badge->setObjectName(QStringLiteral("lower_mode_badge"));
    lower_mode_badge->setFont(ui_font(12, true));
    result_row->addWidget(result_label);
    result_row->addSpacing(8);
    result_row->addWidget(lower_mode_badge);
    // The stretch takes the spare width, which keeps the badge 8 px from the result instead of
    // drifting to the far edge.
    result_row->addStretch(1);
    col->addLayout(result_row);
    col->addSpacing(4);

    // The panel is given a parent widget, not a layout, so the text box's grid needs a widget of
    // its own.
    auto* box_row_widget = new QWidget(this);
    box_row_widget->setObjectName(QStringLiteral("lower_box_row"));
    auto* box_row = new QGridLayout(box_row_widget);
    box_row->setContentsMargins(0, 0, 0, 0);
    box_row->setSpacing(0);
    correct_text = add_read_only_box(box_row, box_row_widget, font, "correct_text");
    correct_text->setAccessibleName(qs(offers_explanation ? "正解/解説" : "正解"));
    // Stretch 1 hands spare height to this row.
    col->addWidget(box_row_widget, 1);
    // At the row's right side when shown.
    image_panel = make_image_panel(box_row_widget, images, 240, "answer_image_frame");
}

void LowerArea::show_result(const std::string& line) {
    result_label->setText(qs(line));
}

void LowerArea::show_badge(const std::string& badge) {
    lower_mode_badge->setText(qs(badge));
}

void LowerArea::show_lower(const std::string& text) {
    set_text(correct_text, qs(text));
}

void LowerArea::show_image(const std::string& path) {
    show_card_image(image_panel, path);
}

// The badge keeps its text until the next show_badge.
void LowerArea::clear() {
    result_label->clear();
    set_text(correct_text, QString());
    hide_card_image(image_panel);
}

}  // namespace rz::ui
