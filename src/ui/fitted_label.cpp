#include "ui/fitted_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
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

FittedLabel::FittedLabel(QWidget* parent, int max_lines, const QString& separator)
    : QLabel(parent), max_lines_(std::max(1, max_lines)), separator_(separator) {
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

qreal FittedLabel::natural_width(const QString& text) const {
    QTextLayout layout;
    lay_out(layout, text);
    const QTextLine line = layout.lineAt(0);
    return line.isValid() ? line.naturalTextWidth() : 0;
}

int FittedLabel::line_height() const {
    // The same whatever the text holds, so nothing below the label moves
    // when an emoji appears in it.
    return std::max(fontMetrics().height(), QFontMetrics(emoji_font(font())).height());
}

FittedLabel::Fit FittedLabel::fit(const QString& full, int width, int max_lines) const {
    Fit out;
    if (full.isEmpty()) {
        out.lines.append(QString());
        return out;
    }
    const qsizetype n = full.size();
    // Where a line may end: after each separator, or at Unicode's break
    // opportunities; and between any two characters where nothing else will do.
    std::vector<qsizetype> breaks;
    if (!separator_.isEmpty()) {
        for (qsizetype at = full.indexOf(separator_); at >= 0;
             at = full.indexOf(separator_, at + separator_.size())) {
            qsizetype after = at + separator_.size();
            while (after < n && full.at(after).isSpace()) ++after;
            if (after < n && (breaks.empty() || breaks.back() != after)) breaks.push_back(after);
        }
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, full);
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < n; at = finder.toNextBoundary())
            breaks.push_back(at);
    }
    breaks.push_back(n);
    std::vector<qsizetype> clusters;
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, full);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            clusters.push_back(at);
    }
    const auto piece = [&](qsizetype from, qsizetype to) {
        QString s = full.mid(from, to - from);
        while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
        return s;
    };
    // Widths are first read off the whole text laid out once, then the line
    // chosen is measured as it is drawn, on its own, and shortened if need be.
    QTextLayout whole;
    lay_out(whole, full);
    const QTextLine whole_line = whole.lineAt(0);
    const auto approx = [&](qsizetype from, qsizetype to) {
        while (to > from && full.at(to - 1).isSpace()) --to;
        return whole_line.cursorToX(static_cast<int>(to)) -
               whole_line.cursorToX(static_cast<int>(from));
    };
    // The last of `points` after `from` whose piece, followed by `tail`, fits
    // the width; -1 when none does.
    const auto last_fitting = [&](const std::vector<qsizetype>& points, qsizetype from,
                                  const QString& tail) -> qsizetype {
        const qreal room = width - (tail.isEmpty() ? 0 : natural_width(tail));
        const auto first = std::upper_bound(points.begin(), points.end(), from);
        auto best = points.end();
        for (auto p = first; p != points.end() && approx(from, *p) <= room + 1; ++p) best = p;
        for (; best != points.end(); --best) {
            if (natural_width(piece(from, *best) + tail) <= width) return *best;
            if (best == first) break;
        }
        return -1;
    };

    qsizetype start = 0;
    while (start < n) {
        if (out.lines.size() == max_lines - 1) {
            if (natural_width(piece(start, n)) <= width) {
                out.lines.append(piece(start, n));
                break;
            }
            // The longest start of the rest, cut between characters, that
            // leaves room for "…".
            const qsizetype cut = last_fitting(clusters, start, QString(kEllipsis));
            out.lines.append(piece(start, cut < 0 ? start : cut) + kEllipsis);
            out.cut = true;
            break;
        }
        qsizetype end = last_fitting(breaks, start, {});
        // The first piece is wider than the label: as much of it as fits, at
        // least one character.
        if (end < 0) end = last_fitting(clusters, start, {});
        if (end < 0) end = *std::upper_bound(clusters.begin(), clusters.end(), start);
        out.lines.append(piece(start, end));
        start = end;
    }
    return out;
}

void FittedLabel::refit() {
    const QString full = text();
    const int width = contentsRect().width();
    // No line is drawn that the label's height would clip: with less room
    // than its lines need (a window too small), the last line it holds is cut.
    const int lines = std::clamp(contentsRect().height() / line_height(), 1, max_lines_);
    if (full == fitted_for_ && width == fitted_width_ && lines == fitted_lines_) return;
    fitted_for_ = full;
    fitted_width_ = width;
    fitted_lines_ = lines;

    Fit fitted = fit(full, width, lines);
    const bool changed = fitted.lines != shown_;
    shown_ = std::move(fitted.lines);
    cut_ = fitted.cut;
    const QString tip = cut_ ? full : QString();
    if (toolTip() != tip) setToolTip(tip);
    if (changed) update();
}

QString FittedLabel::drawn_family_at(int position) const {
    QTextLayout layout;
    lay_out(layout, displayed_text());
    for (const QGlyphRun& run : layout.glyphRuns(position, 1))
        if (!run.glyphIndexes().isEmpty()) return run.rawFont().familyName();
    return {};
}

QSize FittedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int w = static_cast<int>(std::ceil(natural_width(text())));
    return {w + m.left() + m.right(), line_height() + m.top() + m.bottom()};
}

QSize FittedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int w = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(kEllipsis)));
    return {w + m.left() + m.right(), sizeHint().height()};
}

int FittedLabel::heightForWidth(int width) const {
    // Asked again and again by the layouts while the text stays.
    if (hfw_text_ != text() || hfw_width_ != width) {
        const QMargins m = contentsMargins();
        const auto lines = fit(text(), width - m.left() - m.right(), max_lines_).lines.size();
        hfw_text_ = text();
        hfw_width_ = width;
        hfw_height_ = static_cast<int>(lines) * line_height() + m.top() + m.bottom();
    }
    return hfw_height_;
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitted_width_ = -1;
        hfw_width_ = -1;
        refit();
        updateGeometry();
    }
}

void FittedLabel::paintEvent(QPaintEvent*) {
    refit();
    const QRect r = contentsRect();
    const int step = line_height();
    const int block = step * static_cast<int>(shown_.size());
    qreal y = r.top();
    if (alignment() & Qt::AlignVCenter)
        y += (r.height() - block) / 2;
    else if (alignment() & Qt::AlignBottom)
        y += r.height() - block;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (const QString& text : shown_) {
        QTextLayout layout;
        lay_out(layout, text);
        const QTextLine line = layout.lineAt(0);
        if (line.isValid())
            layout.draw(&painter, QPointF(r.left(), y + (step - line.height()) / 2));
        y += step;
    }
}

}  // namespace rz::ui
