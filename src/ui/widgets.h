// Small builders and pieces shared by the study window's widget groups.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui_text.h"

class QFont;
class QGridLayout;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace rz::ui {

class GapFlowLayout;
class ImageCache;
class ImagePanel;

// Where the card images come from and how they are kept.
struct CardImages {
    std::filesystem::path dir;          // relative image paths are taken against it
    int zoom_max = 1200;                // the enlarged window's largest side
    std::shared_ptr<ImageCache> cache;  // shared by the question and answer panels
};

// Runs `command` of `target` whenever `sender` emits `signal`; a failure never
// reaches the event loop.
template <class Sender, class Signal, class Target>
void run_on(Sender* sender, Signal signal, Target* target, void (Target::*command)()) {
    QObject::connect(sender, signal, target,
                     [target, command] { guarded([&] { (target->*command)(); }); });
}

// A row layout without margins or spacing.
QHBoxLayout* bare_row();
// A button that Return does not press.
QPushButton* make_button(const char* text, QWidget* parent, const char* name);
// A multi-line box with word wrap.
QPlainTextEdit* make_text_box(QWidget* parent, const QFont& font, bool read_only, const char* name);
// A read-only box with its vertical scroll bar always shown, in cell (0, 0)
// of `grid`, which takes the free space.
QPlainTextEdit* add_read_only_box(QGridLayout* grid, QWidget* parent, const QFont& font,
                                  const char* name);
// Height of a box that shows `lines` lines of its font.
int lines_height(const QPlainTextEdit* box, int lines);

// The one way the read-only boxes are filled: made editable, emptied, the text
// put in, made read-only again.
void set_text(QPlainTextEdit* box, const QString& text);

// A hidden image panel with a thumbnail box of `thumb` pixels, its frame
// named `frame_name`.
ImagePanel* make_image_panel(QWidget* parent, const CardImages& images, int thumb,
                             const char* frame_name);
// Shows the image at `path` in `panel`; an empty path or an undecodable image
// hides the panel.
void show_card_image(ImagePanel* panel, const std::string& path);
void hide_card_image(ImagePanel* panel);

// A row whose widgets come and go with the edition: each placed widget with
// the gap before it, in order. Placing the widgets already placed does
// nothing; a widget taken out of the row is hidden.
class ManagedRow {
  public:
    using Placement = std::vector<std::pair<QWidget*, int>>;

    explicit ManagedRow(GapFlowLayout* layout) : layout_(layout) {}
    GapFlowLayout* layout() const { return layout_; }
    const Placement& placed() const { return placed_; }
    void place(Placement wanted);

  private:
    GapFlowLayout* layout_;
    Placement placed_;
};

}  // namespace rz::ui
