// A one-line label for texts that may not fit and may hold emoji: the status
// line and the result line.
#pragma once

#include <QLabel>
#include <QString>

class QTextLayout;

namespace rz::ui {

// Draws its plain text on up to `max_lines` lines, breaking a line where the
// text allows it: after `separator` only when one is given (so the items of
// the status line stay whole), else where Unicode allows a break (between
// kanji, after a blank); a piece wider than the label breaks between
// characters. Only a text that needs more lines than that (or than the
// label's height holds) is cut: its last line ends with "…" and the tooltip
// holds the whole text (no tooltip while it fits). Tabs and line breaks inside the text count as
// blanks. Every emoji (text::emoji_ranges) is drawn in the colour emoji font, so ℹ️ looks like
// ✅ rather than like a letter. text() is always the whole text. Its size hint is the whole text on
// one line; with more than one line allowed, its height follows its width (heightForWidth).
class FittedLabel final : public QLabel {
    Q_OBJECT
  public:
    explicit FittedLabel(QWidget* parent = nullptr, int max_lines = 1,
                         const QString& separator = {});

    // QLabel's own are not virtual: these also refit the text. (A text set
    // through a QLabel pointer is refitted at the next resize or paint.)
    void setText(const QString& text);
    void clear();

    // The text as drawn at the present width, its lines joined by "\n": the
    // lines of text() or, when it is cut, of its cut form.
    QString displayed_text() const { return shown_.join(QLatin1Char('\n')); }
    bool is_elided() const { return cut_; }
    // Family of the font that draws the character at `position` of
    // displayed_text() (after the system's fallback); empty when none.
    QString drawn_family_at(int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return max_lines_ > 1; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Fit {
        QStringList lines;
        bool cut = false;
    };
    void refit();
    // The lines `text` takes at `width` pixels of contents, at most `max_lines`.
    Fit fit(const QString& text, int width, int max_lines) const;
    void lay_out(QTextLayout& layout, const QString& text) const;
    qreal natural_width(const QString& text) const;
    int line_height() const;

    int max_lines_;
    QString separator_;
    QString fitted_for_;  // the text shown_ was made from
    int fitted_width_ = -1;
    int fitted_lines_ = -1;
    QStringList shown_;
    bool cut_ = false;
    // The last heightForWidth answer.
    mutable QString hfw_text_;
    mutable int hfw_width_ = -1;
    mutable int hfw_height_ = 0;
};

// The colour emoji font at the size of `base`.
QFont emoji_font(const QFont& base);

}  // namespace rz::ui
