/*
 * Lays widgets out from left to right, each with its own gap in front, and wraps to a new line
 * when the width runs out. Measuring and placing both go through arrange(), so the height reported
 * for a width matches the lines drawn at it. Items and gaps sit in two parallel lists that must
 * grow and shrink together. Empty items, such as hidden widgets, take neither width nor gap.
 */
#include "ui/gap_flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace rz::ui {

GapFlowLayout::GapFlowLayout(int line_spacing) : line_spacing_(line_spacing) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// Deletes the layout items only; a QWidgetItem does not own its widget.
GapFlowLayout::~GapFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void GapFlowLayout::add_widget(QWidget* widget, int gap) {
    addChildWidget(widget);
    items_.append(new QWidgetItem(widget));
    gaps_.append(gap);
    invalidate();
}

// An item added the generic way gets a gap of 0, which keeps the two lists the same length.
void GapFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    gaps_.append(0);
    invalidate();
}

QLayoutItem* GapFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller owns the returned item. The gap at the same index goes with it, or later items would
// take their neighbour's gap.
QLayoutItem* GapFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    gaps_.removeAt(index);
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// The zero height is harmless, since arrange() never reads the height of the rectangle.
int GapFlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize GapFlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (int i = 0; i < items_.size(); ++i) {
        const QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) continue;
        width += gaps_.at(i) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

QSize GapFlowLayout::minimumSize() const {
    // One widget per line at the narrowest.
    int width = 0;
    int height = 0;
    bool first = true;
    for (int i = 0; i < items_.size(); ++i) {
        const QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) continue;
        // Only the first visible item counts its gap, because wrapped lines start flush at the
        // left edge.
        width = std::max(width, (first ? gaps_.at(i) : 0) + item->sizeHint().width());
        height = std::max(height, item->sizeHint().height());
        first = false;
    }
    return {width, height};
}

void GapFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height used, 0 when nothing is visible; with `apply` false no item is moved.
int GapFlowLayout::arrange(const QRect& rect, bool apply) const {
    struct Placed {
        QLayoutItem* item;
        int x;
        QSize size;
    };
    std::vector<Placed> line;
    int y = rect.y();
    int line_height = 0;
    // Uses the current y and line_height, so it must run before either is changed for the next
    // line.
    const auto flush = [&] {
        if (apply) {
            for (const Placed& p : line) {
                // Widgets of a line share its vertical centre.
                const int dy = (line_height - p.size.height()) / 2;
                p.item->setGeometry(QRect(QPoint(p.x, y + dy), p.size));
            }
        }
        line.clear();
    };
    // The widths: natural ones, or on one line narrowed by a share of what
    // each can spare, proportional to it, when that is enough to fit.
    std::vector<int> widths(static_cast<std::size_t>(items_.size()));
    std::vector<int> spare(widths.size());
    long long natural = 0;
    long long spare_total = 0;
    for (int i = 0; i < items_.size(); ++i) {
        const QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) continue;
        const auto k = static_cast<std::size_t>(i);
        widths[k] = item->sizeHint().width();
        spare[k] = std::max(0, widths[k] - item->minimumSize().width());
        natural += gaps_.at(i) + widths[k];
        spare_total += spare[k];
    }
    const long long over = natural - rect.width();
    // For example, 10 pixels over with 10 and 20 to spare cuts 3 and 6, leaving 1 for the second
    // loop. When the spare total is too small, natural widths stay and the line wraps.
    if (over > 0 && over <= spare_total) {
        long long left = over;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const auto cut = static_cast<int>(over * spare[k] / spare_total);
            widths[k] -= cut;
            spare[k] -= cut;
            left -= cut;
        }
        // The divisions above round down, so the few pixels left are taken from the first items
        // that still have room.
        for (std::size_t k = 0; k < widths.size() && left > 0; ++k) {
            const auto cut = static_cast<int>(std::min<long long>(left, spare[k]));
            widths[k] -= cut;
            left -= cut;
        }
    }

    int x = rect.x();
    bool first_line = true;
    for (int i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) continue;
        const QSize size(widths[static_cast<std::size_t>(i)], item->sizeHint().height());
        int gap = line.empty() && !first_line ? 0 : gaps_.at(i);
        // An exact fit stays on the line. An item wider than the whole rectangle still gets
        // placed, as an empty line never wraps.
        if (!line.empty() && x + gap + size.width() > rect.x() + rect.width()) {
            flush();
            y += line_height + line_spacing_;
            line_height = 0;
            x = rect.x();
            gap = 0;
            first_line = false;
        }
        line.push_back({item, x + gap, size});
        x += gap + size.width();
        line_height = std::max(line_height, size.height());
    }
    flush();
    return y + line_height - rect.y();
}

}  // namespace rz::ui
