#include "ui/run.h"
#include "diag/diag.h"

#include <QApplication>
#include <QPointer>
#include <exception>

namespace rz::ui {

int run_study_window(QApplication& app, StudyArgs plan, const DeckLoader& load, bool reverse,
                     const profile::Profile& profile) {
    QPointer<RodevezoreApp> window;
    try {
        window = RodevezoreApp::open(std::move(plan), load, profile);
    } catch (const std::exception& e) {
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
    app.setQuitOnLastWindowClosed(true);
    const int status = app.exec();
    // Normally gone already (it deletes itself when closed); deleting it
    // finishes the record writes still queued.
    delete window.data();
    return status;
}

}  // namespace rz::ui
