/*
 * Stacks its items in one column at full width, giving even rows equal shares of the free height
 * and odd rows their natural height. The two size methods report what the column needs, and
 * setGeometry divides what it gets. The arithmetic reserves exactly two shares, so the order in
 * which rows are added decides their role.
 */
#include "ui/equal_split_layout.h"

#include <QWidget>
#include <algorithm>

namespace rz::ui {

EqualSplitLayout::EqualSplitLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// The layout owns its items and deletes them here; widgets inside them belong to their parent
// widget.
EqualSplitLayout::~EqualSplitLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void EqualSplitLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* EqualSplitLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* EqualSplitLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A hidden widget's row counts as empty and takes no height. Wrapping content is measured at the
// actual width, so its row grows as the window narrows.
int EqualSplitLayout::natural_height(int row, int width) const {
    const QLayoutItem* item = itemAt(row);
    if (!item || item->isEmpty()) return 0;
    if (item->hasHeightForWidth()) return item->heightForWidth(width);
    return item->sizeHint().height();
}

QSize EqualSplitLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int shared = 0;
    for (int i = 0; i < count(); ++i) {
        const QSize hint = items_.at(i)->sizeHint();
        width = std::max(width, hint.width());
        if (i % 2 == 0) {
            shared = std::max(shared, hint.height());
        } else {
            height += hint.height();
        }
    }
    // Both shared rows get the larger hint: heights 100, 30, 60 and 20 give 50 + 2 * 100 = 250.
    return {width, height + 2 * shared};
}

QSize EqualSplitLayout::minimumSize() const {
    int width = 0;
    int height = 0;
    int shared = 0;
    for (int i = 0; i < count(); ++i) {
        const QSize min = items_.at(i)->minimumSize();
        width = std::max(width, min.width());
        if (i % 2 == 0) {
            shared = std::max(shared, min.height());
        } else {
            // Natural rows count with their hint, not their minimum, so only the shared rows can
            // shrink.
            height += items_.at(i)->sizeHint().height();
        }
    }
    return {width, height + 2 * shared};
}

void EqualSplitLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const int width = rect.width();
    int fixed = 0;
    for (int i = 1; i < count(); i += 2) fixed += natural_height(i, width);
    // A height of 601 with 100 fixed gives 501 / 2 = 250 each. When the natural rows alone exceed
    // the height, the shares become 0 rather than negative.
    const int half = std::max(0, rect.height() - fixed) / 2;
    int y = rect.top();
    for (int i = 0; i < count(); ++i) {
        const int h = i % 2 == 0 ? half : natural_height(i, width);
        items_.at(i)->setGeometry(QRect(rect.left(), y, width, h));
        y += h;
    }
}

}  // namespace rz::ui
