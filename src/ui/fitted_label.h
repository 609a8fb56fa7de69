// A one-line label for texts that may not fit and may hold emoji: the status
// line and the result line.
#pragma once

#include <QLabel>
#include <QString>

class QTextLayout;

namespace rz::ui {

// Draws its plain text on one line. When the text is wider than the label it
// is cut at a character boundary and ends with "…", and the tooltip holds the
// whole text (no tooltip while it fits). Every emoji (text::emoji_ranges) is
// drawn in the colour emoji font, so ℹ️ looks like ✅ rather than like a letter.
// text() is always the whole text. Its size hint is the whole text; it may be
// shrunk to the width of "…".
class FittedLabel final : public QLabel {
    Q_OBJECT
  public:
    explicit FittedLabel(QWidget* parent = nullptr);

    // QLabel's own are not virtual: these also refit the text. (A text set
    // through a QLabel pointer is refitted at the next resize or paint.)
    void setText(const QString& text);
    void clear();

    // The text as drawn at the present width: text() or its cut form.
    QString displayed_text() const { return shown_; }
    bool is_elided() const { return shown_ != text(); }
    // Family of the font that draws the character at `position` of
    // displayed_text() (after the system's fallback); empty when none.
    QString drawn_family_at(int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refit();
    void lay_out(QTextLayout& layout, const QString& text) const;

    QString fitted_for_;  // the text shown_ was made from
    int fitted_width_ = -1;
    QString shown_;
};

// The colour emoji font at the size of `base`.
QFont emoji_font(const QFont& base);

}  // namespace rz::ui
