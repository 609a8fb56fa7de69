#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace rz::ui {

namespace {

// Asked for every class of an object from the most derived on; our windows
// are plain widgets, which would otherwise be reported as a client pane.
QAccessibleInterface* window_interface(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String("rz::ui::RodevezoreApp") &&
        class_name != QLatin1String("rz::ui::ProgressLogViewer") &&
        class_name != QLatin1String("rz::ui::ImageZoomWindow"))
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void install_window_roles() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(window_interface); });
}

}  // namespace rz::ui
