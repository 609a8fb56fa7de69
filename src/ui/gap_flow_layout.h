// A row of widgets, each with its own gap before it. When the row is narrower
// than their natural widths, the widgets first give up what they can spare
// down to their minimum widths (a button set to its text's width), so the
// row keeps one line; only when that is not enough does it wrap onto further
// lines, each widget at its natural width, none squeezed. On a wrapped line
// the first widget's gap is dropped.
#pragma once

#include <QLayout>
#include <QList>

namespace rz::ui {

class GapFlowLayout final : public QLayout {
  public:
    explicit GapFlowLayout(int line_spacing = 4);
    ~GapFlowLayout() override;

    void add_widget(QWidget* widget, int gap);

    void addItem(QLayoutItem* item) override;  // gap 0
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Places the items (unless only measuring) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    QList<int> gaps_;
    int line_spacing_;
};

}  // namespace rz::ui
