// A window of its own showing one card image enlarged ("画像拡大").
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

namespace rz::ui {

class ImageZoomWindow final : public QWidget {
    Q_OBJECT
  public:
    // `image` is shown as it is, with a 10 px margin on every side; the window
    // scrolls when the screen is smaller than that. The window belongs to
    // `owner` (closed with it), opens over it and deletes itself when closed.
    ImageZoomWindow(QWidget* owner, const QImage& image);

    QLabel* image_label() const { return label_; }
    // The image with its margins, as laid out in the window.
    QWidget* content() const { return content_; }

  private:
    QLabel* label_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace rz::ui
