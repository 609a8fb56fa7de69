#include "ui/workbook_drop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "fileio/fileio.h"

namespace rz::ui {

std::optional<std::filesystem::path> dropped_workbook(const QMimeData& data) {
    if (!data.hasUrls()) return std::nullopt;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const QString file = url.toLocalFile();
        if (file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
            return fileio::path_from_text(file.toStdString());
    }
    return std::nullopt;
}

WorkbookDropFilter::WorkbookDropFilter(QWidget* window,
                                       std::function<void(const std::filesystem::path&)> open)
    : QObject(window), window_(window), open_(std::move(open)) {
    window_->setAcceptDrops(true);
    // Drags reach the widget under the pointer that takes drops (a text box,
    // or the window itself): one filter for the application sees them all.
    qApp->installEventFilter(this);
}

WorkbookDropFilter::~WorkbookDropFilter() {
    qApp->removeEventFilter(this);
}

bool WorkbookDropFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    auto* drag = static_cast<QDropEvent*>(event);
    const QMimeData* data = drag->mimeData();
    // Text without files goes to the box it is dropped on.
    if (!data || !data->hasUrls()) return false;
    const std::optional<std::filesystem::path> book = dropped_workbook(*data);
    if (!book) {
        drag->ignore();
        return true;
    }
    drag->acceptProposedAction();
    if (type == QEvent::Drop) {
        // Opened once the file manager has its drop answered: a box shown
        // here would hold the drag open.
        QPointer<QWidget> window = window_;
        QTimer::singleShot(0, window_, [this, window, path = *book] {
            if (window) open_(path);
        });
    }
    return true;
}

}  // namespace rz::ui
