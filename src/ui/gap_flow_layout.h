// A row of widgets, each with its own gap before it, that wraps onto further
// lines when the row is too narrow, so that no button is squeezed below its
// natural width. On a wrapped line the first widget's gap is dropped.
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
