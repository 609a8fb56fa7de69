// The Windows side: the input method (IMM32 or TSF through its IMM layer)
// keeps F-keys while it composes (F6-F10 convert), so the key message that
// reaches the window is VK_PROCESSKEY with the real key behind it.
#include <windows.h>

#include <imm.h>

#include <QCoreApplication>
#include <QPlainTextEdit>

#include "ui/composing_f1.h"

namespace rz::ui {

ComposingF1Filter::ComposingF1Filter(QPlainTextEdit* answer_box, std::function<void()> judge,
                                     QObject* parent)
    : QObject(parent), answer_box_(answer_box), judge_(std::move(judge)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool ComposingF1Filter::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    if (event_type != "windows_generic_MSG" || !message) return false;
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP) return false;
    UINT key = static_cast<UINT>(msg->wParam);
    if (key == VK_PROCESSKEY) key = ImmGetVirtualKey(msg->hwnd);
    if (key != VK_F1) return false;
    if (msg->message == WM_KEYUP) {
        if (!swallow_release_) return false;
        swallow_release_ = false;
        return true;
    }
    // Shift, Control and Alt make it another key combination.
    const bool chord = (GetKeyState(VK_SHIFT) | GetKeyState(VK_CONTROL) | GetKeyState(VK_MENU) |
                        GetKeyState(VK_LWIN) | GetKeyState(VK_RWIN)) &
                       0x8000;
    if (chord || !_aimed_at_composing_box(reinterpret_cast<WId>(msg->hwnd))) return false;
    swallow_release_ = true;
    _judge_later();
    return true;
}

}  // namespace rz::ui
