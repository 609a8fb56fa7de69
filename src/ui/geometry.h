// Window geometry: the initial size and place of the study window, and the
// saver that writes its size (or that it is maximised) back to the settings
// file after the window has stopped changing.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"

class QWidget;

namespace rz::ui {

// max(lower, min(upper, v)); when lower exceeds upper the result is lower.
int _clamp(int v, int lower, int upper);

struct InitialGeometry {
    QRect rect;      // size and position on the screen
    QSize minimum;   // the window's minimum size
    bool maximized;  // open maximised
};

// Saved size when both parts are positive, else the screen times auto_ratio
// (truncated); clamped into the configured bounds and centred (never off the
// top-left corner).
InitialGeometry compute_initial_geometry(QSize screen, const config::UiSettings& ui);

// The geometry `g` kept within `available` (the screen less its panels): the
// size and the minimum size bounded by it, the place moved into it as little
// as needed. A size saved at another scale factor can exceed the screen.
InitialGeometry fit_to_available(InitialGeometry g, const QRect& available);

// Applies compute_initial_geometry for the primary screen, then
// fit_to_available. Call before the window is first shown. The window
// manager's frame is known only once it has framed the window: then, once,
// the window is moved and if need be shrunk so that the frame fits too.
void apply_initial_geometry(QWidget& window, const config::UiSettings& ui);

// What the window manager's frame adds around a top-level window (nothing
// before it is framed, or where no window manager draws one).
QMargins frame_margins(const QWidget& window);

// The frame rectangle of a new window whose inside is `size` and whose frame
// adds `frame`, opened over the window whose frame is `owner`: centred on it,
// moved `nth` steps of `step` pixels down and right (nth = the windows of its
// kind already open), then shrunk and moved as little as needed to lie wholly
// within `available`.
QRect place_over(const QRect& owner, QSize size, const QMargins& frame, int nth,
                 const QRect& available, int step = 24);

// Places `window` (a top-level window not yet shown, its object name set) with
// place_over over the window of `owner`, on that window's screen; the shown
// windows of the owner with the same object name count as opened before it.
void place_over_owner(QWidget& window, const QWidget& owner);

// The [ui] keys a geometry save writes: start_maximized and, unless maximised,
// window_width and window_height (a maximised window keeps the stored size).
std::vector<std::pair<std::string, std::string>> geometry_values(bool maximized, int width,
                                                                 int height);

// Watches the window and every widget inside it. Every size or position change
// restarts a single-shot timer; when it fires, the settings file is rewritten
// with the window's present geometry. Closing the window through the window
// manager saves at once. Failures are silent: the file keeps what it had.
class GeometrySaver final : public QObject {
    Q_OBJECT
  public:
    GeometrySaver(QWidget* window, std::filesystem::path ini_path, int debounce_ms = 400);

    // Rewrites the settings file now (and drops a pending save).
    void save_now();
    // Stops watching: a pending save is dropped and no later event or close
    // request saves. Used when the window is destroyed without a final save.
    void detach();
    bool save_pending() const { return timer_.isActive(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watch(QObject* object);

    QWidget* window_;
    std::filesystem::path ini_path_;
    QTimer timer_;
    bool attached_ = true;
};

// Creates the saver as a child of `window` (it lives as long as the window).
GeometrySaver* attach_geometry_saver(QWidget* window, const std::filesystem::path& ini_path,
                                     int debounce_ms = 400);

}  // namespace rz::ui
