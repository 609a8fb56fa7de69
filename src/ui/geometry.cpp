#include "ui/geometry.h"

#include <QChildEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>

#include "config/settings.h"
#include "diag/diag.h"

namespace rz::ui {

int _clamp(int v, int lower, int upper) {
    return std::max(lower, std::min(upper, v));
}

namespace {

// screen × ratio truncated to a whole number; a ratio that is not a finite
// number, or a product beyond int, must not reach the conversion (undefined).
int scaled(int screen, double ratio) {
    double v = static_cast<double>(screen) * ratio;
    if (!std::isfinite(v) || v <= 0.0) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

InitialGeometry compute_initial_geometry(QSize screen, const config::UiSettings& ui) {
    int width = 0;
    int height = 0;
    if (ui.window_width > 0 && ui.window_height > 0) {
        width = ui.window_width;
        height = ui.window_height;
    } else {
        width = scaled(screen.width(), ui.auto_ratio);
        height = scaled(screen.height(), ui.auto_ratio);
    }
    width = _clamp(width, ui.min_width, ui.max_width);
    height = _clamp(height, ui.min_height, ui.max_height);
    // Halved in 64 bits: the difference of two ints may not fit in one.
    const auto centre = [](int outer, int inner) {
        long long d = (static_cast<long long>(outer) - inner) / 2;
        return static_cast<int>(std::max(0LL, d));
    };
    return {QRect(centre(screen.width(), width), centre(screen.height(), height), width, height),
            QSize(ui.min_width, ui.min_height), ui.start_maximized};
}

namespace {

// `r` moved as little as needed to lie within `area` (its size fits there).
QRect moved_into(QRect r, const QRect& area) {
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
    return r;
}

// Waits for the window manager to frame the window, then keeps the frame
// within the available area once; later sizes are the user's.
class FrameFit final : public QObject {
  public:
    explicit FrameFit(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (watched == window_ && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show) &&
            !frame_margins(*window_).isNull()) {
            window_->removeEventFilter(this);
            // Not from inside the event that told of the frame.
            QTimer::singleShot(0, this, [this] {
                fit();
                deleteLater();
            });
        }
        return false;
    }

  private:
    void fit() {
        if (window_->windowState() &
            (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return;
        const QScreen* screen = window_->screen();
        if (!screen) return;
        const QRect available = screen->availableGeometry();
        // At a fractional scale factor the frame's size in the toolkit's pixels
        // is rounded: a pixel to spare on each side keeps all of it on screen.
        const qreal dpr = window_->devicePixelRatioF();
        const QMargins slack = dpr == std::floor(dpr) ? QMargins() : QMargins(1, 1, 1, 1);
        const QMargins frame = frame_margins(*window_) + slack;
        const QRect outer = window_->geometry().marginsAdded(frame);
        if (available.isEmpty() || available.contains(outer)) return;
        const QSize inner = window_->size().boundedTo(available.size().shrunkBy(frame));
        window_->setMinimumSize(window_->minimumSize().boundedTo(inner));
        window_->resize(inner);
        const QRect placed = moved_into(QRect(outer.topLeft(), inner.grownBy(frame)), available);
        window_->move(placed.topLeft() + QPoint(slack.left(), slack.top()));
    }

    QWidget* window_;
};

}  // namespace

InitialGeometry fit_to_available(InitialGeometry g, const QRect& available) {
    if (available.isEmpty()) return g;
    g.rect.setSize(g.rect.size().boundedTo(available.size()));
    g.rect = moved_into(g.rect, available);
    g.minimum = g.minimum.boundedTo(available.size());
    return g;
}

void apply_initial_geometry(QWidget& window, const config::UiSettings& ui) {
    QSize screen(0, 0);
    QRect available;
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        screen = s->geometry().size();
        available = s->availableGeometry();
    }
    const InitialGeometry g = fit_to_available(compute_initial_geometry(screen, ui), available);
    window.resize(g.rect.size());
    window.move(g.rect.topLeft());
    // Negative minimums would be rejected by the toolkit; the window then has none.
    if (g.minimum.width() >= 0 && g.minimum.height() >= 0) window.setMinimumSize(g.minimum);
    if (g.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
    new FrameFit(&window);
}

QMargins frame_margins(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QRect place_over(const QRect& owner, QSize size, const QMargins& frame, int nth,
                 const QRect& available, int step) {
    QRect r(QPoint(0, 0), size.grownBy(frame).boundedTo(available.size()));
    r.moveCenter(owner.center());
    r.translate(step * nth, step * nth);
    return moved_into(r, available);
}

void place_over_owner(QWidget& window, const QWidget& owner) {
    const QWidget* top = owner.window();
    const QScreen* screen = top->screen();
    if (!screen) return;
    int nth = 0;
    for (const QObject* child : top->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w && w != &window && w->isWindow() && w->isVisible() &&
            w->objectName() == window.objectName())
            ++nth;
    }
    // The new window's frame is not known before it is shown: the owner's is
    // the best guess (none where no window manager draws one).
    const QMargins frame = frame_margins(*top);
    const QRect placed =
        place_over(top->frameGeometry(), window.size(), frame, nth, screen->availableGeometry());
    window.resize(placed.size().shrunkBy(frame));
    window.move(placed.topLeft());  // a window's position is its frame's
}

std::vector<std::pair<std::string, std::string>> geometry_values(bool maximized, int width,
                                                                 int height) {
    std::vector<std::pair<std::string, std::string>> values{
        {"start_maximized", maximized ? "true" : "false"}};
    if (!maximized) {
        values.emplace_back("window_width", std::to_string(width));
        values.emplace_back("window_height", std::to_string(height));
    }
    return values;
}

GeometrySaver::GeometrySaver(QWidget* window, std::filesystem::path ini_path, int debounce_ms)
    : QObject(window), window_(window), ini_path_(std::move(ini_path)) {
    timer_.setSingleShot(true);
    timer_.setInterval(debounce_ms);
    connect(&timer_, &QTimer::timeout, this, &GeometrySaver::save_now);
    watch(window_);
}

void GeometrySaver::watch(QObject* object) {
    if (!object->isWidgetType()) return;
    object->installEventFilter(this);
    for (QObject* child : object->children()) watch(child);
}

bool GeometrySaver::eventFilter(QObject* watched, QEvent* event) {
    if (!attached_) return false;
    switch (event->type()) {
        case QEvent::ChildAdded:
            // Widgets created after the saver was attached are watched too.
            watch(static_cast<QChildEvent*>(event)->child());
            break;
        case QEvent::Resize:
        case QEvent::Move:
            // Dialogs owned by the window are windows of their own: not ours.
            if (static_cast<QWidget*>(watched)->window() == window_) timer_.start();
            break;
        case QEvent::Close:
            if (watched == window_) save_now();
            break;
        default:
            break;
    }
    return false;
}

void GeometrySaver::save_now() {
    timer_.stop();
    if (!attached_) return;
    try {
        // Read afresh, so that edits made while the program runs are kept.
        config::update_settings_file(
            ini_path_, "ui",
            geometry_values(window_->isMaximized(), window_->width(), window_->height()));
    } catch (...) {
        diag::swallowed(diag::Layer::ui, "saving the window geometry");
        // The settings file keeps its previous content; nothing is shown.
    }
}

void GeometrySaver::detach() {
    attached_ = false;
    timer_.stop();
}

GeometrySaver* attach_geometry_saver(QWidget* window, const std::filesystem::path& ini_path,
                                     int debounce_ms) {
    return new GeometrySaver(window, ini_path, debounce_ms);
}

}  // namespace rz::ui
