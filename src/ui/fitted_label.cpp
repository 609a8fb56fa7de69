/*
 * Keeps two strings apart: the whole text, held by QLabel, and shown_, the form that fits the
 * present width. refit() derives the second from the first when the text, the width or the font
 * changes, and paintEvent() draws shown_ itself instead of leaving that to QLabel. Measuring and
 * drawing both go through lay_out(), so a text is judged by the width it is painted with, emoji
 * included.
 */
#include "ui/fitted_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>
#include <string_view>

#include "text/emoji.h"

namespace rz::ui {

namespace {

const QChar kEllipsis(0x2026);

// Wide enough for any line the window shows.
constexpr qreal kUnbounded = 1e6;

}  // namespace

QFont emoji_font(const QFont& base) {
    QFont f = base;
    // Each platform's own colour emoji font first: Windows draws "Segoe UI Emoji"
    // natively, while a colour bitmap font installed there may not draw at all.
#ifdef _WIN32
    f.setFamilies({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")});
#else
    f.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                   QStringLiteral("Apple Color Emoji")});
#endif
    f.setBold(false);
    return f;
}

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void FittedLabel::setText(const QString& text) {
    QLabel::setText(text);
    refit();
}

void FittedLabel::clear() {
    QLabel::clear();
    refit();
}

void FittedLabel::lay_out(QTextLayout& layout, const QString& text) const {
    // One line: a tab or line break inside the text (a question number may
    // hold one) is drawn as a blank; the length stays, so positions hold.
    QString one_line = text;
    for (QChar& c : one_line) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029) c = QChar(u' ');
    }
    layout.setText(one_line);
    layout.setFont(font());
    QList<QTextLayout::FormatRange> formats;
    // The ranges come from `text` but are applied to `one_line`; both have the same number of
    // UTF-16 units, so begin and end fit either.
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    for (const auto& [begin, end] : text::emoji_ranges(units)) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(begin);
        range.length = static_cast<int>(end - begin);
        range.format.setFont(emoji_font(font()));
        formats.push_back(range);
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(kUnbounded);
    layout.endLayout();
}

void FittedLabel::refit() {
    const QString full = text();
    const int width = contentsRect().width();
    // Every paint comes through here, so unchanged input must return before the layout work. The
    // font is not compared; changeEvent() resets fitted_width_ for that.
    if (full == fitted_for_ && width == fitted_width_) return;
    fitted_for_ = full;
    fitted_width_ = width;

    QTextLayout layout;
    lay_out(layout, full);
    const QTextLine line = layout.lineAt(0);
    QString shown = full;
    if (line.isValid() && line.naturalTextWidth() > width) {
        // The longest start, cut between characters, that leaves room for "…".
        const qreal room = width - QFontMetricsF(font()).horizontalAdvance(kEllipsis);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, full);
        int cut = 0;
        // toNextBoundary() gives -1 past the end, which stops the loop. With width 100 and a 12
        // wide "…", room is 88: boundaries at x 40, 85 and 95 leave the cut at 85. If even the
        // first character is too wide, cut stays 0 and "…" stands alone.
        for (int at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
            if (line.cursorToX(at) > room) break;
            cut = at;
        }
        shown = full.left(cut);
        while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
        // Trailing blanks are gone by now, so "ab cd" cut after its blank becomes "ab…".
        shown += kEllipsis;
    }
    const bool changed = shown != shown_;
    shown_ = shown;
    const QString tip = shown_ == full ? QString() : full;
    if (toolTip() != tip) setToolTip(tip);
    // When paintEvent() is the caller this can ask for one more paint, whose refit() then returns
    // early, so painting does not loop.
    if (changed) update();
}

QString FittedLabel::drawn_family_at(int position) const {
    QTextLayout layout;
    lay_out(layout, shown_);
    for (const QGlyphRun& run : layout.glyphRuns(position, 1))
        if (!run.glyphIndexes().isEmpty()) return run.rawFont().familyName();
    return {};
}

QSize FittedLabel::sizeHint() const {
    QTextLayout layout;
    // Measures text(), not shown_: a label once cut would otherwise ask only for the cut width and
    // not grow back.
    lay_out(layout, text());
    const QTextLine line = layout.lineAt(0);
    const QMargins m = contentsMargins();
    const int w = line.isValid() ? static_cast<int>(std::ceil(line.naturalTextWidth())) : 0;
    // The height does not depend on the text, so nothing below the line moves
    // when an emoji appears in it.
    const int h = std::max(fontMetrics().height(), QFontMetrics(emoji_font(font())).height());
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize FittedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int w = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(kEllipsis)));
    return {w + m.left() + m.right(), sizeHint().height()};
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Text and width are the same after a font change, so without this reset refit() would
        // return early and keep a cut measured in the old font.
        fitted_width_ = -1;
        refit();
        updateGeometry();
    }
}

void FittedLabel::paintEvent(QPaintEvent*) {
    refit();
    QTextLayout layout;
    lay_out(layout, shown_);
    const QTextLine line = layout.lineAt(0);
    if (!line.isValid()) return;
    const QRect r = contentsRect();
    // Only the vertical part of alignment() is used; the text starts at the left edge. A 24 high
    // line centred in a 20 high area starts 2 above its top.
    qreal y = r.top();
    if (alignment() & Qt::AlignVCenter)
        y += (r.height() - line.height()) / 2;
    else if (alignment() & Qt::AlignBottom)
        y += r.height() - line.height();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(r.left(), y));
}

}  // namespace rz::ui
