// The main area's layout: four rows in a column, where rows 0 and 2 share the
// free height exactly equally (to the pixel) and rows 1 and 3 keep their
// natural height. An odd pixel left over goes below the last row.
#pragma once

#include <QLayout>
#include <QList>

namespace rz::ui {

class EqualSplitLayout final : public QLayout {
  public:
    explicit EqualSplitLayout(QWidget* parent = nullptr);
    ~EqualSplitLayout() override;

    // Rows are added in order: shared, natural, shared, natural.
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Vertical | Qt::Horizontal; }

  private:
    int natural_height(int row, int width) const;
    QList<QLayoutItem*> items_;
};

}  // namespace rz::ui
