/*
 * Makes rows, buttons, text boxes and image panels with the settings the window's parts share, and
 * later changes what they show. The make functions leave placing the widget to the caller, while
 * add_read_only_box also puts its box into the grid. An image panel starts hidden; show_card_image
 * reveals it once a picture is set and otherwise falls through to hide_card_image.
 */
#include "ui/widgets.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "diag/diag.h"
#include "ui/gap_flow_layout.h"
#include "ui/image_panel.h"
#include "ui/ui_text.h"

namespace rz::ui {

QHBoxLayout* bare_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

// The caption is read as UTF-8 and may be Japanese; `name` is read as Latin-1, so keep it plain
// ASCII.
QPushButton* make_button(const char* text, QWidget* parent, const char* name) {
    auto* b = new QPushButton(qs(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QPlainTextEdit* make_text_box(QWidget* parent, const QFont& font, bool read_only,
                              const char* name) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(font);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setReadOnly(read_only);
    box->setTabChangesFocus(false);
    return box;
}

QPlainTextEdit* add_read_only_box(QGridLayout* grid, QWidget* parent, const QFont& font,
                                  const char* name) {
    QPlainTextEdit* box = make_text_box(parent, font, true, name);
    // Always on, so the wrapping width stays the same when a text grows past the box.
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->addWidget(box, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    return box;
}

// With a line spacing of 20, three lines, a frame of 1 and a document margin of 4 this gives 60 +
// 2 + 8 = 70 pixels.
int lines_height(const QPlainTextEdit* box, int lines) {
    const QFontMetrics fm(box->font());
    return fm.lineSpacing() * lines + box->frameWidth() * 2 +
           static_cast<int>(box->document()->documentMargin() * 2);
}

// The box is read-only on return, whatever it was before.
void set_text(QPlainTextEdit* box, const QString& text) {
    box->setReadOnly(false);
    box->setPlainText(text);  // replaces everything and shows the text from its top
    box->setReadOnly(true);
}

ImagePanel* make_image_panel(QWidget* parent, const CardImages& images, int thumb,
                             const char* frame_name) {
    constexpr int kPanelWidth = 420;
    auto* panel =
        new ImagePanel(parent, images.dir, thumb, images.zoom_max, kPanelWidth, images.cache);
    panel->frame()->setObjectName(QString::fromLatin1(frame_name));
    panel->hide();
    return panel;
}

void show_card_image(ImagePanel* panel, const std::string& path) {
    try {
        if (!path.empty()) {
            panel->set_image(path);
            panel->show();
            return;
        }
    } catch (...) {
        diag::swallowed(diag::Layer::ui, "showing a card image");
        // An undecodable image hides the panel.
    }
    hide_card_image(panel);
}

void hide_card_image(ImagePanel* panel) {
    // Guarded one by one: a failure to drop the picture must not keep the panel on screen.
    guarded([panel] { panel->set_image({}); });
    guarded([panel] { panel->hide(); });
}

void ManagedRow::place(Placement wanted) {
    if (placed_ == wanted) return;  // already so: no relayout
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->hide();
        // Deletes only the layout item; the widget lives on, hidden, and a later placement can
        // show it again.
        delete item;
    }
    for (const auto& [w, gap] : wanted) {
        layout_->add_widget(w, gap);
        w->show();
    }
    placed_ = std::move(wanted);
}

}  // namespace rz::ui
