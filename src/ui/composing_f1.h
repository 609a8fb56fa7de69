// F1 while an input method is composing in the answer box.
//
// On X11 the platform input context sees every key before Qt does (the xcb
// plugin hands it over before shortcuts are matched), and an input method
// such as Mozc keeps keys it has no use for while it composes, F1 among them.
// This filter sees the X key press before the input context: a plain F1
// aimed at the answer box while text is being composed there is taken from
// the input method and runs `judge` (queued, so no command runs inside X
// event processing); the judgement commits the composed text first. Every
// other key, and F1 without composition, takes its usual way.
//
// On Windows the input method keeps F-keys while composing the same way; the
// filter takes F1 from the native key messages (composing_f1_win.cpp).
#pragma once

#include <QtGui/qwindowdefs.h>
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

class QPlainTextEdit;
struct xcb_connection_t;

namespace rz::ui {

class ComposingF1Filter final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    // Installs itself on the application; `answer_box` must outlive it (make
    // it a child of the box's window).
    ComposingF1Filter(QPlainTextEdit* answer_box, std::function<void()> judge, QObject* parent);

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

    // Whether the box shows text the input method has not committed yet.
    static bool is_composing(const QPlainTextEdit& box);

#ifndef _WIN32
    // The key codes whose unshifted symbol is `keysym` in the server's keymap.
    static std::vector<std::uint8_t> keycodes_for(xcb_connection_t* connection,
                                                  std::uint32_t keysym);
#endif

  private:
    bool _aimed_at_composing_box(WId target) const;
    void _judge_later();

    QPlainTextEdit* answer_box_;
    std::function<void()> judge_;
#ifdef _WIN32
    bool swallow_release_ = false;  // the release of a taken F1 is taken too
#else
    bool _is_f1(std::uint8_t keycode);

    xcb_connection_t* connection_ = nullptr;
    std::vector<std::uint8_t> f1_keycodes_;
    bool keymap_stale_ = true;
    int swallow_release_of_ = -1;  // the key code whose release goes with a taken press
#endif
};

}  // namespace rz::ui
