#include "ui/run.h"
#include "diag/diag.h"

#include <QApplication>
#include <QPointer>
#include <exception>

namespace rz::ui {

int run_study_window(QApplication& app, StudyArgs plan, const DeckLoader& load, bool reverse,
                     const profile::Profile& profile,
                     std::unique_ptr<fileio::InstanceHost> instance) {
    QPointer<RodevezoreApp> window;
    try {
        window = RodevezoreApp::open(std::move(plan), load, profile);
    } catch (const std::exception& e) {
        // Nothing was written: a start while the box is up may run instead.
        instance.reset();
        show_startup_error(QString::fromUtf8(e.what()));
        return 1;
    }
    if (reverse) {
        try {
            window->toggle_reverse_mode();
        } catch (...) {
            diag::swallowed(diag::Layer::ui, "starting in reverse mode");
        }
    }
    window->show();
    // The keys are bound for the application's active window; ask for the
    // keyboard focus at once also where no window manager hands it out.
    window->raise();
    window->activateWindow();
    if (instance) {
        // Requests come on the host's thread and are taken on the event loop.
        instance->listen([window](fileio::InstanceRequest request) {
            QMetaObject::invokeMethod(
                qApp,
                [window, request = std::move(request)] {
                    if (window) window->take_instance_request(request);
                },
                Qt::QueuedConnection);
        });
    }
    app.setQuitOnLastWindowClosed(true);
    const int status = app.exec();
    // Later starts wait for the lock from now on...
    if (instance) instance->listen(nullptr);
    // ...which is let go once the window is gone: deleting it (normally gone
    // already, it deletes itself when closed) finishes the record writes still
    // queued.
    delete window.data();
    instance.reset();
    return status;
}

}  // namespace rz::ui
