/*
 * Lays the image out at its own pixel size in a fixed-size content widget, puts that widget in a
 * scroll area filling the window, then sizes the window from the content. The constructor does all
 * the work; afterwards Qt's parent links and delete-on-close end the window's life.
 */
#include "ui/image_zoom_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/geometry.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {
constexpr int kMargin = 10;
}

ImageZoomWindow::ImageZoomWindow(QWidget* owner, const QImage& image) : QWidget(owner, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("image_zoom_window"));
    setWindowTitle(qs("画像拡大"));

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("zoom_content"));
    auto* inner = new QVBoxLayout(content_);
    inner->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    inner->setSpacing(0);
    label_ = new QLabel(content_);
    label_->setObjectName(QStringLiteral("zoom_image"));
    label_->setPixmap(QPixmap::fromImage(image));
    label_->setFixedSize(image.size());
    inner->addWidget(label_);
    // Fixed, so a smaller window scrolls instead of squeezing the picture: a 1200x800 image gives
    // 1220x820 here.
    content_->setFixedSize(image.width() + 2 * kMargin, image.height() + 2 * kMargin);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    // The scroll area takes ownership of content_, which was created without a parent.
    scroll->setWidget(content_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // As large as the image with its margins, but never beyond the screen
    // (the window then scrolls); over the study window.
    resize(content_->size());
    if (owner) {
        place_over_owner(*this, *owner);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Without an owner only the size is limited: 1220 px of content on 1024 available gives a
        // 1024 px wide window.
        resize(size().boundedTo(screen->availableGeometry().size()));
    }
}

}  // namespace rz::ui
